"""Measures what splitting a UDIM bake into tiles costs: the same UDIMs baked in one process
(Network.bake, one texture after the other on every core) and on a local Dask cluster of worker
processes (tessera.distributed.bake), with the CPU-seconds of each, and checks that the textures
are the same bits. docs/performance.md quotes its output.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/farm_bake.py \\
        [NET.rib] [--udims 1001-1004] [--resolution 2048] [--samples 2] [--tile 512] [--workers 2]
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
    here = pathlib.Path(__file__).resolve().parents[2]
    p = argparse.ArgumentParser()
    p.add_argument("network", nargs="?", default=str(here / "examples/fractalized_worley.rib"))
    p.add_argument("--udims", default="1001-1004")
    p.add_argument("--resolution", type=int, default=2048)
    p.add_argument("--samples", type=int, default=2)
    p.add_argument("--tile", type=int, default=512)
    p.add_argument("--workers", type=int, default=2)
    a = p.parse_args()

    import tessera
    import tessera.distributed as td
    from distributed import Client, LocalCluster

    udims = td.parse_udims(a.udims)
    cores = os.cpu_count()
    out = pathlib.Path(tempfile.mkdtemp(prefix="farm-bake-"))
    net = tessera.Host().load(a.network)

    wall, before = time.perf_counter(), cpu()
    for u in udims:
        net.bake(out / ("one.%d.tx" % u), a.resolution, window=tessera.udim_window(u),
                 samples=a.samples)
    one_wall, one_cpu = time.perf_counter() - wall, cpu() - before

    cluster = LocalCluster(n_workers=a.workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=40)
    client = Client(cluster)
    before = cpu()
    s = td.bake(net, out / "split.<UDIM>.tx", udims, a.resolution, a.samples, a.tile, client,
                threads=max(1, cores // a.workers), progress=False)
    client_cpu = cpu() - before
    client.close()
    cluster.close()

    identical = all(same(out / ("one.%d.tx" % u), out / ("split.%d.tx" % u)) for u in udims)
    split_cpu = s["cpu_seconds"] + client_cpu
    tiles_per_udim = len(tessera.tile_plan([udims[0]], a.resolution, a.tile))
    render = s["cpu_seconds"] / len(udims)
    write = s["write_seconds"] / len(udims)
    print("%s, %d UDIMs of %d x %d, %d x %d samples, %d tiles of %d each, %d cores" % (
        pathlib.Path(a.network).name, len(udims), a.resolution, a.resolution, a.samples,
        a.samples, tiles_per_udim, a.tile, cores))
    print("| bake | seconds | CPU-seconds |")
    print("|---|---:|---:|")
    print("| one process, every core | %.1f | %.1f |" % (one_wall, one_cpu))
    print("| %d worker processes (workers %.1f + client %.1f) | %.1f | %.1f |" % (
        a.workers, s["cpu_seconds"], client_cpu, s["seconds"], split_cpu))
    print("work grown by the split: %+.1f%%; textures the same bits: %s" % (
        100 * (split_cpu / one_cpu - 1), "yes" if identical else "NO"))
    print("per UDIM: %.2f CPU-seconds of tiles, %.2f s writing its texture on the client" % (
        render, write))
    for n in (1, 10, 100):
        # The tiles spread over n machines of this many cores; the client writes each texture as
        # its last tile arrives, so it keeps up while a UDIM's writing is shorter than the time
        # the farm takes to render one, and bounds the bake otherwise.
        per_udim = max(render / (n * cores), write)
        print("estimate for 100 UDIMs on %d machine%s of %d cores: %.0f s" % (
            n, "" if n == 1 else "s", cores, 100 * per_udim + write))
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
