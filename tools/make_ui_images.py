#!/usr/bin/env python3
"""Draws the agent's own pictures for its windows and turns them into source.

The pictures are the project's own: a green tick and a red cross, 16 x 16, and a key and an open
folder, 32 x 32, on the transparent colour (magenta, which the window layer leaves undrawn),
written as BMP files; and the activity
animation, 24 frames of 96 x 46 in which small blocks travel from a parcel to a computer, written
as GIF files. They go to agent/ui/images/ and, as byte tables, to agent/ui/ui_images_data.inc,
which the build compiles (the build never runs this script). The window layer's system icons
(information, warning, error, question; 32 x 32) go the same way to platform/linux/images/ and
platform/linux/ui_system_icons.inc. Run it again after changing a picture and commit them all.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
IMAGES = ROOT / 'agent' / 'ui' / 'images'
INC = ROOT / 'agent' / 'ui' / 'ui_images_data.inc'
# The window layer's system icons (information, warning, error, question), 32 x 32.
SYSTEM_IMAGES = ROOT / 'platform' / 'linux' / 'images'
SYSTEM_INC = ROOT / 'platform' / 'linux' / 'ui_system_icons.inc'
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


ICON = 32


def canvas():
    return [[CLEAR] * ICON for _ in range(ICON)]


def disc(pixels, cx, cy, radius, colour, edge):
    """A filled circle with a one-pixel edge."""
    for y in range(ICON):
        for x in range(ICON):
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
            if d <= radius:
                pixels[y][x] = edge if d > radius - 1.2 else colour


def block(pixels, left, top, right, bottom, colour):
    for y in range(top, bottom):
        for x in range(left, right):
            pixels[y][x] = colour


def glyph(pixels, left, top, rows, colour, scale=2):
    """A small picture of marks, each mark scale x scale pixels."""
    for row_index, row in enumerate(rows):
        for column, mark in enumerate(row):
            if mark == '#':
                block(pixels, left + column * scale, top + row_index * scale,
                      left + (column + 1) * scale, top + (row_index + 1) * scale, colour)


WHITE, BLACK = (255, 255, 255), (0, 0, 0)


def information():
    pixels = canvas()
    disc(pixels, 16, 16, 15, (32, 96, 224), (0, 32, 128))
    block(pixels, 14, 6, 18, 10, WHITE)
    block(pixels, 12, 12, 18, 15, WHITE)
    block(pixels, 14, 15, 18, 24, WHITE)
    block(pixels, 12, 24, 20, 27, WHITE)
    return pixels


def warning():
    pixels = canvas()
    for y in range(2, 30):
        half = (y - 2) * 15 / 27
        for x in range(ICON):
            offset = abs(x + 0.5 - 16)
            if offset <= half + 0.5:
                edge = offset > half - 1.0 or y == 29
                pixels[y][x] = BLACK if edge else (255, 208, 0)
    block(pixels, 14, 10, 18, 21, BLACK)
    block(pixels, 14, 23, 18, 27, BLACK)
    return pixels


def error():
    pixels = canvas()
    disc(pixels, 16, 16, 15, (216, 0, 0), (112, 0, 0))
    for i in range(9, 23):
        for t in range(-1, 2):
            for x, y in ((i + t, i), (31 - i + t, i)):
                pixels[y][x] = WHITE
    return pixels


def question():
    pixels = canvas()
    disc(pixels, 16, 16, 15, (32, 96, 224), (0, 32, 128))
    glyph(pixels, 9, 5, [
        '.####.',
        '##..##',
        '....##',
        '...##.',
        '..##..',
        '..##..',
        '......',
        '..##..',
        '..##..',
    ], WHITE, scale=2)
    return pixels


def key():
    pixels = canvas()
    gold, dark = (224, 176, 32), (128, 88, 0)
    disc(pixels, 10, 16, 8, gold, dark)
    disc(pixels, 10, 16, 3, CLEAR, CLEAR)
    block(pixels, 17, 14, 30, 19, gold)
    block(pixels, 17, 14, 30, 15, dark)
    block(pixels, 17, 18, 30, 19, dark)
    block(pixels, 22, 19, 24, 24, dark)
    block(pixels, 26, 19, 28, 22, dark)
    block(pixels, 29, 14, 30, 19, dark)
    return pixels


def open_folder():
    pixels = canvas()
    back, front, dark = (208, 160, 32), (255, 216, 96), (112, 80, 0)
    block(pixels, 3, 7, 13, 10, dark)
    block(pixels, 3, 9, 27, 26, dark)
    block(pixels, 4, 10, 26, 25, back)
    block(pixels, 5, 12, 25, 14, WHITE)
    for y in range(15, 26):
        shift = (y - 15) // 2
        for x in range(8 - shift, 31 - shift):
            edge = y in (15, 25) or x in (8 - shift, 30 - shift)
            pixels[y][x] = dark if edge else front
    return pixels


def icon_bmp(pixels):
    marks = {}
    rows = []
    for row in pixels:
        line = ''
        for colour in row:
            mark = marks.setdefault(colour, chr(0x100 + len(marks)))
            line += mark
        rows.append(line)
    return bmp(rows, {mark: colour for colour, mark in marks.items()})


def table_lines(pictures, symbol_prefix=''):
    lines = []
    for name, kind, data in pictures:
        lines.append('constexpr unsigned char k%s%sImage[] = {' % (symbol_prefix, name.capitalize()))
        for start in range(0, len(data), 16):
            lines.append('    ' + ', '.join('0x%02x' % b for b in data[start:start + 16]) + ',')
        lines.append('};')
    return lines


def write_system_icons():
    icons = [('information', 32516, information()), ('warning', 32515, warning()),
             ('error', 32513, error()), ('question', 32514, question())]
    SYSTEM_IMAGES.mkdir(parents=True, exist_ok=True)
    pictures = []
    for name, _, pixels in icons:
        data = icon_bmp(pixels)
        (SYSTEM_IMAGES / (name + '.bmp')).write_bytes(data)
        pictures.append((name, 'bmp', data))
    lines = ['// Generated by tools/make_ui_images.py from the pictures it draws; do not edit.']
    lines += table_lines(pictures, 'System')
    lines.append('')
    lines.append('// The system icons by their numbers (OIC_ and IDI_ alike).')
    lines.append('struct SystemIconData {')
    lines.append('  std::uint16_t id;')
    lines.append('  const unsigned char* bytes;')
    lines.append('  std::size_t size;')
    lines.append('};')
    lines.append('constexpr SystemIconData kSystemIcons[] = {')
    for name, number, _ in icons:
        symbol = 'kSystem%sImage' % name.capitalize()
        lines.append('    {%d, %s, sizeof %s},' % (number, symbol, symbol))
    lines.append('};')
    SYSTEM_INC.write_text('\n'.join(lines) + '\n')


def main():
    write_system_icons()
    crosses = {mark: (c if mark != 'd' else (128, 0, 0)) for mark, c in COLOURS.items()}
    pictures = [('tick', 'bmp', bmp(TICK, COLOURS)), ('cross', 'bmp', bmp(CROSS, crosses)),
                ('key', 'bmp', icon_bmp(key())), ('openf', 'bmp', icon_bmp(open_folder()))]
    for index in range(FRAMES):
        pictures.append(('status%d' % (index + 1), 'gif',
                         gif(frame(index), FRAME_WIDTH, FRAME_HEIGHT, FRAME_PALETTE)))
    IMAGES.mkdir(parents=True, exist_ok=True)
    lines = ['// Generated by tools/make_ui_images.py from the pictures it draws; do not edit.']
    for name, kind, data in pictures:
        (IMAGES / (name + '.' + kind)).write_bytes(data)
    lines += table_lines(pictures)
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
