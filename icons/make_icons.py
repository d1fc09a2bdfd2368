#!/usr/bin/env python3
"""Draws the application icons (a blue rounded square with a white ring and
tail) with the standard library only. Run by hand when the artwork changes;
the outputs are committed."""
import math
import os
import struct
import zlib


def pixel(size, x, y):
    # Coordinates in units of the icon's size, sampled at the pixel centre.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    pad, radius = 1 / 16, 1 / 5
    cx, cy = min(max(u, pad + radius), 1 - pad - radius), min(max(v, pad + radius), 1 - pad - radius)
    if math.hypot(u - cx, v - cy) > radius:
        return (0, 0, 0, 0)
    d = math.hypot(u - 0.5, v - 0.5)
    ring = abs(d - 0.24) < 0.055
    tail = 0.56 < u < 0.78 and 0.56 < v < 0.78 and abs(u - v) < 0.06
    return (255, 255, 255, 255) if ring or tail else (59, 130, 246, 255)


def png(size):
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(size, x, y)) for y in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


os.chdir(os.path.dirname(os.path.abspath(__file__)))
p32, p128, p256 = png(32), png(128), png(256)
for name, data in [("32x32.png", p32), ("128x128.png", p128), ("128x128@2x.png", p256),
                   ("icon.ico", ico([(32, p32), (128, p128), (256, p256)])),
                   ("icon.icns", icns([(b"ic07", p128), (b"ic08", p256)]))]:
    with open(name, "wb") as f:
        f.write(data)
