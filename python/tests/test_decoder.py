"""zelk.Decoder: single pictures, every output layout, buffers in and out."""

import mmap
import threading

import numpy as np
import pytest

import zelk
from conftest import CONFORMANCE, Vector, conformance_streams, library_layout, mark_moves, md5, require_shared

RGB_OUTPUTS = ["bgr", "rgb", "bgra", "rgba"]
PACKED_OUTPUTS = ["packed", "yuy2", "uyvy"]


def decode_vector(vector, output, decoder=None):
    """Decodes every picture of a conformance stream in its file's flags;
    returns per picture the result and the MD5s the vector lists."""
    decoder = decoder or zelk.Decoder()
    lines = []
    for p in vector.pictures:
        picture = memoryview(vector.data)[p["offset"]:p["offset"] + p["bytes"]]
        r = decoder.decode_result(picture, output, deblock=vector.deblock, watermark=vector.watermark)
        line = [r.status, md5(*decoder.current()), md5(*decoder.reference())]
        if output != "planes" and not mark_moves(vector, output, picture[9]):
            line.append(md5(library_layout(r.image, output, picture[9])) if r.ok else None)
        lines.append(line)
    return lines


def expected_lines(vector, output):
    lines = []
    for p in vector.pictures:
        line = [p["result"], p["current"], p["reference"]]
        if output != "planes" and not mark_moves(vector, output, vector.data[p["offset"] + 9]):
            line.append(p["output"])
        lines.append(line)
    return lines


def test_conformance_in_every_output(vector):
    # The vectors give the image MD5 in the layout their flags name; the
    # module's other layouts of that family map back onto it.
    for output in ["planes"] + (RGB_OUTPUTS if vector.rgb else PACKED_OUTPUTS):
        assert decode_vector(vector, output) == expected_lines(vector, output), output


def error_cases():
    listing = CONFORMANCE / "errors" / "expected.txt"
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
        output = "bgr" if rgb else "packed"
        # The largest headers the format holds, as the listing's results assume.
        decoder = zelk.Decoder(max_width=65535, max_height=65535)
        r = decoder.decode_result(data, output, deblock=deblock, watermark=watermark)
        assert (r.status, r.reason if result != 1 else "ok") == (result, reason), name
        if result == 1:
            continue
        error = zelk.DamagedError if result == -2 else zelk.RefusedError
        with pytest.raises(error) as raised:
            decoder.decode(data, output, deblock=deblock, watermark=watermark)
        assert raised.value.reason == reason and raised.value.status == result
        assert (raised.value.byte_offset is None) == (result == -1)


@pytest.fixture(scope="module")
def intra_picture(small_stream):
    data = small_stream.read_bytes()
    return data[:zelk.open(data).index()[0]["bytes"]]


def test_every_bytes_like_input_is_read_in_place(intra_picture, tmp_path):
    expected = zelk.Decoder().decode(intra_picture, "bgr")
    path = tmp_path / "picture"
    path.write_bytes(intra_picture)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        array = np.frombuffer(intra_picture, np.uint8)
        for data in [bytearray(intra_picture), memoryview(intra_picture), mapped, array, array.reshape(1, -1)]:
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
    assert 11 <= raised.value.byte_offset <= 40 and "end-of-data" in str(raised.value)
    for garbage, reason in [(b"\x00" * 100, "marker"), (b"", "short-header"), (intra_picture[:8], "short-header")]:
        with pytest.raises(zelk.RefusedError) as raised:
            zelk.Decoder().decode(garbage, "bgr", out=out)
        assert raised.value.reason == reason and raised.value.macroblock is None
    assert (out == 7).all()


def test_out_arrays_take_the_image_with_spaced_rows(intra_picture):
    decoder = zelk.Decoder()
    for output in RGB_OUTPUTS + PACKED_OUTPUTS:
        expected = decoder.decode(intra_picture, output)
        h, w, c = expected.shape
        wide = np.zeros((h, w + 5, c), np.uint8)  # rows further apart than their bytes
        returned = decoder.decode(intra_picture, output, out=wide[:, :w])
        assert np.array_equal(wide[:, :w], expected) and (wide[:, w:] == 0).all(), output
        assert np.shares_memory(returned, wide)
    planes = decoder.decode(intra_picture, "planes")
    out = tuple(np.zeros_like(p) for p in planes)
    decoder.decode(intra_picture, "planes", out=out)
    assert all(np.array_equal(a, b) for a, b in zip(out, planes))


def test_out_arrays_that_do_not_fit_raise(intra_picture):
    h, w = zelk.Decoder().decode(intra_picture, "bgr").shape[:2]
    readonly = np.zeros((h, w, 3), np.uint8)
    readonly.flags.writeable = False
    cases = [
        (np.zeros((h, w, 3), np.uint16), TypeError),
        (np.zeros((h, w, 4), np.uint8), ValueError),
        (np.zeros((w, h, 3), np.uint8).transpose(1, 0, 2), ValueError),  # pixels not adjacent
        (np.zeros((h, w, 6), np.uint8)[:, :, ::2], ValueError),  # channels apart
        (np.zeros((h, w, 3), np.uint8)[::-1], ValueError),  # rows backwards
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
    assert np.array_equal(yuy2[:, 0::2, 0], y[:, 0::2]) and np.array_equal(yuy2[::2, 0::2, 1], u)
    assert np.array_equal(yuy2[::2, 1::2, 1], v) and np.array_equal(uyvy[..., ::-1], yuy2)


def test_size_limits_refuse_before_allocating(intra_picture):
    with pytest.raises(zelk.RefusedError) as raised:
        zelk.Decoder(max_width=32).decode(intra_picture)
    assert raised.value.reason == "picture-too-large"
    # A header of 65535 x 65535 would need 12 GB of BGR image.
    huge = b"\xa3\xa3\xa3\xa0\xff\xff\xff\xff\x08\x00\x00\x00"
    assert zelk.Decoder().decode_result(huge, "bgr").reason == "picture-too-large"


def test_two_threads_decode_at_once():
    require_shared(CONFORMANCE / "streams")
    vectors = [Vector(p) for p in conformance_streams()[:2]]
    results = {v.name: [] for v in vectors}

    def work(v):
        for _ in range(3):
            results[v.name].append(decode_vector(v, "planes"))

    threads = [threading.Thread(target=work, args=(v,)) for v in vectors]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for v in vectors:
        assert results[v.name] == [expected_lines(v, "planes")] * 3
