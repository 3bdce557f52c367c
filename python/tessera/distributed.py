"""Texture bakes too large for one machine: a network baked into a UDIM set, each UDIM split into
tiles that run on a Dask cluster and are put together into the texture tessera render -o x.tx
writes, to the bit.

    import tessera.distributed
    summary = tessera.distributed.bake("examples/marble_slab.rib", "out/marble.<UDIM>.tx",
                                       udims=[1001, 1002], resolution=4096, samples=2, tile=512)

The network travels to the workers as RIB text, so a worker needs tessera installed and nothing
else; one whose tessera version or node types differ from this one's fails the bake at once.
Each tile is a region of its UDIM's image rendered with the pixel centres and samples of the
whole image (tessera.tile_plan), so the tiling never shows in the bits. A worker that dies has
its tiles rendered again elsewhere (Dask's own retry); a node that fails stops the bake with the
tile, the UDIM and the node named. Each texture is written whole or not at all, once all its tiles
are in, so a bake that stops leaves no partial file, and a bake run again skips the UDIMs already
written unless told to overwrite them.

Run as a command: tessera bake NET.rib -o 'tex.<UDIM>.tx' --udims 1001-1010 --resolution 4096
(python3 -m tessera.distributed takes the same arguments).
"""

import argparse
import functools
import logging
import os
import sys
import time

import numpy as np

from . import _tessera
from .errors import NetworkError, NodeError

__all__ = ["bake", "BakeError", "VersionMismatch", "parse_udims", "main"]


class BakeError(RuntimeError):
    """A bake that cannot go on: a worker of another tessera, a cluster without workers."""


class VersionMismatch(BakeError):
    """A worker runs another tessera version, or has other node types, than this process."""


# --- on the workers -------------------------------------------------------------------------


def identity(plugin_path=None):
    """(version, node types) of tessera in this process: what a worker must share with the
    client. The version is read from the package at each call; the node types once per plug-in
    path, as finding them opens every plug-in."""
    import tessera

    return tessera.__version__, _node_types(tuple(plugin_path or ()))


@functools.lru_cache(maxsize=8)
def _node_types(plugin_path):
    return tuple(_tessera.Host(list(plugin_path) or None).nodes())


def _describe(ident):
    return "tessera %s with %d node types" % (ident[0], len(ident[1]))


def _mismatch(worker, theirs, ours):
    """The one-line message for a worker whose identity differs from the client's."""
    message = "worker %s runs %s, this client %s" % (worker, _describe(theirs), _describe(ours))
    if theirs[0] == ours[0]:
        missing = sorted(set(ours[1]) - set(theirs[1]))
        extra = sorted(set(theirs[1]) - set(ours[1]))
        message += " (the worker %s)" % "; ".join(
            part for part in ("lacks " + ", ".join(missing) if missing else "",
                              "has also " + ", ".join(extra) if extra else "") if part)
    return message + ": install the same tessera on every worker"


def _worker_address():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return "this process"


# The networks a worker has read, by the job that sent them: the tiles of one bake parse and load
# their network once per worker.
_networks = {}


def _network(job):
    key = (job["text"], job["path"], job["plugin_path"], job["texture_path"], job["options"])
    net = _networks.get(key)
    if net is None:
        if len(_networks) >= 4:
            _networks.pop(next(iter(_networks))).close()
        host = _tessera.Host(list(job["plugin_path"]) or None)
        net = host.parse(job["text"], path=job["path"] or "<text>",
                         texture_path=list(job["texture_path"]) or None,
                         options=dict(job["options"]) or None)
        _networks[key] = net
    return net


