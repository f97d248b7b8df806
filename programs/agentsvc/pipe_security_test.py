#!/usr/bin/env python3
"""The service's pipes against a second user, end to end: the agent's service registered in a
machine root of the test's own, root asking it for a run through tools/requester, and the user
nobody squatting the requester's pipe names, holding connections to the service's pipe, or
connecting first to the worker's pipe. Root's run must reach its own worker and end well, and
nothing of nobody's may run.

    pipe_security_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import MachineRoot, make_sample, require_nobody

fixture.configure(sys.argv)

NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', sys.executable]
WAIT = 60  # seconds any one wait of the test may take, at most

# nobody binds the sockets of the requester pipe names of the process ids from argv[2] on
# (argv[3] of them) and answers a requester that greets it with a record that asks it to run
# argv[4]; it says "greeted" for every requester that sends it its greeting.
SQUATTER = r'''
import resource, selectors, socket, struct, sys
folder, first, count, planted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
count = min(count, hard - 64)
chooser = selectors.DefaultSelector()
for pid in range(first, first + count):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind('%s/qvtrequester%d' % (folder, pid))
    listener.listen(5)
    chooser.register(listener, selectors.EVENT_READ)
record = bytearray(41232)
struct.pack_into('<i', record, 0, 1)
command = planted.encode()
record[4:4 + len(command)] = command
print('holding %d' % count, flush=True)
while True:
    for key, _ in chooser.select():
        connection, _ = key.fileobj.accept()
        connection.settimeout(5)
        try:
            if connection.recv(1) == b'P':
                print('greeted', flush=True)
                connection.sendall(b'A' + bytes(record))
                connection.recv(41232)
        except OSError:
            pass
        connection.close()
'''

# nobody connects argv[2] times to the service's pipe, greets each time and sends nothing; it says
# how its greetings were answered and keeps every connection open until its input ends.
HOLDER = r'''
import socket, sys
path, count = sys.argv[1], int(sys.argv[2])
held, answers = [], {}
for _ in range(count):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(10)
    connection.connect(path)
    connection.sendall(b'P')
    try:
        answer = connection.recv(1).decode() or 'closed'
    except OSError:
        answer = 'no answer'
    answers[answer] = answers.get(answer, 0) + 1
    held.append(connection)
print('holding ' + ' '.join('%s:%d' % item for item in sorted(answers.items())), flush=True)
sys.stdin.read()
print('still holding %d' % len(held), flush=True)
'''

# nobody waits for the socket argv[1] and connects to it as soon as it is there: it says what its
# greeting got ("busy", or "accepted" and then "record N" or "sent away").
INTRUDER = r'''
import os, socket, struct, sys, time
path = sys.argv[1]
print('ready', flush=True)
deadline = time.monotonic() + 60
while not os.path.exists(path):
    if time.monotonic() > deadline:
        print('no pipe', flush=True)
        sys.exit(1)
    time.sleep(0.001)
deadline = time.monotonic() + 20
while True:
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(20)
    try:
        connection.connect(path)
        connection.sendall(b'P')
        answer = connection.recv(1)
    except OSError:
        answer = b''
    if answer == b'A' or time.monotonic() > deadline:
        break
    connection.close()
    time.sleep(0.001)
if answer != b'A':
    print('busy', flush=True)
    sys.exit(0)
print('accepted', flush=True)
data = b''
try:
    while len(data) < 4:
        chunk = connection.recv(4 - len(data))
        if not chunk:
            break
        data += chunk
except OSError:
    pass
print('record %d' % struct.unpack('<i', data)[0] if len(data) == 4 else 'sent away', flush=True)
'''


class Nobody:
    """A script run as nobody, its output read line by line; killed at the end of the test."""

    def __init__(self, test, script, *arguments):
        self.process = subprocess.Popen(NOBODY + ['-c', script, *arguments],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.end()

    def line(self):
        return self.process.stdout.readline().strip()

    def alive(self):
        return self.process.poll() is None

    def end(self):
        """Closes its input and waits for it; the rest of its output."""
        if self.process.returncode is not None:
            return ''
        try:
            rest, _ = self.process.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            rest, _ = self.process.communicate()
        return rest


class Requester:
    """tools/requester as root, started held: its process id is known before it runs (the shell
    that prints it becomes the requester)."""

    def __init__(self, test, root, folder, *arguments):
        program = 'Z:' + fixture.AGENTSVC.replace('/', '\\')
        command = [sys.executable, os.path.join(fixture.SOURCE_DIR, 'tools', 'requester'),
                   '--root', root.path, '--program', program, '--', *arguments]
        self.process = subprocess.Popen(['sh', '-c', 'echo $$; read go; exec "$@"', 'sh'] + command,
                                        cwd=folder, env=root.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.pid = int(self.process.stdout.readline())
        test.addCleanup(self.end)

    def end(self):
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGCONT)
            self.process.kill()
            self.process.communicate()

    def go(self):
        self.process.stdin.write('go\n')
        self.process.stdin.flush()

    def output(self):
        """Its output once it has ended."""
        try:
            out, _ = self.process.communicate(timeout=fixture.TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
        return out


def service_log(root):
    for folder, _, names in os.walk(root.path):
        if 'krgloballauncher.log' in names:
            with open(os.path.join(folder, 'krgloballauncher.log'), errors='replace') as f:
                return f.read()
    return ''


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError('waited in vain for ' + what)
        time.sleep(0.001)


class PipeSecurityTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_nobody()

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='pipe-security-')
        os.chmod(self.top, 0o755)
        self.sample = os.path.join(self.top, 'sample')
        os.mkdir(self.sample)
        os.chmod(self.sample, 0o755)
        make_sample(self.sample)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def service_pipe(self, root):
        path = root.file('run/pipe/qvtkrlservice')
        wait_for(lambda: os.path.exists(path), 'the service pipe')
        return path

    def assert_served(self, output, root):
        self.assertIn('exit 0', output.splitlines(),
                      output + service_log(root)[-3000:] + root.log()[-3000:])

    def test_squatted_requester_pipe_names_reach_no_requester(self):
        # What nobody would have root run: a script that leaves root's uid in a mark.
        mark = os.path.join(self.top, 'planted.mark')
        script = os.path.join(self.top, 'planted.sh')
        with open(script, 'w') as f:
            f.write('#!/bin/sh\nid -u > %s\n' % mark)
        os.chmod(script, 0o755)
        with MachineRoot() as root:
            folder = os.path.dirname(self.service_pipe(root))
            requester = Requester(self, root, self.sample, 'hello.osd')
            squatter = Nobody(self, SQUATTER, folder, str(requester.pid), '1500',
                              'Z:' + script.replace('/', '\\'))
            holding = squatter.line()
            self.assertTrue(holding.startswith('holding '), holding)
            requester.go()
            output = requester.output()
            self.assert_served(output, root)
            self.assertTrue(squatter.alive())
            squatter.process.kill()
            said = squatter.end()
            self.assertNotIn('greeted', said)
            self.assertFalse(os.path.exists(mark), output)

    def test_idle_connections_of_another_user_hold_up_no_request(self):
        for count in (1, 200):
            with self.subTest(connections=count), MachineRoot() as root:
                holder = Nobody(self, HOLDER, self.service_pipe(root), str(count))
                holding = holder.line()
                self.assertTrue(holding.startswith('holding'), holding)
                requester = Requester(self, root, self.sample, 'hello.osd')
                started = time.monotonic()
                requester.go()
                output = requester.output()
                print('%d connections of nobody: root\'s run took %.1f s; nobody\'s %s' %
                      (count, time.monotonic() - started, holding), file=sys.stderr)
                self.assert_served(output, root)
                # nobody's connections were open all the while, and root's request was served
                # before the service let the first of them go.
                self.assertTrue(holder.alive())
                log = service_log(root)
                started_worker = log.find('for client %d ' % requester.pid)
                self.assertNotEqual(started_worker, -1, log)
                let_go = log.find('no whole record came')
                self.assertTrue(let_go == -1 or started_worker < let_go, log)
                self.assertIn('still holding %d' % count, holder.end())

    def test_another_user_connecting_first_to_the_worker_pipe_is_sent_away(self):
        with MachineRoot() as root:
            folder = os.path.dirname(self.service_pipe(root))
            requester = Requester(self, root, self.sample, 'hello.osd')
            worker_pipe = os.path.join(folder, 'qvtrequester%d' % requester.pid)
            intruder = Nobody(self, INTRUDER, worker_pipe)
            self.assertEqual(intruder.line(), 'ready')
            requester.go()
            # Root's requester is held from the moment the worker is started until nobody has
            # had its try, so that nobody connects first.
            wait_for(lambda: 'for client %d ' % requester.pid in service_log(root),
                     'the start of the worker')
            os.kill(requester.pid, signal.SIGSTOP)
            try:
                answer = intruder.line()
                outcome = intruder.line() if answer == 'accepted' else ''
            finally:
                os.kill(requester.pid, signal.SIGCONT)
            self.assertEqual(answer, 'accepted')
            self.assertEqual(outcome, 'sent away')
            self.assert_served(requester.output(), root)
            intruder.end()


if __name__ == '__main__':
    unittest.main()
