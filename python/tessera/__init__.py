"""Tessera's pattern plug-ins in Python: networks read, built and evaluated in process, with
NumPy arrays in and out.

    import numpy as np
    import tessera

    host = tessera.Host()
    net = host.network()
    net.add("qnGrayCells", "cells", frequency=8)
    values = net.eval(np.random.rand(1000, 3), ["cells:resultF"])["cells:resultF"]
    image = net.render((256, 256))          # (256, 256, 3) float32, linear

The values are those tessera eval and tessera render give, to the bit. tessera.distributed bakes
UDIM sets split into tiles on a Dask cluster. Messages from the nodes
and the reader go to the logging logger "tessera". See help(tessera.Host) and
help(tessera.Network).
"""

from ._tessera import Host, Network, __version__, tile_plan, udim_path, udim_window, write_image
from .errors import NetworkError, NodeError

__all__ = ["Host", "Network", "NetworkError", "NodeError", "__version__", "tile_plan",
           "udim_path", "udim_window", "write_image"]
