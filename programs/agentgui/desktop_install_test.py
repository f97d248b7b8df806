#!/usr/bin/env python3
"""The desktop build end to end: a user opens a package description that a browser downloaded
(the browser recorded its URL in the file's attribute "user.xdg.origin.url"), and agentgui
installs the sample from where the description came from: the package it depends on and the
archives are fetched from that server (tools/serve_sample), not looked for beside the download.
At a desktop (an X display of the test's own, Xvfb, with a user at it, named in machine.conf),
agentgui installs the sample from its http URL with the user interaction level "Full": xdotool
answers the install question (and the profile question after it) with Enter, and the progress
window shows its bar while the package is fetched and installed.

    desktop_install_test.py AGENTGUI VMACHINE SOURCE_DIR
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(sys.argv[3], 'programs', 'agentsvc'))
import agent_service_fixture as fixture  # noqa: E402
from agent_service_fixture import APP_DIR, KEY, LIBRARY_DIR, make_sample  # noqa: E402
from xvfb_display import (DESKTOP, XvfbDisplay, answer_until_done, read_xwd,  # noqa: E402
                          shows_a_bar)

AGENTGUI, VMACHINE, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
fixture.SOURCE_DIR = SOURCE_DIR
SERVE = os.path.join(SOURCE_DIR, 'tools', 'serve_sample')
ORIGIN = 'user.xdg.origin.url'
# The main window's titles: of the install, while its question is open, then of the package action.
INSTALL_TITLE = 'Parcel Steward - Install "Hello sample"'
INSTALLING_TITLE = 'Parcel Steward - Installing "Hello sample"'


class DesktopInstallTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='desktop-install-')
        os.chmod(self.top, 0o755)
        self.root = os.path.join(self.top, 'root')
        os.mkdir(self.root)
        self.env = dict(os.environ, VELDRANE_ROOT=self.root)
        for value, data in (('CacheDirectory', 'C:\\ProgramData\\Veldrane\\Cache'),
                            ('PkgCacheDirectory', 'C:\\ProgramData\\Veldrane\\PkgCache')):
            subprocess.run([VMACHINE, 'reg', 'set', KEY, value, 'REG_SZ', data], env=self.env,
                           check=True, capture_output=True, timeout=fixture.TIMEOUT)
        self.sample = os.path.join(self.top, 'sample')
        make_sample(self.sample)
        self.state = os.path.join(self.top, 'nginx')
        done = subprocess.run([sys.executable, SERVE, 'start', self.sample, self.state],
                              capture_output=True, text=True, timeout=fixture.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.url = done.stdout.strip().rstrip('/')
        self.downloads = os.path.join(self.top, 'Downloads')
        os.mkdir(self.downloads)
        shutil.copy(os.path.join(self.sample, 'hello.osd'), self.downloads)

    def tearDown(self):
        subprocess.run([sys.executable, SERVE, 'stop', self.state], capture_output=True,
                       timeout=fixture.TIMEOUT)
        shutil.rmtree(self.top, ignore_errors=True)

    def agentgui(self, *arguments):
        return subprocess.run([AGENTGUI, '-o', 'UserInteractionLevel=Quiet', *arguments],
                              cwd=self.downloads, env=self.env, capture_output=True, text=True,
                              timeout=fixture.TIMEOUT)

    def served(self):
        with open(os.path.join(self.state, 'access.log')) as f:
            return [line.split('"')[1] for line in f if '"' in line]

    def test_installs_from_where_the_browser_downloaded_the_description(self):
        os.setxattr(os.path.join(self.downloads, 'hello.osd'), ORIGIN,
                    (self.url + '/hello.osd').encode())
        done = self.agentgui('hello.osd')
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn('Hello from the Veldrane sample package', done.stdout)
        requests = self.served()
        for name in ('hellolib.osd', 'hellolib.krc', 'hello.krc'):
            self.assertIn('GET /%s HTTP/1.0' % name, requests)
        self.assertTrue(os.path.isdir(os.path.join(self.root, APP_DIR)))
        self.assertTrue(os.path.isdir(os.path.join(self.root, LIBRARY_DIR)))
        # The run logs where the user's preferences say: the user's temporary folder.
        log = os.path.join(self.root, 'drive_c', 'Users', pwd.getpwuid(os.getuid()).pw_name,
                           'AppData', 'Local', 'Temp', 'Veldrane', 'launcher.log')
        with open(log, encoding='utf-8', errors='replace') as f:
            self.assertIn('Install OK', f.read())

    def test_an_origin_with_a_line_break_is_not_followed(self):
        os.setxattr(os.path.join(self.downloads, 'hello.osd'), ORIGIN,
                    (self.url + '/hello.osd\nHost: elsewhere').encode())
        done = self.agentgui('hello.osd')
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertEqual(self.served(), [])
        self.assertFalse(os.path.isdir(os.path.join(self.root, APP_DIR)))

    def test_a_full_install_at_a_desktop_asks_and_shows_its_progress(self):
        with XvfbDisplay() as display:
            with open(os.path.join(self.root, 'machine.conf'), 'a') as conf:
                conf.write(DESKTOP % display.name)
            agentgui = subprocess.Popen(
                [AGENTGUI, '-o', 'UserInteractionLevel=Full', '-r', self.url + '/hello.osd'],
                cwd=self.downloads, env=self.env, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True)
            bars = []
            titles = []

            def answer(display, window, picture):
                titles.append(display.window_name(window))
                display.keys(window, 'Return')

            def watch(window, picture):
                if not bars and shows_a_bar(*read_xwd(picture)):
                    bars.append(display.window_name(window))

            output, _ = answer_until_done(display, agentgui, answer, fixture.TIMEOUT, watch)
            # The windows went with the run.
            self.assertEqual(display.visible_windows(), [])
        self.assertEqual(agentgui.returncode, 0, output)
        self.assertIn('Hello from the Veldrane sample package', output)
        self.assertEqual(titles, [INSTALL_TITLE, INSTALLING_TITLE], output)
        self.assertTrue(bars, output)
        self.assertTrue(bars[0].startswith('Parcel Steward - '), bars)
        requests = self.served()
        for name in ('hello.osd', 'hellolib.osd', 'hellolib.krc'):
            self.assertIn('GET /%s HTTP/1.0' % name, requests)
        self.assertTrue(os.path.isdir(os.path.join(self.root, APP_DIR)))
        self.assertTrue(os.path.isdir(os.path.join(self.root, LIBRARY_DIR)))

    def test_a_display_that_cannot_be_opened_is_named_with_the_reason(self):
        # A display no X server listens for. (Not one that was there and is gone: another test's
        # server may take its number the moment it is free, and this run's question would then
        # show on that test's display.)
        name = ':65535'
        with open(os.path.join(self.root, 'machine.conf'), 'a') as conf:
            conf.write(DESKTOP % name)
        done = subprocess.run(
            [AGENTGUI, '-o', 'UserInteractionLevel=Full', '-r', self.url + '/hello.osd'],
            cwd=self.downloads, env=self.env, capture_output=True, text=True,
            timeout=fixture.TIMEOUT)
        self.assertIn('the window layer cannot show windows on the display %s: the display '
                      'cannot be opened' % name, done.stderr)


if __name__ == '__main__':
    unittest.main()
