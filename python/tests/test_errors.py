"""What goes wrong raises the right exception, with what the caller needs to mend it; nothing
crashes the interpreter."""

import numpy as np
import pytest

import tessera
from conftest import EXAMPLES, grid_points


@pytest.fixture
def cells(host):
    net = host.network()
    net.add("qnGrayCells", "cells", frequency=8)
    return net


def test_a_syntax_error_is_placed(host):
    # Line 2: 'Pattern' is columns 1-7, the quoted type 9-21, and the 7 that is not a handle 23.
    text = 'Pattern "qnGrayCells" "a" "float frequency" [8]\nPattern "qnGrayCells" 7\n'
    with pytest.raises(tessera.NetworkError) as caught:
        host.parse(text, path="net.rib")
    e = caught.value
    assert (e.file, e.line, e.column) == ("net.rib", 2, 23)
    assert e.message == str(e) and e.message.startswith("net.rib:2:23: ")
    assert isinstance(e, ValueError)


def test_an_error_outside_a_file_has_no_place(cells):
    with pytest.raises(tessera.NetworkError) as caught:
        cells.set("cells.frequency", "eight")
    assert (caught.value.file, caught.value.line, caught.value.column) == (None, None, None)


@pytest.mark.parametrize("call, message", [
    (lambda n: n.add("qnGreyCells", "g"), "did you mean 'qnGrayCells'"),
    (lambda n: n.add("qnGrayCells", "cells"), "already has a node 'cells'"),
    (lambda n: n.add("qnGrayCells", "g", frequncy=2), "did you mean 'frequency'"),
    (lambda n: n.set("cels.frequency", 4), "did you mean 'cells'"),
    (lambda n: n.set("cells.frequncy", 4), "did you mean 'frequency'"),
    (lambda n: n.set("cells.manifold", 1), "'manifold' is a struct, which can only be connected"),
    (lambda n: n.connect("cells:resultF", "nobody.c1"), "no node has handle 'nobody'"),
])
def test_wrong_names_and_values_raise_network_error(cells, call, message):
    with pytest.raises(tessera.NetworkError, match=message):
        call(cells)


def test_values_and_connections_are_checked_when_the_network_builds(cells):
    cells.set("cells.seed", 1.5)
    with pytest.raises(tessera.NetworkError, match="expected an integer"):
        cells.eval(grid_points(4))
    cells.set("cells.seed", 2)
    cells.add("qnPxrWorley", "stone")
    cells.connect("cells:resultX", "stone.c1")
    with pytest.raises(tessera.NetworkError, match="did you mean 'resultF'"):
        cells.eval(grid_points(4), "stone:resultF")
    cells.connect("cells:resultF", "stone.c1")  # mended
    assert cells.eval(grid_points(4), "stone:resultF")["stone:resultF"].shape == (4,)


@pytest.mark.parametrize("call, error, message", [
    (lambda n: n.set("cells.frequency"[:5], 4), ValueError, "expected 'handle.param'"),
    (lambda n: n.set("cells.frequency", object()), TypeError, "expected a number"),
    (lambda n: n.set("cells.frequency", [1, "a"]), TypeError, "numbers in the list"),
    (lambda n: n.connect("cells", "cells.seed"), ValueError, "'handle:output'"),
    (lambda n: n.eval(grid_points(4), ["cells"]), ValueError, "HANDLE:PARAM"),
    (lambda n: n.eval(grid_points(4), 7), TypeError, "outputs"),
    (lambda n: n.eval(grid_points(4), threads=-1), ValueError, "threads"),
    (lambda n: n.eval(grid_points(4), batch=0), ValueError, "batch"),
    (lambda n: n.render(0), ValueError, "size"),
    (lambda n: n.render((4, 4), samples=65), ValueError, "samples"),
    (lambda n: n.render((4, 4), view="cube"), ValueError, "view"),
    (lambda n: n.render((4, 4), window=(0, 0, 0, 1)), ValueError, "window"),
    (lambda n: n.render((1 << 16, 1 << 16)), ValueError, "too many samples"),
])
def test_bad_arguments_raise_value_or_type_error(cells, call, error, message):
    with pytest.raises(error, match=message):
        call(cells)


