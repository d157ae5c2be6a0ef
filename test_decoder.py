"""zelk.Decoder: single pictures, every output layout, buffers in and out."""

import mmap
import threading

import numpy as np
import pytest

import zelk
from conftest import CONFORMANCE, library_layout, md5, require_shared

RGB_OUTPUTS = ["bgr", "rgb", "bgra", "rgba"]
PACKED_OUTPUTS = ["packed", "yuy2", "uyvy"]


def decode_vector(vector, output, decoder=None):
    """Decodes every picture of a conformance stream; returns the MD5 lines."""
    decoder = decoder or zelk.Decoder()
    lines = []
    for p in vector.pictures:
        picture = memoryview(vector.data)[p["offset"]:p["offset"] + p["bytes"]]
        r = decoder.decode_result(picture, output, deblock=vector.deblock, watermark=vector.watermark)
        line = [r.status, md5(*decoder.current()), md5(*decoder.reference())]
        if output != "planes" and r.ok:
            line.append(md5(library_layout(r.image, output, picture[9])))
        lines.append(line)
    return lines


def expected_lines(vector, output):
    return [[p["result"], p["current"], p["reference"]] + ([p["output"]] if output != "planes" else [])
            for p in vector.pictures]


def test_conformance_in_every_output(vector):
    # The vectors give the image MD5 in the layout their flags name; the
    # module's other layouts of the same family map back onto it.
    for output in ["planes"] + (RGB_OUTPUTS if vector.rgb else PACKED_OUTPUTS):
        if output in ("yuy2", "uyvy") and vector.name.startswith(("v05", "v06", "v07", "v08", "v13", "v14")):
            pass  # kind A1 layout bytes outside 0 and 1 refuse packed output alike
        assert decode_vector(vector, output) == expected_lines(vector, output), output


def test_conformance_planes_match_the_shown_picture(vector):
    decoder = zelk.Decoder()
    for p in vector.pictures[:4]:
        picture = vector.data[p["offset"]:p["offset"] + p["bytes"]]
        y, u, v = decoder.decode(picture, "planes", deblock=vector.deblock)
        shown = decoder.reference() if md5(*decoder.reference()) == p["reference"] and y.shape and \
            np.array_equal(decoder.reference()[0][:y.shape[0], :y.shape[1]], y) else decoder.current()
        assert np.array_equal(shown[0][:y.shape[0], :y.shape[1]], y)
        assert np.array_equal(shown[1][:u.shape[0], :u.shape[1]], u)


def error_cases():
    listing = CONFORMANCE / "errors" / "expected.txt"
    if not listing.exists():
        return []
    cases = []
    for line in listing.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, deblock, rgb, watermark, result, reason, _ = line.split()
        cases.append((name, int(deblock) != 0, int(rgb) != 0, int(watermark) != 0, int(result), reason))
    return cases


def test_error_pictures_give_their_result_and_reason():
    require_shared(CONFORMANCE / "errors")
    for name, deblock, rgb, watermark, result, reason in error_cases():
        data = (CONFORMANCE / "errors" / name).read_bytes()
        r = zelk.Decoder().decode_result(data, "bgr" if rgb else "packed", deblock=deblock,
                                         watermark=watermark)
        assert (r.status, r.reason if result != 1 else "ok") == (result, reason), name
        if result == 1:
            continue
        error = zelk.DamagedError if result == -2 else zelk.RefusedError
        with pytest.raises(error) as raised:
            zelk.Decoder().decode(data, "bgr" if rgb else "packed", deblock=deblock, watermark=watermark)
        assert raised.value.reason == reason and raised.value.status == result
        assert isinstance(raised.value, zelk.Error)
        assert (raised.value.byte_offset is None) == (result == -1)


@pytest.fixture(scope="module")
def intra_picture(small_stream):
    data = small_stream.read_bytes()
    size = zelk.open(data).index()[0]["bytes"]
    return data[:size]


def test_every_bytes_like_input_is_read_in_place(intra_picture, tmp_path):
    expected = zelk.Decoder().decode(intra_picture, "bgr")
    path = tmp_path / "picture"
    path.write_bytes(intra_picture)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        inputs = [bytearray(intra_picture), memoryview(intra_picture), mapped,
                  np.frombuffer(intra_picture, np.uint8), np.frombuffer(intra_picture, np.uint8).reshape(1, -1)]
        for data in inputs:
            assert np.array_equal(zelk.Decoder().decode(data, "bgr"), expected), type(data)


