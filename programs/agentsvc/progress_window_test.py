#!/usr/bin/env python3
"""The agent's progress window at a desktop, end to end: an X display of the test's own (Xvfb),
named in the machine root's machine.conf as the requester's desktop, the agent's service
registered there, and tools/requester asking it to install the sample package with the user
interaction level "Status". While the run goes on, xdotool finds the agent's main window on the
display and xwd takes its picture, which shows the progress screen; when the run ends the window
is gone, and the run's outcome is that of a quiet run.

    progress_window_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (MachineRoot, make_sample, outcome_lines, start_requester,
                                   worker_of)
from xvfb_display import XvfbDisplay, read_xwd, shows_a_bar

fixture.configure(sys.argv)

BUTTON_FACE = (192, 192, 192)


def hold(pid, sign):
    """Sends the signal (a stop or a go on) to the process; whether it still ran."""
    try:
        os.kill(pid, sign)
        return True
    except ProcessLookupError:
        return False


class ProgressWindowTest(unittest.TestCase):

    def setUp(self):
        self.sample = tempfile.mkdtemp(prefix='progress-window-')
        os.chmod(self.sample, 0o755)
        make_sample(self.sample)

    def tearDown(self):
        shutil.rmtree(self.sample, ignore_errors=True)

    def test_a_status_run_shows_the_progress_window_while_it_installs(self):
        with MachineRoot() as root:
            output = root.request(self.sample, '-o', 'UserInteractionLevel=Quiet', 'hello.osd')
            self.assertIn('exit 0', output, root.log())
            quiet = outcome_lines(root.log())
        self.assertTrue(quiet)

        with XvfbDisplay() as display, MachineRoot() as root:
            with open(root.file('machine.conf'), 'a') as conf:
                conf.write('\ndisplay = %s\n' % display.name)
            requester = start_requester(root, self.sample, '-o', 'UserInteractionLevel=Status',
                                        'hello.osd')
            picture = None
            seen = []
            worker = worker_of(root, requester)
            # Watches the display while the run goes on, until a picture of the main window shows
            # the progress screen's bar. The worker, whose run the window shows, is stopped while
            # its windows are pictured and let go on for a moment between the pictures: on a
            # loaded machine a run can end between two searches of the display, but it cannot end
            # while it is stopped.
            while worker is not None and requester.poll() is None and picture is None:
                windows = display.visible_windows()
                if windows and hold(worker, signal.SIGSTOP):
                    try:
                        for window in windows:
                            seen.append(display.window_name(window))
                            shot = display.picture(window)
                            if shot is not None and shows_a_bar(*read_xwd(shot)):
                                picture = shot
                                break
                    finally:
                        hold(worker, signal.SIGCONT)
                time.sleep(0.05)
            output, _ = requester.communicate(timeout=fixture.TIMEOUT)
            log = root.log()
            self.assertIn('exit 0', output, log)
            self.assertIsNotNone(picture, 'no window appeared on the display\n' + log)
            self.assertEqual(outcome_lines(log), quiet, log)
            # The window went with the run.
            self.assertEqual(display.visible_windows(), [], seen)

        width, height, step, rows, encode = read_xwd(picture)
        self.assertGreaterEqual(width, 300, seen)
        self.assertGreaterEqual(height, 200, seen)
        # The main window in the classic look: mostly the button face.
        face = encode(BUTTON_FACE)
        count = sum(1 for row in rows for x in range(0, len(row), step)
                    if row[x:x + step] == face)
        self.assertGreater(count, width * height // 3, seen)

if __name__ == '__main__':
    unittest.main()