@pytest.mark.parametrize("P, error, message", [
    (np.zeros((4, 2), np.float32), ValueError, r"shape \(n, 3\)"),
    (np.zeros(12, np.float32), ValueError, r"shape \(n, 3\)"),
    (np.zeros((0, 3), np.float32), ValueError, "no points"),
    (np.float32([[0, 0, 0], [1, np.nan, 0]]), ValueError, "row 1 holds a nan"),
    (np.float32([[0, 0, np.inf]]), ValueError, "row 0 holds a nan or inf"),
    (np.array([["a", "b", "c"]]), TypeError, "dtype"),
    (np.zeros((2, 3), np.complex64), TypeError, "dtype"),
    ([[0, 0], [1]], TypeError, "array of numbers"),
    ("points", TypeError, "dtype"),
    # 2^31 rows that take no memory: refused before any copy is made.
    (np.broadcast_to(np.zeros(3, np.float32), (1 << 31, 3)), ValueError, "at most"),
])
def test_bad_point_arrays_raise(cells, P, error, message):
    with pytest.raises(error, match=message):
        cells.eval(P)


def test_companion_arrays_must_match_the_points(cells):
    P = grid_points(5)
    for kwargs, message in [({"st": np.zeros((4, 2))}, "st: expected shape"),
                            ({"Po": np.zeros((5, 2))}, "Po: expected shape"),
                            ({"radius": np.zeros(6)}, "radius: expected shape"),
                            ({"radius": float("nan")}, "radius"),
                            ({"primvars": {"rest": np.zeros((5, 2))}}, "primvars"),
                            ({"primvars": [1]}, "primvars")]:
        with pytest.raises((ValueError, TypeError), match=message):
            cells.eval(P, **kwargs)


def test_a_node_that_fails_raises_node_error(host):
    # A conditional switch with a custom condition but no text for it fails on every batch.
    net = host.network()
    net.add("qnConditionalSwitchC", "mix", condition=6)
    with pytest.raises(tessera.NodeError) as caught:
        net.eval(grid_points(8), "mix:resultRGB")
    e = caught.value
    assert (e.handle, e.type) == ("mix", "qnConditionalSwitchC") and e.status != 0
    # The input it lacked, and how to give it one, in Python's words.
    assert str(e) == ("node 'mix' (qnConditionalSwitchC) returned status %d: its input "
                      "'conditionCustomInput' has no value; give it one, such as "
                      "network.set(\"mix.conditionCustomInput\", \"\")" % e.status)
    with pytest.raises(tessera.NodeError):
        net.render(8, show="mix:resultRGB")


def test_files_that_are_missing_or_wrong(host, tmp_path):
    with pytest.raises(FileNotFoundError):
        host.load(tmp_path / "missing.rib")
    (tmp_path / "empty.rib").write_text("# nothing\n")
    with pytest.raises(tessera.NetworkError, match="no Pattern statements"):
        host.load(tmp_path / "empty.rib")
    with pytest.raises(tessera.NetworkError, match="ground"):  # several networks, none chosen
        host.load(EXAMPLES / "scenes/courtyard.rib")
    with pytest.raises(tessera.NetworkError, match="ground"):
        host.load(EXAMPLES / "scenes/courtyard.rib", network="groud")


def test_bake_refuses_what_it_cannot_write(cells, tmp_path):
    with pytest.raises(ValueError, match="expected a .exr"):
        cells.bake(tmp_path / "a.bmp", 4)
    with pytest.raises(OSError, match="no folder"):
        cells.bake(tmp_path / "no/such/folder/a.exr", 4)
    assert list(tmp_path.iterdir()) == []


def test_a_closed_network_refuses_every_use(host):
    with host.load(EXAMPLES / "gray_cells.rib") as net:
        assert net.eval(grid_points(2))
    assert net.closed and repr(net) == "<tessera.Network (closed)>"
    for use in (lambda: net.eval(grid_points(2)), lambda: net.render(4),
                lambda: net.set("cells.frequency", 2), lambda: net.rib(),
                lambda: net.add("qnGrayCells", "other")):
        with pytest.raises(ValueError, match="closed"):
            use()
