#!/usr/bin/env python3
"""Faulty packages end to end: the agent's service registered in a machine root of the test's own,
the sample package installed, and then a faulty one asked for through tools/requester (a
downgrade and an upgrade whose archive has another digest, a downgrade, an upgrade and a repair
whose archive holds a file with another digest, a truncated and an empty archive, a file name too
long, a description that is not well-formed, a dependency loop, a code base the machine does not
trust). Each run ends with a non-zero exit code and the reason on the requester's terminal,
starts no program, and leaves every file below the machine root as it was (the logs and the
service's run folder left out).

    faulty_package_test.py AGENTSVC VMACHINE fixture.SOURCE_DIR
"""
import contextlib
import hashlib
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import MachineRoot, make_sample, require_nobody

fixture.configure(sys.argv)

EXIT_LINE = re.compile(r'^exit (-?\d+)$', re.MULTILINE)
# What the sample's program says when it is started.
SAMPLE_GREETING = 'Hello from the Veldrane sample package'
BAD_FILE = 'has a file whose bytes do not match its MD5 digest'
KEPT = 'the installed version is kept'


def machine_state(root):
    """Every file below the machine root with its digest (a hive by its keys and values); the logs,
    the run folder and the hives' published copies and spares left out."""
    state = {}
    public = os.path.join(root, 'registry', 'public')
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d != 'run']
        for name in names:
            if name.lower().endswith('.log'):
                continue
            # The published copies are derived from the hives, which are compared below.
            if folder == public:
                continue
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            relative = os.path.relpath(path, root)
            if relative.startswith('registry' + os.sep):
                # A hive's bytes move when its log is checkpointed into it; what it holds is its
                # rows.
                if name.endswith(('-wal', '-shm')):
                    continue
                # The spare of a published copy is derived from the hive as the copy is, and is
                # brought up to date whenever a publication runs, an earlier write's included.
                # (its rollback journal too, there while an update of it runs).
                if name.endswith(('.spare', '.spare-journal')):
                    continue
                if name.endswith('.db'):
                    state[relative] = hive_rows(path)
                    continue
            state[relative] = fixture.md5(path)
    return state


def hive_rows(path):
    """The digest of what the hive's database holds, whatever its pages look like. The change log
    that publication reads and cuts is bookkeeping of the published copies, not the machine's
    state: a publication of an earlier write may cut it at any time."""
    connection = sqlite3.connect('file:%s?mode=ro' % path, uri=True)
    try:
        dump = '\n'.join(line for line in connection.iterdump()
                         if not line.startswith('INSERT INTO "changes"'))
    finally:
        connection.close()
    return hashlib.md5(dump.encode('utf-8', 'surrogateescape')).hexdigest()


def flip_last_byte(path):
    """Changes the last byte of the file: in an archive, a byte of its last file's data."""
    with open(path, 'r+b') as f:
        f.seek(-1, os.SEEK_END)
        byte = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([byte[0] ^ 0x01]))


