#!/usr/bin/env python3
"""Generate the Unicode property tables of the foundation and of kitcore.

Reads UnicodeData.txt and DerivedAge.txt (Debian package unicode-data, /usr/share/unicode) and
writes three committed files of C++ initialiser rows:

  common/foundation/unicode_lower.inc   {first, last, delta}: simple lower-case mapping, BMP,
                                        character and mapping assigned by Unicode 3.0
  common/kitcore/unicode_upper.inc      {first, last, delta}: simple upper-case mapping, BMP,
                                        character and mapping assigned by Unicode 3.1
  common/foundation/unicode_digits.inc  {first, last}: decimal digit runs ending in 9, BMP,
                                        Unicode 3.0, plus the Ethiopic digits and Hangzhou numerals

A row of a case table is a maximal run of consecutive code points with the same delta. The
script checks the row counts and sample rows the system depends on, and fails loudly on any
difference, so a different Unicode data release cannot change the tables unnoticed.

Usage: tools/gen_unicode_tables.py [--ucd DIR] [--out REPO_ROOT]
"""
import argparse
import os
import sys

LOWER_AGE = (3, 0)
UPPER_AGE = (3, 1)
DIGIT_AGE = (3, 0)

LOWER_ROWS = 396
LOWER_CODE_POINTS = 696
UPPER_ROWS = 406
DIGIT_ROWS = 21

LOWER_SAMPLES = [
    (0x0041, 0x005A, 32), (0x00C0, 0x00D6, 32), (0x00D8, 0x00DE, 32), (0x0100, 0x0100, 1),
    (0x0130, 0x0130, -199), (0x0178, 0x0178, -121), (0x0181, 0x0181, 210),
    (0x01C4, 0x01C4, 2), (0x01C5, 0x01C5, 1), (0x0400, 0x040F, 80), (0x0410, 0x042F, 32),
    (0x0531, 0x0556, 48), (0x1F08, 0x1F0F, -8), (0x2126, 0x2126, -7517),
    (0x212A, 0x212A, -8383), (0x212B, 0x212B, -8262), (0x2160, 0x216F, 16),
    (0x24B6, 0x24CF, 26), (0xFF21, 0xFF3A, 32),
]
UPPER_SAMPLES = [
    (0x0061, 0x007A, -32), (0x00E0, 0x00F6, -32), (0x00FF, 0x00FF, 121), (0x0101, 0x0101, -1),
    (0x0131, 0x0131, -232), (0x03C2, 0x03C2, -31), (0x2170, 0x217F, -16), (0xFF41, 0xFF5A, -32),
]
DIGIT_SAMPLES = [
    (0x0030, 0x0039), (0x0660, 0x0669), (0x06F0, 0x06F9), (0x0966, 0x096F), (0x09E6, 0x09EF),
    (0x0A66, 0x0A6F), (0x0AE6, 0x0AEF), (0x0B66, 0x0B6F), (0x0BE7, 0x0BEF), (0x0C66, 0x0C6F),
    (0x0CE6, 0x0CEF), (0x0D66, 0x0D6F), (0x0E50, 0x0E59), (0x0ED0, 0x0ED9), (0x0F20, 0x0F29),
    (0x1040, 0x1049), (0x1369, 0x1371), (0x17E0, 0x17E9), (0x1810, 0x1819), (0x3021, 0x3029),
    (0xFF10, 0xFF19),
]
# Digits 1 to 9 that the table holds although their general category is not Nd in current data.
EXTRA_DIGIT_RUNS = [(0x1369, 0x1371), (0x3021, 0x3029)]


def fail(message):
    sys.exit('gen_unicode_tables: ' + message)


def parse_version(text):
    major, minor = text.split('.')[:2]
    return int(major), int(minor)


def read_ages(path):
    ages = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if not line:
                continue
            span, age = (s.strip() for s in line.split(';'))
            first, _, last = span.partition('..')
            first = int(first, 16)
            last = int(last, 16) if last else first
            for cp in range(first, last + 1):
                ages[cp] = parse_version(age)
    return ages


def read_unicode_data(path):
    """Per code point: (general category, numeric value field, upper mapping, lower mapping)."""
    records = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split(';')
            if len(fields) != 15:
                fail('unexpected line in %s: %r' % (path, line))
            cp = int(fields[0], 16)
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            records[cp] = (fields[2], fields[6], fields[8], upper, lower)
    return records


