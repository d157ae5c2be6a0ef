"""Decode and encode zelk video streams with numpy.

Reading a stream file::

    import zelk
    with zelk.open("clip.zelk") as stream:
        for frame in stream:
            img = frame.bgr()          # (H, W, 3) uint8, top-down, for OpenCV

Single pictures go through zelk.Decoder, writing through zelk.Encoder and
zelk.encode. Failures of single pictures raise zelk.RefusedError and
zelk.DamagedError (both zelk.Error); a stream's lost pictures are concealed
and reported on the frame instead.
"""

import builtins
import mmap
import os
import secrets

from ._zelk import (
    DamagedError,
    DecodeResult,
    Decoder,
    EncodedPicture,
    Encoder,
    Error,
    Frame,
    Header,
    RefusedError,
    Stream,
    StreamIterator,
    __version__,
    info as _info,
)

# The native classes are this package's API: name them so.
for _cls in (DecodeResult, Decoder, EncodedPicture, Encoder, Frame, Header, Stream, StreamIterator):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "DamagedError", "DecodeResult", "Decoder", "EncodedPicture", "Encoder", "Error", "Frame",
    "Header", "RefusedError", "Stream", "StreamIterator", "__version__", "encode", "info", "open",
]


def _map_file(file):
    """The bytes of an open regular file, mapped; None when it cannot be."""
    try:
        if os.fstat(file.fileno()).st_size == 0:
            return b""
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    except (AttributeError, OSError, ValueError):
        return None


def _stream_bytes(source):
    """A bytes-like object holding the whole stream of `source`."""
    if isinstance(source, (str, os.PathLike)):
        with builtins.open(source, "rb") as file:
            mapped = _map_file(file)
            return mapped if mapped is not None else file.read()
    if hasattr(source, "read") and not isinstance(source, memoryview):
        mapped = _map_file(source) if source.seekable() and source.tell() == 0 else None
        if mapped is not None:
            return mapped
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
        return data
    return source


def open(source, *, output="bgr", deblock=False, watermark=False, threads=1,
         max_width=8192, max_height=8192, plain_kernels=False):
    """Opens a stream file for reading; returns a zelk.Stream.

    source: a path, a binary file object (read whole; a regular file is
    mapped), or any bytes-like object (used in place).
    output: what frames decode to: 'bgr' (default) or 'rgb' (frame.bgr() and
    .rgb()), 'bgra' or 'rgba' (those two and frame.bgra() or .rgba()),
    'packed', 'yuy2', 'uyvy' (frame.packed(), .yuy2(), .uyvy()) or 'planes'
    (planes only, the fastest).
    frame.planes() works with every output.
    deblock, watermark: the decoder's options. threads: 1 decodes on the
    calling thread; more, or 0 for one per free core, decodes ahead on worker
    threads (the frames are the same).
    Raises OSError when the file cannot be read, zelk.Error when the bytes
    hold no decodable picture.
    """
    return Stream(_stream_bytes(source), output=output, deblock=deblock, watermark=watermark,
                  threads=threads, max_width=max_width, max_height=max_height,
                  plain_kernels=plain_kernels)


def info(source):
    """The pictures of a stream as `zelk info --json` lists them, one dict each.

    Keys: index, offset, bytes, kind, type, width, height, scale, layout,
    coded, copied, intra, residual, result, reason. source as for open().
    """
    return _info(_stream_bytes(source))


def _write_pictures(frames, file, settings, color):
    encoder = None
    summary = {"pictures": 0, "bytes": 0, "intra": 0, "delta": 0, "repeat": 0}
    for picture in frames:
        if encoder is None:
            if isinstance(picture, (tuple, list)):
                height, width = picture[0].shape[:2]
            else:
                height, width = picture.shape[:2]
            encoder = Encoder(width, height, **settings)
        encoded = encoder.encode(picture, color=color)
        file.write(encoded.data)
        summary["pictures"] += 1
        summary["bytes"] += len(encoded.data)
        summary[encoded.type] += 1
    return summary


def encode(frames, destination, *, kind="a3", scale=None, bitrate=None, intra_period=60,
           rate=None, fixed_period=False, layout="yuy2", deblock=False, color="bgr"):
    """Encodes pictures into a stream file; returns counts of what was written.

    frames: an iterable of (H, W, 3) uint8 images (BGR, or RGB with
    color='rgb') or (y, u, v) plane tuples, all of the first one's size.
    destination: a path (written under a temporary name beside it and
    renamed when every picture is written, so a failure leaves no file) or a
    binary file object. Settings as for zelk.Encoder: scale None takes the
    kind's default (quantiser 8, quality scale 50 for 'a1'); bitrate in bits
    per second at `rate` pictures per second (default 25).
    Returns {'pictures', 'bytes', 'intra', 'delta', 'repeat'}.
    """
    settings = dict(kind=kind, scale=scale, bitrate=bitrate, intra_period=intra_period,
                    rate=rate, fixed_period=fixed_period, layout=layout, deblock=deblock)
    if not isinstance(destination, (str, os.PathLike)):
        return _write_pictures(frames, destination, settings, color)
    target = os.fspath(destination)
    folder, name = os.path.split(os.path.abspath(target))
    temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.part")
    # Created as open() would create the target (mode 0666 less the umask).
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with builtins.open(descriptor, "wb") as file:
            summary = _write_pictures(frames, file, settings, color)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return summary