def truncate_to_half(path):
    with open(path, 'r+b') as f:
        f.truncate(os.path.getsize(path) // 2)


def empty(path):
    open(path, 'wb').close()


def restate_digest(folder):
    """Gives hello.osd the digest hello.krc now has, so that the archive itself is read."""
    with open(os.path.join(folder, 'hello.krc'), 'rb') as f:
        digest = hashlib.md5(f.read()).hexdigest()
    description = os.path.join(folder, 'hello.osd')
    with open(description, encoding='utf-8') as f:
        text = f.read()
    text = re.sub(r'(<DIGEST ALGORITHM="MD5" VALUE=")[0-9a-f]{32}', r'\g<1>' + digest, text)
    with open(description, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)


def break_close_tag(folder):
    """Misspells the description's close tag of its implementation."""
    description = os.path.join(folder, 'hello.osd')
    with open(description, encoding='utf-8') as f:
        text = f.read()
    with open(description, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text.replace('</IMPLEMENTATION>', '</IMPLEMENTATON>', 1))


def library_needs_sample(folder):
    """hellolib.osd depends on hello.osd, which depends on it."""
    description = os.path.join(folder, 'hellolib.osd')
    with open(description, encoding='utf-8') as f:
        text = f.read()
    text = text.replace('  <IMPLEMENTATION>\n', '  <IMPLEMENTATION>\n    <DEPENDENCY>\n'
                        '      <CODEBASE HREF="hello.osd"/>\n    </DEPENDENCY>\n', 1)
    with open(description, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)


class FaultyPackageTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='faulty-package-')
        os.chmod(self.top, 0o755)
        self.first = os.path.join(self.top, 'first')
        self.second = os.path.join(self.top, 'second')
        make_sample(self.first)
        make_sample(self.second, '--version', '1,1,0,0')

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def made(self, *options):
        """A sample package of its own made with the options, readable by every user."""
        folder = tempfile.mkdtemp(prefix='made-', dir=self.top)
        os.chmod(folder, 0o755)
        make_sample(folder, *options)
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o644)
        return folder

    def faulty_copy(self, source, change):
        folder = tempfile.mkdtemp(prefix='faulty-', dir=self.top)
        os.chmod(folder, 0o755)
        for name in os.listdir(source):
            shutil.copy(os.path.join(source, name), folder)
        change(folder)
        return folder

    def install(self, root, folder):
        output = root.request(folder, 'hello.osd')
        self.assertIn('exit 0', output, root.log()[-4000:])

    def assert_fails_with_reason(self, root, folder, reasons, user='root'):
        """The run of the description in the folder fails with each reason on the terminal,
        starts nothing, and changes no file below the machine root."""
        before = machine_state(root.path)
        log_before = len(root.log(user))

        output = root.request(folder, 'hello.osd', as_nobody=user == 'nobody')
        log = root.log(user)[log_before:]
        codes = EXIT_LINE.findall(output)
        self.assertEqual(len(codes), 1, output)
        self.assertNotEqual(int(codes[0]), 0, log[-4000:])
        for reason in reasons:
            self.assertIn(reason, output, log[-4000:])
        self.assertNotIn(SAMPLE_GREETING, output)
        self.assertNotRegex(log, '(Install|Upgrade|Downgrade|Self Heal) OK \u201cHelloSample')

        after = machine_state(root.path)
        changed = sorted(name for name in set(before) | set(after)
                         if before.get(name) != after.get(name))
        self.assertEqual(changed, [], log[-4000:])

    def test_a_faulty_package_fails_with_its_reason_and_changes_nothing(self):
        long_name = 'n' * 300
        cases = [
            # (what, versions installed first, the faulty package, texts of the reason on the
            #  terminal)
            ('a downgrade whose archive has another digest', (self.first, self.second),
             lambda: self.faulty_copy(self.first,
                                      lambda f: flip_last_byte(os.path.join(f, 'hello.krc'))),
             ['do not have the MD5 digest', KEPT]),
            # The archive's own digest is right: the file inside is found before anything of the
            # newer version is removed.
            ('a downgrade whose archive holds a file with another digest',
             (self.first, self.second),
             lambda: self.faulty_copy(self.first, lambda f: (
                 flip_last_byte(os.path.join(f, 'hello.krc')), restate_digest(f))),
             [BAD_FILE + ' ("docs\\guide.txt")', KEPT]),
            ('an upgrade whose archive has another digest', (self.first,),
             lambda: self.faulty_copy(self.second,
                                      lambda f: flip_last_byte(os.path.join(f, 'hello.krc'))),
             ['do not have the MD5 digest', KEPT]),
            ('an upgrade whose archive holds a file with another digest', (self.first,),
             lambda: self.faulty_copy(self.second, lambda f: (
                 flip_last_byte(os.path.join(f, 'hello.krc')), restate_digest(f))),
             [BAD_FILE + ' ("docs\\guide.txt")', KEPT]),
            ('a repair whose archive has a file with another digest', (self.first,),
             lambda: self.faulty_copy(self.first, lambda f: (
                 flip_last_byte(os.path.join(f, 'hello.krc')), restate_digest(f))),
             [BAD_FILE, KEPT]),
            ('a truncated archive', (self.first,),
             lambda: self.faulty_copy(self.second, lambda f: (
                 truncate_to_half(os.path.join(f, 'hello.krc')), restate_digest(f))),
             ['is truncated', KEPT]),
            ('an empty archive', (self.first,),
             lambda: self.faulty_copy(self.second, lambda f: (
                 empty(os.path.join(f, 'hello.krc')), restate_digest(f))),
             ['has no header section', KEPT]),
            ('a file name of 300 characters', (self.first,),
             lambda: self.made('--version', '1,1,0,0', '--destination', long_name),
             ['names a file by a name longer than 259 characters ("%s")' % long_name, KEPT]),
            # The parse went on past the error and found the package installed: the installed
            # program was started once, and the run reported as not applicable.
            ('a description that is not well-formed', (self.first,),
             lambda: self.faulty_copy(self.second, break_close_tag),
             ['is not well-formed XML; nothing is installed or run',
              'Error: Parsing(14,18)',
              'Close tag mismatch: IMPLEMENTATON instead of IMPLEMENTATION']),
            ('a dependency loop', (self.first,),
             lambda: self.faulty_copy(self.first, library_needs_sample),
             ['depends on itself through its dependencies']),
        ]
        # The cases that start from the same installed versions share one machine root: each
        # case checks that its run changed no file of it, so the next one starts from just what
        # the installs left, without registering the service and installing again.
        with contextlib.ExitStack() as stack:
            roots = {}
            for what, installed, faulty, reasons in cases:
                with self.subTest(what):
                    if installed not in roots:
                        roots[installed] = stack.enter_context(MachineRoot())
                        for folder in installed:
                            self.install(roots[installed], folder)
                    self.assert_fails_with_reason(roots[installed], faulty(), reasons)

    def test_a_code_base_the_machine_does_not_trust_is_refused_with_its_location(self):
        # The user's description lies where the machine trusts; its archive does not.
        require_nobody()
        trusted = self.made('--no-dependency')
        elsewhere = tempfile.mkdtemp(prefix='elsewhere-', dir=self.top)
        os.chmod(elsewhere, 0o755)
        shutil.move(os.path.join(trusted, 'hello.krc'), os.path.join(elsewhere, 'hello.krc'))
        archive = 'file:///Z:%s/hello.krc' % elsewhere
        description = os.path.join(trusted, 'hello.osd')
        with open(description, encoding='utf-8') as f:
            text = f.read()
        with open(description, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text.replace('<CODEBASE HREF="hello.krc"/>',
                                 '<CODEBASE HREF="%s"/>' % archive))
        with MachineRoot() as root:
            root.trust('trusted', trusted)
            # A first run of the user's makes the user's own profile, as any run of theirs does.
            root.request(self.top, '-d', 'NoSuchPackage', as_nobody=True)
            self.assert_fails_with_reason(root, trusted, [
                'Authorize FAILED URL \u201c%s\u201d' % archive,
                'Download FAILED for \u201c%s\u201d' % archive], user='nobody')


if __name__ == '__main__':
    unittest.main()