def delta_rows(mapping):
    """Maximal runs of consecutive code points with the same delta: [(first, last, delta)]."""
    rows = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if rows and rows[-1][1] == cp - 1 and rows[-1][2] == delta:
            rows[-1] = (rows[-1][0], cp, delta)
        else:
            rows.append((cp, cp, delta))
    return rows


def case_mapping(records, ages, field, max_age):
    index = 3 if field == 'upper' else 4
    mapping = {}
    for cp, record in records.items():
        target = record[index]
        if cp > 0xFFFF or target is None or target > 0xFFFF:
            continue
        if ages.get(cp, (99, 0)) <= max_age and ages.get(target, (99, 0)) <= max_age:
            mapping[cp] = target
    return mapping


def digit_rows(records, ages):
    digits = {}
    for cp, (category, decimal, _numeric, _upper, _lower) in records.items():
        if cp <= 0xFFFF and category == 'Nd' and ages.get(cp, (99, 0)) <= DIGIT_AGE:
            digits[cp] = int(decimal)
    for first, last in EXTRA_DIGIT_RUNS:
        for cp in range(first, last + 1):
            numeric = records[cp][2] if cp in records else ''
            if numeric != str(cp - first + 1):
                fail('U+%04X: numeric value %r, expected %d' % (cp, numeric, cp - first + 1))
            if ages.get(cp, (99, 0)) > DIGIT_AGE:
                fail('U+%04X is newer than Unicode 3.0' % cp)
            digits[cp] = cp - first + 1
    rows = []
    for cp in sorted(digits):
        if rows and rows[-1][1] == cp - 1 and digits[cp] == digits[cp - 1] + 1:
            rows[-1] = (rows[-1][0], cp)
        else:
            rows.append((cp, cp))
    for first, last in rows:
        if digits[last] != 9:
            fail('digit run %04X-%04X does not end in 9' % (first, last))
    return rows


def check(name, rows, count, samples):
    if len(rows) != count:
        fail('%s: %d rows, expected %d' % (name, len(rows), count))
    missing = [s for s in samples if s not in rows]
    if missing:
        fail('%s: rows missing: %s' % (name, ', '.join(
            ' '.join('%04X' % v if v >= 0 and i < 2 else '%+d' % v for i, v in enumerate(s))
            for s in missing)))


def write(path, description, rows):
    lines = [
        '// Generated by tools/gen_unicode_tables.py from the Unicode Character Database; do not edit.',
        '// %s' % description,
    ]
    for row in rows:
        if len(row) == 3:
            lines.append('{0x%04X, 0x%04X, %d},' % row)
        else:
            lines.append('{0x%04X, 0x%04X},' % row)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--ucd', default='/usr/share/unicode')
    parser.add_argument('--out', default=os.path.dirname(here))
    args = parser.parse_args()

    ages = read_ages(os.path.join(args.ucd, 'DerivedAge.txt'))
    records = read_unicode_data(os.path.join(args.ucd, 'UnicodeData.txt'))

    lower = case_mapping(records, ages, 'lower', LOWER_AGE)
    lower_rows = delta_rows(lower)
    check('lower-case table', lower_rows, LOWER_ROWS, LOWER_SAMPLES)
    if len(lower) != LOWER_CODE_POINTS:
        fail('lower-case table: %d code points, expected %d' % (len(lower), LOWER_CODE_POINTS))

    upper_rows = delta_rows(case_mapping(records, ages, 'upper', UPPER_AGE))
    check('upper-case table', upper_rows, UPPER_ROWS, UPPER_SAMPLES)

    digits = digit_rows(records, ages)
    check('digit table', digits, DIGIT_ROWS, DIGIT_SAMPLES)
    if digits != DIGIT_SAMPLES:
        fail('digit table differs from the expected rows')

    write(os.path.join(args.out, 'common/foundation/unicode_lower.inc'),
          'Simple lower-case mapping of the Basic Multilingual Plane, Unicode 3.0:\n'
          '// {first code point, last code point, delta}, ascending and disjoint; %d rows, %d code '
          'points.' % (len(lower_rows), len(lower)), lower_rows)
    write(os.path.join(args.out, 'common/kitcore/unicode_upper.inc'),
          'Simple upper-case mapping of the Basic Multilingual Plane, Unicode 3.1:\n'
          '// {first code point, last code point, delta}, ascending and disjoint; %d rows.'
          % len(upper_rows), upper_rows)
    write(os.path.join(args.out, 'common/foundation/unicode_digits.inc'),
          'Decimal digit runs of the Basic Multilingual Plane, Unicode 3.0:\n'
          '// {first code point, last code point}, ascending; the last one has the value 9.',
          digits)


if __name__ == '__main__':
    main()
