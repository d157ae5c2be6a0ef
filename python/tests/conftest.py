"""Fixtures of the zelk package tests: the shared conformance vectors and
clips, the zelk program of the build tree, and small streams made here."""

import hashlib
import os
import pathlib

import numpy as np
import pytest

import zelk

SHARED = pathlib.Path(os.environ.get("ZELK_SHARED_DIR") or pathlib.Path(__file__).parents[2] / ".." / "shared")
CONFORMANCE = SHARED / "conformance"
MEDIA = SHARED / "media"


def md5(*arrays):
    digest = hashlib.md5()
    for a in arrays:
        digest.update(np.ascontiguousarray(a).tobytes())
    return digest.hexdigest()


def require_shared(path):
    if not path.exists():
        pytest.skip(f"{path} is missing: point ZELK_SHARED_DIR (CMake -DZELK_SHARED_DIR=...) at the "
                    "folder holding conformance/ and media/")


def conformance_streams():
    folder = CONFORMANCE / "streams"
    return sorted(folder.glob("*.zelk")) if folder.is_dir() else []


class Vector:
    """A conformance stream, its flags and its expected per-picture MD5s."""

    def __init__(self, path):
        self.path = path
        self.name = path.stem
        flags = self.name.rsplit("-", 1)[1]
        self.deblock, self.rgb, self.watermark = (c == "1" for c in flags)
        self.pictures = []
        for line in path.with_suffix(".md5").read_text().splitlines():
            if line.startswith("#") or not line.strip():
                continue
            index, offset, size, result, current, reference, output = line.split()
            self.pictures.append(dict(index=int(index), offset=int(offset), bytes=int(size),
                                      result=int(result), current=current, reference=reference,
                                      output=output))
        self.data = path.read_bytes()


@pytest.fixture(params=[p.name for p in conformance_streams()] or ["missing"])
def vector(request):
    require_shared(CONFORMANCE / "streams")
    return Vector(CONFORMANCE / "streams" / request.param)


def library_layout(image, output, layout_byte):
    """An image in one of the module's layouts, back in the bytes the
    conformance MD5s are taken over: bottom-up BGR, or packed 4:2:2 in the
    order the header's layout byte names."""
    if output in ("bgr", "rgb", "bgra", "rgba"):
        bgr = image[..., :3] if output.startswith("bgr") else image[..., 2::-1]
        return bgr[::-1]
    if output == "packed":
        return image
    swapped = (output == "yuy2") != (layout_byte == 0)
    return image[..., ::-1] if swapped else image


def mark_moves(vector, output, layout_byte):
    """True when the watermark lands on other bytes in `output` than in the
    layout the vector's MD5 was taken over: it marks the image in memory
    order, so a byte-swapped packed image carries it elsewhere."""
    swapped = output in ("yuy2", "uyvy") and (output == "yuy2") != (layout_byte == 0)
    return vector.watermark and swapped


def synthetic_frames(count, width=64, height=48, seed=1):
    """Moving gradients with noise, as (y, u, v) planes."""
    rng = np.random.default_rng(seed)
    ys, xs = np.mgrid[0:height, 0:width]
    frames = []
    for t in range(count):
        y = (xs * 3 + ys * 2 + t * 5) % 256 + rng.integers(-8, 8, (height, width))
        u = np.full(((height + 1) // 2, (width + 1) // 2), 110 + t % 20, np.uint8)
        frames.append((np.clip(y, 0, 255).astype(np.uint8), u, 250 - u))
    return frames


@pytest.fixture(scope="session")
def small_stream(tmp_path_factory):
    """A kind A3 stream of 40 pictures, an intra picture every 8."""
    path = tmp_path_factory.mktemp("stream") / "small.zelk"
    zelk.encode(synthetic_frames(40), path, intra_period=8, fixed_period=True)
    return path


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("ZELK_PROGRAM", "")
    if not path or not os.path.exists(path):
        pytest.skip("the zelk program is not built (the ZELK_PROGRAM variable names it)")
    return path
