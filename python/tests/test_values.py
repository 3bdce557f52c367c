"""Each entry point of the module gives what the command gives on the same input, to the bit."""

import json
import shutil

import numpy as np
import OpenImageIO as oiio
import pytest

import tessera
from conftest import (EXAMPLES, command_eval, grid_points, run_command, same_bits)


def command_columns(columns, label):
    """One output of tessera eval's columns, shaped as the module gives it."""
    if label in columns:
        return columns[label]
    for suffixes in (".r .g .b", ".x .y .z"):
        names = [label + s for s in suffixes.split()]
        if all(n in columns for n in names):
            return np.stack([columns[n] for n in names], axis=1)
    raise KeyError(label)


def read_image(path):
    return np.asarray(oiio.ImageBuf(str(path)).get_pixels(oiio.FLOAT))


# Examples over the node families: plain, fractalized, switches, manifolds, layering.
EXAMPLE_NETWORKS = ["gray_cells", "switch_by_condition", "fractalized_worley", "marble_slab",
                    "stained_glass", "layered_cobbles", "ridged_mountains", "bricks_manifold"]


@pytest.mark.parametrize("name", EXAMPLE_NETWORKS)
def test_eval_gives_the_commands_values(host, name):
    path = EXAMPLES / (name + ".rib")
    net = host.load(path)
    label = net.default_output
    P = grid_points()
    ours = net.eval(P, [label], threads=2, batch=32)
    theirs = command_eval(path, P, label, extra=["--threads", "3"])
    assert list(ours) == [label]
    assert same_bits(ours[label], command_columns(theirs, label))


def test_eval_of_several_outputs_and_a_manifold(host, tmp_path):
    # A manifold output is its members, named as the command's columns name them.
    net = host.parse('Pattern "qnManifold3DPlus" "m" "vector scale" [2 2 2]\n'
                     'Pattern "qnGrayCells" "c" "reference struct manifold" ["m:result"]\n')
    P = grid_points(40)
    ours = net.eval(P, ["m:result", "c:resultF", "c:resultRGB"])
    assert sorted(ours) == ["c:resultF", "c:resultRGB", "m:Q", "m:Qradius"]
    assert ours["m:Q"].shape == (40, 3) and ours["m:Qradius"].shape == (40,)
    assert ours["c:resultRGB"].shape == (40, 3)
    (tmp_path / "net.rib").write_text(net.rib())
    theirs = command_eval(tmp_path / "net.rib", P, "m:result", "c:resultF", "c:resultRGB")
    for label in ours:
        assert same_bits(ours[label], command_columns(theirs, label)), label


def test_eval_with_st_radius_and_po_matches_the_commands_columns(host, tmp_path):
    # surfacePosition 1: the Worley node reads Po rather than P.
    rib = 'Pattern "qnPxrWorley" "w" "float frequency" [3] "int surfacePosition" [1]\n'
    net = host.parse(rib)
    (tmp_path / "w.rib").write_text(rib)
    rng = np.random.default_rng(8)
    P = grid_points(50)
    st = rng.uniform(0, 1, (50, 2)).astype(np.float32)
    Po = rng.uniform(-1, 1, (50, 3)).astype(np.float32)
    radius = rng.uniform(0, 0.01, 50).astype(np.float32)
    ours = net.eval(P, "w:resultF", st=st, Po=Po, radius=radius)["w:resultF"]
    points = "x,y,z,s,t,ax,ay,az,radius\n" + "".join(
        ",".join("%.9g" % float(v) for v in (*P[k], *st[k], *Po[k], radius[k])) + "\n"
        for k in range(50))
    theirs = command_eval(tmp_path / "w.rib", P, "w:resultF", points=points)["w:resultF"]
    assert same_bits(ours, theirs)
    # Without Po the node reads P, which lies elsewhere: other values.
    assert not same_bits(ours, net.eval(P, "w:resultF", st=st, radius=radius)["w:resultF"])


