import os
from typing import Any, Iterable, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from .errors import NetworkError as NetworkError, NodeError as NodeError

__version__: str

_Path = Union[str, os.PathLike[str]]
_Folders = Union[_Path, Iterable[_Path], None]
_Value = Union[int, float, bool, str, Sequence[float], npt.ArrayLike]

class Network:
    def add(self, type: str, handle: str, **params: _Value) -> None: ...
    def set(self, target: str, value: _Value) -> None: ...
    def connect(self, output: str, target: str) -> None: ...
    def eval(
        self,
        P: npt.ArrayLike,
        outputs: Union[str, Sequence[str], None] = None,
        *,
        st: Optional[npt.ArrayLike] = None,
        radius: Union[float, npt.ArrayLike, None] = None,
        Po: Optional[npt.ArrayLike] = None,
        primvars: Optional[Mapping[str, npt.ArrayLike]] = None,
        threads: int = 0,
        batch: Optional[int] = None,
        indirect: bool = False,
    ) -> dict[str, npt.NDArray[np.float32]]: ...
    def render(
        self,
        size: Union[int, tuple[int, int]] = 512,
        *,
        show: Union[str, Sequence[str], None] = None,
        view: str = "plane",
        window: Optional[tuple[float, float, float, float]] = None,
        samples: int = 1,
        threads: int = 0,
        batch: Optional[int] = None,
        indirect: bool = False,
        region: Optional[tuple[int, int, int, int]] = None,
    ) -> npt.NDArray[np.float32]: ...
    def bake(
        self,
        path: _Path,
        size: Union[int, tuple[int, int]] = 512,
        *,
        show: Optional[str] = None,
        view: str = "plane",
        window: Optional[tuple[float, float, float, float]] = None,
        samples: int = 1,
        threads: int = 0,
        batch: Optional[int] = None,
        indirect: bool = False,
        data_format: Optional[str] = None,
        wrap: Optional[str] = None,
    ) -> dict[str, Any]: ...
    def rib(self) -> str: ...
    @property
    def nodes(self) -> list[tuple[str, str]]: ...
    @property
    def default_output(self) -> str: ...
    @property
    def path(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Network": ...
    def __exit__(self, *exc: object) -> None: ...

class Host:
    def __init__(self, plugin_path: _Folders = None) -> None: ...
    @property
    def plugin_path(self) -> list[str]: ...
    def nodes(self) -> list[str]: ...
    def info(self, type: str) -> dict[str, Any]: ...
    def load(
        self,
        path: _Path,
        network: Optional[str] = None,
        texture_path: _Folders = None,
        options: Optional[Mapping[str, _Value]] = None,
    ) -> Network: ...
    def parse(
        self,
        text: str,
        network: Optional[str] = None,
        path: str = "<text>",
        texture_path: _Folders = None,
        options: Optional[Mapping[str, _Value]] = None,
    ) -> Network: ...
    def network(
        self, texture_path: _Folders = None, options: Optional[Mapping[str, _Value]] = None
    ) -> Network: ...
    def networks(self, path: _Path) -> list[dict[str, Any]]: ...

def write_image(path: _Path, image: npt.ArrayLike) -> None: ...
def tile_plan(
    udims: Sequence[int], resolution: int, tile: int
) -> list[tuple[int, int, tuple[int, int, int, int]]]: ...
def udim_window(udim: int) -> tuple[float, float, float, float]: ...
def udim_path(pattern: str, udim: int) -> str: ...
