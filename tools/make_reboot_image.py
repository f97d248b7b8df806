#!/usr/bin/env python3
"""Draws the reboot prompt's picture, programs/reboot/images/reboot.gif.

The picture is the project's own: a dark blue field (the prompt writes its texts over it in
white) with a lighter strip on the left that holds a circular arrow, the sign of a restart. The
message area starts at x 82, so the strip is 70 pixels wide. Run it again after changing it and
commit the picture: the build copies the GIF beside the program and never runs this script.
"""
import math
import pathlib
import struct
import sys

WIDTH, HEIGHT = 420, 230
PALETTE = [
    (0x12, 0x2a, 0x4f),  # 0 field
    (0x1d, 0x3f, 0x72),  # 1 strip
    (0xe8, 0xee, 0xf6),  # 2 arrow
    (0x3a, 0x5f, 0x96),  # 3 rule under the strip's edge
]


def draw():
    pixels = bytearray(WIDTH * HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels[y * WIDTH + x] = 1 if x < 70 else (3 if x == 70 else 0)
    cx, cy, outer, inner = 35, 48, 22, 15
    for y in range(cy - outer - 8, cy + outer + 8):
        for x in range(0, 70):
            dx, dy = x - cx, y - cy
            r = math.hypot(dx, dy)
            angle = math.degrees(math.atan2(-dy, dx)) % 360
            # The ring, open between 60 and 100 degrees, with an arrow head at its upper end.
            if inner <= r <= outer and not 60 <= angle <= 100:
                pixels[y * WIDTH + x] = 2
    head = [(cx + 4, cy - outer - 7), (cx + 4, cy - inner + 6), (cx + 14, cy - (outer + inner) // 2)]
    (x0, y0), (x1, y1), (x2, y2) = head
    for y in range(min(y0, y1, y2), max(y0, y1, y2) + 1):
        for x in range(min(x0, x1, x2), max(x0, x1, x2) + 1):
            d1 = (x - x1) * (y0 - y1) - (x0 - x1) * (y - y1)
            d2 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
            d3 = (x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)
            if (d1 <= 0 and d2 <= 0 and d3 <= 0) or (d1 >= 0 and d2 >= 0 and d3 >= 0):
                pixels[y * WIDTH + x] = 2
    return pixels


def lzw(pixels, min_code_size=8):
    """LZW codes of the pixels, written without building a dictionary: every pixel is a literal
    code and a clear code follows before the code size would grow, which every decoder reads."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    size = min_code_size + 1
    out, bits, count = bytearray(), 0, 0

    def put(code):
        nonlocal bits, count
        bits |= code << count
        count += size
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8

    put(clear)
    run = 0
    for value in pixels:
        put(value)
        run += 1
        if run == (1 << size) - end - 2:
            put(clear)
            run = 0
    put(end)
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(pixels):
    table = b"".join(bytes(colour) for colour in PALETTE)
    table += bytes(3 * (256 - len(PALETTE)))
    data = lzw(pixels)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF7, 0, 0) + table +
            b"," + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0) + bytes([8]) + blocks +
            b"\x00;")


def main():
    target = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                          pathlib.Path(__file__).resolve().parent.parent /
                          "programs/reboot/images/reboot.gif")
    target.write_bytes(gif(draw()))


if __name__ == "__main__":
    main()
