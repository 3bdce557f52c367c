"""What the tests share: the tessera command of the same build, the examples, a host, and the
command's answers to compare with, bit for bit."""

import csv
import io
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tessera

SOURCE = pathlib.Path(os.environ.get("TESSERA_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLES = SOURCE / "examples"
COMMAND = os.environ.get("TESSERA_COMMAND", str(SOURCE / "build/host/tessera/tessera"))


@pytest.fixture(scope="session")
def host():
    return tessera.Host()


def run_command(*args, stdin=None):
    """The command's stdout; fails the test with its stderr when it fails."""
    done = subprocess.run([COMMAND, *map(str, args)], input=stdin, capture_output=True)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def grid_points(n=97, seed=3):
    """n points spread over [-2, 3)^3, float32, from a fixed generator."""
    return np.random.default_rng(seed).uniform(-2, 3, (n, 3)).astype(np.float32)


def points_csv(P):
    """P as the command's points file: %.9g reads back to the same float32."""
    return "x,y,z\n" + "".join("%.9g,%.9g,%.9g\n" % tuple(map(float, p)) for p in P)


def command_eval(network, P, *shows, extra=(), points=None):
    """tessera eval's columns, by name, as float32 arrays; points is the points file's text
    (default: P's x, y and z)."""
    args = ["eval", network, *[a for s in shows for a in ("--show", s)], *extra]
    out = run_command(*args, stdin=(points or points_csv(P)).encode()).decode()
    rows = list(csv.reader(io.StringIO(out)))
    return {name: np.array([float(r[k]) for r in rows[1:]], dtype=np.float32)
            for k, name in enumerate(rows[0])}


def same_bits(a, b):
    a, b = np.ascontiguousarray(a, np.float32), np.ascontiguousarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
