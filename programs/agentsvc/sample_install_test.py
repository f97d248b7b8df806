#!/usr/bin/env python3
"""The system's main job, end to end: the agent's service registered in a machine root of the
test's own, tools/requester asking it for a run of the agent on the sample package's description,
and what the run leaves behind checked with programs other than ours (xmllint, md5sum,
configparser).

    sample_install_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import configparser
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

AGENTSVC, VMACHINE, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]

KEY = 'HKLM\\Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion'
CACHE = 'drive_c/ProgramData/Veldrane'
APP_DIR = CACHE + '/Cache/Common/HelloSample'
PUBLIC_INDEX = CACHE + '/PkgCache/Application/Common/dir2pkg.xml'
TIMEOUT = 120


def md5(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()


def md5sum(path):
    """The digest as md5sum computes it."""
    out = subprocess.run(['md5sum', path], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


class MachineRoot:
    """A machine root with the agent's service registered in it; removed again on exit."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix='sample-install-')
        os.chmod(self.path, 0o755)
        self.env = dict(os.environ, VELDRANE_ROOT=self.path)

    def run(self, *command, check=True):
        return subprocess.run(list(command), env=self.env, check=check, capture_output=True,
                               text=True, timeout=TIMEOUT)

    def __enter__(self):
        self.run(VMACHINE, 'reg', 'set', KEY, 'CacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\Cache')
        self.run(VMACHINE, 'reg', 'set', KEY, 'PkgCacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\PkgCache')
        self.run(AGENTSVC, '-register')
        return self

    def __exit__(self, *exc):
        self.run(AGENTSVC, '-unregister', check=False)
        shutil.rmtree(self.path, ignore_errors=True)

    def request(self, folder, description, as_nobody=False):
        """Asks the service for a run on the description in the folder; the requester's output.
        as_nobody: the requester runs as the user nobody."""
        program = 'Z:' + AGENTSVC.replace('/', '\\')
        command = [sys.executable, os.path.join(SOURCE_DIR, 'tools', 'requester'), '--root',
                   self.path, '--program', program, description]
        if as_nobody:
            command = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] + command
        done = subprocess.run(command, cwd=folder, env=self.env, capture_output=True, text=True,
                              timeout=TIMEOUT)
        # What the requester said on its error output comes after the exit line, for the
        # messages of failed checks.
        return done.stdout + done.stderr

    def file(self, relative):
        return os.path.join(self.path, relative)

    def log(self):
        for folder, _, names in os.walk(self.path):
            if 'launcher.log' in names:
                with open(os.path.join(folder, 'launcher.log'), 'rb') as f:
                    return f.read().decode('cp1252')
        return ''


def make_sample(folder, *options):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, 'tools', 'make_sample'), folder,
                    *options], check=True, capture_output=True, timeout=TIMEOUT)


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
            sources = os.path.join(SOURCE_DIR, 'samples', 'hello')
            installed = root.file(APP_DIR)
            for folder, _, names in os.walk(sources):
                for name in names:
                    source = os.path.join(folder, name)
                    target = os.path.join(installed, os.path.relpath(source, sources))
                    self.assertTrue(os.path.isfile(target), target)
                    self.assertEqual(md5sum(target), md5sum(source), target)
            self.assertTrue(os.path.isfile(os.path.join(installed, 'contents.krc')))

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


def can_run_as_nobody():
    return os.geteuid() == 0 and shutil.which('setpriv') is not None


@unittest.skipUnless(can_run_as_nobody(), 'needs root and setpriv')
class OtherUserTest(unittest.TestCase):
    """A requester running as nobody: the agent (root) reads what it names with nobody's rights."""

    def setUp(self):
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
            output = root.request(self.sample, 'hello.osd', as_nobody=True)
            log = root.log()
            self.assertIn('exit 0', output, log)
            self.assertIn('Program user is \u201cnobody\u201d', log)
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            self.assertTrue(os.path.isfile(root.file(APP_DIR + '/readme.txt')))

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
                        description = 'Z:' + os.path.join(self.sample, 'hello.osd').replace(
                            '/', '\\')
                        output = root.request(self.top, description, as_nobody=True)
                        log = root.log()
                        self.assertIn('exit 1', output, log)
                        self.assertNotIn('Install OK', log)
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
