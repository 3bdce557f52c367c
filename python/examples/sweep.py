"""A parameter sweep in one process: qnGrayCells' frequency over 1,000 values, each evaluated
on a 64 x 64 grid of points (4,096), into one (1000, 4096) array. Prints the time it took and
the points per second, then the cost per point of one large single-threaded evaluation, to set
beside the node's tessera_bench figure.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/sweep.py
"""

import pathlib
import time

import numpy as np

import tessera

examples = pathlib.Path(__file__).resolve().parents[2] / "examples"
net = tessera.Host().load(examples / "gray_cells.rib")

side = np.linspace(0, 1, 64, dtype=np.float32)
x, y = np.meshgrid(side, side)
P = np.stack([x.ravel(), y.ravel(), np.zeros(x.size, np.float32)], axis=1)  # (4096, 3)

frequencies = np.linspace(1, 32, 1000)
sweep = np.empty((len(frequencies), len(P)), np.float32)
start = time.perf_counter()
for k, frequency in enumerate(frequencies):
    net.set("cells.frequency", frequency)
    sweep[k] = net.eval(P, "cells:resultF")["cells:resultF"]
seconds = time.perf_counter() - start
print("sweep: 1000 values x 4096 points in %.2f s, %.2f M points/s (%.2f ms a value)"
      % (seconds, sweep.size / seconds / 1e6, seconds))

# One evaluation of 4M points on one thread: the per-point cost with the per-call cost spread.
many = np.random.default_rng(0).uniform(0, 8, (1 << 22, 3)).astype(np.float32)
net.eval(many[:1024], threads=1)
start = time.perf_counter()
net.eval(many, "cells:resultF", threads=1)
seconds = time.perf_counter() - start
print("one eval of %d points on one thread: %.1f ns a point" % (len(many), seconds / len(many) * 1e9))
