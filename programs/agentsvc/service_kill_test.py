#!/usr/bin/env python3
"""The agent's service killed at random moments: the service registered in a machine root of the
test's own is killed (SIGKILL) while a requester's run is in progress or between runs, then
started again as an administrator starts it (`vmachine service start`, at once after the kill,
while the killed process may still be ending), and the next request must be served: exit 0 with
the outcome the package's state calls for (installed, repaired or uninstalled). Before some of
the starts a requester asks the service that does not run, and must be told so at once. After
each start exactly one service process runs in the machine root.

The moment of a kill during a run is a fraction, drawn from a seeded generator, of how long the
same kind of run took uninterrupted; the seed is printed and taken from SERVICE_KILL_TEST_SEED
when set, and SERVICE_KILL_TEST_KILLS sets the number of kills (default 8, which the suite's time
allows under the sanitizers; 100 for a campaign).

    service_kill_test.py AGENTSVC VMACHINE SOURCE_DIR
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
from agent_service_fixture import MachineRoot, make_sample

fixture.configure(sys.argv)

SEED = int(os.environ.get('SERVICE_KILL_TEST_SEED', random.SystemRandom().randrange(2 ** 32)))
KILLS = int(os.environ.get('SERVICE_KILL_TEST_KILLS', '8'))
# A program the run starts writes to the same output, maybe right after the exit line's number.
EXIT_LINE = re.compile(r'^exit (-?\d+)', re.MULTILINE)
SAMPLE = '\u201cHelloSample[Common](1,0,0,0)\u201d'
# What the requester says of a service whose process has ended.
NOT_RUNNING = 'has ended; an administrator starts it again: vmachine service start krGlobalLauncher'


def service_processes(root):
    """The processes that run the service in the machine root (its workers left out)."""
    found = []
    for pid, _ in fixture.processes_of(root):
        try:
            with open('/proc/%d/environ' % pid, 'rb') as f:
                environment = b'\0' + f.read()
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                arguments = f.read().split(b'\0')
        except OSError:
            continue
        if b'\0VELDRANE_SERVICE=krGlobalLauncher\0' in environment and \
                b'-launch' not in arguments:
            found.append(pid)
    return found


class ServiceKillTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='service-kill-')
        os.chmod(self.top, 0o755)
        self.package = os.path.join(self.top, 'package')
        make_sample(self.package, '--no-dependency')

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def start(self, root, arguments):
        """Starts a requester asking for a run with the agent's arguments; its process."""
        return fixture.start_requester(root, self.package, *arguments)

    def ask(self, root, arguments):
        """A whole request: its output."""
        requester = self.start(root, arguments)
        output, _ = requester.communicate(timeout=fixture.TIMEOUT)
        return output

    def wait_running(self, root, what):
        """Waits until the service reports that it runs, as the machine's tool tells."""
        deadline = time.monotonic() + fixture.TIMEOUT
        while True:
            state = root.run(fixture.VMACHINE, 'service', 'query', 'krGlobalLauncher',
                             check=False).stdout
            if 'state: RUNNING' in state:
                return
            self.assertLess(time.monotonic(), deadline, '%s: the service is not running\n%s' %
                            (what, state))
            time.sleep(0.02)

    def kill_service(self, root, what):
        """Kills the service's process; its id."""
        daemon = fixture.service_daemon(root.path)
        self.assertIsNotNone(daemon, what)
        self.assertEqual(fixture.process_start(daemon[0]), daemon[1], what)
        os.kill(daemon[0], signal.SIGKILL)
        return daemon[0]

    def assert_served(self, root, output, expected, what):
        self.assertEqual(EXIT_LINE.findall(output), ['0'], '%s\n%s\n%s' %
                         (what, output, root.log()[-3000:]))
        self.assertIn(expected, output, what)

    def test_a_killed_service_started_again_serves_the_next_request(self):
        print('service_kill: seed %d, %d kills' % (SEED, KILLS), flush=True)
        generator = random.Random(SEED)
        install, uninstall = ['hello.osd'], ['-d', 'HelloSample']
        with MachineRoot() as root:
            self.wait_running(root, 'after the registration')
            # Uninterrupted runs: how long each kind takes, from the requester's start.
            durations = {}
            for name, arguments, expected in (('install', install, 'Install OK ' + SAMPLE),
                                              ('repair', install, 'Self Heal OK ' + SAMPLE),
                                              ('uninstall', uninstall,
                                               'Uninstall completed OK ' + SAMPLE)):
                began = time.monotonic()
                output = self.ask(root, arguments)
                durations[name] = time.monotonic() - began
                self.assert_served(root, output, expected, 'uninterrupted ' + name)
            print('service_kill: uninterrupted runs took %s' % ', '.join(
                '%s %.2fs' % item for item in durations.items()), flush=True)

            installed = False
            comebacks = []
            for kill in range(1, KILLS + 1):
                # The run in progress at the kill, if any: what it asks and what it would do.
                name = 'install' if not installed else generator.choice(['repair', 'uninstall'])
                arguments = uninstall if name == 'uninstall' else install
                during = generator.random() < 0.5
                fraction = generator.random()
                ask_first = generator.random() < 0.5
                what = 'kill %d (seed %d): %s' % (
                    kill, SEED, '%s killed at %.3f of its run' % (name, fraction)
                    if during else 'between runs')
                requester = None
                if during:
                    requester = self.start(root, arguments)
                    time.sleep(fraction * durations[name])
                killed = self.kill_service(root, what)
                if requester is not None:
                    output, _ = requester.communicate(timeout=fixture.TIMEOUT)
                    codes = EXIT_LINE.findall(output)
                    if codes:
                        # The run had its worker before the kill, and went on without the
                        # service.
                        self.assertEqual(codes, ['0'], '%s\n%s' % (what, output))
                        installed = name != 'uninstall'
                    else:
                        self.assertIn('requester: ', output, what)
                if ask_first:
                    # Nothing brings the service back yet: the requester says so at once.
                    output = self.ask(root, install)
                    self.assertEqual(EXIT_LINE.findall(output), [], '%s\n%s' % (what, output))
                    self.assertIn('(%d) %s' % (killed, NOT_RUNNING), output, what)
                began = time.monotonic()
                started = root.run(fixture.VMACHINE, 'service', 'start', 'krGlobalLauncher',
                                   check=False)
                self.assertEqual(started.returncode, 0, '%s: %s' % (what, started.stderr))
                # The next request is served: uninstalled when installed, else installed.
                if installed:
                    output = self.ask(root, uninstall)
                    self.assert_served(root, output, 'Uninstall completed OK ' + SAMPLE, what)
                else:
                    output = self.ask(root, install)
                    self.assert_served(root, output, 'Install OK ' + SAMPLE, what)
                comebacks.append(time.monotonic() - began)
                installed = not installed
                self.assertEqual(len(service_processes(root.path)), 1, what)
            print('service_kill: %d kills; from the start to the served request %.2fs at most, '
                  '%.2fs on average' % (KILLS, max(comebacks), sum(comebacks) / len(comebacks)),
                  flush=True)


if __name__ == '__main__':
    unittest.main()
