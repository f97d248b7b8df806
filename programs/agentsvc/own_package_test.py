#!/usr/bin/env python3
"""The README's "Your own package", end to end: its commands, read from the README and run as
written (only the folders they name are the test's own) one after the other in one shell, on a
package made from a temporary folder; each command's outcome is checked as it ends. And what the
requester tells its user: its exit status, the run's outcome and error lines, and an early
refusal of a program path that names no file.

    own_package_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import importlib.machinery
import importlib.util

import agent_service_fixture as fixture
from agent_service_fixture import CACHE, MachineRoot, make_sample

fixture.configure(sys.argv)

SECTION = '## Your own package'
DONE = '@@done '
STEP_TIMEOUT = 120
APP_DIR = CACHE + '/Cache/Common/MyPackage'


def q(text):
    """The name as the log quotes it."""
    return '\u201c%s\u201d' % text


def readme_commands(readme):
    """The shell commands of the section's sh blocks, in order: continued lines joined, blank and
    comment lines left out."""
    with open(readme, encoding='utf-8') as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find('\n## ', start + len(SECTION))
    section = text[start:end if end >= 0 else len(text)]
    commands = []
    for block in re.findall(r'^```sh\n(.*?)^```', section, re.M | re.S):
        pending = ''
        for line in block.splitlines():
            if line.endswith('\\'):
                pending += line[:-1]
                continue
            line = pending + line
            pending = ''
            if line.strip() and not line.lstrip().startswith('#'):
                commands.append(line)
    return commands


def with_own_folders(commands, folders):
    """The commands with the values of the folder variables (NAME=...) replaced by the test's
    own; every variable must be set by one command."""
    result, seen = [], set()
    for command in commands:
        for name, value in folders.items():
            pattern = r'^(\s*(?:export\s+)?%s=)\S+' % re.escape(name)
            if re.match(pattern, command):
                command = re.sub(pattern, lambda m: m.group(1) + value, command)
                seen.add(name)
        result.append(command)
    missing = set(folders) - seen
    if missing:
        raise AssertionError('the README sets no %s' % ', '.join(sorted(missing)))
    return result


class Shell:
    """One sh process that runs commands one at a time; each command's output (standard output
    and error together) and status."""

    def __init__(self, env):
        self.process = subprocess.Popen(['sh'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, text=True,
                                        encoding='utf-8', errors='replace')
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def run(self, command):
        self.process.stdin.write('%s\necho "%s$?"\n' % (command, DONE))
        self.process.stdin.flush()
        output = []
        while True:
            line = self.lines.get(timeout=STEP_TIMEOUT)
            if line is None:
                raise AssertionError('the shell ended at: %s\n%s' % (command, ''.join(output)))
            if line.startswith(DONE):
                return int(line[len(DONE):]), ''.join(output)
            output.append(line)

    def close(self):
        """Ends the shell; what was written after the last command's end (by programs that the
        commands started and that outlived them)."""
        self.process.stdin.close()
        self.process.wait(timeout=STEP_TIMEOUT)
        rest = []
        while True:
            line = self.lines.get(timeout=STEP_TIMEOUT)
            if line is None:
                break
            rest.append(line)
        self.process.stdout.close()
        return ''.join(rest)


class OwnPackageTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='own-package-')
        os.chmod(self.top, 0o755)
        self.root = os.path.join(self.top, 'root')
        self.pkg = os.path.join(self.top, 'package')
        os.mkdir(self.root)
        self.watch = fixture.watch_root(self.root)

    def tearDown(self):
        daemon = fixture.service_daemon(self.root)
        try:
            subprocess.run([fixture.AGENTSVC, '-unregister'], capture_output=True,
                           env=dict(os.environ, VELDRANE_ROOT=self.root), timeout=60)
        finally:
            fixture.end_processes(self.root, daemon)
            shutil.rmtree(self.top, ignore_errors=True)
            fixture.end_watch(self.watch)

    def installed(self, name):
        return os.path.join(self.root, APP_DIR, name)

    def expectations(self):
        """What each run of the README's six asks for ends with: the outcome lines, then a check
        of what it leaves behind."""
        def version(text):
            def check():
                with open(self.installed('contents.krc'), encoding='latin-1') as f:
                    self.assertIn('Version: ' + text, f.read())
                self.assertTrue(os.path.isfile(self.installed('docs/readme.txt')))
            return check

        def greeted():
            self.assertTrue(os.access(self.installed('greet.sh'), os.X_OK))

        def gone():
            self.assertFalse(os.path.exists(self.installed('')))

        return [
            ('install', ['Install OK ' + q('MyPackage[Common](1,0,0,0)')], version('1,0,0,0')),
            ('run', [], greeted),
            ('repair', ['Self Heal OK ' + q('MyPackage[Common](1,0,0,0)')], version('1,0,0,0')),
            ('upgrade', ['Upgrade OK ' + q('MyPackage[Common](1,1,0,0)')], version('1,1,0,0')),
            ('downgrade', ['Uninstall completed OK ' + q('MyPackage[Common](1,1,0,0)'),
                           'Downgrade OK ' + q('MyPackage[Common](1,0,0,0)')], version('1,0,0,0')),
            ('uninstall', ['Uninstall completed OK ' + q('MyPackage[Common](1,0,0,0)')], gone),
        ]

    def test_the_readme_commands_make_install_run_repair_upgrade_downgrade_uninstall(self):
        build = os.path.dirname(os.path.dirname(os.path.dirname(fixture.AGENTSVC)))
        commands = with_own_folders(
            readme_commands(os.path.join(fixture.SOURCE_DIR, 'README.md')),
            {'tree': fixture.SOURCE_DIR, 'build': build, 'VELDRANE_ROOT': self.root,
             'pkg': self.pkg})
        requests = [c for c in commands if re.match(r'^\s*request\s', c)]
        expected = self.expectations()
        self.assertEqual(len(requests), len(expected), requests)
        shell = Shell(dict(os.environ, VELDRANE_ROOT=self.root))
        said = ''
        try:
            runs = iter(expected)
            for command in commands:
                status, output = shell.run(command)
                said += output
                with self.subTest(command):
                    self.assertEqual(status, 0, output)
                    if command not in requests:
                        continue
                    what, lines, check = next(runs)
                    report = output.splitlines()
                    # "exit 0" first, then the run's outcome lines in order.
                    self.assertIn('exit 0', report, output)
                    after = report[report.index('exit 0') + 1:]
                    outcomes = [line for line in after if ' OK ' in line or 'FAILED' in line]
                    self.assertEqual(outcomes, lines, '%s: %s' % (what, output))
                    check()
        finally:
            said += shell.close()
        # The package's program, started by the requester, greeted at the run and at each of the
        # four installs; never at the uninstall.
        self.assertEqual(said.count('Hello from my package\n'), 5, said)


class RequesterReportTest(unittest.TestCase):
    """What the requester says and its exit status, for runs that fail and a program path that
    names no file."""

    def setUp(self):
        self.sample = tempfile.mkdtemp(prefix='requester-report-')
        os.chmod(self.sample, 0o755)

    def tearDown(self):
        shutil.rmtree(self.sample, ignore_errors=True)

    def test_a_program_path_that_names_no_file_is_refused_before_the_service_is_asked(self):
        missing = os.path.join(self.sample, 'no-such-agentsvc')
        cases = [
            ('a Linux path', missing, missing),
            ('a Windows path', 'Z:' + missing.replace('/', '\\'), missing),
            ('a folder', self.sample, self.sample),
        ]
        # No service in this root: a requester that asked it would say its pipe did not come.
        root = os.path.join(self.sample, 'root')
        os.mkdir(root)
        for what, program, named in cases:
            with self.subTest(what):
                done = fixture.run_requester(root, self.sample, program, 'hello.osd')
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn('no program', done.stderr)
                self.assertIn(named, done.stderr)
                self.assertIn(os.path.join(root, 'run', 'services', 'krgloballauncher.log'),
                              done.stderr)
                self.assertNotIn('pipe did not come', done.stderr)
                self.assertEqual(done.stdout, '')

    def test_the_exit_status_is_the_runs_and_a_failure_shows_its_reason(self):
        make_sample(self.sample, '--no-dependency')
        broken = os.path.join(self.sample, 'broken')
        make_sample(broken, '--no-dependency')
        # The archive no longer has the digest its description gives.
        with open(os.path.join(broken, 'hello.krc'), 'ab') as f:
            f.write(b'tampered')
        with MachineRoot() as root:
            cases = [
                # (what, folder, agent arguments, exit status, lines of the report in order, the
                # reason among its error lines)
                ('an archive of another digest', broken, ['hello.osd'], 1,
                 ['exit 1', 'Install FAILED ' + q('HelloSample[Common](1,0,0,0)')],
                 'does not have the MD5 digest'),
                ('an install', self.sample, ['hello.osd'], 0,
                 ['exit 0', 'Install OK ' + q('HelloSample[Common](1,0,0,0)')], None),
                ('an option the agent does not know', self.sample, ['-no-such-option'], 1,
                 ['exit 1', 'error: MESSAGE: Command line usage'], '[-d package]'),
            ]
            for what, folder, arguments, status, lines, reason in cases:
                with self.subTest(what):
                    done = fixture.run_requester(root.path, folder, None, '--', *arguments)
                    report = done.stdout.splitlines()
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    for line in lines:
                        self.assertIn(line, report, done.stdout)
                    self.assertLess(report.index(lines[0]), report.index(lines[-1]))
                    errors = '\n'.join(l for l in report if l.startswith(('error: ', '   ')))
                    if reason is None:
                        self.assertEqual(errors, '')
                    else:
                        # The reason, from the agent's log, and where that log is.
                        self.assertIn(reason, errors)
                        named = [l.split(': ', 1)[1] for l in report
                                 if l.startswith("The agent's log: ")]
                        self.assertEqual(len(named), 1, report)
                        self.assertTrue(named[0].startswith(root.path + os.sep), named)
                        with open(named[0], 'rb') as f:
                            self.assertIn(reason, f.read().decode('cp1252'))


class ExitStatusTest(unittest.TestCase):
    """The requester's exit status for a run's exit code: never 0 for a code that is not."""

    def test_the_status_of_each_code(self):
        path = os.path.join(fixture.SOURCE_DIR, 'tools', 'requester')
        loader = importlib.machinery.SourceFileLoader('requester', path)
        spec = importlib.util.spec_from_loader('requester', loader)
        requester = importlib.util.module_from_spec(spec)
        loader.exec_module(requester)
        cases = [(0, 0), (1, 1), (3, 3), (255, 255), (-1, 255), (256, 1), (512, 1),
                 (0x80004005 - (1 << 32), 5), (-256, 1)]
        for code, status in cases:
            with self.subTest(code=code):
                self.assertEqual(requester.exit_status(code), status)


if __name__ == '__main__':
    unittest.main()
