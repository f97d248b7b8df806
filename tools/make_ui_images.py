#!/usr/bin/env python3
"""Draws the agent's own pictures for its windows and turns them into source.

The pictures are the project's own: a green tick and a red cross, 16 x 16, on the transparent
colour (magenta, which the window layer leaves undrawn), written as BMP files; and the activity
animation, 24 frames of 96 x 46 in which small blocks travel from a parcel to a computer, written
as GIF files. They go to agent/ui/images/ and, as byte tables, to agent/ui/ui_images_data.inc,
which the build compiles (the build never runs this script). Run it again after changing a
picture and commit both.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
IMAGES = ROOT / 'agent' / 'ui' / 'images'
INC = ROOT / 'agent' / 'ui' / 'ui_images_data.inc'
SIZE = 16
CLEAR = (255, 0, 255)

TICK = [
    '................',
    '................',
    '..............G.',
    '.............GG.',
    '............GGd.',
    '...........GGd..',
    '..G.......GGd...',
    '..GG.....GGd....',
    '..dGG...GGd.....',
    '...dGG.GGd......',
    '....dGGGd.......',
    '.....dGd........',
    '......d.........',
    '................',
    '................',
    '................',
]

CROSS = [
    '................',
    '................',
    '..RR.......RR...',
    '..RRR.....RRR...',
    '...RRR...RRRd...',
    '....RRR.RRRd....',
    '.....RRRRRd.....',
    '......RRRd......',
    '.....RRRRR......',
    '....RRRdRRR.....',
    '...RRRd..RRR....',
    '..RRRd....RRR...',
    '..RRd......RR...',
    '...d........d...',
    '................',
    '................',
]

COLOURS = {'.': CLEAR, 'G': (0, 160, 0), 'd': (0, 96, 0), 'R': (208, 0, 0)}


def bmp(rows, colours):
    """A 24-bit BMP, bottom row first, rows padded to four bytes."""
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for mark in row:
            r, g, b = colours[mark]
            line += bytes((b, g, r))
        body += line + bytes(stride - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return header + info + bytes(body)


FRAME_WIDTH, FRAME_HEIGHT, FRAMES = 96, 46, 24
FRAME_PALETTE = [
    (192, 192, 192),  # 0 the button face, the background
    (128, 128, 128),  # 1 shadow
    (255, 255, 255),  # 2 highlight
    (0, 0, 128),      # 3 dark blue
    (0, 0, 0),        # 4 outline
    (96, 128, 208),   # 5 light blue
]


def frame(index):
    """The frame's palette indexes, row by row."""
    pixels = bytearray(FRAME_WIDTH * FRAME_HEIGHT)

    def fill(left, top, right, bottom, colour):
        for y in range(top, bottom):
            for x in range(left, right):
                pixels[y * FRAME_WIDTH + x] = colour

    # The parcel: a light blue box with its outline and a band across.
    fill(6, 14, 28, 36, 4)
    fill(7, 15, 27, 35, 5)
    fill(7, 23, 27, 26, 3)
    # The computer: a screen in its frame, and its stand.
    fill(64, 8, 90, 30, 4)
    fill(65, 9, 89, 29, 2)
    fill(67, 11, 87, 27, 3)
    fill(74, 30, 80, 35, 1)
    fill(68, 35, 86, 38, 4)
    # The blocks on their way, two pixels further each frame.
    for block in range(5):
        x = 31 + (index * 2 + block * 7) % 30
        if x + 4 <= 62:
            fill(x, 22, x + 4, 27, 3)
    return bytes(pixels)


def lzw(pixels, min_code_size):
    """The pixels compressed as GIF's LZW codes, packed into bytes."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    state = {'bits': 0, 'count': 0, 'size': min_code_size + 1, 'next': end + 1}

    def put(code):
        state['bits'] |= code << state['count']
        state['count'] += state['size']
        while state['count'] >= 8:
            out.append(state['bits'] & 0xFF)
            state['bits'] >>= 8
            state['count'] -= 8
        if state['next'] >= (1 << state['size']) and state['size'] < 12:
            state['size'] += 1

    def reset():
        state['next'] = end + 1
        state['size'] = min_code_size + 1
        return {bytes([value]): value for value in range(clear)}

    table = reset()
    put(clear)
    table = reset()
    word = bytes([pixels[0]])
    for value in pixels[1:]:
        longer = word + bytes([value])
        if longer in table:
            word = longer
            continue
        put(table[word])
        if state['next'] >= 4095:
            put(clear)
            table = reset()
        else:
            table[longer] = state['next']
            state['next'] += 1
        word = bytes([value])
    put(table[word])
    put(end)
    if state['count']:
        out.append(state['bits'] & 0xFF)
    return bytes(out)


def gif(pixels, width, height, palette):
    table = b''.join(bytes(colour) for colour in palette) + bytes(3 * (8 - len(palette)))
    data = lzw(pixels, 3)
    blocks = b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return (b'GIF89a' + struct.pack('<HHBBB', width, height, 0xF2, 0, 0) + table + b',' +
            struct.pack('<HHHHB', 0, 0, width, height, 0) + bytes([3]) + blocks + b'\x00;')


def main():
    crosses = {mark: (c if mark != 'd' else (128, 0, 0)) for mark, c in COLOURS.items()}
    pictures = [('tick', 'bmp', bmp(TICK, COLOURS)), ('cross', 'bmp', bmp(CROSS, crosses))]
    for index in range(FRAMES):
        pictures.append(('status%d' % (index + 1), 'gif',
                         gif(frame(index), FRAME_WIDTH, FRAME_HEIGHT, FRAME_PALETTE)))
    IMAGES.mkdir(parents=True, exist_ok=True)
    lines = ['// Generated by tools/make_ui_images.py from the pictures it draws; do not edit.']
    for name, kind, data in pictures:
        (IMAGES / (name + '.' + kind)).write_bytes(data)
        lines.append('constexpr unsigned char k%sImage[] = {' % name.capitalize())
        for start in range(0, len(data), 16):
            lines.append('    ' + ', '.join('0x%02x' % b for b in data[start:start + 16]) + ',')
        lines.append('};')
    lines.append('')
    lines.append('// The program\'s own pictures, which its windows load by name from its module.')
    lines.append('constexpr plat::IMAGE_RESOURCE kProgramImages[] = {')
    for name, kind, _ in pictures:
        image_type = 'plat::IMAGE_ICON' if kind == 'bmp' else 'plat::IMAGE_BITMAP'
        symbol = 'k%sImage' % name.capitalize()
        lines.append('    {"%s", %s, %s, sizeof %s},' % (name, image_type, symbol, symbol))
    lines.append('};')
    INC.write_text('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