def render_tile(job, udim, index, region):
    """One tile of a bake, on a worker: its pixels (y1 - y0, x1 - x0, 3) of UDIM udim's image.
    Raises VersionMismatch on a worker whose tessera is not the client's, and NodeError naming
    the tile, the UDIM and the node when a node fails."""
    ours = identity(list(job["plugin_path"]) or None)
    if ours != job["identity"]:
        raise VersionMismatch(_mismatch(_worker_address(), ours, job["identity"]))
    try:
        return _network(job).render(job["resolution"], show=job["show"],
                                    window=_tessera.udim_window(udim), samples=job["samples"],
                                    threads=job["threads"], region=region)
    except NodeError as e:
        x0, y0, x1, y1 = region
        where = "%s: tile %d of UDIM %d (pixels %d-%d x %d-%d) on %s" % (
            _tessera.udim_path(job["pattern"], udim), index, udim, x0, x1, y0, y1,
            _worker_address())
        raise NodeError("%s: %s" % (where, e.message), e.handle, e.type, e.status) from None


def _tile_task(job, udim, index, region):
    """The task a worker runs: (its address, the tile's pixels)."""
    return _worker_address(), render_tile(job, udim, index, region)


def _cpu_seconds():
    return time.process_time()


# --- on the client --------------------------------------------------------------------------


def parse_udims(text):
    """[1001, 1002, 1003, 1011] from "1001-1003,1011": numbers and ranges, separated by commas
    or spaces. ValueError naming the part that does not read."""
    udims = []
    for part in text.replace(",", " ").split():
        first, dash, last = part.partition("-")
        try:
            lo, hi = int(first), int(last) if dash else int(first)
        except ValueError:
            raise ValueError("udims: '%s' is not a UDIM or a range such as 1001-1010" % part)
        if hi < lo:
            raise ValueError("udims: the range '%s' runs backwards" % part)
        udims.extend(range(lo, hi + 1))
    return udims


def _job(network, pattern, resolution, samples, show, threads, plugin_path, texture_path,
         options, network_name):
    """What every tile task carries: the network as text with what reads it, the picture, and the
    client's identity."""
    plugin_path = tuple(os.fspath(p) for p in ([plugin_path] if isinstance(
        plugin_path, (str, os.PathLike)) else plugin_path or []))
    if isinstance(network, (str, os.PathLike)):
        path = os.path.abspath(os.fspath(network))
        with _tessera.Host(list(plugin_path) or None).load(path, network=network_name) as net:
            _build(net, show)
            text = net.rib()
    else:
        _build(network, show)
        path, text = network.path, network.rib()
    # The RIB version line is not read back (it would be reported as skipped by every worker).
    text = "".join(line for line in text.splitlines(keepends=True)
                   if not line.startswith("version "))
    texture_path = tuple(os.fspath(p) for p in ([texture_path] if isinstance(
        texture_path, (str, os.PathLike)) else texture_path or []))
    return {"text": text, "path": path, "plugin_path": plugin_path,
            "texture_path": texture_path, "options": tuple(sorted((options or {}).items())),
            "pattern": pattern, "resolution": resolution, "samples": samples, "show": show,
            "threads": threads, "identity": identity(list(plugin_path) or None)}


def _try_one_pixel(job, udim):
    """Renders one pixel here, as the workers will read the job, so that a bad sample count,
    output or network fails before the cluster is asked for anything. A node that fails is left
    to the tiles, which name where."""
    try:
        render_tile(job, udim, 0, (0, 0, 1, 1))
    except NodeError:
        pass


def _build(net, show):
    """Builds the network here, so that an error in it is placed in the file it came from. A node
    that fails is left to the tiles, which name where."""
    try:
        net.render(1, show=show, threads=1)
    except NodeError:
        pass


def _check_workers(client, job):
    """Refuses the bake when a worker's tessera differs from this one's, naming both."""
    found = client.run(identity, list(job["plugin_path"]) or None)
    if not found:
        raise BakeError("the Dask cluster at %s has no workers" % client.scheduler.address)
    for worker, theirs in sorted(found.items()):
        theirs = (theirs[0], tuple(theirs[1]))
        if theirs != job["identity"]:
            raise VersionMismatch(_mismatch(worker, theirs, job["identity"]))


