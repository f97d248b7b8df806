#!/usr/bin/env python3
"""agentgui run by a user who is no administrator (nobody, through setpriv), with the agent's
service running as root in a machine root of the test's own: agentgui asks the service for the
run and serves its worker as the user. The install the user asks for is done by the service
(the caches are root's) and its result comes back as agentgui's exit code; the sample's program
is started by agentgui, as the user, in the user's folder. What the machine does not trust the
user cannot have the service fetch or install.

    desktop_service_test.py AGENTGUI AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

AGENTGUI = sys.argv[1]
del sys.argv[1]
sys.path.insert(0, os.path.join(sys.argv[3], 'programs', 'agentsvc'))
import agent_service_fixture as fixture  # noqa: E402
from agent_service_fixture import (APP_DIR, KEY, LIBRARY_DIR, MachineRoot,  # noqa: E402
                                   make_sample)

fixture.configure(sys.argv)
SERVE = os.path.join(fixture.SOURCE_DIR, 'tools', 'serve_sample')
NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']


class DesktopServiceTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        fixture.require_nobody()
        cls.top = tempfile.mkdtemp(prefix='desktop-service-')
        os.chmod(cls.top, 0o755)
        cls.sample = os.path.join(cls.top, 'sample')
        make_sample(cls.sample)
        cls.state = os.path.join(cls.top, 'nginx')
        done = subprocess.run([sys.executable, SERVE, 'start', cls.sample, cls.state],
                              capture_output=True, text=True, timeout=fixture.TIMEOUT)
        if done.returncode != 0:
            shutil.rmtree(cls.top, ignore_errors=True)
            raise RuntimeError('nginx did not start: ' + done.stderr)
        cls.url = done.stdout.strip()

    @classmethod
    def tearDownClass(cls):
        subprocess.run([sys.executable, SERVE, 'stop', cls.state], capture_output=True,
                       timeout=fixture.TIMEOUT)
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='user-', dir=self.top)
        nobody = pwd.getpwnam('nobody')
        os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)

    def agentgui(self, root, *arguments):
        return subprocess.run(NOBODY + [AGENTGUI, '-o', 'UserInteractionLevel=Quiet', *arguments],
                              cwd=self.folder, env=root.env, capture_output=True, text=True,
                              timeout=fixture.TIMEOUT)

    def served(self):
        with open(os.path.join(self.state, 'access.log')) as f:
            return [line.split('"')[1] for line in f if '"' in line]

    def trust_the_server(self, root):
        entry = KEY + '\\TrustedLocations\\sample'
        for value, data in (('Protocol', 'http'), ('Host', '127.0.0.1'), ('Port', '*'),
                            ('Directory', '*')):
            root.run(fixture.VMACHINE, 'reg', 'set', entry, value, 'REG_SZ', data)

    def test_the_service_installs_for_the_user_what_the_machine_trusts(self):
        with MachineRoot() as root:
            # Not yet trusted: nothing is fetched, installed or started.
            done = self.agentgui(root, '-r', self.url + 'hello.osd')
            log = root.log('nobody')
            self.assertEqual(done.returncode, 1, done.stderr + log[-4000:])
            self.assertIn('Authorize FAILED URL', log)
            self.assertEqual(self.served(), [])
            self.assertFalse(os.path.exists(root.file(APP_DIR)))
            self.assertFalse(os.path.exists(os.path.join(self.folder, 'hello.mark')))

            self.trust_the_server(root)
            done = self.agentgui(root, '-r', self.url + 'hello.osd')
            log = root.log('nobody')
            self.assertEqual(done.returncode, 0, done.stderr + log[-4000:])
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            # The machine's caches, written by the service as root.
            for folder in (APP_DIR, LIBRARY_DIR):
                self.assertEqual(os.stat(root.file(folder)).st_uid, 0, folder)
            # The sample's program, started by agentgui as the user in the user's folder.
            self.assertIn('Hello from the Veldrane sample package', done.stdout)
            mark = os.path.join(self.folder, 'hello.mark')
            self.assertEqual(os.stat(mark).st_uid, pwd.getpwnam('nobody').pw_uid)

    def test_without_the_service_there_is_no_run(self):
        root = tempfile.mkdtemp(prefix='root-', dir=self.top)
        os.chmod(root, 0o755)
        done = subprocess.run(NOBODY + [AGENTGUI, '-r', self.url + 'hello.osd'], cwd=self.folder,
                              env=dict(os.environ, VELDRANE_ROOT=root), capture_output=True,
                              text=True, timeout=fixture.TIMEOUT)
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertIn("agentgui: no run: the agent's service (krGlobalLauncher) is not "
                      'registered', done.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, APP_DIR)))

if __name__ == '__main__':
    unittest.main()
