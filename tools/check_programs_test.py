#!/usr/bin/env python3
"""Tests of check_programs.py: the tree as it is passes; a package taken out of a copy of
tools/setup, a program of the table whose package is wrong, and a planted test that runs a
program the table does not name each fail, naming the program.

  check_programs_test.py [--tree DIR] [unittest arguments]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, 'check_programs.py')
TREE = os.path.dirname(HERE)
if '--tree' in sys.argv:
    at = sys.argv.index('--tree')
    TREE = os.path.abspath(sys.argv[at + 1])
    del sys.argv[at:at + 2]

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import check_programs  # noqa: E402


# What dpkg knows of this machine, asked once for every case.
PACKAGES = check_programs.Packages()


def check(*arguments):
    """Runs the check in this process with the command line's arguments: (status, output)."""
    values = dict(zip(arguments[::2], arguments[1::2]))
    top = values['--root']
    problems, _ = check_programs.find_problems(
        top, values.get('--setup', os.path.join(top, 'tools', 'setup')),
        values.get('--table', os.path.join(top, 'tools', 'test_programs.txt')), PACKAGES)
    return (1 if problems else 0), '\n'.join(problems)


class CheckProgramsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='check-programs-')
        self.addCleanup(shutil.rmtree, self.scratch)
        with open(os.path.join(TREE, 'tools', 'setup')) as f:
            self.setup_text = f.read()

    def write(self, name, text):
        path = os.path.join(self.scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def setup_without(self, package):
        """A copy of tools/setup that installs everything but the package: it is taken out of the
        list of packages that holds it (the build's or the tests')."""
        removed = [0]

        def without(match):
            listed = match.group(2).replace('\\\n', ' ').split()
            kept = [p for p in listed if p != package]
            removed[0] += len(listed) - len(kept)
            return match.group(1) + '"' + ' '.join(kept) + '"'

        text = re.sub(r'(\b\w*packages=)"([^"$]*)"', without, self.setup_text)
        self.assertEqual(1, removed[0], package)
        return self.write('setup', text)

    def test_the_tree_passes(self):
        status, out = check('--root', TREE)
        self.assertEqual(0, status, out)
        # And so does the program itself.
        done = subprocess.run([sys.executable, SCRIPT, '--root', TREE], capture_output=True,
                              text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)

    def test_a_package_taken_out_of_the_setup_fails_naming_its_program(self):
        for package, program in (('curl', 'curl'), ('sqlite3', 'sqlite3'),
                                 ('libxml2-utils', 'xmllint'), ('nginx', 'nginx'),
                                 ('tinyproxy', 'tinyproxy'), ('krb5-user', 'kinit')):
            with self.subTest(package=package):
                status, out = check('--root', TREE, '--setup', self.setup_without(package))
                self.assertEqual(1, status, out)
                self.assertIn('%s comes from the package' % program, out)
                self.assertIn(package, out)

    def test_the_table_must_name_the_package_that_installs_a_program(self):
        table = os.path.join(TREE, 'tools', 'test_programs.txt')
        with open(table) as f:
            text = f.read()
        self.assertIn('\nxmllint libxml2-utils\n', text)
        wrong = self.write('table', text.replace('\nxmllint libxml2-utils\n',
                                                 '\nxmllint nginx\n'))
        status, out = check('--root', TREE, '--table', wrong)
        self.assertEqual(1, status, out)
        self.assertIn('xmllint comes from the package libxml2-utils here, not from nginx', out)

    def test_a_program_run_that_the_table_does_not_name_fails(self):
        # A program that tools/setup brings (libxml2-utils, for xmllint), which neither the
        # minimal base nor the table has.
        program = 'xmlcatalog'
        programs, words = check_programs.read_table(
            os.path.join(TREE, 'tools', 'test_programs.txt'))
        self.assertNotIn(program, programs)
        self.assertNotIn(program, words)
        self.assertEqual({'libxml2-utils'}, PACKAGES.of(program))
        tree = os.path.join(self.scratch, 'tree')
        os.makedirs(os.path.join(tree, 'tools'))
        shutil.copy(os.path.join(TREE, 'tools', 'setup'), os.path.join(tree, 'tools', 'setup'))
        shutil.copy(os.path.join(TREE, 'tools', 'test_programs.txt'),
                    os.path.join(tree, 'tools', 'test_programs.txt'))
        cases = {
            'lib/a_test.cpp': 'auto r = RunProgram({"%s", "-x"});\n',
            'lib/testing/b.cpp': 'std::system("%s --help > out");\n',
            'lib/c_test.py': "subprocess.run(['%s', path])\n",
        }
        for relative, text in cases.items():
            with self.subTest(source=relative):
                planted = os.path.join(tree, relative)
                os.makedirs(os.path.dirname(planted), exist_ok=True)
                with open(planted, 'w') as f:
                    f.write(text % program)
                status, out = check('--root', tree)
                os.remove(planted)
                self.assertEqual(1, status, out)
                self.assertIn('%s is run (%s:1)' % (program, relative), out)
        # The same program in a source that is no test is not the tests' business.
        with open(os.path.join(tree, 'lib', 'd.cpp'), 'w') as f:
            f.write('auto r = RunProgram({"%s", "-x"});\n' % program)
        status, out = check('--root', tree)
        self.assertEqual(0, status, out)

    def test_shell_scripts_are_read_by_the_first_word_of_each_command(self):
        words = check_programs.shell_commands(
            'set -eu\nx=$(nproc 2>/dev/null || echo 2)\nif [ -n "$x" ]; then curl -s a | '
            'sha256sum; fi\nFOO=1 xmllint --noout f  # a comment naming wget\nkill "$pid"\n')
        self.assertEqual(['nproc', 'curl', 'sha256sum', 'xmllint'], words)


if __name__ == '__main__':
    unittest.main()