class _Progress:
    """A bar of tiles on stderr when it is a terminal (tqdm), and one line per written UDIM."""

    def __init__(self, total, enabled):
        self.bar = None
        self.lines = enabled
        if enabled and sys.stderr.isatty():
            try:
                from tqdm import tqdm

                self.bar = tqdm(total=total, unit="tile", file=sys.stderr, leave=False)
            except ImportError:
                pass

    def tile(self):
        if self.bar is not None:
            self.bar.update(1)

    def say(self, line):
        if not self.lines:
            return
        if self.bar is not None:
            self.bar.write(line, file=sys.stderr)
        else:
            print(line, file=sys.stderr, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _local_client(workers):
    """A cluster of worker processes on this machine, one task at a time each: a tile already
    runs on every core its worker has. Dask's statistical profiler, which samples every thread of
    a worker 100 times a second, is off: it would add its own work to the bake's."""
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set({"distributed.worker.profile.enabled": False}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0", silence_logs=logging.ERROR)
    return Client(cluster)


def bake(network, pattern, udims, resolution=4096, samples=1, tile=512, client=None, *,
         show=None, overwrite=False, threads=0, workers=1, plugin_path=None, texture_path=None,
         options=None, network_name=None, progress=None, writers=2):
    """Bakes a network into one tiled, mip-mapped texture per UDIM, split into tiles that run on
    a Dask cluster; each texture is the file tessera render -o x.tx writes for its UDIM's window
    (u, v, u + 1, v + 1), to the bit.

    network: a tessera.Network or a network file (a scene with network_name choosing one).
    pattern: the textures' name with <UDIM> (or _MAPID_) where each UDIM's number goes,
    "out/tex.<UDIM>.tx". udims: the UDIMs (1001 to 9999), a list or a str such as "1001-1010".
    resolution: pixels per side; samples: N x N samples per pixel; tile: pixels per side of a
    tile (the last row and column smaller). client: a distributed.Client (default: a cluster of
    workers processes on this machine, closed afterwards). show: "handle:param" (default: the
    network's default output). overwrite: bake UDIMs whose file exists (default: skip them).
    threads: threads per tile on its worker (0: every core). plugin_path, texture_path, options:
    as Host() and Host.load() take them, applied on every worker. progress: a bar and one line
    per UDIM written on stderr (None: the bar when stderr is a terminal, the lines always).
    writers: textures made at once here (each holds its UDIM's image, 12 bytes a pixel).

    Returns a summary dict: paths (written), skipped (existing, not baked), tiles, seconds,
    cpu_seconds (the workers' processes, summed), workers (that rendered tiles), write_seconds
    (the time each texture took to make here, summed).
    Raises VersionMismatch when a worker's tessera differs, NodeError naming the tile, UDIM and
    node when a node fails (no texture of an unfinished UDIM is left), NetworkError, ValueError.
    """
    start = time.perf_counter()
    if isinstance(udims, str):
        udims = parse_udims(udims)
    udims = [int(u) for u in udims]
    plan = _tessera.tile_plan(udims, resolution, tile)  # checks UDIMs, resolution and tile
    if writers < 1:
        raise ValueError("writers: expected at least 1, got %d" % writers)
    paths = {u: _tessera.udim_path(os.fspath(pattern), u) for u in udims}
    todo = [u for u in udims if overwrite or not os.path.exists(paths[u])]
    skipped = [paths[u] for u in udims if u not in todo]
    for u in todo:  # a path that cannot be written fails before any tile runs
        _tessera._check_image_path(paths[u])
    job = _job(network, os.fspath(pattern), resolution, samples, show, threads, plugin_path,
               texture_path, options, network_name)
    _try_one_pixel(job, todo[0] if todo else udims[0])
    summary = {"paths": [], "skipped": skipped, "tiles": 0, "seconds": 0.0, "cpu_seconds": 0.0,
               "workers": 0, "write_seconds": 0.0}
    if not todo:
        summary["seconds"] = time.perf_counter() - start
        return summary
    own = client is None
    if own:
        client = _local_client(workers)
    try:
        _run(client, job, [t for t in plan if t[0] in todo], paths, summary, progress, writers)
    finally:
        if own:
            cluster = client.cluster
            client.close()
            cluster.close()
    # In the order the UDIMs were given, whichever texture was finished first.
    order = [paths[u] for u in udims]
    summary["paths"].sort(key=order.index)
    summary["seconds"] = time.perf_counter() - start
    return summary


class _Writer:
    """Writes the UDIMs whose tiles are all in, on threads of this process (the texture maker
    releases the interpreter), so that the client keeps gathering tiles meanwhile and several
    textures are made at once. Each is written whole or not at all; a write under way when the
    bake stops is finished."""

    def __init__(self, threads, summary, progress):
        from concurrent.futures import ThreadPoolExecutor

        self.pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="tessera-write")
        self.pending, self.summary, self.progress = [], summary, progress

    @staticmethod
    def _write(path, image):
        start = time.perf_counter()
        _tessera.write_image(path, image)
        return time.perf_counter() - start

    def write(self, udim, path, image):
        self.pending.append((udim, path, self.pool.submit(self._write, path, image)))
        self.collect(wait=False)

    def collect(self, wait):
        """Reports the textures written; raises what a write raised."""
        still = []
        for udim, path, future in self.pending:
            if not wait and not future.done():
                still.append((udim, path, future))
                continue
            self.summary["write_seconds"] += future.result()
            self.summary["paths"].append(path)
            self.progress.say("tessera: wrote %s (UDIM %d)" % (path, udim))
        self.pending = still

    def close(self):
        self.pool.shutdown(wait=True)


def _run(client, job, tiles, paths, summary, progress, writers):
    """Submits the tiles, puts each UDIM together as its tiles come in and writes it."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    _check_workers(client, job)
    cpu_before = client.run(_cpu_seconds)
    resolution = job["resolution"]
    count = {}
    for udim, _, _ in tiles:
        count[udim] = count.get(udim, 0) + 1
    images, used = {}, set()
    futures = {}
    for udim, index, region in tiles:
        future = client.submit(_tile_task, job, udim, index, region, pure=False,
                               key="tessera-tile-%d-%d-%s" % (udim, index, os.urandom(4).hex()))
        futures[future] = (udim, region)
    bar = _Progress(len(tiles), progress is not False)
    writer = _Writer(writers, summary, bar)
    try:
        for future in as_completed(futures):
            udim, (x0, y0, x1, y1) = futures.pop(future)
            try:
                worker, pixels = future.result()  # raises what the tile raised
            except KilledWorker as e:
                raise BakeError("%s: tile of UDIM %d (pixels %d-%d x %d-%d): every worker that "
                                "ran it died (%s)" % (paths[udim], udim, x0, x1, y0, y1, e)
                                ) from None
            used.add(worker)
            image = images.setdefault(udim, np.empty((resolution, resolution, 3), np.float32))
            image[y0:y1, x0:x1] = pixels
            summary["tiles"] += 1
            bar.tile()
            count[udim] -= 1
            if count[udim] == 0:
                writer.write(udim, paths[udim], images.pop(udim))
        writer.collect(wait=True)
    finally:
        if futures:
            client.cancel(list(futures))
        writer.close()
        bar.close()
    cpu_after = client.run(_cpu_seconds)
    # A worker that joined during the bake counts from its start; one that died is lost.
    summary["cpu_seconds"] = sum(t - cpu_before.get(w, 0.0) for w, t in cpu_after.items())
    summary["workers"] = len(used)


# --- the command ----------------------------------------------------------------------------


def _arguments():
    p = argparse.ArgumentParser(
        prog="tessera bake",
        description="Bakes a network into a UDIM set of tiled, mip-mapped textures, each UDIM "
        "split into tiles that run on a Dask cluster: the scheduler given, or worker processes "
        "on this machine. Each texture is the one tessera render -o x.tx --window U V U+1 V+1 "
        "writes for its UDIM, to the bit.")
    p.add_argument("network", metavar="NET.rib", help="the network file (RIB subset)")
    p.add_argument("-o", "--out", required=True, metavar="'TEX.<UDIM>.tx'",
                   help="the textures, <UDIM> or _MAPID_ where each UDIM's number goes")
    p.add_argument("--udims", required=True, metavar="LIST",
                   help="the UDIMs: numbers and ranges, 1001-1010,1015")
    p.add_argument("--resolution", type=int, default=4096, metavar="N",
                   help="pixels per side of each texture (default 4096)")
    p.add_argument("--samples", type=int, default=1, metavar="N",
                   help="N x N stratified samples per pixel, 1 to 64 (default 1)")
    p.add_argument("--tile", type=int, default=512, metavar="N",
                   help="pixels per side of a tile (default 512)")
    p.add_argument("--scheduler", metavar="tcp://HOST:8786",
                   help="the Dask scheduler to run on (default: worker processes here)")
    p.add_argument("--workers", type=int, default=1, metavar="N",
                   help="worker processes here, without --scheduler (default 1)")
    p.add_argument("--threads", type=int, default=0, metavar="N",
                   help="threads per tile on its worker (default: every core)")
    p.add_argument("--writers", type=int, default=2, metavar="N",
                   help="textures made at once here, each holding its UDIM's image in memory "
                   "(default 2)")
    p.add_argument("--show", metavar="HANDLE:PARAM",
                   help="the output to bake (default: the network's default output)")
    p.add_argument("--overwrite", action="store_true",
                   help="bake UDIMs whose texture exists (default: skip them)")
    p.add_argument("--network", dest="network_name", metavar="NAME",
                   help="the network of a scene file")
    p.add_argument("--plugin-path", action="append", default=[], metavar="DIR",
                   help="a folder searched for plug-ins first, on every worker (repeatable)")
    p.add_argument("--texture-path", action="append", default=[], metavar="DIR",
                   help="a folder searched for textures first (repeatable)")
    p.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                   help="a user option over the file's (repeatable)")
    p.add_argument("--quiet", action="store_true", help="no progress and no line per UDIM")
    return p


def main(argv=None):
    """tessera bake: the exit status (0, 1 bad input, 2 bad usage, 3 a node failed, 130 stopped)
    with errors as one line on stderr."""
    p = _arguments()
    a = p.parse_args(argv)
    # The reader's and the nodes' messages as the command says them; Dask's own stay at its
    # level.
    said = logging.StreamHandler(sys.stderr)
    said.setFormatter(logging.Formatter("tessera: %(message)s"))
    logging.getLogger("tessera").addHandler(said)
    logging.getLogger("tessera").propagate = False
    options = {}
    for o in a.option:
        name, eq, value = o.partition("=")
        if not eq:
            p.error("--option expects NAME=VALUE, got '%s'" % o)
        options[name.removeprefix("user:")] = value
    try:
        udims = parse_udims(a.udims)
        client = None
        if a.scheduler:
            from distributed import Client

            client = Client(a.scheduler, timeout=30)
        summary = bake(a.network, a.out, udims, a.resolution, a.samples, a.tile, client,
                       show=a.show, overwrite=a.overwrite, threads=a.threads, workers=a.workers,
                       plugin_path=a.plugin_path, texture_path=a.texture_path, options=options,
                       network_name=a.network_name, progress=not a.quiet,
                       writers=a.writers)
    except KeyboardInterrupt:
        print("tessera: stopped; no partial texture is left", file=sys.stderr)
        return 130
    except (ValueError, TypeError) as e:
        code = 1 if isinstance(e, NetworkError) else 2
        print("tessera: %s" % e, file=sys.stderr)
        return code
    except NodeError as e:
        print("tessera: %s" % e, file=sys.stderr)
        return 3
    except (OSError, BakeError) as e:
        print("tessera: %s" % e, file=sys.stderr)
        return 1
    for path in summary["skipped"]:
        print("tessera: skipped %s: it exists (--overwrite bakes it again)" % path,
              file=sys.stderr)
    print("tessera: baked %d UDIM%s, %d tile%s, in %.2f s: %.2f CPU-seconds on %d worker%s" % (
        len(summary["paths"]), "" if len(summary["paths"]) == 1 else "s", summary["tiles"],
        "" if summary["tiles"] == 1 else "s", summary["seconds"], summary["cpu_seconds"], summary["workers"],
        "" if summary["workers"] == 1 else "s"), file=sys.stderr)
    return 0


if __name__ == "__main__":
    from tessera.distributed import main as _main  # the package's module, whose tasks pickle

    sys.exit(_main())
