#!/usr/bin/env python3
"""The system's main job, end to end: the agent's service registered in a machine root of the
test's own, tools/requester asking it for runs of the agent on the sample package (install with
its dependency, run, repair, upgrade, downgrade, uninstall), and what each run leaves behind
checked with programs other than ours (xmllint, md5sum, configparser).

    sample_install_test.py AGENTSVC VMACHINE fixture.SOURCE_DIR
"""
import configparser
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, CACHE, LIBRARY_DIR, PUBLIC_INDEX, MachineRoot,
                                   changed_outside, check_installed, make_sample, outcome_lines,
                                   snapshot, xpath)

fixture.configure(sys.argv)

class SampleInstallTest(unittest.TestCase):

    def setUp(self):
        self.sample = tempfile.mkdtemp(prefix='sample-package-')
        os.chmod(self.sample, 0o755)

    def tearDown(self):
        shutil.rmtree(self.sample, ignore_errors=True)

    def test_the_sample_is_installed_from_its_description(self):
        make_sample(self.sample)
        with MachineRoot() as root:
            output = root.request(self.sample, 'hello.osd')
            log = root.log()
            self.assertIn('exit 0', output, log)
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)

            # The cache entry, read by xmllint.
            index = root.file(PUBLIC_INDEX)
            directory = subprocess.run(
                ['xmllint', '--xpath', 'string(//Package[@Name="HelloSample"]/@Directory)', index],
                check=True, capture_output=True, text=True).stdout.strip()
            with open(index) as f:
                self.assertTrue(directory, f.read())
            entry = os.path.join(os.path.dirname(index), directory)

            # pkg.osd holds the description's text, with CR LF line ends.
            with open(os.path.join(self.sample, 'hello.osd'), 'rb') as f:
                description = f.read().replace(b'\r\n', b'\n')
            with open(os.path.join(entry, 'pkg.osd'), 'rb') as f:
                stored = f.read()
            self.assertEqual(stored, description.replace(b'\n', b'\r\n'))

            # pkg.sym is a preference file that configparser reads; the sample has no persistent
            # symbols, so its one section, when there is one, is "Symbols".
            symbol_file = os.path.join(entry, 'pkg.sym')
            self.assertTrue(os.path.isfile(symbol_file))
            symbols = configparser.ConfigParser(strict=False, interpolation=None)
            symbols.optionxform = str
            self.assertEqual(symbols.read(symbol_file, encoding='latin-1'), [symbol_file])
            self.assertLessEqual(set(symbols.sections()), {'Symbols'})

            # The application's files, equal to the sample's, and its contents.krc.
            check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hello'), root.file(APP_DIR))

    def test_a_destination_outside_the_machine_root_is_refused(self):
        outside = tempfile.mkdtemp(prefix='sample-outside-')
        try:
            target = os.path.join(outside, 'planted.txt')
            make_sample(self.sample, '--destination', 'Z:' + target.replace('/', '\\'))
            before = sorted(os.listdir(self.sample))
            with MachineRoot() as root:
                output = root.request(self.sample, 'hello.osd')
                log = root.log()
                self.assertIn('exit 1', output, log)
                self.assertIn('Install FAILED \u201cHelloSample[Common](1,0,0,0)\u201d', log)
                self.assertFalse(os.path.exists(root.file(APP_DIR + '/readme.txt')))
            self.assertFalse(os.path.exists(target))
            self.assertEqual(os.listdir(outside), [])
            self.assertEqual(sorted(os.listdir(self.sample)), before)
        finally:
            shutil.rmtree(outside, ignore_errors=True)

    def test_a_refused_request_is_told_at_once_that_no_worker_comes(self):
        # The service refuses a request for a session other than the requester's own; having
        # handled it, it closes the request's connection, and no worker is waited for.
        make_sample(self.sample)
        with MachineRoot() as root:
            done = fixture.run_requester(root.path, self.sample, None, '--session', '7', '--',
                                         'hello.osd', env=root.env)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn('the service has handled the request, and no worker for it runs',
                          done.stderr)
            self.assertNotIn('waited', done.stderr)
            self.assertFalse(os.path.exists(root.file(APP_DIR)))