def test_eval_reads_primitive_variables_as_the_commands_pv_columns(host, tmp_path):
    # The manifold starts from the primitive variable that "pref" names.
    rib = 'Pattern "qnManifold3DPlus" "m" "string pref" ["rest"]\n'
    (tmp_path / "m.rib").write_text(rib)
    P = grid_points(20)
    pref = np.random.default_rng(5).uniform(-1, 1, (20, 3)).astype(np.float32)
    ours = host.parse(rib).eval(P, "m:result", primvars={"rest": pref})
    points = "x,y,z,pv:rest.x,pv:rest.y,pv:rest.z\n" + "".join(
        ",".join("%.9g" % float(v) for v in (*P[k], *pref[k])) + "\n" for k in range(20))
    theirs = command_eval(tmp_path / "m.rib", P, "m:result", points=points)
    assert same_bits(ours["m:Q"], command_columns(theirs, "m:Q"))
    # At scale 1 and offset 0, in the host's object space (the identity), Q is the variable.
    assert same_bits(ours["m:Q"], pref)


def test_any_layout_and_dtype_of_points_gives_the_same_values(host):
    net = host.load(EXAMPLES / "gray_cells.rib")
    P = grid_points(64)
    want = net.eval(P)[net.default_output]
    for given in (P.astype(np.float64), np.asfortranarray(P), P.tolist(),
                  np.concatenate([P, P], axis=1)[:, :3], P[::-1][::-1]):
        assert same_bits(net.eval(given)[net.default_output], want)


@pytest.mark.parametrize("view, window, samples", [
    ("plane", None, 1),
    ("plane", (-1.0, 0.5, 2.0, 1.5), 3),
    ("sphere", None, 2),
])
def test_render_gives_the_commands_exr(host, tmp_path, view, window, samples):
    path = EXAMPLES / "fractalized_worley.rib"
    image = host.load(path).render((37, 23), view=view, window=window, samples=samples)
    # The window always given: the command reads the file's own "# render:" line for what its
    # command line leaves out, the module only what it is given.
    default = (-1.1, -1.1, 1.1, 1.1) if view == "sphere" else (0, 0, 1, 1)
    args = ["render", path, "-o", tmp_path / "a.exr", "--size", "37x23", "--view", view,
            "--samples", samples, "--window", *(window or default)]
    run_command(*args)
    assert image.shape == (23, 37, 3) and image.dtype == np.float32
    assert same_bits(image, read_image(tmp_path / "a.exr"))


def test_render_of_several_outputs_stacks_their_channels(host):
    net = host.load(EXAMPLES / "switch_by_condition.rib")
    both = net.render(16, show=["regions:resultF", "stone:resultRGB"])
    assert both.shape == (16, 16, 6)
    assert same_bits(both[:, :, :3], net.render(16, show="regions:resultF"))
    assert same_bits(both[:, :, 3:], net.render(16, show="stone:resultRGB"))


@pytest.mark.parametrize("extension", ["exr", "tx", "png"])
def test_bake_writes_what_the_command_writes(host, tmp_path, extension):
    path = EXAMPLES / "marble_slab.rib"
    summary = host.load(path).bake(tmp_path / ("a." + extension), (24, 20), samples=2)
    run_command("render", path, "-o", tmp_path / ("b." + extension), "--size", "24x20",
                "--samples", 2)
    assert summary["width"] == 24 and summary["height"] == 20 and summary["samples"] == 4
    assert summary["path"] == str(tmp_path / ("a." + extension))
    assert same_bits(read_image(tmp_path / ("a." + extension)),
                     read_image(tmp_path / ("b." + extension)))


def test_bake_takes_the_command_texture_options(host, tmp_path):
    path = EXAMPLES / "marble_slab.rib"
    host.load(path).bake(tmp_path / "a.tx", 16, data_format="half", wrap="clamp")
    run_command("render", path, "-o", tmp_path / "b.tx", "--size", "16x16",
                "--data-format", "half", "--wrap", "clamp")
    spec = oiio.ImageBuf(str(tmp_path / "a.tx")).spec()  # marble's float output: one channel
    assert spec.nchannels == 1 and spec.format == oiio.TypeDesc("half")
    assert spec.get_string_attribute("wrapmodes") == "clamp,clamp"
    assert same_bits(read_image(tmp_path / "a.tx"), read_image(tmp_path / "b.tx"))
    with pytest.raises(ValueError, match="--data-format expects half or float"):
        host.load(path).bake(tmp_path / "c.tx", 4, data_format="double")
    with pytest.raises(ValueError, match="--wrap applies to a texture bake"):
        host.load(path).bake(tmp_path / "c.png", 4, wrap="clamp")
    assert not (tmp_path / "c.tx").exists() and not (tmp_path / "c.png").exists()


