"""How runs behave around Python: threads side by side, messages through logging, Ctrl-C."""

import logging
import os
import signal
import threading
import time

import numpy as np
import pytest

from conftest import EXAMPLES, grid_points, same_bits


def test_two_threads_running_two_networks_give_what_each_gives_alone(host):
    nets = [host.load(EXAMPLES / "fractalized_worley.rib"),
            host.load(EXAMPLES / "marble_slab.rib")]
    P = grid_points(20000)
    alone = [net.eval(P, threads=1)[net.default_output] for net in nets]
    together = [None, None]

    def run(k):
        together[k] = [nets[k].eval(P, threads=2)[nets[k].default_output] for _ in range(3)]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(2):
        assert all(same_bits(values, alone[k]) for values in together[k])


def test_one_network_changed_by_one_thread_while_another_runs_it(host):
    # A run keeps the network it started with; the change applies to the runs after it.
    net = host.load(EXAMPLES / "gray_cells.rib")
    label = net.default_output
    P = grid_points(200000)
    before = net.eval(P[:100])[label]
    result = {}
    runner = threading.Thread(target=lambda: result.update(net.eval(P)))
    runner.start()
    net.set("cells.frequency", 13)
    runner.join()
    after = net.eval(P[:100])[label]
    assert not same_bits(after, before)
    assert same_bits(result[label][:100], before) or same_bits(result[label][:100], after)


def test_node_messages_go_to_the_tessera_logger_once_then_counted(host, caplog):
    net = host.parse('Pattern "qnPxrTextureFractalizer" "t" "string filename" ["missing.tx"]\n')
    with caplog.at_level(logging.WARNING, logger="tessera"):
        net.eval(grid_points(8), batch=2)
    said = [r.getMessage() for r in caplog.records if r.name == "tessera"]
    # Four batches of two points, each looking the texture up in its 3 layers (fracLayers'
    # default), each lookup saying it: 12 times, shown once and then counted.
    assert said == ['PxrTexture could not open "missing.tx"',
                    'PxrTexture could not open "missing.tx" (repeated 12 times)']


def test_reader_warnings_go_to_the_logger_once(host, caplog):
    with caplog.at_level(logging.WARNING, logger="tessera"):
        net = host.load(EXAMPLES / "scenes/courtyard.rib", network="ground")
        net.eval(grid_points(2))
        net.set("tex.rowShift", 0.2)
        net.eval(grid_points(2))
    skipped = [r.getMessage() for r in caplog.records if "skipped" in r.getMessage()]
    assert len(skipped) == 1 and skipped[0].startswith(str(EXAMPLES / "scenes/courtyard.rib"))


def interrupt_soon():
    """SIGINT to this process in 0.3 s, as Ctrl-C sends it."""
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


# Far more work than 0.3 s on any machine: a fractalized voronoise over millions of points.
HEAVY = EXAMPLES / "voronoise_sharp_to_soft.rib"


def test_ctrl_c_stops_an_eval(host):
    net = host.load(HEAVY)
    P = np.random.default_rng(1).uniform(0, 1, (4_000_000, 3)).astype(np.float32)
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        net.eval(P, threads=1)
    timer.join()
    assert net.eval(P[:3])  # the network still runs


def test_ctrl_c_stops_a_bake_and_leaves_no_file(host, tmp_path):
    net = host.load(HEAVY)
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        net.bake(tmp_path / "big.exr", 2048, samples=4, threads=1)
    timer.join()
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_while_the_texture_is_made_leaves_no_file(host, tmp_path):
    # The signal is sent once the bake's temporary file appears beside the target: the image is
    # rendered and the tiled, mip-mapped texture is being made from it.
    net = host.load(EXAMPLES / "gray_cells.rib")

    def interrupt_when_writing():
        while not any(tmp_path.iterdir()):
            time.sleep(0.005)
        os.kill(os.getpid(), signal.SIGINT)

    watcher = threading.Thread(target=interrupt_when_writing)
    watcher.start()
    with pytest.raises(KeyboardInterrupt):
        net.bake(tmp_path / "big.tx", 2048)
    watcher.join()
    assert list(tmp_path.iterdir()) == []
