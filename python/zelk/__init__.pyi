import os
from typing import BinaryIO, Iterable, Optional, Union

from ._zelk import (DamagedError, DecodeResult, Decoder, EncodedPicture, Encoder, Error, Frame,
                    Header, RefusedError, Stream, StreamIterator, __version__, BytesLike, Picture)

Source = Union[str, os.PathLike, BinaryIO, BytesLike]

def open(source: Source, *, output: str = "bgr", deblock: bool = False, watermark: bool = False,
         threads: int = 1, max_width: int = 8192, max_height: int = 8192,
         plain_kernels: bool = False) -> Stream: ...
def info(source: Source) -> list[dict]: ...
def encode(frames: Iterable[Picture], destination: Union[str, os.PathLike, BinaryIO], *,
           kind: str = "a3", scale: Optional[int] = None, bitrate: Optional[float] = None,
           intra_period: int = 60, rate: Optional[float] = None, fixed_period: bool = False,
           layout: str = "yuy2", deblock: bool = False, color: str = "bgr") -> dict: ...
