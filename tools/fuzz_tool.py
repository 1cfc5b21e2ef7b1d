#!/usr/bin/env python3
"""Inputs that tools/fuzz.sh makes rather than copies.

  fuzz_tool.py seeds SAMPLES CORPUS   seeds of the targets whose inputs are not
                                      whole files (ArCode streams, colour files,
                                      pictures with a chooser byte, a hostile
                                      picture helper, settings files) and small
                                      outline and cross-stitch files
  fuzz_tool.py wmf-fonts SOURCE OUT   the WMF files of SOURCE with every font's
                                      height set to 0, into OUT
  fuzz_tool.py caps OUT               PNG and TIFF pictures at the picture
                                      layer's decode caps, into OUT
"""
import hashlib
import os
import struct
import sys
import zlib


def seeds(samples, corpus):

    def put(target, data):
        d = os.path.join(corpus, target)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), 'wb') as f:
            f.write(data)

    # ArCode: the expected size (3 bytes, at most 64 KB), then each compressed
    # section of the .hus/.vip samples.
    for folder in ('hus', 'vip'):
        path = os.path.join(samples, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            b = open(os.path.join(path, name), 'rb').read()
            if len(b) < 42:
                continue
            count = struct.unpack_from('<i', b, 4)[0]
            offs = struct.unpack_from('<iii', b, 20)
            ends = (offs[1], offs[2], len(b))
            for start, end in zip(offs, ends):
                if 0 < start < end <= len(b) and count > 0:
                    put('arcode', struct.pack('<I', min(count, 0xFFFF))[:3] + b[start:end])

    # Colour files: a first byte choosing .vdr/.rgb/.txt/.col, then the file.
    for folder, choice in (('vdr', 0), ('rgb', 1), ('txt', 2), ('col', 3)):
        path = os.path.join(samples, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            put('colour', bytes([choice]) + open(os.path.join(path, name), 'rb').read())
    # Pictures: a first byte choosing the extension, then the file.
    for choice, folders in enumerate((('jpg',), ('bmp',), ('png',), ('tif', 'tiff'), ('pcx',), ('tga',), ('psd',),
                                      ('wmf',), ('emf',), ('cmx',))):
        for folder in folders:
            path = os.path.join(samples, folder)
            for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
                data = open(os.path.join(path, name), 'rb').read()
                if len(data) <= 262144:
                    put('picture', bytes([choice]) + data)

    # A hostile picture helper: a first byte choosing the request, then what the
    # helper answers (a reply header as this build lays it out, and its pixels).
    def reply(status, w=0, h=0, channels=0, bits=0, dw=0.0, dh=0.0, memory=0, work=0, payload=b''):
        return struct.pack('<IIiiiiddQQQ', 0x54524131, status, w, h, channels, bits, dw, dh, memory, work,
                           len(payload)) + payload
    put('cage', bytes([0]) + reply(1, 640, 480, 0, 24))
    put('cage', bytes([1]) + reply(1, memory=1 << 20, work=1 << 22))
    put('cage', bytes([2]) + reply(1, 3, 2, 4, payload=bytes(range(24))))
    put('cage', bytes([3]) + reply(1, dw=96.0, dh=48.0))
    put('cage', bytes([4]) + reply(1, dw=96.0, dh=48.0) + reply(1, 7, 5, payload=bytes(24 * 5)))
    put('cage', bytes([4]) + reply(1, dw=96.0, dh=48.0) + reply(2))
    put('cage', bytes([2]) + reply(0))

    put('colour', b'\x02Background: 255 255 255\nNeedle 1: 200 0 0\n3,0,255,0\n')
    put('colour', b'\x03' + b'0,255,0,0\r\n1,0,255,0\r\n2,0,0,255\r\n')

    # Outline (.vof) and cross-stitch (.vxf) files, which no sample shows: small
    # ones made here. Outline: a length-prefixed header text, 49 palette entries
    # (reds, greens, blues) at 33, palette indices column by column at 531
    # (192 x 192 pixels, the compact kind 32 x 32).
    def outline(tag, size, cut=None):
        text = tag.encode()
        head = bytes([len(text)]) + text
        head += bytes(33 - len(head))
        reds, greens, blues = bytes(range(0, 245, 5)), bytes(range(244, -1, -5)), bytes(i * 3 % 256 for i in range(49))
        head += reds + greens + blues
        head += bytes(531 - len(head))
        pixels = bytes((x // 8 + y // 8) % 50 for x in range(size) for y in range(size))
        return (head + pixels)[:cut]

    put('vof', outline('Vorlen Outline Format v2.0 ', 192))
    put('vof', outline('Vorlen Outline Format v2.5 a', 192, 4096))
    put('vof', outline('Vorlen Compact Format v2.0 ', 32))
    put('vof', outline('Vorlen Outline Format v1.9 ', 192, 1024))

    # Cross-stitch: a 113-byte header (its own size, the identification, grid
    # columns and rows, four present-layer flags at 57 and each layer's cell
    # rectangle at 61), then each present layer's rows of red, green, blue and
    # "stitched" (1) per cell.
    def cross_stitch(cols, rows, layers):
        ident = b'Vorlen CrossStitch v.1.0'
        h = bytearray(113)
        struct.pack_into('<iB', h, 0, 113, len(ident))
        h[5:5 + len(ident)] = ident
        struct.pack_into('<hh', h, 37, cols, rows)
        struct.pack_into('<hhhh', h, 45, 1, 1, 1, 1)
        struct.pack_into('<hh', h, 93, 1, 1)
        body = b''
        for k, rect in enumerate(layers):
            if rect is None:
                continue
            x0, y0, x1, y1 = rect
            h[57 + k] = 1
            struct.pack_into('<hhhh', h, 61 + 8 * k, x0, y0, x1, y1)
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    body += bytes([(40 * x) % 256, (60 * y) % 256, 40 * k, 1 if (x + y + k) % 3 else 0])
        return bytes(h) + body

    put('vxf', cross_stitch(4, 4, [(0, 0, 3, 3), None, None, None]))
    put('vxf', cross_stitch(12, 9, [(0, 0, 11, 8), (2, 1, 5, 4), (6, 6, 3, 2), (0, 8, 11, 8)]))
    put('vxf', cross_stitch(400, 400, [None, (390, 395, 399, 399), None, None]))
    put('vxf', cross_stitch(3, 3, [None, None, None, None]))

    # Pfaff .pmv, which no sample shows: a 100-byte header, blocks of a stitch
    # count and a length (16-bit), that many (x step, y position) byte pairs,
    # and a block of length 256 or more before the tables that end the file.
    def pmv(blocks):
        body = b''.join(struct.pack('<HH', len(p), 2 * len(p)) + bytes(b for xy in p for b in xy) for p in blocks)
        return bytes(100) + body + struct.pack('<HH', 0, 256) + bytes(range(16))

    put('pmv', pmv([[(2, 2), (4, 2), (0, 6), (60, 6), (0, 2)], [], [(1, 31), (63, 17)]]))
    put('pmv', pmv([[(x % 64, (3 * x) % 32) for x in range(300)]]))

    # INI: host settings files as the host writes them, and odd ones.
    for text in (
        '[VORLENForm]\nCALIB_WIDTH=60\nCALIB_HEIGHT=60\nUNITS_MMS=1\nCONTEXTMENU_IMAGEWIDTH=200\nCONTEXTMENU_IMAGEHEIGHT=100\n',
        '[vorlenform]\r\ncalib_width = $3C\r\nCALIB_HEIGHT=0x3c\r\nUNITS_MMS=false\r\n',
        '[VORLENForm]\nCALIB_WIDTH=1\nCALIB_HEIGHT=-5\nCONTEXTMENU_IMAGEWIDTH=0\n',
        '[Other]\nA="quoted value"\n;comment\n[VORLENForm]\nCALIB_WIDTH=2147483647\n',
    ):
        put('ini', text.encode())


def wmf_fonts(source, out):
    for name in sorted(os.listdir(source)):
        b = bytearray(open(os.path.join(source, name), 'rb').read())
        start = 22 if len(b) >= 4 and struct.unpack_from('<I', b, 0)[0] == 0x9AC6CDD7 else 0
        at, fonts = start + 2 * struct.unpack_from('<H', b, start + 2)[0], 0
        while at + 6 <= len(b):
            size, function = struct.unpack_from('<IH', b, at)
            if function == 0 or size < 3 or at + 2 * size > len(b):
                break
            if function == 0x02FB and size >= 4:  # CreateFontIndirect: lfHeight first
                struct.pack_into('<h', b, at + 6, 0)
                fonts += 1
            at += 2 * size
        if fonts:
            open(os.path.join(out, name), 'wb').write(b)


def caps(out):

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    def png(name, side, colour_type, channels):
        rows = zlib.compress((b'\0' + bytes(side * channels)) * side, 9)
        header = struct.pack('>IIBBBBB', side, side, 8, colour_type, 0, 0, 0)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', rows) + chunk(b'IEND', b''))

    def tiff(name, side, channels, rows_per_strip=64):
        strips = [zlib.compress(bytes(side * channels * min(rows_per_strip, side - y)), 9)
                  for y in range(0, side, rows_per_strip)]
        offsets, at = [], 8
        for s in strips:
            offsets.append(at)
            at += len(s)
        arrays = struct.pack('<%dH' % channels, *[8] * channels)
        bits_at = at
        offsets_at = bits_at + len(arrays)
        arrays += struct.pack('<%dI' % len(strips), *offsets)
        counts_at = bits_at + len(arrays)
        arrays += struct.pack('<%dI' % len(strips), *[len(s) for s in strips])
        ifd_at = bits_at + len(arrays)
        def short(tag, value): return struct.pack('<HHIHH', tag, 3, 1, value, 0)
        def long(tag, count, value, kind=4): return struct.pack('<HHII', tag, kind, count, value)
        entries = [long(256, 1, side), long(257, 1, side),
                   long(258, channels, bits_at, 3) if channels > 2 else short(258, 8),
                   short(259, 8), short(262, 2 if channels >= 3 else 1), long(273, len(strips), offsets_at),
                   short(277, channels), long(278, 1, rows_per_strip), long(279, len(strips), counts_at), short(284, 1)]
        ifd = struct.pack('<H', len(entries)) + b''.join(entries) + struct.pack('<I', 0)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(b'II*\0' + struct.pack('<I', ifd_at) + b''.join(strips) + arrays + ifd)

    png('grey.png', 5792, 0, 1)
    png('grey-alpha.png', 5792, 4, 2)
    png('rgb.png', 5000, 2, 3)
    tiff('grey.tif', 5792, 1)
    tiff('rgb.tif', 5792, 3)


COMMANDS = {'seeds': (seeds, 2), 'wmf-fonts': (wmf_fonts, 2), 'caps': (caps, 1)}


def main(argv):
    command = COMMANDS.get(argv[1]) if len(argv) > 1 else None
    if command is None or len(argv) != 2 + command[1]:
        sys.stderr.write(__doc__)
        return 2
    command[0](*argv[2:])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
