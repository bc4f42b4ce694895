#!/usr/bin/env python3
"""Checks a window's _NET_WM_ICON against the .ico it should come from.

    check_window_icon.py XPROP_OUTPUT tavirel.ico

XPROP_OUTPUT is `xprop -notype 32c _NET_WM_ICON`: width, height, then width*height ARGB
cardinals, repeated per size. The 32x32 image must be the .ico's pixels, all opaque.
"""
import struct
import sys

text = open(sys.argv[1], encoding="utf-8").read()
values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
ico = open(sys.argv[2], "rb").read()

images = {}
i = 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    images[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
if (32, 32) not in images or len(images[(32, 32)]) != 32 * 32:
    sys.exit(f"no 32x32 image in _NET_WM_ICON (sizes {sorted(images)})")

palette = [struct.unpack_from("<BBBB", ico, 22 + 40 + 4 * k) for k in range(256)]
bits = ico[22 + 40 + 1024:22 + 40 + 1024 + 1024]
wrong = []
for y in range(32):
    for x in range(32):
        b, g, r, _ = palette[bits[(31 - y) * 32 + x]]  # the bitmap runs bottom-up
        want = 0xFF000000 | (r << 16) | (g << 8) | b
        got = images[(32, 32)][y * 32 + x]
        if got != want:
            wrong.append(f"({x}, {y}) {got:#010x}, want {want:#010x}")
if wrong:
    sys.exit(f"{len(wrong)} pixels differ, first: " + "; ".join(wrong[:5]))
