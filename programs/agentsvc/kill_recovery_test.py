#!/usr/bin/env python3
"""Runs killed at random moments: the agent's service registered in a machine root of the test's
own installs, repairs, upgrades, downgrades and uninstalls a package of a thousand files (with
its dependency) through tools/requester, and the worker of each run is killed (SIGKILL) at a
random moment of it. After each kill the same request is made again and must succeed; then the
machine root must hold exactly what an uninterrupted run leaves in that state: the application's
files with their digests, the package-cache entries and folders that the index names (each with
its install date), the application database's records, and no other file or folder (no
temporary description, archive, unpack folder or staged file left behind).

The moment of a kill is a fraction, drawn from a seeded generator, of how long the same kind of
run took uninterrupted in this machine root; the seed is printed and taken from KILL_TEST_SEED
when set, and KILL_TEST_KILLS sets the number of kills (default 8, which the suite's time
allows under the sanitizers; 100 for a campaign). The kills are shared out between two cases, each
with a machine root of its own and a seed of its own, which it prints: KILL_TEST_SEED=S gives the
first S and the second S + 1.

    kill_recovery_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import MachineRoot, make_sample, service_log, worker_of

fixture.configure(sys.argv)

FILES = 1000
SEED = int(os.environ.get('KILL_TEST_SEED', random.SystemRandom().randrange(2 ** 32)))
KILLS = int(os.environ.get('KILL_TEST_KILLS', '8'))
PARTS = 2  # the kills are shared out between the test's two cases
# A program the run starts writes to the same output, maybe right after the exit line's number.
EXIT_LINE = re.compile(r'^exit (-?\d+)', re.MULTILINE)
CACHE_FOLDER = os.path.dirname(fixture.PUBLIC_INDEX)
DATABASE = CACHE_FOLDER + '/krapps.db'
POLL = 0.005  # seconds between looks at the service's log while a run starts

# (operation, the state it starts from, the state it ends in); run in this order, over and over.
CYCLE = [('install', None, 'first'), ('repair', 'first', 'first'),
         ('upgrade', 'first', 'second'), ('downgrade', 'second', 'first'),
         ('uninstall', 'first', None)]


def holds_no_entry(path):
    """Whether the file is a package-cache index without entries: what any search of a cache
    writes, whether or not a run left something there."""
    if os.path.basename(path) != 'dir2pkg.xml' or os.path.islink(path) or \
            not os.path.isfile(path):
        return False
    with open(path, encoding='utf-8', errors='replace') as f:
        return '<Package' not in f.read()


def machine_files(root):
    """Every file and folder below the machine root, with a digest for files: what a run leaves.
    The logs, the registry's hives (whose records the databases' checks cover), the service's run
    folder and the indexes of empty package caches are left out."""
    state = {}
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d not in ('run', 'registry')]
        relative = os.path.relpath(folder, root)
        for name in dirs:
            state[os.path.join(relative, name) + '/'] = 'folder'
        for name in names:
            path = os.path.join(folder, name)
            if name.lower().endswith('.log') or holds_no_entry(path):
                continue
            if os.path.islink(path) or not os.path.isfile(path):
                state[os.path.join(relative, name)] = 'other'
            else:
                state[os.path.join(relative, name)] = fixture.md5(path)
    return state


def index_entries(root):
    """The package-cache index's entries: name -> (Directory, InstallDate)."""
    index = root.file(fixture.PUBLIC_INDEX)
    count = fixture.xpath(index, 'count(//Package)')
    entries = {}
    for i in range(1, int(count or '0') + 1):
        name = fixture.xpath(index, 'string(//Package[%d]/@Name)' % i)
        directory = fixture.xpath(index, 'string(//Package[%d]/@Directory)' % i)
        date = fixture.xpath(index, 'string(//Package[%d]/@InstallDate)' % i)
        entries[name] = (directory, date)
    return entries


def database_records(root):
    """The application database's entry lines, in order."""
    try:
        with open(root.file(DATABASE), encoding='latin-1') as f:
            return [line.strip() for line in f if line.startswith('Application:')]
    except FileNotFoundError:
        return []


class KillRecoveryTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='kill-recovery-', dir=fixture.temporary_folder())
        os.chmod(self.top, 0o755)
        self.folders = {'first': os.path.join(self.top, 'first'),
                        'second': os.path.join(self.top, 'second')}
        make_sample(self.folders['first'], '--files', str(FILES))
        make_sample(self.folders['second'], '--files', str(FILES), '--version', '1,1,0,0')

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def start(self, root, operation, state):
        """Starts the operation's request; the requester's process."""
        if operation == 'uninstall':
            folder, arguments = self.folders[state], ['-d', 'HelloSample']
        else:
            folder, arguments = self.folders[dict((o, e) for o, _, e in CYCLE)[operation]], \
                ['hello.osd']
        program = 'Z:' + fixture.AGENTSVC.replace('/', '\\')
        command = [sys.executable, os.path.join(fixture.SOURCE_DIR, 'tools', 'requester'),
                   '--root', root.path, '--program', program, '--', *arguments]
        # Only what the service logs from now on can name this request's worker: process ids
        # come round again.
        self.log_offset = len(service_log(root))
        return subprocess.Popen(command, cwd=folder, env=root.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)

    def run_whole(self, root, operation, state):
        """One uninterrupted run: its output and how long its worker took."""
        requester = self.start(root, operation, state)
        worker = worker_of(root, requester, self.log_offset, POLL)
        began = time.monotonic()
        output, _ = requester.communicate(timeout=fixture.TIMEOUT)
        self.assertIsNotNone(worker, output)
        return output, time.monotonic() - began

    def assert_succeeded(self, root, output, what):
        codes = EXIT_LINE.findall(output)
        self.assertEqual(codes, ['0'], '%s\n%s\n%s' % (what, output, root.log()[-4000:]))

    def check_state(self, root, state, what):
        """The machine root holds what an uninterrupted run leaves in the state: the same files
        and folders with the same digests, the same index entries (each with an install date and
        its folder) and the same database records."""
        expected = self.expected[state]
        entries = index_entries(root)
        self.assertEqual(sorted(entries), sorted(expected['entries']), what)
        for name, (directory, date) in entries.items():
            self.assertTrue(date, '%s: %s has no install date' % (what, name))
            self.assertEqual(directory, expected['entries'][name][0], what)
        self.assertEqual(database_records(root), expected['records'], what)
        files = machine_files(root.path)
        index = os.path.relpath(root.file(fixture.PUBLIC_INDEX), root.path)
        files.pop(index, None)
        differing = sorted(name for name in set(files) | set(expected['files'])
                           if files.get(name) != expected['files'].get(name))
        self.assertEqual(differing, [], what)

    def remember_state(self, root, state):
        files = machine_files(root.path)
        files.pop(os.path.relpath(root.file(fixture.PUBLIC_INDEX), root.path), None)
        self.expected[state] = {'entries': index_entries(root), 'files': files,
                                'records': database_records(root)}

    def kill_runs(self, part):
        """The part's share of the kills, in a machine root of its own, from a seed of its own
        (the printed seed, plus the part's number less one)."""
        seed = SEED + part - 1
        kills_wanted = KILLS // PARTS + (1 if part <= KILLS % PARTS else 0)
        print('kill_recovery: part %d, seed %d, %d kills' % (part, seed, kills_wanted), flush=True)
        generator = random.Random(seed)
        self.expected = {}
        durations = {}
        with MachineRoot() as root:
            # One uninterrupted pass: what each state holds and how long each run takes.
            for operation, before, after in CYCLE:
                output, durations[operation] = self.run_whole(root, operation, before)
                self.assert_succeeded(root, output, operation)
                if after not in self.expected:
                    self.remember_state(root, after)
                else:
                    self.check_state(root, after, 'uninterrupted ' + operation)
            print('kill_recovery: uninterrupted runs took %s' % ', '.join(
                '%s %.2fs' % (o, durations[o]) for o, _, _ in CYCLE), flush=True)

            kills = 0
            step = 0
            while kills < kills_wanted:
                operation, before, after = CYCLE[step % len(CYCLE)]
                step += 1
                fraction = generator.random()
                what = 'kill %d: %s killed at %.3f of its run (seed %d)' % (
                    kills + 1, operation, fraction, seed)
                requester = self.start(root, operation, before)
                worker = worker_of(root, requester, self.log_offset, POLL)
                killed = False
                if worker is not None:
                    time.sleep(fraction * durations[operation])
                    try:
                        os.kill(worker, signal.SIGKILL)
                        killed = True
                    except ProcessLookupError:
                        pass
                output, _ = requester.communicate(timeout=fixture.TIMEOUT)
                if killed and not EXIT_LINE.search(output):
                    kills += 1
                    # The same request again completes what the killed run began.
                    output, _ = self.run_whole(root, operation, before)
                    if operation == 'uninstall' and EXIT_LINE.findall(output) != ['0']:
                        # A kill after the removal leaves nothing to uninstall.
                        self.check_state(root, after, what + ', then nothing to uninstall')
                        continue
                    self.assert_succeeded(root, output, what + ', then run again')
                else:
                    self.assert_succeeded(root, output, what + ' (ended before the kill)')
                self.check_state(root, after, what)
            print('kill_recovery: part %d: %d kills in %d runs' % (part, kills, step), flush=True)

    # Two parts of the kills, each a case of its own, which the build runs as CTest tests of their
    # own beside each other.
    def test_runs_killed_at_random_moments_are_made_good_by_the_next(self):
        self.kill_runs(1)

    def test_more_runs_killed_at_random_moments_are_made_good_by_the_next(self):
        self.kill_runs(2)


if __name__ == '__main__':
    unittest.main()
