#!/usr/bin/env python3
"""Tests of tools/gen_message_catalog.py: the catalogue it writes, read back by the file layout,
and the tables it refuses."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'gen_message_catalog.py')


def read_catalog(data):
    """{(set, number): text bytes} of a catalogue file, in index order, checking the layout."""
    assert data[:8] == b'openuict', data[:8]
    count = struct.unpack('>I', data[8:12])[0]
    entries = []
    for index in range(count):
        message_set, length, number, offset = struct.unpack('>HHII',
                                                            data[12 + 12 * index:24 + 12 * index])
        assert offset + length <= len(data)
        entries.append(((message_set, number), data[offset:offset + length]))
    keys = [key for key, _ in entries]
    assert keys == sorted(keys) and len(set(keys)) == len(keys), keys
    return dict(entries)


class GenMessageCatalogTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='gen-catalog-')
        self.output = os.path.join(self.folder, 'out', 'allcat.cat')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def generate(self, *tables):
        paths = []
        for index, table in enumerate(tables):
            path = os.path.join(self.folder, 'table%d.txt' % index)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(table)
            paths.append(path)
        return subprocess.run([sys.executable, GENERATOR, self.output, *paths],
                              capture_output=True, text=True, timeout=60)

    def catalog(self, *tables):
        done = self.generate(*tables)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.output, 'rb') as f:
            return read_catalog(f.read())

    def test_the_entries_are_sorted_by_set_and_number(self):
        entries = self.catalog('# comment\n\n0xE0500194\tNot here (%1$d).\n'
                               '0xE0060001\tTrust \u201cdatabase\u201d\n',
                               '0xE0500004\tMalformed, 100%% so.\n')
        self.assertEqual(entries, {
            (0x006, 1): 'Trust \u201cdatabase\u201d'.encode('utf-8'),
            (0x050, 4): b'Malformed, 100%% so.',
            (0x050, 0x194): b'Not here (%1$d).',
        })
        self.assertEqual(os.stat(self.output).st_mode & 0o777, 0o644)

    def test_a_range_gives_its_text_to_the_ids_without_a_line(self):
        entries = self.catalog('0xE0500190-0xE0500193\tRefused (%1$d).\n'
                               '0xE0500192\tPayment.\n')
        self.assertEqual(entries, {
            (0x050, 0x190): b'Refused (%1$d).',
            (0x050, 0x191): b'Refused (%1$d).',
            (0x050, 0x192): b'Payment.',
            (0x050, 0x193): b'Refused (%1$d).',
        })

    def test_an_empty_table_gives_an_empty_index(self):
        self.assertEqual(self.catalog('# nothing\n'), {})

    def test_faulty_tables_are_refused_and_nothing_is_written(self):
        cases = {
            'twice': '0xE0500004\tA.\n0xE0500004\tB.\n',
            'twice across tables': ('0xE0500004\tA.\n', '0xe0500004\tB.\n'),
            'overlapping ranges': '0xE0500100-0xE0500110\tA.\n0xE0500110-0xE0500120\tB.\n',
            'range across sets': '0xE050FFFF-0xE0510000\tA.\n',
            'reversed range': '0xE0500110-0xE0500100\tA.\n',
            'system code': '0x80070005\tAccess.\n',
            'short id': '0xE05004\tA.\n',
            'no tab': '0xE0500004 Malformed.\n',
            'empty text': '0xE0500004\t\n',
            'string directive': '0xE0500004\tA %1$s.\n',
            'plain directive': '0xE0500004\tA %d.\n',
            'lone percent': '0xE0500004\t100% sure.\n',
            'flag prefix': '0xE0500004\t{w} Late.\n',
            'variant list': '0xE0500004\t\x01\x01e\x01A.\n',
            'control character': '0xE0500004\tA\x07.\n',
            'too long': '0xE0500004\t' + 'x' * 65536 + '\n',
        }
        for name, tables in cases.items():
            with self.subTest(name):
                if isinstance(tables, str):
                    tables = (tables,)
                done = self.generate(*tables)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn('gen_message_catalog', done.stderr)
                self.assertFalse(os.path.exists(self.output))


if __name__ == '__main__':
    unittest.main()
