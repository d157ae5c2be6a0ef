#!/usr/bin/env python3
"""Writes a kind A1 stream whose first intra picture carries, about every
SPACING bytes, a copy of its own header placed so that it also parses as
block data of the picture around it. A reader that resynchronises at every
such header and decodes from there does a whole picture's work per header,
so its time grows with the product of the stream's length and the picture
size. Usage: make_resync_stream.py SIDE SPACING BYTES OUT
(e.g. 8192 2048 2200000 out.zelk)."""
import sys

side, spacing, total, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
header = bytes([0xA1] * 3 + [0xA0, side >> 8, side & 255, side >> 8, side & 255, 50, 0])
hbits = [(b >> (7 - i)) & 1 for b in header for i in range(8)]


class Parser:
    """Kind A1 intra block syntax; state after each bit."""
    def __init__(self):
        self.state = ("dc", 8)
        self.p = 1
        self.ok = True

    def copy(self):
        c = Parser(); c.state = self.state; c.p = self.p; c.ok = self.ok; return c

    def bit(self, b):
        s = self.state
        k = s[0]
        if k == "dc":
            self.state = ("dc", s[1] - 1) if s[1] > 1 else ("run",)
        elif k == "run":
            self.state = ("lvl",) if b == 0 else ("run1",)
        elif k == "run1":
            if b == 0:  # end of block
                self.state = ("dc", 8); self.p = 1
            else:
                self.state = ("rice", "run", 0)
        elif k == "rice":  # zeros then 1 then 2 bits
            purpose, q = s[1], s[2]
            self.state = ("rice", purpose, q + 1) if b == 0 else ("ricer", purpose, q, 2, 0)
        elif k == "ricer":
            purpose, q, left, r = s[1], s[2], s[3] - 1, s[4] * 2 + b
            if left > 0:
                self.state = ("ricer", purpose, q, left, r)
            else:
                m = q * 4 + r
                if purpose == "run":
                    self.p += m + 1
                    if self.p > 32: self.ok = False
                    self.state = ("lvl",)
                else:
                    self.level_done()
        elif k == "lvl":
            self.state = ("lvl0",) if b == 0 else ("rice", "lvl", 0)
        elif k == "lvl0":
            self.level_done()
        return self.ok

    def level_done(self):
        # a level at position p; p == 32 fails (P = 32)
        if self.p >= 32: self.ok = False
        self.p += 1
        self.state = ("run",)


def at_block_start(ps):
    return ps.state == ("dc", 8)


def complete(ps):
    """Shortest bits that bring the parser back to a block start."""
    frontier = [(ps, [])]
    for _ in range(40):
        nxt = []
        for st, bits in frontier:
            for b in (1, 0):
                c = st.copy()
                if not c.bit(b): continue
                if at_block_start(c): return bits + [b]
                nxt.append((c, bits + [b]))
        frontier = nxt[:2000]
    return None


bits = []
ps = Parser()
def emit(seq):
    for b in seq:
        assert ps.bit(b)
        bits.append(b)

filler = [1, 0, 1, 1, 0, 1, 0, 0] + [1, 0]  # DC 0xB4, end of block
one_level = [0, 1, 1, 0, 0, 1, 0, 0] + [0, 0, 1] + [1, 0]  # DC, level +1, end: 13 bits
target_bits = total * 8
next_header = spacing * 8
while len(bits) < target_bits:
    if len(bits) + 200 < next_header:
        emit(filler)
        continue
    # Try every way to reach the next byte boundary at or after next_header
    # with a DC offset, then the header, then a completion.
    placed = False
    for pad_blocks in range(0, 40):
        for lead in range(0, 8):
            trial = ps.copy()
            seq = []
            for _ in range(pad_blocks):
                seq += one_level if (pad_blocks % 2) else filler
            seq += filler[:0]
            pos = len(bits) + len(seq)
            # DC bits up to the header start
            start = ((pos + lead + 7) // 8) * 8
            gap = start - pos
            if gap > 7: continue
            seq_try = seq + [0] * gap  # first `gap` DC bits
            t = ps.copy(); good = all(t.bit(b) for b in seq_try)
            if not good or t.state[0] != "dc" or (gap and t.state[1] != 8 - gap) or (not gap and not at_block_start(t)):
                continue
            if not all(t.bit(b) for b in hbits): continue
            tail = complete(t)
            if tail is None: continue
            emit(seq_try + hbits + tail)
            placed = True
            break
        if placed: break
    if not placed:
        emit(filler)
        next_header += 8
        continue
    next_header += spacing * 8
while len(bits) % 8: bits.append(0)
data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
open(out, "wb").write(header + data)
print("headers embedded:", (header + data).count(header) - 1, "bytes:", len(header) + len(data))