class MainJobTest(unittest.TestCase):
    """The whole job on the sample, run after run in one machine root."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='sample-job-')
        os.chmod(self.top, 0o755)
        self.first = os.path.join(self.top, 'first')
        self.second = os.path.join(self.top, 'second')
        make_sample(self.first)
        make_sample(self.second, '--version', '1,1,0,0')
        # The runs get a home and a temporary folder of their own, which must stay empty.
        self.home = os.path.join(self.top, 'home')
        self.temp = os.path.join(self.top, 'temp')
        os.mkdir(self.home)
        os.mkdir(self.temp)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def step(self, root, folder, *arguments):
        """One run; its outcome lines."""
        before = len(outcome_lines(root.log()))
        output = root.request(folder, *arguments)
        log = root.log()
        self.assertIn('exit 0', output, log[-4000:])
        return outcome_lines(log)[before:]

    def check_files(self, root, sources, relative):
        return check_installed(self, sources, root.file(relative))

    def entry_of(self, index, name):
        directory = xpath(index, 'string(//Package[@Name="%s"]/@Directory)' % name)
        return os.path.join(os.path.dirname(index), directory) if directory else None

    def test_install_run_repair_upgrade_downgrade_uninstall(self):
        hello = os.path.join(fixture.SOURCE_DIR, 'samples', 'hello')
        library = os.path.join(fixture.SOURCE_DIR, 'samples', 'hellolib')
        samples_before = {folder: snapshot(folder) for folder in (self.first, self.second)}
        stamp = os.path.join(self.top, 'stamp')
        with open(stamp, 'w'):
            pass
        with MachineRoot() as root:
            root.env.update(HOME=self.home, TMPDIR=self.temp)
            index = root.file(PUBLIC_INDEX)

            # 1. The dependency is installed first and recorded with the place it came from.
            lines = self.step(root, self.first, 'hello.osd')
            self.assertEqual(lines, ['Install OK \u201cHelloLibrary[Common](1,0,0,0)\u201d',
                                     'Install OK \u201cHelloSample[Common](1,0,0,0)\u201d'])
            self.assertIn('Version: 1,0,0,0', self.check_files(root, hello, APP_DIR))
            self.check_files(root, library, LIBRARY_DIR)
            self.assertIsNotNone(self.entry_of(index, 'HelloSample'))
            self.assertIsNotNone(self.entry_of(index, 'HelloLibrary'))
            with open(os.path.join(os.path.dirname(index), 'krapps.db'), encoding='latin-1') as f:
                database = f.read()
            location = 'file:///Z:%s/hellolib.osd' % self.first
            self.assertIn('Application: HelloLibrary; location = "%s"' % location, database)

            # 2. Running the package starts its program as the requesting user, in its folder.
            mark = os.path.join(self.first, 'hello.mark')
            if os.path.exists(mark):
                os.remove(mark)
            self.step(root, self.first, '-p', 'HelloSample')
            with open(mark) as f:
                self.assertEqual(f.read(), 'Hello from the Veldrane sample package\n')
            os.remove(mark)

            # 3. The same package again: repaired from the package cache.
            lines = self.step(root, self.first, 'hello.osd')
            self.assertIn('Self Heal OK \u201cHelloSample[Common](1,0,0,0)\u201d', lines)
            self.check_files(root, hello, APP_DIR)

            # 4. The second version.
            lines = self.step(root, self.second, 'hello.osd')
            self.assertIn('Upgrade OK \u201cHelloSample[Common](1,1,0,0)\u201d', lines)
            self.assertIn('Version: 1,1,0,0', self.check_files(root, hello, APP_DIR))
            entry = self.entry_of(index, 'HelloSample')
            with open(os.path.join(entry, 'pkg.osd'), 'rb') as f:
                self.assertIn(b'VERSION="1,1,0,0"', f.read())

            # 5. The first version again: the second is uninstalled first.
            lines = self.step(root, self.first, 'hello.osd')
            self.assertEqual(lines[-2:], [
                'Uninstall completed OK \u201cHelloSample[Common](1,1,0,0)\u201d',
                'Downgrade OK \u201cHelloSample[Common](1,0,0,0)\u201d'])
            self.assertIn('Version: 1,0,0,0', self.check_files(root, hello, APP_DIR))

            # 6. Uninstalled: its cache entry, its files and its folder are gone; the library
            # stays.
            entry = self.entry_of(index, 'HelloSample')
            lines = self.step(root, self.first, '-d', 'HelloSample')
            self.assertEqual(lines, ['Uninstall completed OK \u201cHelloSample[Common](1,0,0,0)'
                                     '\u201d'])
            self.assertIsNone(self.entry_of(index, 'HelloSample'))
            self.assertFalse(os.path.exists(entry))
            self.assertFalse(os.path.exists(root.file(APP_DIR)))
            self.check_files(root, library, LIBRARY_DIR)
            self.assertIsNotNone(self.entry_of(index, 'HelloLibrary'))

            # Nothing was written outside the machine root: the sample folders are as made (but
            # for the mark that each run of the program, as the requesting user, leaves there),
            # the runs' home and temporary folder empty, the sources and /etc untouched.
            for folder, before in samples_before.items():
                after = snapshot(folder)
                after.pop('hello.mark', None)
                self.assertEqual(after, before, folder)
            self.assertEqual(os.listdir(self.home), [])
            self.assertEqual(os.listdir(self.temp), [])
            self.assertEqual(changed_outside(stamp, [fixture.SOURCE_DIR, '/etc']), [])


class OtherUserTest(unittest.TestCase):
    """A requester running as nobody: the agent (root) reads what it names with nobody's rights."""

    def setUp(self):
        fixture.require_nobody()
        self.top = tempfile.mkdtemp(prefix='sample-nobody-')
        os.chmod(self.top, 0o755)
        self.sample = os.path.join(self.top, 'pkg')
        make_sample(self.sample)
        for folder, dirs, names in os.walk(self.top):
            for name in dirs + names:
                os.chmod(os.path.join(folder, name), 0o755 if name in dirs else 0o644)
        os.chmod(self.sample, 0o755)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def test_a_package_the_user_may_read_is_installed(self):
        with MachineRoot() as root:
            # Root installs for another user only from where the machine trusts.
            root.trust('samples', self.sample)
            output = root.request(self.sample, 'hello.osd', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 0', output, log)
            self.assertIn('Program user is \u201cnobody\u201d', log)
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            self.assertTrue(os.path.isfile(root.file(APP_DIR + '/readme.txt')))

    def test_the_installed_program_runs_as_the_user_who_asks(self):
        # A folder of nobody's own, where the program leaves its mark.
        folder = os.path.join(self.top, 'nobody')
        os.mkdir(folder)
        nobody = pwd.getpwnam('nobody')
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        mark = os.path.join(folder, 'hello.mark')
        with MachineRoot() as root:
            self.assertIn('exit 0', root.request(self.sample, 'hello.osd'), root.log())
            output = root.request(folder, '-p', 'HelloSample', as_nobody=True)
            self.assertIn('exit 0', output, root.log('nobody'))
            # The agent runs as root; the program it was asked to run did not.
            self.assertTrue(os.path.isfile(mark), output)
            self.assertEqual(os.stat(mark).st_uid, nobody.pw_uid)

    def test_files_only_root_may_read_are_not_read_for_the_user(self):
        cases = [
            # (what only root may read, the description as the requester names it)
            ('the description', 'hello.osd'),
            ('the implementation archive', 'hello.krc'),
        ]
        for what, secret in cases:
            with self.subTest(what):
                os.chmod(os.path.join(self.sample, secret), 0o600)
                try:
                    with MachineRoot() as root:
                        # Trusted, so that what refuses the file is the user's right to read it.
                        root.trust('samples', self.sample)
                        description = 'Z:' + os.path.join(self.sample, 'hello.osd').replace(
                            '/', '\\')
                        output = root.request(self.top, description, as_nobody=True)
                        log = root.log('nobody')
                        self.assertIn('exit 1', output, log)
                        self.assertNotIn('Install OK \u201cHelloSample', log)
                        self.assertFalse(os.path.exists(root.file(APP_DIR)), log)
                        # Nothing of the secret file reached the caches, where others may read.
                        with open(os.path.join(self.sample, secret), 'rb') as f:
                            secret_bytes = f.read()
                        for folder, _, names in os.walk(root.file(CACHE)):
                            for name in names:
                                with open(os.path.join(folder, name), 'rb') as f:
                                    self.assertNotEqual(f.read(), secret_bytes, name)
                finally:
                    os.chmod(os.path.join(self.sample, secret), 0o644)


if __name__ == '__main__':
    unittest.main()
