"""UDIM bakes split into tiles on a Dask cluster of worker processes: each texture is the one
tessera render -o x.tx makes of its UDIM, to the bit, in every mip level; a worker that dies, a
node that fails and a worker of another tessera."""

import os
import signal
import subprocess
import sys

import cloudpickle
import numpy as np
import OpenImageIO as oiio
import pytest
from distributed import Client, LocalCluster, WorkerPlugin

import tessera
import tessera.distributed as td
from conftest import COMMAND, EXAMPLES, same_bits

# The worker plug-ins below travel to the worker processes by value: those processes cannot
# import this test module.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

NETWORK = EXAMPLES / "fractalized_worley.rib"
# 64 pixels in tiles of 32: 2 x 2 = 4 tiles per UDIM. 1012 is u = 1, v = 1: the window 1 1 2 2.
UDIMS = {1001: ("0", "0", "1", "1"), 1012: ("1", "1", "2", "2")}
RESOLUTION, TILE, SAMPLES = 64, 32, 2


def cluster(workers, plugin=None):
    c = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                     dashboard_address=":0", silence_logs=40)
    client = Client(c)
    if plugin is not None:
        client.register_worker_plugin(plugin)
    return c, client


@pytest.fixture(scope="module")
def client():
    c, client = cluster(2)
    yield client
    client.close()
    c.close()


@pytest.fixture(scope="module")
def references(tmp_path_factory):
    """Each UDIM's texture as tessera render -o x.tx makes it on one machine."""
    folder = tmp_path_factory.mktemp("references")
    for udim, window in UDIMS.items():
        done = subprocess.run([COMMAND, "render", NETWORK, "-o", folder / ("ref.%d.tx" % udim),
                               "--size", "%dx%d" % (RESOLUTION, RESOLUTION), "--samples",
                               str(SAMPLES), "--window", *window], capture_output=True)
        assert done.returncode == 0, done.stderr.decode()
    return folder


def levels(path):
    """Every mip level of a texture as float32 arrays, largest first."""
    image = oiio.ImageInput.open(str(path))
    assert image, oiio.geterror()
    out = []
    while image.seek_subimage(0, len(out)):
        out.append(image.read_image(oiio.FLOAT))
    image.close()
    return out


def assert_same_textures(folder, name, references):
    for udim in UDIMS:
        ours, theirs = levels(folder / (name % udim)), levels(references / ("ref.%d.tx" % udim))
        # 64 pixels: levels of 64, 32, 16, 8, 4, 2 and 1.
        assert len(ours) == len(theirs) == 7
        for k, (a, b) in enumerate(zip(ours, theirs)):
            assert same_bits(a, b), "UDIM %d, mip level %d" % (udim, k)


def textures(folder):
    return sorted(p.name for p in folder.iterdir() if ".tx" in p.name)


def test_a_bake_is_the_command_s_texture_of_each_udim(client, references, tmp_path):
    summary = td.bake(NETWORK, tmp_path / "tex.<UDIM>.tx", list(UDIMS), RESOLUTION, SAMPLES,
                      TILE, client, threads=1)
    assert_same_textures(tmp_path, "tex.%d.tx", references)
    assert summary["tiles"] == 8 and summary["skipped"] == []
    assert summary["paths"] == [str(tmp_path / "tex.1001.tx"), str(tmp_path / "tex.1012.tx")]
    assert 1 <= summary["workers"] <= 2 and summary["cpu_seconds"] > 0
    # Baked again, the written UDIMs are skipped, untouched, unless overwritten.
    before = os.stat(tmp_path / "tex.1001.tx").st_mtime_ns
    again = td.bake(NETWORK, tmp_path / "tex.<UDIM>.tx", "1001,1012", RESOLUTION, SAMPLES, TILE,
                    client, threads=1)
    assert again["tiles"] == 0 and again["skipped"] == summary["paths"]
    assert os.stat(tmp_path / "tex.1001.tx").st_mtime_ns == before
    (tmp_path / "tex.1012.tx").unlink()
    third = td.bake(NETWORK, tmp_path / "tex._MAPID_.tx", [1001, 1012], RESOLUTION, SAMPLES,
                    TILE, client, threads=1)
    assert third["tiles"] == 4 and third["paths"] == [str(tmp_path / "tex.1012.tx")]
    assert_same_textures(tmp_path, "tex.%d.tx", references)
    assert td.bake(NETWORK, tmp_path / "tex.<UDIM>.tx", [1001], RESOLUTION, SAMPLES, TILE,
                   client, threads=1, overwrite=True)["tiles"] == 4


def test_a_failing_node_names_tile_udim_and_node_and_leaves_no_texture(client, host, tmp_path):
    # A conditional switch with a custom condition but no text for it fails on every batch.
    net = host.network()
    net.add("qnConditionalSwitchC", "mix", condition=6)
    with pytest.raises(tessera.NodeError) as caught:
        td.bake(net, tmp_path / "bad.<UDIM>.tx", [1001, 1002], 64, 1, 32, client, threads=1)
    e = caught.value
    assert (e.handle, e.type) == ("mix", "qnConditionalSwitchC")
    assert "of UDIM 100" in e.message and ": tile " in e.message
    assert "node 'mix' (qnConditionalSwitchC) returned status" in e.message
    assert list(tmp_path.iterdir()) == []