@pytest.mark.parametrize("data, error", [
    ("not bytes", TypeError),
    (np.zeros(64, np.float32), TypeError),
    (np.zeros((64, 2), np.uint8)[:, 0], ValueError),  # not contiguous
])
def test_unusable_inputs_raise(data, error):
    with pytest.raises(error):
        zelk.Decoder().decode(data)


def test_broken_pictures_raise_and_leave_out_untouched(intra_picture):
    h, w = zelk.Decoder().decode(intra_picture, "bgr").shape[:2]
    out = np.full((h, w, 3), 7, np.uint8)
    with pytest.raises(zelk.DamagedError) as raised:
        zelk.Decoder().decode(intra_picture[:40], "bgr", out=out)
    assert raised.value.reason == "end-of-data" and raised.value.macroblock >= 0
    assert raised.value.byte_offset <= 40
    with pytest.raises(zelk.RefusedError) as raised:
        zelk.Decoder().decode(b"\x00" * 100, "bgr", out=out)
    assert raised.value.reason == "marker" and raised.value.macroblock is None
    with pytest.raises(zelk.RefusedError):
        zelk.Decoder().decode(b"", "bgr")
    assert (out == 7).all()


def test_out_arrays_take_the_image_with_spaced_rows(intra_picture):
    decoder = zelk.Decoder()
    for output in RGB_OUTPUTS + PACKED_OUTPUTS:
        expected = decoder.decode(intra_picture, output)
        h, w, c = expected.shape
        wide = np.zeros((h, w + 5, c), np.uint8)  # rows further apart than their bytes
        returned = decoder.decode(intra_picture, output, out=wide[:, :w])
        assert np.array_equal(wide[:, :w], expected) and (wide[:, w:] == 0).all(), output
        assert returned.base is wide or returned.base is wide.base or np.shares_memory(returned, wide)
    y, u, v = decoder.decode(intra_picture, "planes")
    planes = tuple(np.zeros_like(p) for p in (y, u, v))
    decoder.decode(intra_picture, "planes", out=planes)
    assert all(np.array_equal(a, b) for a, b in zip(planes, (y, u, v)))


def test_out_arrays_that_do_not_fit_raise(intra_picture):
    h, w = zelk.Decoder().decode(intra_picture, "bgr").shape[:2]
    readonly = np.zeros((h, w, 3), np.uint8)
    readonly.flags.writeable = False
    cases = [
        (np.zeros((h, w, 3), np.uint16), TypeError),
        (np.zeros((h, w, 4), np.uint8), ValueError),
        (np.zeros((w, h, 3), np.uint8).transpose(1, 0, 2), ValueError),  # pixels not adjacent
        (np.zeros((h, w, 6), np.uint8)[:, :, ::2], ValueError),  # channels apart
        (readonly, ValueError),
        ([0] * 10, TypeError),
    ]
    for out, error in cases:
        with pytest.raises(error):
            zelk.Decoder().decode(intra_picture, "bgr", out=out)
    with pytest.raises(TypeError):
        zelk.Decoder().decode(intra_picture, "planes", out=np.zeros((h, w), np.uint8))
    with pytest.raises(ValueError):
        zelk.Decoder().decode(intra_picture, "sepia")


def test_images_of_one_picture_agree(intra_picture):
    d = zelk.Decoder()
    bgr, rgb, bgra, rgba = (d.decode(intra_picture, o) for o in RGB_OUTPUTS)
    assert np.array_equal(rgb, bgr[..., ::-1])
    assert np.array_equal(bgra[..., :3], bgr) and (bgra[..., 3] == 255).all()
    assert np.array_equal(rgba[..., :3], rgb)
    yuy2, uyvy = d.decode(intra_picture, "yuy2"), d.decode(intra_picture, "uyvy")
    y, u, v = d.decode(intra_picture, "planes")
    assert np.array_equal(yuy2[:, 0::2, 0], y[:, 0::2]) and np.array_equal(yuy2[:, 0::2, 1], u)
    assert np.array_equal(uyvy[..., ::-1], yuy2)


def test_size_limits_refuse_larger_pictures(intra_picture):
    with pytest.raises(zelk.RefusedError) as raised:
        zelk.Decoder(max_width=32).decode(intra_picture)
    assert raised.value.reason == "picture-too-large"


def test_two_threads_decode_at_once():
    require_shared(CONFORMANCE / "streams")
    from conftest import Vector, conformance_streams
    vectors = [Vector(p) for p in conformance_streams()[:2]]
    results = {}

    def work(v):
        for _ in range(3):
            results.setdefault(v.name, []).append(decode_vector(v, "planes"))

    threads = [threading.Thread(target=work, args=(v,)) for v in vectors]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for v in vectors:
        assert all(r == expected_lines(v, "planes") for r in results[v.name])
