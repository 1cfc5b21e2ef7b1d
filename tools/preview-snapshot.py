#!/usr/bin/env python3
"""Writes a manifest of what `thumbrix` makes of every sample file: the `info
--json` line, and a digest of the decoded pixels of the Explorer-sized picture
(`render`, 200x100 framed, with and without the hoop) and of the desktop
thumbnail (`thumbnail -s 256`). Two manifests compared with `diff` show whether
a change altered any preview; pixels are compared, not PNG bytes, so a change
of PNG encoder alone leaves the manifest as it is.

  tools/preview-snapshot.py THUMBRIX [SAMPLES] > manifest.txt
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_pixels(data):
    """Width, height, colour type, bit depth and the unfiltered rows of a PNG
    (no interlacing); a palette picture is expanded to RGB, so that a palette
    encoding of the same pixels gives the same digest."""
    pos, idat, palette = 8, b"", None
    width = height = depth = colour = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif ftype == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], upleft)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = b"".join(rows)
    if colour == 3 and palette is not None and depth == 8:
        pixels = b"".join(palette[3 * i:3 * i + 3] for i in pixels)
        colour = 2
    return width, height, colour if colour != 3 else 2, pixels


def digest(path):
    if not os.path.exists(path):
        return "none"
    with open(path, "rb") as f:
        width, height, colour, pixels = png_pixels(f.read())
    return "%dx%d/%d/%s" % (width, height, colour, hashlib.sha256(pixels).hexdigest()[:16])


def main():
    exe = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.abspath(__file__))
    samples = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "..", "..", "shared", "samples")
    samples = os.path.abspath(samples)
    files = []
    for folder, _, names in os.walk(samples):
        files += [os.path.join(folder, n) for n in names if n not in ("README.md", "SOURCES.tsv")]
    with tempfile.TemporaryDirectory() as tmp:
        for path in sorted(files):
            name = os.path.relpath(path, samples)
            info = subprocess.run([exe, "info", "--json", path], capture_output=True, text=True).stdout.strip()
            info = info.replace(path, name)
            out = os.path.join(tmp, "p.png")
            cells = []
            for args in (["render", path, "-o", out, "--framed"],
                         ["render", path, "-o", out, "--hoop"],
                         ["thumbnail", "-s", "256", path, out]):
                if os.path.exists(out):
                    os.remove(out)
                subprocess.run([exe] + args, capture_output=True)
                cells.append(digest(out))
            print(name, info, *cells)


if __name__ == "__main__":
    main()