def test_a_scene_chooses_its_network_plain_or_gzip(host):
    scene = EXAMPLES / "scenes/courtyard.rib"
    listed = host.networks(scene)
    assert [n["identifier"] for n in listed][:2] == ["ground", "wall"]
    assert listed[0]["bxdf"] == "groundMtl" and listed[0]["consumes"] == ["tex:resultRGB"]
    P = grid_points(30)
    for name in ("ground", "wall"):
        net = host.load(scene, network=name)
        label = net.default_output
        theirs = command_eval(scene, P, label, extra=["--network", name])
        assert same_bits(net.eval(P)[label], command_columns(theirs, label))
        zipped = host.load(str(scene) + ".gz", network=name)
        assert same_bits(zipped.eval(P)[label], net.eval(P)[label])


def test_a_built_network_equals_the_file_it_copies(host):
    # switch_by_condition.rib, made with add, set and connect.
    net = host.network()
    net.add("qnGrayCells", "regions", frequency=2, seed=9)
    net.add("qnPxrWorley", "stone", frequency=6, c1=1.2, c2=-0.45)
    net.add("qnPxrWorleyFractalizer", "earth", frequency=3, c1=-1, c2=1, remapOnA=True,
            inputMaxA=0.1, outputMaxA=0.6, fracType=1, fracGain=0.4, fracLayers=2,
            fracLacunarity=2.7)
    net.add("qnConditionalSwitchC", "mix", condition=6,
            conditionCustomInput="(<0.35)||(>0.75)")
    net.connect("regions:resultF", "mix.inputA")
    net.connect("stone:resultRGB", "mix.conditionTrueOutput")
    net.connect("earth:resultRGB", "mix.conditionFalseOutput")
    P = grid_points(200)
    want = host.load(EXAMPLES / "switch_by_condition.rib").eval(P, "mix:resultRGB")
    assert same_bits(net.eval(P, "mix:resultRGB")["mix:resultRGB"], want["mix:resultRGB"])
    # Its text reads back to the same values.
    again = host.parse(net.rib())
    assert same_bits(again.eval(P, "mix:resultRGB")["mix:resultRGB"], want["mix:resultRGB"])


def test_set_replaces_a_value_or_a_connection_and_takes_effect_at_the_next_run(host):
    net = host.load(EXAMPLES / "switch_by_condition.rib")
    P = grid_points(64)
    before = net.eval(P, "mix:resultRGB")["mix:resultRGB"]
    net.set("regions.frequency", 2)  # the value it had: nothing changes
    assert same_bits(net.eval(P, "mix:resultRGB")["mix:resultRGB"], before)
    net.set("mix.conditionCustomInput", "(<2)")  # every grey level is below 2: all stone
    stone = net.eval(P, "stone:resultRGB")["stone:resultRGB"]
    assert same_bits(net.eval(P, "mix:resultRGB")["mix:resultRGB"], stone)
    net.set("mix.inputA", 0.5)  # a connection replaced by a value, still below 2
    assert same_bits(net.eval(P, "mix:resultRGB")["mix:resultRGB"], stone)
    # A colour as a list, typed by the table as --set types it.
    net.set("mix.conditionTrueOutput", [0.25, 0.5, 1])
    assert same_bits(net.eval(P[:3], "mix:resultRGB")["mix:resultRGB"],
                     np.tile(np.float32([0.25, 0.5, 1]), (3, 1)))


def test_info_and_nodes_are_the_commands(host):
    for node in ("qnPxrWorley", "qnConditionalSwitchC", "qnManifold3DPlus"):
        assert host.info(node) == json.loads(run_command("info", node, "--json"))
    assert host.nodes() == run_command("nodes").decode().split()
    assert len(host.nodes()) == 24


def test_plugin_path_searches_the_given_folders_first(host, tmp_path):
    assert tessera.Host(plugin_path=tmp_path).plugin_path == [str(tmp_path)] + host.plugin_path
    # A folder given first whose plug-in does not load is named in a warning and passed over.
    (tmp_path / "qnGrayCells.so").write_text("not a library")
    with pytest.raises(tessera.NetworkError, match="qnGrayCells.so: cannot load"):
        tessera.Host(plugin_path=[tmp_path]).network().add("qnGrayCells", "c")
