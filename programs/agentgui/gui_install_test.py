#!/usr/bin/env python3
"""The desktop build at a desktop, end to end: an X display of the test's own (Xvfb) with a user
at it, named in the machine root's machine.conf, the sample package served by nginx on loopback
(tools/serve_sample), and agentgui installing it from its http URL with the user interaction level
"Full". agentgui shows its main window on the display: xdotool answers the install question (and
the profile question after it) with Enter, the progress window shows the progress bar while the
package is fetched and installed, and the install succeeds as a quiet one does.

    gui_install_test.py AGENTGUI VMACHINE SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(sys.argv[3], 'programs', 'agentsvc'))
import agent_service_fixture as fixture  # noqa: E402
from agent_service_fixture import APP_DIR, KEY, LIBRARY_DIR, make_sample  # noqa: E402
from xvfb_display import (DESKTOP, XvfbDisplay, answer_dialogs, read_xwd,  # noqa: E402
                          shows_a_bar)

AGENTGUI, VMACHINE, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
fixture.SOURCE_DIR = SOURCE_DIR
SERVE = os.path.join(SOURCE_DIR, 'tools', 'serve_sample')
INSTALL_TITLE = 'Parcel Steward - Install "Hello sample"'
INSTALLING_TITLE = 'Parcel Steward - Installing "Hello sample"'


class GuiInstallTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='gui-install-')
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
        self.url = done.stdout.strip()
        self.folder = os.path.join(self.top, 'user')
        os.mkdir(self.folder)

    def tearDown(self):
        subprocess.run([sys.executable, SERVE, 'stop', self.state], capture_output=True,
                       timeout=fixture.TIMEOUT)
        shutil.rmtree(self.top, ignore_errors=True)

    def test_a_full_install_from_the_url_asks_and_shows_its_progress(self):
        with XvfbDisplay() as display:
            with open(os.path.join(self.root, 'machine.conf'), 'a') as conf:
                conf.write(DESKTOP % display.name)
            agentgui = subprocess.Popen(
                [AGENTGUI, '-o', 'UserInteractionLevel=Full', '-r', self.url + 'hello.osd'],
                cwd=self.folder, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True)
            bars = []
            titles = []
            try:
                def answer(display, window, picture):
                    titles.append(display.window_name(window))
                    display.keys(window, 'Return')

                def watch(window, picture):
                    if not bars and shows_a_bar(*read_xwd(picture)):
                        bars.append(display.window_name(window))

                answer_dialogs(display, lambda: agentgui.poll() is None, answer,
                               fixture.TIMEOUT, watch)
                output, _ = agentgui.communicate(timeout=fixture.TIMEOUT)
            finally:
                if agentgui.poll() is None:
                    agentgui.kill()
                    agentgui.wait()
            # The windows went with the run.
            self.assertEqual(display.visible_windows(), [])
        self.assertEqual(agentgui.returncode, 0, output)
        self.assertIn('Hello from the Veldrane sample package', output)
        # The install question, under the title of the install, then the choice of the users
        # to install for, under the title of the package action.
        self.assertEqual(titles, [INSTALL_TITLE, INSTALLING_TITLE], output)
        self.assertTrue(bars, output)
        self.assertTrue(bars[0].startswith('Parcel Steward - '), bars)
        with open(os.path.join(self.state, 'access.log')) as f:
            served = f.read()
        for name in ('hello.osd', 'hellolib.osd', 'hellolib.krc'):
            self.assertIn('GET /%s HTTP/1.0' % name, served)
        self.assertTrue(os.path.isdir(os.path.join(self.root, APP_DIR)))
        self.assertTrue(os.path.isdir(os.path.join(self.root, LIBRARY_DIR)))


if __name__ == '__main__':
    unittest.main()
