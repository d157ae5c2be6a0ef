#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the shared conformance
vectors (split into pictures by the framing lengths of their .md5 files)
and a few hand-made pictures. Run from anywhere:
    fuzz/make_corpus.py [SHARED_DIR]
"""
import hashlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SHARED = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent.parent / "shared")
CORPUS = HERE / "corpus"

MAX_PICTURE = 2048   # bytes of a single-picture seed
MAX_STREAM = 6000    # bytes of a stream seed
STREAM_PICTURES = 8  # pictures of a stream seed


C_INTERFACE_PREFIX = 32


def option_byte(deblock, rgb, watermark):
    output = 2 if rgb else 1
    return deblock | watermark << 1 | output << 2


def other_formats_byte(index, bottom_up):
    """The kernels check's option bits for output format `index` of its
    other formats (I420, BGR, RGB, BGRA, RGBA, YUY2, UYVY, pitched BGR24),
    at a pitch past the row."""
    return 16 | (index & 3) << 5 | (index >> 2) << 2 | (128 if bottom_up else 0)


def pictures_of(stream_path):
    data = stream_path.read_bytes()
    for line in stream_path.with_suffix(".md5").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        offset, size = int(fields[1]), int(fields[2])
        yield data[offset:offset + size]


def header(kind, ptype, height, width, scale, layout):
    h = bytes([kind] * 3 + [ptype, height >> 8, height & 255, width >> 8, width & 255, scale, layout])
    return h if kind == 0xA1 else h + b"\0"


def hand_made():
    """Repeat pictures, empty delta maps and empty pictures of each kind."""
    pictures = []
    for kind, scale in ((0xA1, 50), (0xA3, 8), (0xA0, 8)):
        pictures.append(header(kind, 0xA2, 16, 16, scale, 0) + b"\0")
        pictures.append(header(kind, 0xA1, 32, 48, scale, 1) + b"\0")
        pictures.append(header(kind, 0xA0, 0, 0, scale, 0) + b"\0")
        pictures.append(header(kind, 0xA0, 8, 8, scale, 1) + b"\x80\0\0\0")
    pictures.append(header(0xA1, 0xA2, 16, 16, 50, 7) + b"\0")
    return pictures


def y4m(width, height, frames, tags=" F25:1 C420jpeg", fill=None):
    """A Y4M file of `frames` pictures; samples from `fill` or a ramp."""
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    out = b"YUV4MPEG2 W%d H%d%s\n" % (width, height, tags.encode())
    for f in range(frames):
        samples = fill[f * size:(f + 1) * size] if fill else bytes((i * 7 + f) & 255 for i in range(size))
        out += b"FRAME\n" + samples
    return out


def clip_samples(path, width, count):
    """`count` luma rows of `width` samples from the first frame of a clip,
    as picture content for the encoder seeds."""
    data = path.read_bytes()
    start = data.index(b"FRAME\n") + 6
    line = int(data[:data.index(b"\n")].split(b" W")[1].split(b" ")[0])
    return b"".join(data[start + r * line:start + r * line + width] for r in range(count))


def write(target, content):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(content).hexdigest()[:16]).write_bytes(content)


def main():
    streams = sorted((SHARED / "conformance" / "streams").glob("*.zelk"))
    for path in streams:
        drw = path.stem[-3:]
        opt = option_byte(*(int(c) for c in drw))
        pictures = list(pictures_of(path))
        # The first small picture in each of the other output formats.
        small_pictures = [p for p in pictures if len(p) <= MAX_PICTURE]
        for other in range(8) if small_pictures else ():
            deblock_watermark = opt & 3
            write("kernels", bytes([other_formats_byte(other, other % 2) | deblock_watermark, 3]) + small_pictures[0])
        for picture in pictures:
            if len(picture) <= MAX_PICTURE:
                write("picture", bytes([0, opt, opt, opt, opt]) + picture)
                write("kernels", bytes([opt, len(picture) & 255]) + picture)
        seed = b""
        for picture in pictures[:STREAM_PICTURES]:
            if len(seed) + len(picture) > MAX_STREAM:
                break
            seed += picture
        if seed:
            write("stream", bytes([0, opt, opt ^ 1, opt ^ 2, opt ^ 4]) + seed)
    for path in sorted((SHARED / "conformance" / "errors").glob("*.bin")):
        picture = path.read_bytes()
        if len(picture) <= MAX_PICTURE:
            write("picture", bytes([0, 5, 5, 5, 5]) + picture)
            write("kernels", bytes([5, 0]) + picture)
    for path in streams:
        data = path.read_bytes()
        if len(data) <= 8000:
            write("reader", bytes([option_byte(*(int(c) for c in path.stem[-3:]))]) + data)
            damaged = bytearray(data)
            damaged[len(data) // 2] ^= 0x10
            write("reader", bytes([5]) + bytes(damaged))
    small = [p for p in streams if len(p.read_bytes()) <= 8000]
    write("reader", bytes([4]) + small[0].read_bytes()[:700] + small[1].read_bytes()[:700])
    write("reader", bytes([4]) + b"junk" + small[0].read_bytes()[:300])
    # The fed reader's inputs: the reader's, with a seed for the cuts.
    for i, path in enumerate(sorted((CORPUS / "reader").iterdir())):
        content = path.read_bytes()
        write("fed", content[:1] + bytes([i]) + content[1:])
    # The C interface's inputs: the reader's streams behind prefixes that
    # pick each output format, padded and short pitches and buffer sizes.
    for i, path in enumerate(sorted((CORPUS / "reader").iterdir())):
        stream = path.read_bytes()[1:]
        prefix = bytes((i + k * 37) & 255 for k in range(C_INTERFACE_PREFIX))
        write("c_api", bytes([i % 9, i & 0x1e]) + prefix[2:] + stream)

    write("y4m", y4m(2, 2, 1))
    write("y4m", y4m(3, 5, 2, " F30000:1001 Ip A1:1 XCOMMENT"))
    write("y4m", y4m(16, 16, 1, " C420mpeg2")[:-5])  # the frame is cut off
    write("y4m", y4m(4, 4, 1, "") + b"FRAMEX\n")
    write("y4m", b"YUV4MPEG2 W8 H8 C444\n")
    tree = SHARED / "media" / "tree-320x240.y4m"
    write("y4m", y4m(16, 8, 2, " F25:1", clip_samples(tree, 16, 24)))

    content = clip_samples(tree, 32, 64)
    for kind in range(3):
        for flags, width, height, scale, frames in ((0, 15, 17, 0, 0x19), (4, 32, 32, 9, 0x1A),
                                                    (8 | 16, 1, 63, 200, 0x0B), (4 | 8, 48, 20, 1, 0x1C)):
            write("encoder", bytes([kind | flags, width - 1, height - 1, scale, frames]) + content)

    for picture in hand_made():
        for opt in (0, 5, 11):
            write("picture", bytes([0, opt, opt, opt, opt]) + picture)
            write("kernels", bytes([opt, 7]) + picture)
        for other in range(8):
            write("kernels", bytes([other_formats_byte(other, bottom_up=other % 2), 7]) + picture)
        write("stream", bytes([5, 0, 4, 8, 3]) + picture + picture)


if __name__ == "__main__":
    main()
