#!/usr/bin/env python3
"""Prints WIDTHxHEIGHT of a PNG file, read from its IHDR chunk."""
import struct
import sys

with open(sys.argv[1], "rb") as f:
    head = f.read(24)
if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
    sys.exit("not a PNG file")
w, h = struct.unpack(">II", head[16:24])
print(f"{w}x{h}")