class KillFirstTile(WorkerPlugin):
    """Kills the worker process that starts the bake's first tile, once: the marker file tells
    the workers (and the one started in its place) that it happened."""

    def __init__(self, marker):
        self.marker = str(marker)

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing" and str(key).startswith("tessera-tile-"):
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os.kill(os.getpid(), signal.SIGKILL)


def test_a_worker_killed_mid_bake_has_its_tile_rerun(references, tmp_path):
    marker = tmp_path / "killed"
    c, client = cluster(2, KillFirstTile(marker))
    try:
        summary = td.bake(NETWORK, tmp_path / "tex.<UDIM>.tx", list(UDIMS), RESOLUTION, SAMPLES,
                          TILE, client, threads=1)
    finally:
        client.close()
        c.close()
    assert marker.exists()
    assert summary["tiles"] == 8
    assert_same_textures(tmp_path, "tex.%d.tx", references)


class OtherVersion(WorkerPlugin):
    """Makes a worker's tessera say another version, as an older install would."""

    def setup(self, worker):
        import tessera as worker_tessera

        worker_tessera.__version__ = "0.9.0"


def test_a_worker_of_another_version_is_refused_naming_both(tmp_path):
    c, client = cluster(1, OtherVersion())
    try:
        with pytest.raises(td.VersionMismatch) as caught:
            td.bake(NETWORK, tmp_path / "tex.<UDIM>.tx", [1001], 32, 1, 16, client)
    finally:
        client.close()
        c.close()
    message = str(caught.value)
    assert "tessera 0.9.0" in message and "tessera %s" % tessera.__version__ in message
    assert "worker tcp://" in message
    assert list(tmp_path.iterdir()) == []


def test_a_tile_on_a_worker_of_another_version_is_refused():
    # A worker that joins after the bake began is checked by its first tile.
    job = td._job(NETWORK, "t.<UDIM>.tx", 32, 1, None, 1, None, None, None, None)
    job["identity"] = ("0.9.0", job["identity"][1][:-1])
    with pytest.raises(td.VersionMismatch, match=r"runs tessera %s with %d node types, this "
                       r"client tessera 0\.9\.0 with %d" % (
                           tessera.__version__.replace(".", r"\."), len(job["identity"][1]) + 1,
                           len(job["identity"][1]))):
        td.render_tile(job, 1001, 0, (0, 0, 16, 16))


def test_udim_lists_and_bad_bakes(tmp_path):
    assert td.parse_udims("1001-1003,1011 1020") == [1001, 1002, 1003, 1011, 1020]
    for text, message in [("1001-x", "'1001-x' is not a UDIM"), ("1003-1001", "runs backwards")]:
        with pytest.raises(ValueError, match=message):
            td.parse_udims(text)
    for args, message in [(("t.tx", [1001]), "expected <UDIM> or _MAPID_"),
                          (("t.<UDIM>.tx", [999]), "UDIM 999: expected 1001 to 9999")]:
        with pytest.raises(ValueError, match=message):
            td.bake(NETWORK, tmp_path / args[0], args[1], 32, 1, 16)


def run_bake(*args):
    return subprocess.run([COMMAND, "bake", *map(str, args)], capture_output=True, text=True)


def test_the_command_bakes_on_a_given_scheduler(client, references, tmp_path):
    done = run_bake(NETWORK, "-o", tmp_path / "tex.<UDIM>.tx", "--udims", "1001,1012",
                    "--resolution", RESOLUTION, "--samples", SAMPLES, "--tile", TILE,
                    "--threads", 1, "--scheduler", client.scheduler.address)
    assert done.returncode == 0, done.stderr
    assert_same_textures(tmp_path, "tex.%d.tx", references)
    # Not a terminal: one line per UDIM written, then the summary.
    lines = [line for line in done.stderr.splitlines() if " statement" not in line]
    assert sorted(lines[:2]) == ["tessera: wrote %s (UDIM %d)" % (tmp_path / ("tex.%d.tx" % u),
                                                                    u) for u in UDIMS]
    assert lines[2].startswith("tessera: baked 2 UDIMs, 8 tiles, in "), lines


def test_the_command_s_errors(tmp_path):
    (tmp_path / "bad.rib").write_text('Pattern "qnNope" "a"\n')
    done = run_bake(tmp_path / "bad.rib", "-o", tmp_path / "t.<UDIM>.tx", "--udims", "1001")
    # Placed in the file as written, not in the text sent to the workers.
    assert done.returncode == 1 and "bad.rib:1:1: unknown node type 'qnNope'" in done.stderr
    for args, status, message in [
            (["-o", tmp_path / "t.tx", "--udims", "1001"], 2, "expected <UDIM> or _MAPID_"),
            (["-o", tmp_path / "t.<UDIM>.tx", "--udims", "1001-"], 2, "'1001-' is not a UDIM"),
            (["-o", tmp_path / "t.<UDIM>.tx"], 2, "--udims"),
    ]:
        done = run_bake(NETWORK, *args)
        assert done.returncode == status and message in done.stderr, done.stderr
    help_text = run_bake("--help")
    assert help_text.returncode == 0 and "--scheduler" in help_text.stdout
    assert textures(tmp_path) == []
