#!/usr/bin/env python3
"""The install question at a desktop, end to end: an X display of the test's own (Xvfb) named in
the machine root's machine.conf as the requester's desktop, with a user at it (the workstation
and the console session active, so the agent's dialogs wait for an answer), and tools/requester
asking the agent's service to install the sample package with the user interaction level "Full". The agent asks "Do you wish
to install this application?" in its main window, and xdotool answers with the keyboard: Enter
takes the default answer, Yes, and the package is installed as a quiet run installs it (Enter
also takes the default of the profile question that follows); Alt+N answers No, and nothing is
installed.

    install_question_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import shutil
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, LIBRARY_DIR, MachineRoot, make_sample, outcome_lines,
                                   start_requester)
from xvfb_display import DESKTOP, XvfbDisplay, answer_until_done

fixture.configure(sys.argv)

QUESTION = 'QUERY: Do you wish to install this application?'
# The main window's title while the install question is open (after it, "Installing ...").
INSTALL_TITLE = 'Parcel Steward - Install '


class InstallQuestionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.sample = tempfile.mkdtemp(prefix='install-question-')
        os.chmod(cls.sample, 0o755)
        make_sample(cls.sample)
        with MachineRoot() as root:
            output = root.request(cls.sample, '-o', 'UserInteractionLevel=Quiet', 'hello.osd')
            cls.quiet_output = output
            cls.quiet = outcome_lines(root.log())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sample, ignore_errors=True)

    def answer(self, *keys):
        """Runs the install with "Full" at the display, answering the install question with the
        keys and the question that follows it (the profile choice) with Enter; the requester's
        output, the agent's log, whether the package's folders exist and the dialogs answered."""
        with XvfbDisplay() as display, MachineRoot() as root:
            with open(root.file('machine.conf'), 'a') as conf:
                conf.write(DESKTOP % display.name)
            requester = start_requester(root, self.sample, '-o', 'UserInteractionLevel=Full',
                                        'hello.osd')

            def type_answer(display, window, picture):
                question = display.window_name(window).startswith(INSTALL_TITLE)
                display.keys(window, *(keys if question else ('Return',)))

            output, answered = answer_until_done(display, requester, type_answer,
                                                 fixture.TIMEOUT)
            installed = (os.path.isdir(root.file(APP_DIR)), os.path.isdir(root.file(LIBRARY_DIR)))
            return output, root.log(), installed, answered

    def test_yes_installs_the_package_as_a_quiet_run_does(self):
        self.assertIn('exit 0', self.quiet_output)
        self.assertTrue(self.quiet)
        output, log, installed, answered = self.answer('Return')
        self.assertIn('exit 0', output, log[-4000:])
        self.assertIn(QUESTION + '\n', log.replace('\r', ''))
        reply = log.replace('\r', '').split(QUESTION, 1)[1]
        self.assertIn('RESPONSE: Yes', reply.split('QUERY:', 1)[0])
        self.assertEqual(outcome_lines(log), self.quiet, log[-4000:])
        self.assertEqual(installed, (True, True))
        # The install question, then the choice of the users to install for.
        self.assertEqual(len(answered), 2)

    def test_no_installs_nothing(self):
        output, log, installed, answered = self.answer('alt+n')
        self.assertEqual(len(answered), 1)
        reply = log.replace('\r', '').split(QUESTION, 1)
        self.assertEqual(len(reply), 2, log[-4000:])
        self.assertIn('RESPONSE: No', reply[1].split('QUERY:', 1)[0])
        self.assertNotIn('exit 0', output, log[-4000:])
        self.assertNotIn('Install OK', log)
        self.assertEqual(installed, (False, False))


if __name__ == '__main__':
    unittest.main()
