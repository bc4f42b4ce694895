#!/usr/bin/env python3
"""Draws the player's icon and writes every file made from it.

    python3 resources/make_icon.py

The design lives in one place, on a 32 x 32 unit canvas: black headphones (a headband arc
and two ear cups) around a round blue button that bears a white play triangle, on a white
ground. From it this script writes, next to itself:

  tavirel.ico              the window and file icon: one 32 x 32 image, 8 bits per pixel,
                           256-colour palette, all-zero AND mask, 2238 bytes in all
  tavirel-icon-image.bin   that icon's image alone (the 2216 bytes after the icon header
                           and directory entry), which the Windows resource script embeds
                           as icon 30001
  icons/tavirel-<N>.png    the same design at N = 16 ... 256 pixels for the desktop
  icons/tavirel.svg        the same design as a vector image

Only the Python standard library is used, and the output is the same byte for byte on
every run, so a regenerated file shows up in git only when the design changed.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

CANVAS = 32.0
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
BLUE = (25, 118, 210)

# Geometry in canvas units (origin top-left, y down).
BAND_CENTRE = (16.0, 17.5)  # the headband is the upper half of this ring
BAND_INNER = 11.0
BAND_OUTER = 14.0
CUP_LEFT = (2.0, 15.0, 8.0, 28.0)  # x0, y0, x1, y1
CUP_RIGHT = (24.0, 15.0, 30.0, 28.0)
CUP_RADIUS = 2.5
BUTTON_CENTRE = (16.0, 20.0)
BUTTON_RADIUS = 7.0
# An equilateral play triangle inscribed in a circle of radius 5 about the button's centre,
# pointing right.
TRIANGLE_RADIUS = 5.0
TRIANGLE = tuple(
    (BUTTON_CENTRE[0] + TRIANGLE_RADIUS * math.cos(math.radians(a)),
     BUTTON_CENTRE[1] + TRIANGLE_RADIUS * math.sin(math.radians(a)))
    for a in (0.0, 120.0, 240.0))

ICO_SIZE = 32
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def in_band(x, y):
    cx, cy = BAND_CENTRE
    if y > cy:
        return False
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    return BAND_INNER ** 2 <= d2 <= BAND_OUTER ** 2


def in_rounded_rect(x, y, rect, r):
    x0, y0, x1, y1 = rect
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    # Distance to the inner rectangle the corners are rounded about.
    dx = max(x0 + r - x, 0.0, x - (x1 - r))
    dy = max(y0 + r - y, 0.0, y - (y1 - r))
    return dx * dx + dy * dy <= r * r


def in_button(x, y):
    cx, cy = BUTTON_CENTRE
    return (x - cx) ** 2 + (y - cy) ** 2 <= BUTTON_RADIUS ** 2


def in_triangle(x, y):
    (ax, ay), (bx, by), (cx, cy) = TRIANGLE
    # Same sign of all three edge functions: inside (either winding).
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
    d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def colour_at(x, y):
    """The design's colour at canvas point (x, y), topmost shape first."""
    if in_button(x, y):
        return WHITE if in_triangle(x, y) else BLUE
    if in_band(x, y) or in_rounded_rect(x, y, CUP_LEFT, CUP_RADIUS) \
            or in_rounded_rect(x, y, CUP_RIGHT, CUP_RADIUS):
        return BLACK
    return WHITE


