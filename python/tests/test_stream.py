"""zelk.open and zelk.info: whole streams through the library's reader."""

import io
import json
import random
import subprocess
import sys
import threading

import numpy as np
import pytest

import zelk
from conftest import library_layout, mark_moves, md5

OUTPUTS_OF_FAMILY = {True: ["bgr", "rgb", "bgra", "rgba"], False: ["packed", "yuy2", "uyvy"]}


def test_conformance_in_every_output(vector):
    # The stream's frames in each output give the vector's image MD5s, and
    # their planes are what a Decoder shows.
    for output in OUTPUTS_OF_FAMILY[vector.rgb] + ["planes"]:
        with zelk.open(vector.data, output=output, deblock=vector.deblock,
                       watermark=vector.watermark) as stream:
            assert len(stream) == len(vector.pictures)
            decoder = zelk.Decoder()
            for frame, p in zip(stream, vector.pictures):
                assert (frame.index, frame.offset, frame.bytes) == (p["index"], p["offset"], p["bytes"])
                assert not frame.concealed and frame.reason is None
                picture = vector.data[p["offset"]:p["offset"] + p["bytes"]]
                planes = decoder.decode(picture, "planes", deblock=vector.deblock)
                assert all(np.array_equal(a, b) for a, b in zip(frame.planes(), planes))
                layout = {"yuy2": 0, "uyvy": 1}.get(frame.header.layout, 2)
                if output != "planes" and not mark_moves(vector, output, layout):
                    image = library_layout(frame.image(), output, layout)
                    assert md5(image) == p["output"], (output, p["index"])


def test_frames_are_views_while_current_and_copies_on_request(small_stream):
    stream = zelk.open(small_stream)
    frames = iter(stream)
    first = next(frames)
    view, own = first.bgr(), first.bgr(copy=True)
    assert not view.flags.writeable and not view.flags.owndata and own.flags.owndata
    assert first.is_current and np.array_equal(view, own)
    second = next(frames)
    assert not first.is_current and second.is_current
    with pytest.raises(zelk.Error, match="stream\\[0\\]"):
        first.bgr()
    assert np.array_equal(stream[0].bgr(), own)
    with pytest.raises(ValueError, match="output='yuy2'"):
        second.yuy2()
    with pytest.raises(ValueError, match="output='bgra'"):
        second.bgra()


def test_rgb_family_images_read_each_other_through_strides(small_stream):
    # bgr() and rgb() of any RGB-family stream are views of its one image.
    expected = [f.bgr(copy=True) for f in zelk.open(small_stream)]
    for output in ("rgb", "bgra", "rgba"):
        for frame, bgr in zip(zelk.open(small_stream, output=output), expected):
            assert np.array_equal(frame.bgr(), bgr) and np.array_equal(frame.rgb(), bgr[..., ::-1])
            assert not frame.bgr().flags.owndata
            if output != "rgb":
                assert (frame.image()[..., 3] == 255).all()


def test_random_access_equals_sequential_decoding(small_stream):
    with zelk.open(small_stream) as stream:
        sequential = [f.bgr(copy=True) for f in stream]
        order = list(range(len(stream))) + [-1, -len(stream)]
        random.Random(5).shuffle(order)
        for i in order:
            assert np.array_equal(stream[i].bgr(), sequential[i]), i
        for i in (len(stream), -len(stream) - 1):
            with pytest.raises(IndexError):
                stream[i]


def test_threads_give_the_same_frames(small_stream):
    one = [f.planes(copy=True) for f in zelk.open(small_stream, output="planes")]
    many = [f.planes(copy=True) for f in zelk.open(small_stream, output="planes", threads=0)]
    assert len(one) == len(many) == 40
    assert all(md5(*a) == md5(*b) for a, b in zip(one, many))


def test_every_source_gives_the_same_stream(small_stream):
    data = small_stream.read_bytes()
    expected = [md5(f.bgr()) for f in zelk.open(data)]
    sources = [str(small_stream), small_stream, open(small_stream, "rb"), io.BytesIO(data),
               bytearray(data), np.frombuffer(data, np.uint8)]
    for source in sources:
        assert [md5(f.bgr()) for f in zelk.open(source)] == expected, type(source)
    with pytest.raises(TypeError):
        zelk.open(io.StringIO("text"))


def test_a_closed_stream_lets_its_views_live(small_stream):
    with zelk.open(small_stream) as stream:
        frame = next(iter(stream))
        image = frame.bgr()
    expected = image.copy()
    del stream, frame
    assert np.array_equal(image, expected)
    closed = zelk.open(small_stream)
    closed.close()
    with pytest.raises(ValueError):
        iter(closed)


def test_damaged_streams_conceal_instead_of_raising(small_stream):
    data = bytearray(small_stream.read_bytes())
    index = zelk.open(data).index()
    cut = data[:index[3]["offset"] + index[3]["bytes"] // 2]  # a truncated file
    frames = list(zelk.open(bytes(cut), output="planes"))
    assert len(frames) == 4 and frames[3].concealed and frames[3].reason == "end-of-data"
    assert not any(f.concealed for f in frames[:3])
    garbage = bytes(cut[:index[2]["offset"]]) + b"\x55" * 300 + bytes(data[index[2]["offset"]:])
    iterator = iter(zelk.open(garbage))
    frames = [(f.index, f.concealed) for f in iterator]
    assert len(frames) == 40 and iterator.summary["skipped"] == [(index[2]["offset"], 300)]
    for bad in (b"", b"\x00" * 1000, bytes(range(256)) * 4):
        with pytest.raises(zelk.Error):
            zelk.open(bad)


def test_info_lists_what_the_program_lists(small_stream, program):
    data = small_stream.read_bytes()
    index = zelk.open(data).index()
    cut = index[5]["offset"] + index[5]["bytes"] // 2  # a picture cut short, then garbage
    data = data[:cut] + b"\x55" * 20 + data[index[6]["offset"]:]
    path = small_stream.with_name("damaged.zelk")
    path.write_bytes(data)
    listing = subprocess.run([program, "info", "--json", str(path)], capture_output=True, text=True)
    pictures = [json.loads(line) for line in listing.stdout.splitlines() if '"index"' in line]
    assert zelk.info(path) == pictures
    assert any(p["result"] != "decoded" for p in pictures)


def test_two_threads_read_two_streams_at_once(small_stream):
    expected = [md5(f.bgr()) for f in zelk.open(small_stream)]
    results = []

    def read():
        results.append([md5(f.bgr()) for _ in range(3) for f in zelk.open(small_stream)])

    threads = [threading.Thread(target=read) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected * 3] * 2


def test_ctrl_c_stops_a_long_listing(small_stream):
    # The interrupt comes while info() runs in native code; it must end
    # there rather than after the last picture.
    data = small_stream.read_bytes() * 400
    main = threading.main_thread().ident
    done = threading.Event()

    def interrupt():
        import _thread
        while not done.is_set():
            frame = sys._current_frames().get(main)
            if frame is not None and frame.f_code.co_name == "info":
                _thread.interrupt_main()
                return
        return

    watcher = threading.Thread(target=interrupt)
    watcher.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            zelk.info(data)
    finally:
        done.set()
        watcher.join()
