#!/usr/bin/python3
"""Compares two folders made by tools/preview-snapshot.sh.

The `info --json` lines and the Explorer-shaped previews (*.200x100.png,
*.256x256.png) must match exactly, pixel for pixel (the PNG encoding may
differ); the desktop thumbnails (*.thumb.png) are listed with the share of
pixels that changed, for a look with an image viewer. Exit status 1 when an
exact file differs or is missing."""
import os
import struct
import sys
import zlib


def png_pixels(path):
    """(width, height, rows of RGB bytes) of an 8-bit non-interlaced PNG."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, palette = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0]:
            raise ValueError('bad CRC')
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    if interlace:
        raise ValueError('interlaced')
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[colour]
    bits = depth * channels
    row_bytes = (width * bits + 7) // 8
    bpp = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(row_bytes)
    for y in range(height):
        f = raw[y * (row_bytes + 1)]
        line = bytearray(raw[y * (row_bytes + 1) + 1:(y + 1) * (row_bytes + 1)])
        for i in range(row_bytes):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rgb = bytearray()
        for x in range(width):
            if colour == 3:
                index = (line[x * depth // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)
                rgb += palette[3 * index:3 * index + 3]
            elif colour == 0:
                rgb += bytes([line[x]]) * 3
            else:
                rgb += line[x * channels:x * channels + 3]
        rows.append(bytes(rgb))
    return width, height, rows


def pixbuf_pixels(path):
    """The same through GdkPixbuf (what GNOME's thumbnailers read with), when
    python3-gi has it: a validity check and much faster than the above."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    width, height, stride, data = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    n = pixbuf.get_n_channels()
    rows = []
    for y in range(height):
        line = data[y * stride:y * stride + width * n]
        rows.append(line if n == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3))
    return width, height, rows


try:
    import gi
    gi.require_version('GdkPixbuf', '2.0')
    from gi.repository import GdkPixbuf
    png_pixels = pixbuf_pixels  # noqa: F811
except (ImportError, ValueError):
    pass


def main():
    before, after = sys.argv[1], sys.argv[2]
    failures, changed = 0, []
    for name in sorted(os.listdir(before)):
        a, b = os.path.join(before, name), os.path.join(after, name)
        if not os.path.exists(b):
            print('missing:', name)
            failures += 1
            continue
        if name.endswith('.json'):
            if open(a, 'rb').read() != open(b, 'rb').read():
                print('info differs:', name)
                failures += 1
            continue
        if open(a, 'rb').read() == open(b, 'rb').read():
            continue
        pa, pb = png_pixels(a), png_pixels(b)
        if name.endswith('.thumb.png'):
            if pa != pb:
                total = pa[0] * pa[1]
                diff = sum(1 for ra, rb in zip(pa[2], pb[2]) for x in range(0, len(ra), 3) if ra[x:x + 3] != rb[x:x + 3])
                changed.append((name, diff / total if pa[:2] == pb[:2] else 1.0))
        elif pa != pb:
            print('pixels differ:', name)
            failures += 1
    for name, share in changed:
        print('thumbnail changed: %s (%.1f %% of pixels)' % (name, 100 * share))
    print('%d exact files differ; %d desktop thumbnails changed' % (failures, len(changed)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
