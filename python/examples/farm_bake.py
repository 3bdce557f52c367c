"""Measures what splitting a UDIM bake into tiles costs: the same UDIMs baked in one process
(each rendered on every core, then written as tessera render -o x.tx writes it) and on a local
Dask cluster of worker processes (tessera.distributed.bake), with the CPU-seconds of rendering
and of writing in each, and checks that the textures are the same bits. The network is
qnPxrVoronoiseFractalizer at its defaults (a heavy node), or a network file.
docs/performance.md quotes its output.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/farm_bake.py \\
        [NET.rib] [--udims 1001-1004] [--resolution 1024] [--samples 2] [--tile 256] [--workers 2]
"""

import argparse
import os
import pathlib
import resource
import sys
import tempfile
import time

import numpy as np


def cpu():
    """CPU-seconds of this process and its finished children, user and system."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    return own.ru_utime + own.ru_stime


def levels(path):
    import OpenImageIO as oiio

    image = oiio.ImageInput.open(str(path))
    out = []
    while image.seek_subimage(0, len(out)):
        out.append(image.read_image(oiio.FLOAT))
    image.close()
    return out


def same(a, b):
    la, lb = levels(a), levels(b)
    return len(la) == len(lb) and all(np.array_equal(x.view(np.uint32), y.view(np.uint32))
                                      for x, y in zip(la, lb))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("network", nargs="?")
    p.add_argument("--udims", default="1001-1004")
    p.add_argument("--resolution", type=int, default=1024)
    p.add_argument("--samples", type=int, default=2)
    p.add_argument("--tile", type=int, default=256)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--writers", type=int, default=2)
    p.add_argument("--repeat", type=int, default=3,
                   help="bakes of each kind, one after the other; the least CPU of each counts")
    a = p.parse_args()

    import tessera
    import tessera.distributed as td

    udims = td.parse_udims(a.udims)
    cores = os.cpu_count()
    out = pathlib.Path(tempfile.mkdtemp(prefix="farm-bake-"))
    if a.network:
        net = tessera.Host().load(a.network)
    else:
        net = tessera.Host().network()
        net.add("qnPxrVoronoiseFractalizer", "v")

    def one_process():
        wall, rendering, writing = time.perf_counter(), 0.0, 0.0
        for u in udims:
            before = cpu()
            image = net.render(a.resolution, window=tessera.udim_window(u), samples=a.samples)
            rendered = cpu()
            tessera.write_image(out / ("one.%d.tx" % u), image)
            rendering, writing = rendering + rendered - before, writing + cpu() - rendered
        return time.perf_counter() - wall, rendering, writing

    client = td._local_client(a.workers)  # the cluster tessera bake starts without a scheduler

    def split():
        before = cpu()
        s = td.bake(net, out / "split.<UDIM>.tx", udims, a.resolution, a.samples, a.tile, client,
                    threads=max(1, cores // a.workers), progress=False, writers=a.writers,
                    overwrite=True)
        return s, cpu() - before

    # Alternated, so that both kinds meet the same load; the run with the least CPU of each.
    ones, splits = [], []
    for _ in range(a.repeat):
        ones.append(one_process())
        splits.append(split())
    one_wall, one_render, one_write = min(ones, key=lambda r: r[1] + r[2])
    one_cpu = one_render + one_write
    s, client_cpu = min(splits, key=lambda r: r[0]["cpu_seconds"] + r[1])
    cluster = client.cluster
    client.close()
    cluster.close()

    identical = all(same(out / ("one.%d.tx" % u), out / ("split.%d.tx" % u)) for u in udims)
    split_cpu = s["cpu_seconds"] + client_cpu
    tiles_per_udim = len(tessera.tile_plan([udims[0]], a.resolution, a.tile))
    render = s["cpu_seconds"] / len(udims)
    # Wall seconds a texture takes to make on the client, which makes `writers` at once.
    write = s["write_seconds"] / len(udims)
    print("%s, %d UDIMs of %d x %d, %d x %d samples, %d tiles of %d each, %d cores, "
          "the least CPU of %d runs" % (
        pathlib.Path(a.network).name if a.network else "qnPxrVoronoiseFractalizer", len(udims), a.resolution, a.resolution, a.samples,
        a.samples, tiles_per_udim, a.tile, cores, a.repeat))
    print("| bake | seconds | CPU-seconds rendering | CPU-seconds writing | CPU-seconds |")
    print("|---|---:|---:|---:|---:|")
    print("| one process, every core | %.1f | %.1f | %.1f | %.1f |" % (
        one_wall, one_render, one_write, one_cpu))
    print("| %d worker processes, one thread each | %.1f | %.1f (workers) | %.1f (client) | "
          "%.1f |" % (a.workers, s["seconds"], s["cpu_seconds"], client_cpu, split_cpu))
    print("work grown by the split: rendering %+.1f%%, writing %+.1f%%, in all %+.1f%%; "
          "textures the same bits: %s" % (
              100 * (s["cpu_seconds"] / one_render - 1), 100 * (client_cpu / one_write - 1),
              100 * (split_cpu / one_cpu - 1), "yes" if identical else "NO"))
    print("per UDIM: %.2f CPU-seconds of tiles, %.2f s making its texture on the client, %d at "
          "once" % (render, write, a.writers))
    for n in (1, 10, 100):
        # The tiles spread over n machines of this many cores; the client makes each texture as
        # its last tile arrives, `writers` at once, so it keeps up while that is quicker than
        # the farm renders UDIMs, and bounds the bake otherwise.
        per_udim = max(render / (n * cores), write / a.writers)
        print("estimate for 100 UDIMs on %d machine%s of %d cores: %.0f s" % (
            n, "" if n == 1 else "s", cores, 100 * per_udim + write))
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
