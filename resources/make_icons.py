#!/usr/bin/env python3
"""Draws the file-type icons ICO_001..ICO_064 and ICO_070..ICO_075 (16x16 and 32x32, 16 colours).

Each icon is a white page with a folded corner; a band in the colour of the
format family carries the file type's letters. Writes ico_NNN.ico files and
icons.rc, the resource lines that name them, into the output folder, and the
product's own icon thumbrix.ico (the installer's), drawn the same way.
"""
import struct
import sys
from pathlib import Path

# The 16-colour Windows palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

# Family colours.
TAJIMA, BROTHER, BARUDAN, ZSK, PFAFF, HUSQVARNA = RED, BLUE, OLIVE, TEAL, PURPLE, GREEN
JANOME, OTHER_MACHINE, HOST, RASTER, VECTOR, NONE = MAROON, NAVY, FUCHSIA, GREY, BLACK, SILVER
PRODUCT = TEAL

# Icon number: (letters, family colour).
ICONS = {
    1: ("", NONE), 2: ("VDR", HOST), 3: ("PEC", BROTHER), 4: ("PES", BROTHER),
    5: ("DAT", BARUDAN), 6: ("EXY", TAJIMA), 7: ("FXY", ZSK), 8: ("UXY", BARUDAN),
    9: ("BRO", OTHER_MACHINE), 10: ("PHC", BROTHER), 11: ("XXX", OTHER_MACHINE),
    12: ("STX", OTHER_MACHINE), 13: ("TAP", TAJIMA), 14: ("JEF", JANOME),
    15: ("SEW", JANOME), 16: ("EXP", OTHER_MACHINE), 17: ("KSM", PFAFF),
    18: ("PCS", PFAFF), 19: ("PCM", PFAFF), 20: ("DSB", BARUDAN), 21: ("DST", TAJIMA),
    22: ("DSZ", ZSK), 23: ("10O", OTHER_MACHINE), 24: ("HUS", HUSQVARNA),
    25: ("T03", BARUDAN), 26: ("T01", TAJIMA), 27: ("T04", ZSK), 28: ("T05", ZSK),
    29: ("SHV", HUSQVARNA), 30: ("VIP", HUSQVARNA), 31: ("EMD", JANOME),
    32: ("VOF", HOST), 33: ("PHB", BROTHER), 34: ("CSD", OTHER_MACHINE),
    35: ("ART", OTHER_MACHINE), 36: ("EMB", OTHER_MACHINE), 37: ("BMP", RASTER),
    38: ("JPG", RASTER), 39: ("", NONE), 40: ("PCX", RASTER), 41: ("PNG", RASTER),
    42: ("PSD", RASTER), 43: ("TGA", RASTER), 44: ("TIF", RASTER), 45: ("VXF", HOST),
    46: ("VP3", PFAFF), 47: ("M1", OTHER_MACHINE), 48: ("M2", OTHER_MACHINE),
    49: ("M3", OTHER_MACHINE), 50: ("MIT", OTHER_MACHINE), 51: ("9MM", PFAFF),
    52: ("MAX", PFAFF), 53: ("PCQ", PFAFF), 54: ("PCD", PFAFF), 55: ("EMF", VECTOR),
    56: ("WMF", VECTOR), 57: ("CMX", VECTOR), 58: ("GT", OTHER_MACHINE),
    59: ("INB", OTHER_MACHINE), 60: ("JPX", JANOME), 61: ("NEW", OTHER_MACHINE),
    62: ("STC", OTHER_MACHINE), 63: ("TBF", TAJIMA), 64: ("ZHS", OTHER_MACHINE),
    70: ("ZXY", ZSK), 71: ("SST", OTHER_MACHINE), 72: ("SPX", OTHER_MACHINE), 73: ("T09", PFAFF),
    74: ("100", OTHER_MACHINE), 75: ("PMV", PFAFF),
}

# A 3x5 pixel font: five rows of three bits, left bit first.
FONT = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111",
    "3": "111001111001111", "4": "101101111001001", "5": "111100111001111",
    "6": "111100111101111", "7": "111001001001001", "8": "111101111101111",
    "9": "111101111001111", "A": "010101111101101", "B": "110101110101110",
    "C": "011100100100011", "D": "110101101101110", "E": "111100110100111",
    "F": "111100110100100", "G": "011100101101011", "H": "101101111101101",
    "I": "111010010010111", "J": "001001001101010", "K": "101101110101101",
    "L": "100100100100111", "M": "101111111101101", "N": "110101101101101",
    "O": "010101101101010", "P": "110101110100100", "Q": "010101101110011",
    "R": "110101110101101", "S": "011100010001110", "T": "111010010010010",
    "U": "101101101101111", "V": "101101101101010", "W": "101101111111101",
    "X": "101101010101101", "Y": "101101010010010", "Z": "111001010100111",
}


def draw(size, letters, colour):
    """Returns (pixels, opaque): size x size palette indices and a coverage mask."""
    px = [[0] * size for _ in range(size)]
    opaque = [[False] * size for _ in range(size)]
    if size == 32:
        left, right, top, bottom, fold = 5, 26, 1, 30, 7
    else:
        left, right, top, bottom, fold = 2, 13, 0, 15, 4
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:  # cut-off corner
                continue
            opaque[y][x] = True
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            px[y][x] = BLACK if edge else WHITE
    # The folded flap.
    for y in range(top, top + fold + 1):
        for x in range(right - fold, right - fold + (y - top) + 1):
            if 0 <= x < size:
                opaque[y][x] = True
                on_edge = x == right - fold or y == top + fold
                px[y][x] = BLACK if on_edge else SILVER
    # The family band.
    band_top, band_bottom = (17, 27) if size == 32 else (8, 13)
    for y in range(band_top, band_bottom + 1):
        for x in range(left + 1, right):
            px[y][x] = colour
    ink = BLACK if colour in (YELLOW, SILVER, AQUA, LIME) else WHITE
    if size == 32:
        # A short run of stitches above the band.
        for i, x in enumerate(range(left + 3, right - 2)):
            px[10 + (i % 4 if i % 8 < 4 else 3 - i % 4)][x] = colour
        width = 4 * len(letters) - 1
        x0 = left + 1 + (right - left - 1 - width) // 2
        for n, ch in enumerate(letters):
            bits = FONT[ch]
            for r in range(5):
                for c in range(3):
                    if bits[r * 3 + c] == "1":
                        px[band_top + 3 + r][x0 + 4 * n + c] = ink
    elif letters:
        bits = FONT[letters[0]]
        x0 = left + (right - left - 2) // 2
        for r in range(5):
            for c in range(3):
                if bits[r * 3 + c] == "1" and band_top + r < band_bottom + 1:
                    px[band_top + r][x0 + c] = ink
    return px, opaque


def image_bytes(size, px, opaque):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colour rows, 1-bit mask rows."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(size)):  # bottom-up
        row = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x in range(size):
            index = px[y][x] if opaque[y][x] else 0
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if not opaque[y][x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += row
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def icon_file(letters, colour):
    images = [image_bytes(s, *draw(s, letters, colour)) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icons.py OUTPUT_FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    lines = []
    for number in sorted(ICONS):
        letters, colour = ICONS[number]
        name = f"ico_{number:03d}.ico"
        (folder / name).write_bytes(icon_file(letters, colour))
        lines.append(f'ICO_{number:03d} ICON "{name}"\n')
    (folder / "icons.rc").write_text("".join(lines))
    (folder / "thumbrix.ico").write_bytes(icon_file("TRX", PRODUCT))


if __name__ == "__main__":
    main()
