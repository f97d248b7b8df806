#!/usr/bin/env python3
"""Write a message catalogue file ("openuict", common/runtime/message_catalog.h) from text tables.

    gen_message_catalog.py OUTPUT TABLE...

A table has one entry a line: a message id in hexadecimal (0xE0500004), a TAB and the text; or an
id range LOW-HIGH within one message set, a TAB and the text that every id of the range gets
unless a line of its own names it. Blank lines and lines beginning with '#' are skipped. The
catalogue holds exactly the ids the tables give, each text as plain UTF-8 (severity error).

The tables are checked first: every id is one of the program's own (0xE000xxxx to 0xEFFFxxxx), no
id has two lines and no two ranges overlap; a text is not empty, fits the 16-bit length of an
entry, holds no control character, does not begin with a severity marker ("{" or byte 1), and
its only directives are "%%" and "%1$d" (the callers format it with one integer argument).
"""
import os
import re
import struct
import sys

MAGIC = b'openuict'
ID_PATTERN = re.compile(r'0x[0-9A-Fa-f]{8}$')
DIRECTIVE = re.compile(r'%(%|1\$d)')


class TableError(Exception):
    pass


def parse_id(text, where):
    if not ID_PATTERN.match(text):
        raise TableError('%s: "%s" is no id of eight hexadecimal digits' % (where, text))
    value = int(text, 16)
    if value >> 28 != 0xE:
        raise TableError('%s: %s is no message id of the program (0xE...)' % (where, text))
    return value


def check_text(text, where):
    if not text:
        raise TableError('%s: the text is empty' % where)
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        raise TableError('%s: the text holds a control character' % where)
    if text[0] in '{\x01':
        raise TableError('%s: the text begins with a severity marker' % where)
    if '%' in DIRECTIVE.sub('', text):
        raise TableError('%s: the text holds a directive other than %%%% and %%1$d' % where)
    data = text.encode('utf-8')
    if len(data) > 0xFFFF:
        raise TableError('%s: the text is longer than 65535 bytes' % where)
    return data


def read_tables(paths):
    """The entries of the tables: {id: text bytes}, the ranges filled in."""
    single = {}  # id: (text bytes, where)
    ranges = []  # (low, high, text bytes, where)
    for path in paths:
        with open(path, encoding='utf-8') as table:
            for number, line in enumerate(table, 1):
                line = line.rstrip('\n')
                if not line.strip() or line.startswith('#'):
                    continue
                where = '%s:%d' % (path, number)
                key, tab, text = line.partition('\t')
                if not tab:
                    raise TableError('%s: no TAB between the id and the text' % where)
                data = check_text(text, where)
                low_text, dash, high_text = key.partition('-')
                if not dash:
                    value = parse_id(key, where)
                    if value in single:
                        raise TableError('%s: %s has a line already (%s)' %
                                         (where, key, single[value][1]))
                    single[value] = (data, where)
                    continue
                low, high = parse_id(low_text, where), parse_id(high_text, where)
                if low > high or low >> 16 != high >> 16:
                    raise TableError('%s: %s is no range within one message set' % (where, key))
                for other_low, other_high, _, other_where in ranges:
                    if low <= other_high and other_low <= high:
                        raise TableError('%s: the range overlaps the one of %s' %
                                         (where, other_where))
                ranges.append((low, high, data, where))
    entries = {value: data for value, (data, _) in single.items()}
    for low, high, data, _ in ranges:
        for value in range(low, high + 1):
            entries.setdefault(value, data)
    return entries


def catalog_bytes(entries):
    """The catalogue file of the entries {id: text bytes}: index sorted by (set, number)."""
    ids = sorted(entries, key=lambda value: ((value >> 16) & 0xFFF, value & 0xFFFF))
    index = bytearray()
    texts = bytearray()
    offset = len(MAGIC) + 4 + 12 * len(ids)
    for value in ids:
        data = entries[value]
        index += struct.pack('>HHII', (value >> 16) & 0xFFF, len(data), value & 0xFFFF,
                             offset + len(texts))
        texts += data
    if offset + len(texts) > 0xFFFFFFFF:
        raise TableError('the catalogue would be larger than 4 GB')
    return MAGIC + struct.pack('>I', len(ids)) + bytes(index) + bytes(texts)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    output, tables = argv[1], argv[2:]
    try:
        entries = read_tables(tables)
        data = catalog_bytes(entries)
    except (TableError, UnicodeDecodeError) as error:
        sys.exit('gen_message_catalog: %s' % error)
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    # Written beside and renamed, so that a reader never sees half a catalogue.
    temporary = output + '.tmp'
    with open(temporary, 'wb') as out:
        out.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, output)


if __name__ == '__main__':
    main(sys.argv)
