#!/usr/bin/env python3
"""Writes examples/thumbrix-demo.dst: a small flower in three thread colours
(a green stem with two leaves, eight pink satin petals, a yellow centre),
stitched in the Tajima DST format, and beside it thumbrix-demo.rgb, the
companion colour file that gives the three colour blocks their colours (DST
itself stores none). The design is generated, so it may be shipped and changed
freely; run this script again after changing it.

Units are 0.1 mm, x to the right and y upwards, origin at the flower's centre.
"""

import math
import pathlib
import sys

MAX_MOVE = 121  # largest move one DST record holds per axis (balanced ternary, 5 trits)

# Thread colours of the colour blocks, in stitching order (red, green, blue).
THREAD_COLOURS = [(40, 140, 50), (230, 80, 150), (250, 200, 30)]

# Record kinds and the base value of the record's third byte.
STITCH, JUMP, COLOUR, END = 0x03, 0x83, 0xC3, 0xF3

# Bit positions of the trits: weight -> (byte index, plus bit, minus bit).
X_BITS = {1: (0, 0, 1), 9: (0, 2, 3), 3: (1, 0, 1), 27: (1, 2, 3), 81: (2, 2, 3)}
Y_BITS = {1: (0, 7, 6), 9: (0, 5, 4), 3: (1, 7, 6), 27: (1, 5, 4), 81: (2, 5, 4)}


def trits(value):
    """Balanced-ternary digits of value (-121..121) by weight 1, 3, 9, 27, 81."""
    assert -MAX_MOVE <= value <= MAX_MOVE
    digits = {}
    for weight in (1, 3, 9, 27, 81):
        r = value % 3
        digit = -1 if r == 2 else r
        digits[weight] = digit
        value = (value - digit) // 3
    assert value == 0
    return digits


def encode(dx, dy, kind):
    record = [0, 0, kind]
    for bits, value in ((X_BITS, dx), (Y_BITS, dy)):
        for weight, digit in trits(value).items():
            index, plus, minus = bits[weight]
            if digit == 1:
                record[index] |= 1 << plus
            elif digit == -1:
                record[index] |= 1 << minus
    return bytes(record)


class Design:
    def __init__(self):
        self.records = []
        self.x = self.y = 0
        self.points = [(0, 0)]
        self.stitches = 0
        self.colours = 1

    def move_to(self, x, y, kind):
        """Moves to (x, y) in as many equal records as one record's reach needs."""
        x, y = round(x), round(y)
        dx, dy = x - self.x, y - self.y
        pieces = max(1, math.ceil(max(abs(dx), abs(dy)) / MAX_MOVE))
        px, py = self.x, self.y
        for i in range(1, pieces + 1):
            nx, ny = self.x + round(dx * i / pieces), self.y + round(dy * i / pieces)
            self.records.append(encode(nx - px, ny - py, kind))
            if kind == STITCH:
                self.stitches += 1
            px, py = nx, ny
            self.points.append((nx, ny))
        self.x, self.y = x, y

    def jump(self, x, y):
        self.move_to(x, y, JUMP)

    def run(self, points, step=25):
        """A running stitch through `points`, stitches of at most `step`."""
        for x, y in points:
            length = math.hypot(x - self.x, y - self.y)
            n = max(1, math.ceil(length / step))
            sx, sy = self.x, self.y
            for i in range(1, n + 1):
                self.move_to(sx + (x - sx) * i / n, sy + (y - sy) * i / n, STITCH)

    def satin(self, axis, width, spacing=5):
        """A zigzag across the curve `axis` (a function of t in 0..1 giving a
        point), `width(t)` half-width, stitched from t = 0 to 1."""
        length = sum(math.dist(axis(i / 100), axis((i + 1) / 100)) for i in range(100))
        n = max(2, round(length / spacing))
        for i in range(n + 1):
            t = i / n
            (x0, y0), (x1, y1) = axis(max(0.0, t - 0.01)), axis(min(1.0, t + 0.01))
            nx, ny = -(y1 - y0), x1 - x0
            norm = math.hypot(nx, ny) or 1.0
            side = 1 if i % 2 == 0 else -1
            (x, y), w = axis(t), width(t) * side
            self.move_to(x + nx / norm * w, y + ny / norm * w, STITCH)

    def colour_change(self):
        self.records.append(encode(0, 0, COLOUR))
        self.colours += 1

    def end(self):
        self.records.append(encode(0, 0, END))

    def header(self, label):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        fields = [
            "LA:%-16s" % label,
            "ST:%7d" % len(self.records),
            "CO:%3d" % (self.colours - 1),
            "+X:%5d" % max(xs),
            "-X:%5d" % -min(xs),
            "+Y:%5d" % max(ys),
            "-Y:%5d" % -min(ys),
            "AX:+%5d" % self.x,
            "AY:+%5d" % self.y,
            "MX:+%5d" % 0,
            "MY:+%5d" % 0,
            "PD:******",
        ]
        text = "".join(f + "\r" for f in fields).encode("ascii") + b"\x1a"
        return text.ljust(512, b" ")


