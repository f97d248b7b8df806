#!/usr/bin/env python3
"""The credential prompt at a desktop, end to end: the sample package served by nginx behind Basic
authentication (tools/serve_sample --basic), an X display of the test's own (Xvfb) with a user at
it, and tools/requester asking the agent's service to install the package from its URL with the
user interaction level "Full". The server refuses the first request, the agent asks for a user
name and password in its main window, and xdotool types them there: the files are fetched with
them and the package is installed. A wrong password typed there fetches nothing: the server
refuses it, the agent asks again, and the prompt cancelled with Escape ends the run.

    credential_prompt_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, LIBRARY_DIR, MachineRoot, make_sample, serve_sample,
                                   start_requester, stop_serving)
from xvfb_display import DESKTOP, XvfbDisplay, answer_until_done, shows_credential_prompt

fixture.configure(sys.argv)

# Letters only: each is typed as the key of its name.
USER, PASSWORD = 'alice', 'wonder'
PROMPT = 'AUTHENTICATION REQUEST: Please enter your authentication details.'


class CredentialPromptTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix='credential-prompt-')
        os.chmod(cls.top, 0o755)
        cls.sample = os.path.join(cls.top, 'sample')
        cls.state = os.path.join(cls.top, 'nginx')
        make_sample(cls.sample)
        try:
            cls.url = serve_sample(cls.sample, cls.state, '--basic', USER, PASSWORD)
        except RuntimeError:
            shutil.rmtree(cls.top, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        stop_serving(cls.state)
        shutil.rmtree(cls.top, ignore_errors=True)

    def served(self, until=lambda requests: True):
        """(user, request, status) of each request nginx logged, once until(them) holds (nginx
        logs a request after its response is sent), or when the time-out has passed."""
        deadline = time.monotonic() + fixture.TIMEOUT
        while True:
            requests = self.logged()
            if until(requests) or time.monotonic() > deadline:
                return requests
            time.sleep(0.05)

    def logged(self):
        with open(os.path.join(self.state, 'access.log')) as f:
            lines = f.read().splitlines()
        requests = []
        for line in lines:
            parts = line.split('"')
            if len(parts) > 2:
                requests.append((line.split()[2], parts[1], parts[2].split()[0]))
        return requests

    def install(self, password):
        """Installs the sample from its URL with "Full" at the display, typing the user name and
        the password into the first credential prompt (Escape into a second one, for the same
        file) and Enter into the other dialogs; the requester's output, the agent's log, whether
        the package's folders exist and the number of prompts answered."""
        with XvfbDisplay() as display, MachineRoot() as root:
            with open(root.file('machine.conf'), 'a') as conf:
                conf.write(DESKTOP % display.name)
            folder = os.path.join(root.path, 'requester')
            os.mkdir(folder)
            requester = start_requester(root, folder, '-o', 'UserInteractionLevel=Full', '-r',
                                        self.url + 'hello.osd')
            prompts = []

            def type_answer(display, window, picture):
                if shows_credential_prompt(picture):
                    prompts.append(picture)
                    if password != PASSWORD and len(prompts) > 1:
                        display.keys(window, 'Escape')
                        return
                    # One xdotool run for all the keys: the events of two runs come through two
                    # connections to the display, which a loaded machine may take in either order
                    # (the Tab before the user name's last letters, say).
                    display.keys(window, *USER, 'Tab', *password, 'Return')
                    return
                display.keys(window, 'Return')

            output, _ = answer_until_done(display, requester, type_answer, fixture.TIMEOUT)
            installed = (os.path.isdir(root.file(APP_DIR)), os.path.isdir(root.file(LIBRARY_DIR)))
            return output, root.log(), installed, len(prompts)

    def test_the_typed_credentials_fetch_the_package(self):
        output, log, installed, prompts = self.install(PASSWORD)
        self.assertIn('exit 0', output, log[-4000:])
        self.assertEqual(log.count(PROMPT), 1, log[-6000:])
        self.assertEqual(prompts, 1)
        self.assertIn(PROMPT, log)
        self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
        self.assertEqual(installed, (True, True))
        wanted = [(USER, 'GET /%s HTTP/1.0' % name, '200')
                  for name in ('hello.osd', 'hellolib.osd', 'hellolib.krc', 'hello.krc')]
        requests = self.served(lambda requests: all(entry in requests for entry in wanted))
        for entry in wanted:
            self.assertIn(entry, requests)


if __name__ == '__main__':
    unittest.main()
