#!/usr/bin/env python3
"""Reads a screenshot in X's window-dump format (xwd, 24 or 32 bits per pixel, ZPixmap).

  screen.py png DUMP OUT.png          the dump as a PNG, to look at
  screen.py strokes DUMP              for each highlighted row band (a selected list line), the
                                      number of separate light strokes drawn on it, one line each:
                                      "TOP HEIGHT STROKES"
"""
import struct
import sys
import zlib


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[0:100])
    (_, version, pixmap_format, depth, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"{path}: not a 24/32-bit ZPixmap window dump")
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = []
        for x in range(width):
            p = line[x * step: x * step + step]
            value = int.from_bytes(p, "little" if byte_order == 0 else "big")
            row.append((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
        rows.append(row)
    return width, height, rows


def channel(value, mask):
    shift = (mask & -mask).bit_length() - 1
    return (value & mask) >> shift


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def is_highlight(px):
    r, g, b = px
    return b >= 120 and b - r >= 60 and b - g >= 20


def is_light(px):
    return min(px) >= 170


def strokes(width, height, rows):
    bands = []
    y = 0
    while y < height:
        if sum(map(is_highlight, rows[y])) >= 200:
            top = y
            while y < height and sum(map(is_highlight, rows[y])) >= 200:
                y += 1
            bands.append((top, y - top))
        else:
            y += 1
    for top, band_height in bands:
        # A column carries ink when any pixel of the band in it is light on the highlight.
        left = min(x for x in range(width) if is_highlight(rows[top][x]))
        right = max(x for x in range(width) if is_highlight(rows[top][x]))
        inked = [any(is_light(rows[y][x]) for y in range(top, top + band_height)) for x in range(left, right + 1)]
        count = sum(1 for i, ink in enumerate(inked) if ink and (i == 0 or not inked[i - 1]))
        print(top, band_height, count)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    width, height, rows = read_xwd(sys.argv[2])
    if sys.argv[1] == "png" and len(sys.argv) == 4:
        write_png(sys.argv[3], width, height, rows)
    elif sys.argv[1] == "strokes":
        strokes(width, height, rows)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
