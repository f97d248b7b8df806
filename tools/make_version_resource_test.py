#!/usr/bin/env python3
"""Tests of the make_version_resource program: what it writes, and how it fails.

  make_version_resource_test.py PROGRAM [unittest arguments]

PROGRAM is the built make_version_resource. Every run has a time-out: an output that never ends
(a device) must fail, not hang.
"""
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
TIMEOUT = 30  # seconds per run
VERSION = ['--file-version', '1.2.3.4', '--string', 'ProductName=Probe']


def run(*args):
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=TIMEOUT)


class MakeVersionResourceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix='make-version-resource-')
        self.addCleanup(self.folder.cleanup)

    def assertFailsClearly(self, result):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r'^make_version_resource: \S')
        self.assertNotIn('terminate called', result.stderr)

    def test_writes_the_source_and_leaves_an_unchanged_one_alone(self):
        output = os.path.join(self.folder.name, 'version.cpp')
        result = run('--output', output, *VERSION)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding='ascii') as source:
            text = source.read()
        self.assertIn('section(".veldrane_version")', text)
        # 'P' of "ProductName" in UTF-16LE.
        self.assertIn('0x50, 0x00', text)
        written = os.stat(output).st_mtime_ns
        os.utime(output, ns=(written - 10**9, written - 10**9))
        self.assertEqual(run('--output', output, *VERSION).returncode, 0)
        self.assertEqual(os.stat(output).st_mtime_ns, written - 10**9)

    def test_a_folder_as_output_fails_with_a_message(self):
        self.assertFailsClearly(run('--output', self.folder.name, *VERSION))

    def test_a_full_device_as_output_fails_instead_of_reading_it_forever(self):
        if not os.path.exists('/dev/full'):
            self.skipTest('no /dev/full')
        self.assertFailsClearly(run('--output', '/dev/full', *VERSION))

    def test_an_output_in_a_missing_folder_fails_with_a_message(self):
        missing = os.path.join(self.folder.name, 'missing', 'version.cpp')
        self.assertFailsClearly(run('--output', missing, *VERSION))

    def test_bad_arguments_fail_with_a_message(self):
        output = os.path.join(self.folder.name, 'version.cpp')
        for args in (['--output', output], ['--output', output, '--file-version', '1.x'],
                     ['--output', output, '--file-version', '1.0', '--type', 'sys'],
                     ['--output', output, '--file-version', '1.0', '--string', 'NoEquals'],
                     ['--output']):
            with self.subTest(args=args):
                self.assertFailsClearly(run(*args))
        self.assertFalse(os.path.exists(output))


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = sys.argv.pop(1)
    unittest.main()
