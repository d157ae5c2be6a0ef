"""zelk.Encoder and zelk.encode: numpy pictures to stream files and back."""

import os
import subprocess

import numpy as np
import pytest

import zelk
from conftest import MEDIA, require_shared, synthetic_frames


def read_y4m(path):
    """The frames of a 4:2:0 Y4M file as (y, u, v) planes."""
    data = path.read_bytes()
    header, rest = data.split(b"\n", 1)
    fields = {f[0:1]: f[1:] for f in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frames = []
    while rest:
        _, rest = rest.split(b"\n", 1)
        a = np.frombuffer(rest, np.uint8, w * h + 2 * cw * ch)
        frames.append((a[:w * h].reshape(h, w), a[w * h:w * h + cw * ch].reshape(ch, cw),
                       a[w * h + cw * ch:].reshape(ch, cw)))
        rest = rest[len(a):]
    return frames


@pytest.mark.parametrize("kind", ["a3", "a1", "a0"])
def test_round_trip_equals_what_the_program_decodes(kind, tmp_path, program):
    path = tmp_path / "clip.zelk"
    frames = synthetic_frames(12, width=37, height=21)  # odd sizes, padded macroblocks
    summary = zelk.encode(frames, path, kind=kind, intra_period=5)
    assert summary["pictures"] == 12 and summary["bytes"] == path.stat().st_size
    subprocess.run([program, "decode", str(path), "-o", str(tmp_path / "clip.y4m")], check=True)
    expected = read_y4m(tmp_path / "clip.y4m")
    decoded = [f.planes(copy=True) for f in zelk.open(path, output="planes")]
    assert len(decoded) == len(expected) == 12
    for a, b in zip(decoded, expected):
        assert all(np.array_equal(p, q) for p, q in zip(a, b))


def test_encoder_reports_each_picture_and_its_reconstruction():
    frames = synthetic_frames(6)
    encoder = zelk.Encoder(64, 48, intra_period=3, fixed_period=True)
    decoder = zelk.Decoder()
    types = []
    for planes in frames:
        encoded = encoder.encode(planes)
        types.append(encoded.type)
        shown = decoder.decode(encoded.data, "planes")
        assert all(np.array_equal(a, b) for a, b in zip(shown, encoder.reconstruction()))
    assert types[0] == "intra" and types[3] == "intra" and "intra" not in types[1:3]


def test_colour_images_keep_their_colours():
    # A red square on blue: the channel order reaches the planes as named.
    image = np.zeros((32, 48, 3), np.uint8)
    image[...] = (200, 40, 20)  # blue in BGR order
    image[8:24, 16:32] = (20, 30, 210)
    for color, picture in (("bgr", image), ("rgb", image[..., ::-1].copy()), ("bgr", image[:, ::-1][:, ::-1])):
        encoded = zelk.Encoder(48, 32, scale=2).encode(picture, color=color)
        bgr = zelk.Decoder().decode(encoded.data, "bgr").astype(int)
        assert np.abs(bgr - image).max() < 24, color


def test_bad_pictures_and_settings_raise():
    encoder = zelk.Encoder(64, 48)
    y, u, v = synthetic_frames(1)[0]
    cases = [
        (y.astype(np.int16), TypeError),
        (np.zeros((48, 64, 4), np.uint8), ValueError),
        (np.zeros((47, 64, 3), np.uint8), ValueError),
        ((y, u), ValueError),
        ((y, u[:, :-1], v), ValueError),
        ((np.asfortranarray(y), u, v), ValueError),
        ("picture", TypeError),
    ]
    for picture, error in cases:
        with pytest.raises(error):
            encoder.encode(picture)
    for settings in (dict(kind="b2"), dict(scale=40), dict(kind="a1", scale=8), dict(intra_period=0),
                     dict(bitrate=-1), dict(layout="nv12")):
        with pytest.raises(ValueError):
            zelk.Encoder(64, 48, **settings)
    with pytest.raises(ValueError):
        zelk.Encoder(0, 48)


def test_a_failed_encode_leaves_no_file(tmp_path):
    def frames():
        yield from synthetic_frames(3)
        yield np.zeros((5, 5, 3), np.uint8)  # another size

    path = tmp_path / "out.zelk"
    with pytest.raises(ValueError):
        zelk.encode(frames(), path)
    assert os.listdir(tmp_path) == []


def test_bitrate_steers_the_size():
    require_shared(MEDIA / "walkway-720x480.y4m")
    frames = read_y4m(MEDIA / "walkway-720x480.y4m")[:20]
    sizes = {}
    for bitrate in (300_000, 1_200_000):
        with open(os.devnull, "wb") as sink:
            sizes[bitrate] = zelk.encode(frames, sink, bitrate=bitrate, rate=10)["bytes"]
    assert sizes[1_200_000] > 2 * sizes[300_000]