def render(size, samples):
    """Rows of (r, g, b) at size x size pixels, each pixel the mean of samples^2 points."""
    scale = CANVAS / size
    n = samples * samples
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = 0
            for sy in range(samples):
                y = (py + (sy + 0.5) / samples) * scale
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    cr, cg, cb = colour_at(x, y)
                    r += cr
                    g += cg
                    b += cb
            row.append(((r + n // 2) // n, (g + n // 2) // n, (b + n // 2) // n))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """A one-image .ico: 32 x 32, 8 bits per pixel, 256-entry palette, zero AND mask."""
    size = len(rows)
    assert size == ICO_SIZE
    colours = sorted({c for row in rows for c in row})
    if len(colours) > 256:
        raise SystemExit(f"{len(colours)} distinct colours do not fit a 256-colour palette")
    colours += [BLACK] * (256 - len(colours))
    index = {}
    for i, c in enumerate(colours):
        index.setdefault(c, i)

    xor_stride = size  # one byte a pixel; 32 is already a multiple of 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    for row in reversed(rows):  # DIB rows run bottom-up
        xor.extend(index[c] for c in row)
        xor.extend(b"\0" * (xor_stride - size))
    and_mask = bytes(and_stride * size)  # all zero: every pixel opaque
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    header = struct.pack("<IiiHHIIiiII",
                         40,             # biSize
                         size,           # biWidth
                         size * 2,       # biHeight: XOR image and AND mask together
                         1,              # biPlanes
                         8,              # biBitCount
                         0,              # biCompression: BI_RGB
                         len(xor) + len(and_mask),  # biSizeImage
                         0, 0,           # pixels per metre
                         0,              # biClrUsed: 0 means all 2^8 entries
                         0)              # biClrImportant
    image = header + palette + bytes(xor) + and_mask
    assert len(image) == 2216, len(image)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII",
                        size, size,      # width, height
                        0,               # colour count: 0 for 256
                        0,               # reserved
                        1,               # planes
                        8,               # bits per pixel
                        len(image),      # bytes in the image
                        6 + 16)          # image offset
    data = icondir + entry + image
    assert len(data) == 2238, len(data)
    return data, image


def png_bytes(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for c in row:
            raw.extend(c)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def svg_text():
    def hexc(c):
        return "#%02x%02x%02x" % c

    def f(v):
        return ("%.4f" % v).rstrip("0").rstrip(".")

    cx, cy = BAND_CENTRE
    mid = (BAND_INNER + BAND_OUTER) / 2
    width = BAND_OUTER - BAND_INNER
    cups = "\n".join(
        f'  <rect x="{f(x0)}" y="{f(y0)}" width="{f(x1 - x0)}" height="{f(y1 - y0)}" '
        f'rx="{f(CUP_RADIUS)}" fill="{hexc(BLACK)}"/>'
        for (x0, y0, x1, y1) in (CUP_LEFT, CUP_RIGHT))
    tri = " ".join(f"{f(x)},{f(y)}" for (x, y) in TRIANGLE)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!-- Generated by make_icon.py; edit the script, not this file. -->\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
        f'  <rect width="32" height="32" fill="{hexc(WHITE)}"/>\n'
        f'  <path d="M {f(cx - mid)} {f(cy)} A {f(mid)} {f(mid)} 0 0 1 {f(cx + mid)} {f(cy)}" '
        f'fill="none" stroke="{hexc(BLACK)}" stroke-width="{f(width)}"/>\n'
        f'{cups}\n'
        f'  <circle cx="{f(BUTTON_CENTRE[0])}" cy="{f(BUTTON_CENTRE[1])}" '
        f'r="{f(BUTTON_RADIUS)}" fill="{hexc(BLUE)}"/>\n'
        f'  <polygon points="{tri}" fill="{hexc(WHITE)}"/>\n'
        '</svg>\n')


def write(path, data):
    mode = "w" if isinstance(data, str) else "wb"
    kwargs = {"encoding": "utf-8", "newline": "\n"} if mode == "w" else {}
    with open(path, mode, **kwargs) as out:
        out.write(data)


def main():
    # 4 x 4 samples a pixel keep the 32-pixel image within 256 distinct colours.
    ico, image = ico_bytes(render(ICO_SIZE, 4))
    write(os.path.join(HERE, "tavirel.ico"), ico)
    write(os.path.join(HERE, "tavirel-icon-image.bin"), image)
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    for size in PNG_SIZES:
        write(os.path.join(icons, f"tavirel-{size}.png"),
              png_bytes(render(size, 4 if size >= 64 else 8)))
    write(os.path.join(icons, "tavirel.svg"), svg_text())


if __name__ == "__main__":
    main()
