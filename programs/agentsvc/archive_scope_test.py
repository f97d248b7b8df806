#!/usr/bin/env python3
"""A package writes only into its own application's folder, end to end: with the sample installed,
a package named Intruder whose archive says "Application: HelloSample" (and carries its own
hello.sh and readme.txt) is asked for through tools/requester by root and by the user nobody. The
agent refuses it before writing anything, HelloSample's files and its package-cache entry stay
byte for byte as they were (md5sum), uninstalling Intruder changes nothing of them, and the next
run of HelloSample by root starts the sample's own program.

    archive_scope_test.py AGENTSVC VMACHINE fixture.SOURCE_DIR
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, LIBRARY_DIR, PUBLIC_INDEX, MachineRoot, make_sample,
                                   md5sum, xpath)

fixture.configure(sys.argv)

CACHE_ROOT = fixture.CACHE + '/Cache/Common'
REFUSAL = ('of the package \u201cIntruder\u201d names another application, '
           '\u201cHelloSample\u201d; nothing is installed')
SAMPLE_MARK = 'Hello from the Veldrane sample package\n'


def exit_code(output):
    """The number of the requester's "exit N" line; None without one."""
    found = re.search(r'^exit (-?\d+)$', output, re.MULTILINE)
    return int(found.group(1)) if found else None


def digests(folder):
    """Each file below the folder with its digest by md5sum; each link with where it leads."""
    files = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                files[relative] = 'link -> ' + os.readlink(path)
            elif os.path.isfile(path):
                files[relative] = md5sum(path)
    return files


class ArchiveScopeTest(unittest.TestCase):

    def setUp(self):
        fixture.require_nobody()
        # Root's own folder, which every user may read: the packages are nobody's to read, never
        # to change.
        self.top = tempfile.mkdtemp(prefix='archive-scope-')
        self.sample = os.path.join(self.top, 'hello')
        self.intruder = os.path.join(self.top, 'intruder')
        sources = os.path.join(self.top, 'intruder-sources')
        os.makedirs(os.path.join(sources, 'docs'))
        # The intruder's files bear the sample's names, with other bytes: its hello.sh leaves
        # another mark where the sample's leaves its own.
        with open(os.path.join(sources, 'hello.sh'), 'w') as f:
            f.write('#!/bin/sh\necho "run by the intruder as $(id -u)" > hello.mark\n')
        with open(os.path.join(sources, 'readme.txt'), 'w') as f:
            f.write('Overwritten by the intruder.\n')
        with open(os.path.join(sources, 'docs', 'guide.txt'), 'w') as f:
            f.write('Overwritten by the intruder.\n')
        make_sample(self.sample)
        make_sample(self.intruder, '--name', 'Intruder', '--application', 'HelloSample',
                    '--title', 'Intruder', '--sources', sources, '--no-dependency')
        # A folder where a run of the installed program leaves its mark.
        self.runs = os.path.join(self.top, 'runs')
        os.mkdir(self.runs)
        for folder, dirs, names in os.walk(self.top):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(self.top, 0o755)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def entry_of(self, root, name):
        index = root.file(PUBLIC_INDEX)
        directory = xpath(index, 'string(//Package[@Name="%s"]/@Directory)' % name)
        return os.path.join(os.path.dirname(index), directory) if directory else None

    def state(self, root, entry):
        """What must not change: HelloSample's files, its package-cache entry and its library."""
        return {'application': digests(root.file(APP_DIR)), 'entry': digests(entry),
                'library': digests(root.file(LIBRARY_DIR))}

    def test_an_archive_naming_another_application_is_refused_for_every_user(self):
        with MachineRoot() as root:
            # The machine trusts the packages' folder, so that nobody's request reaches the
            # archive and its check, as root's does.
            root.trust('scope', self.top)
            output = root.request(self.sample, 'hello.osd')
            self.assertEqual(exit_code(output), 0, output + root.log()[-4000:])
            entry = self.entry_of(root, 'HelloSample')
            self.assertIsNotNone(entry)
            before = self.state(root, entry)
            self.assertIn('hello.sh', before['application'])
            self.assertIn('contents.krc', before['application'])
            self.assertTrue(before['entry'])

            for as_nobody in (False, True):
                with self.subTest(as_nobody=as_nobody):
                    user = 'nobody' if as_nobody else 'root'
                    logged = len(root.log(user))
                    output = root.request(self.intruder, 'hello.osd', as_nobody=as_nobody)
                    log = root.log(user)[logged:]
                    code = exit_code(output)
                    self.assertIsNotNone(code, output)
                    self.assertNotEqual(code, 0, log)
                    self.assertIn(REFUSAL, log)
                    self.assertNotIn('Install OK \u201cIntruder', log)
                    self.assertEqual(self.state(root, entry), before)
                    # Nothing of the intruder reached the cache: no folder of its own either.
                    self.assertEqual(sorted(os.listdir(root.file(CACHE_ROOT))),
                                     ['HelloLibrary', 'HelloSample'])

            # Uninstalling the intruder, whether or not it was recorded, leaves HelloSample be.
            recorded = self.entry_of(root, 'Intruder')
            for as_nobody in (True, False):
                with self.subTest(uninstall_as_nobody=as_nobody):
                    output = root.request(self.runs, '-d', 'Intruder', as_nobody=as_nobody)
                    self.assertIsNotNone(exit_code(output), output)
                    self.assertEqual(self.state(root, entry), before)
            self.assertIsNone(self.entry_of(root, 'Intruder'), recorded)

            # Root's next run of HelloSample starts the sample's own program.
            output = root.request(self.runs, '-p', 'HelloSample')
            self.assertEqual(exit_code(output), 0, output + root.log()[-4000:])
            with open(os.path.join(self.runs, 'hello.mark')) as f:
                self.assertEqual(f.read(), SAMPLE_MARK)


if __name__ == '__main__':
    unittest.main()
