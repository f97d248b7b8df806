#!/usr/bin/env python3
"""The interaction managers the agent's start-up builds, end to end: the agent's service
registered in a machine root of the test's own, tools/requester asking it for runs of the sample
package with the user interaction level "Quiet" and "Status", and what each run's log says of the
managers that answered.

"Quiet" stacks the quiet manager over the windowed one: the install question is not asked, and
the questions that are asked get their default answers and are logged in category 'U'. "Status"
stacks the combined manager over it: the install question is asked too, and the combined
manager's quiet query answers and logs it the same way.

    interaction_level_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import MachineRoot, make_sample

fixture.configure(sys.argv)

INSTALL_QUESTION = 'QUERY: Do you wish to install this application?'
USERS_QUESTION = 'QUERY: Choose user(s) to install for'


def interaction_lines(log):
    """The texts of the log's lines of category 'U' (the interaction layer), in order, each
    without its time stamp, category and process ("[...] {pid} ")."""
    texts = []
    for line in log.splitlines():
        head, _, text = line.partition('] ')
        if head.endswith('(U, 0)'):
            texts.append(re.sub(r'^\{\d+\} ', '', text))
    return texts


class InteractionLevelTest(unittest.TestCase):

    def setUp(self):
        self.sample = tempfile.mkdtemp(prefix='interaction-level-')
        os.chmod(self.sample, 0o755)
        make_sample(self.sample)

    def tearDown(self):
        shutil.rmtree(self.sample, ignore_errors=True)

    def run_with_level(self, level):
        """Installs the sample with the level; the interaction layer's lines of the log."""
        with MachineRoot() as root:
            output = root.request(self.sample, '-o', 'UserInteractionLevel=' + level, 'hello.osd')
            log = root.log()
            self.assertIn('exit 0', output, log)
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            self.assertIn('UserInteractionLevel=' + level, log)
            return interaction_lines(log), log

    def test_quiet_logs_the_questions_it_answers_and_asks_no_install_question(self):
        lines, log = self.run_with_level('Quiet')
        self.assertNotIn(INSTALL_QUESTION, lines, log)
        self.assert_answered(lines, USERS_QUESTION, 'RESPONSE: OK', log)

    def test_status_logs_the_install_question_with_its_default_answer(self):
        lines, log = self.run_with_level('Status')
        self.assert_answered(lines, INSTALL_QUESTION, 'RESPONSE: Yes', log)
        self.assert_answered(lines, USERS_QUESTION, 'RESPONSE: OK', log)

    def assert_answered(self, lines, question, response, log):
        """The question's line is followed by the separator and, after the question's own text
        when it has one, the response line of its default answer and an empty line."""
        self.assertIn(question, lines, log)
        asked = lines[lines.index(question):]
        self.assertEqual(asked[1], '----------------', log)
        answered = asked.index(response)
        self.assertLessEqual(answered, 5, log)
        self.assertEqual(asked[answered - 1], '----------------', log)
        self.assertEqual(asked[answered + 1], '', log)

if __name__ == '__main__':
    unittest.main()