def flower():
    d = Design()

    # Green: the stem, a satin band curving down from below the centre, and
    # two leaves on either side of it.
    def stem(t):
        return (-40 * math.sin(t * math.pi / 2), -205 - 300 * t)

    d.jump(*stem(0))
    d.run([stem(i / 8) for i in range(1, 9)])  # underlay, top to bottom
    d.satin(lambda t: stem(1 - t), lambda t: 9)  # and the satin back up

    for side in (-1, 1):
        base = stem(0.55)
        tip = (base[0] + side * 140, base[1] + 70)

        def leaf(t, base=base, tip=tip, side=side):
            bend = 20 * math.sin(math.pi * t)
            return (base[0] + (tip[0] - base[0]) * t, base[1] + (tip[1] - base[1]) * t + bend)

        d.jump(*base)
        d.run([leaf(i / 6) for i in range(1, 7)])
        d.satin(lambda t: leaf(1 - t), lambda t: 30 * math.sin(math.pi * t) ** 0.8 + 2)
    d.colour_change()

    # Pink: eight satin petals around the centre, each with a running
    # underlay out to its tip; consecutive petals are joined along the ring.
    petals = 8
    for k in range(petals):
        angle = 2 * math.pi * k / petals + math.pi / 2

        def petal(t, angle=angle):
            r = 60 + 150 * t
            return (r * math.cos(angle), r * math.sin(angle))

        if k == 0:
            d.jump(*petal(0))
        else:
            # Along the ring to the next petal's base.
            a0 = 2 * math.pi * (k - 1) / petals + math.pi / 2
            d.run([(60 * math.cos(a0 + (angle - a0) * i / 4), 60 * math.sin(a0 + (angle - a0) * i / 4))
                   for i in range(1, 5)])
        d.run([petal(i / 6) for i in range(1, 7)])
        d.satin(lambda t: petal(1 - t), lambda t: 52 * math.sin(math.pi * min(1.0, 0.08 + t * 0.92)) ** 0.7 + 3)
    d.colour_change()

    # Yellow: the centre, a running spiral from the middle outwards.
    d.jump(0, 0)
    turns, radius = 6, 55
    steps = turns * 16
    d.run([(radius * i / steps * math.cos(2 * math.pi * i / 16), radius * i / steps * math.sin(2 * math.pi * i / 16))
           for i in range(1, steps + 1)], step=20)
    d.jump(0, 0)
    d.end()
    return d


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "examples" / "thumbrix-demo.dst"
    d = flower()
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(d.header("thumbrix-demo") + b"".join(d.records))
    # The companion .rgb file: red, green, blue, 0 for palette entries 1, 2, ...
    target.with_suffix(".rgb").write_bytes(b"".join(bytes((r, g, b, 0)) for r, g, b in THREAD_COLOURS))
    xs = [p[0] for p in d.points]
    ys = [p[1] for p in d.points]
    print("%s: %d records, %d stitches, %d colours, %.1f x %.1f mm"
          % (target, len(d.records), d.stitches, d.colours, (max(xs) - min(xs)) / 10, (max(ys) - min(ys)) / 10))


if __name__ == "__main__":
    main()
