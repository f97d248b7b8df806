#!/usr/bin/env python3
"""Private, unforgeable logs, end to end: the agent's service registered in a machine root of the
test's own, tools/requester asking it for runs as root and as the user nobody, and what each run's
log looks like and who may open it (a real second user, through setpriv).

    private_log_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import MachineRoot, make_sample, outcome_lines

fixture.configure(sys.argv)

AS_NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']


def open_as_nobody(path):
    """What nobody gets when it opens the file for reading: its text, or the error's name."""
    done = subprocess.run(AS_NOBODY + [sys.executable, '-c',
                                       'import sys\n'
                                       'try:\n'
                                       '    print(open(sys.argv[1], "rb").read().decode("cp1252"))\n'
                                       'except OSError as error:\n'
                                       '    print(type(error).__name__)\n', path],
                          capture_output=True, text=True, timeout=fixture.TIMEOUT)
    return done.stdout.strip()


def lines_of(log):
    """The log's lines, each without its time stamp and category ("[...] ")."""
    return [line.split('] ', 1)[-1] for line in log.splitlines()]


class PrivateLogTest(unittest.TestCase):

    def setUp(self):
        fixture.require_nobody()
        # A package folder of root's that everyone may read.
        self.top = tempfile.mkdtemp(prefix='private-log-')
        os.chmod(self.top, 0o755)
        self.sample = os.path.join(self.top, 'pkg')
        make_sample(self.sample)
        for folder, dirs, names in os.walk(self.top):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def test_nobody_can_neither_read_nor_hold_roots_log(self):
        with MachineRoot() as root:
            # An earlier run left the log readable by everyone.
            path = root.log_path()
            os.makedirs(os.path.dirname(path))
            with open(path, 'wb') as f:
                f.write(b'[12/14/26 06:00:00 (G, 0)] an earlier run\r\n')
            os.chmod(path, 0o644)
            self.assertIn('an earlier run', open_as_nobody(path))

            output = root.request(self.sample, 'hello.osd')
            self.assertIn('exit 0', output, root.log())
            # Only root may open it now: nobody cannot read it, nor open it to hold it.
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(open_as_nobody(path), 'PermissionError')
            # So root's next run writes its outcome line whatever nobody tries.
            output = root.request(self.sample, 'hello.osd')
            self.assertIn('exit 0', output, root.log())
            self.assertIn('Self Heal OK \u201cHelloSample[Common](1,0,0,0)\u201d',
                          outcome_lines(root.log()))
            self.assertEqual(open_as_nobody(path), 'PermissionError')

    def test_nobodys_run_is_logged_where_only_nobody_and_root_can_read(self):
        nobody = pwd.getpwnam('nobody')
        with MachineRoot() as root:
            self.assertIn('exit 0', root.request(self.sample, 'hello.osd'), root.log())
            root_log = root.log()
            output = root.request(self.sample, '-p', 'HelloSample', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit ', output, log)
            # nobody's run is in nobody's own log, a file of nobody's that others cannot open ...
            self.assertIn('Program user is \u201cnobody\u201d', log)
            path = root.log_path('nobody')
            info = os.stat(path)
            self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (nobody.pw_uid, 0o600))
            self.assertEqual(os.stat(os.path.dirname(path)).st_uid, nobody.pw_uid)
            self.assertIn('[', open_as_nobody(path))
            # ... and nothing of it in root's log.
            self.assertEqual(root.log(), root_log)
            self.assertNotIn('nobody', root.log())

    def test_a_name_with_a_line_break_stays_on_its_line(self):
        # After the line break, a line of the kind that tools/run picks from the log.
        forged = 'Install OK "HelloSample[Common](9,9,9,9)"'
        description = os.path.join(self.sample, 'hello.osd')
        with open(description, encoding='utf-8') as f:
            text = f.read()
        self.assertIn('NAME="HelloSample"', text)
        with open(description, 'w', encoding='utf-8') as f:
            f.write(text.replace('NAME="HelloSample"',
                                 'NAME="Evil&#13;&#10;%s"' % forged.replace('"', '&quot;')))
        with MachineRoot() as root:
            # The machine trusts the package's folder, so that nobody's run reads the name too.
            root.trust('pkg', self.sample)
            for user, as_nobody in (('nobody', True), ('root', False)):
                with self.subTest(user):
                    output = root.request(self.sample, 'hello.osd', as_nobody=as_nobody)
                    log = root.log(user)
                    self.assertIn('exit ', output, log)
                    # The name is on one line, its line break escaped ...
                    self.assertTrue([line for line in lines_of(log)
                                     if 'Evil<0D><0A>' + forged in line], log)
                    # ... and no line begins with the forged text.
                    for line in lines_of(log):
                        self.assertFalse(line.split('} ', 1)[-1].startswith(forged), line)
                        self.assertFalse(line.startswith(forged), line)


if __name__ == '__main__':
    unittest.main()
