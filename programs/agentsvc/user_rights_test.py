#!/usr/bin/env python3
"""What a requester that is no administrator may do, end to end: the agent's service in a machine
root of the test's own, tools/requester run as the user nobody (setpriv), and what each run
leaves in the caches compared file by file (md5) before and after.

- An install takes its description and files only from a location the machine trusts: a folder
  of the user's own is refused until the machine's trusted list names it.
- Packages all users share (installed by root) are neither uninstalled, downgraded nor replaced
  for the user: the run ends with the not-authorised exit and the caches stay as they were.
- A package of the user's own profile is installed and removed by the user.
- Whether and how hard the machine restarts is the machine's to say: the user's restart
  preferences are not used, an administrator's are.

    user_rights_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import pwd
import shutil
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, CACHE, LIBRARY_DIR, PUBLIC_INDEX, MachineRoot,
                                   make_sample, snapshot, xpath)

fixture.configure(sys.argv)

NOT_AUTHORISED = 'You are not authorized to install this software.'


def give_to_nobody(folder):
    nobody = pwd.getpwnam('nobody')
    for top, dirs, names in os.walk(folder):
        for name in [top] + [os.path.join(top, n) for n in dirs + names]:
            os.chown(name, nobody.pw_uid, nobody.pw_gid)


def caches(root):
    """Every file of the machine's application and package caches with its digest."""
    return snapshot(root.file(CACHE + '/Cache')), snapshot(root.file(CACHE + '/PkgCache'))


def make_users_profile(root, folder):
    """A run of the user's that changes nothing else makes the user's own (empty) profile in the
    caches, as any run of theirs does first."""
    root.request(folder, '-d', 'NoSuchPackage', as_nobody=True)


def edit_description(folder, old, new):
    """Replaces the text in the folder's hello.osd."""
    path = os.path.join(folder, 'hello.osd')
    with open(path) as f:
        description = f.read()
    with open(path, 'w') as f:
        f.write(description.replace(old, new))


class UserRightsTest(unittest.TestCase):

    def setUp(self):
        fixture.require_nobody()
        self.top = tempfile.mkdtemp(prefix='user-rights-')
        os.chmod(self.top, 0o755)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def folder(self, name, *options, owner_nobody=False):
        path = os.path.join(self.top, name)
        make_sample(path, *options)
        for top, dirs, names in os.walk(path):
            os.chmod(top, 0o755)
            for n in names:
                os.chmod(os.path.join(top, n), 0o644)
        if owner_nobody:
            give_to_nobody(path)
        return path

    def assert_refused_as_untrusted(self, root, folder, *arguments):
        """The user's run is refused for a location the machine does not trust, and leaves the
        caches as they were."""
        before = caches(root)
        start = len(root.log('nobody'))
        output = root.request(folder, *arguments, as_nobody=True)
        log = root.log('nobody')[start:]
        self.assertIn('exit 1', output, log[-4000:])
        self.assertIn('Did not find a match', log)
        self.assertIn('Authorize FAILED URL', log)
        self.assertNotIn('Install OK', log)
        self.assertEqual(caches(root), before)

    def test_an_install_from_the_users_own_folder_needs_the_machines_trust(self):
        own = self.folder('own', owner_nobody=True)
        with MachineRoot() as root:
            self.assert_refused_as_untrusted(root, own, 'hello.osd')
            # The user's own choices add no trust: a trusted location on the command line is
            # not the machine's.
            self.assert_refused_as_untrusted(root, own, '-o', 'TrustedLocations=own,file,*,*,*',
                                             'hello.osd')

            root.trust('own', own)
            output = root.request(own, 'hello.osd', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 0', output, log[-4000:])
            self.assertIn('Install OK \u201cHelloLibrary[Common](1,0,0,0)\u201d', log)
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            self.assertTrue(os.path.isfile(root.file(APP_DIR + '/readme.txt')))

    def test_a_dependency_from_an_untrusted_folder_is_not_installed(self):
        # The description lies in a trusted folder; the library it names lies elsewhere.
        trusted = self.folder('trusted', '--no-dependency')
        own = self.folder('own', owner_nobody=True)
        library = 'file:///Z:%s/hellolib.osd' % own
        edit_description(trusted, '<IMPLEMENTATION>',
                         '<IMPLEMENTATION>\n    <DEPENDENCY>\n      <CODEBASE HREF="%s"/>\n'
                         '    </DEPENDENCY>' % library)
        with MachineRoot() as root:
            root.trust('trusted', trusted)
            make_users_profile(root, self.top)
            self.assert_refused_as_untrusted(root, trusted, 'hello.osd')
            self.assertFalse(os.path.exists(root.file(LIBRARY_DIR)))

    def test_packages_of_all_users_are_not_changed_for_the_user(self):
        installed = self.folder('installed', '--version', '1,1,0,0')
        cases = [
            # (what, the user's run, its folder)
            ('uninstall', ['-d', 'HelloSample'], None),
            ('downgrade', ['hello.osd'], self.folder('older')),
            ('replace', ['hello.osd'],
             self.folder('other', '--version', '1,1,0,0', '--title', 'Other contents')),
        ]
        with MachineRoot() as root:
            self.assertIn('exit 0', root.request(installed, 'hello.osd'), root.log()[-4000:])
            for what, _, folder in cases:
                if folder is not None:
                    root.trust(what, folder)
            make_users_profile(root, self.top)
            before = caches(root)
            for what, arguments, folder in cases:
                with self.subTest(what):
                    output = root.request(folder or self.top, *arguments, as_nobody=True)
                    log = root.log('nobody')
                    self.assertIn('exit 1', output, log[-4000:])
                    self.assertIn(NOT_AUTHORISED, output + log)
                    self.assertIn('The requesting user may not %s \u201cHelloSample\u201d' % what,
                                  log)
                    self.assertEqual(caches(root), before)

            # An administrator's run keeps its rights.
            self.assertIn('exit 0', root.request(self.top, '-d', 'HelloSample'),
                          root.log()[-4000:])
            self.assertFalse(os.path.exists(root.file(APP_DIR)))

    def test_a_package_of_the_users_own_profile_is_installed_and_removed_by_the_user(self):
        own = self.folder('own', '--no-dependency', owner_nobody=True)
        edit_description(own, '<IMPLEMENTATION>',
                         '<USERDOMAIN DEFAULT="private"/>\n  <IMPLEMENTATION>')
        private_dir = CACHE + '/Cache/nobody/HelloSample'
        with MachineRoot() as root:
            root.trust('own', own)
            output = root.request(own, 'hello.osd', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 0', output, log[-4000:])
            self.assertIn('Install OK \u201cHelloSample[nobody](1,0,0,0)\u201d', log)
            self.assertTrue(os.path.isfile(root.file(private_dir + '/readme.txt')), log[-4000:])
            self.assertFalse(os.path.exists(root.file(APP_DIR)))

            output = root.request(own, '-d', 'HelloSample', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 0', output, log[-4000:])
            self.assertIn('Uninstall completed OK \u201cHelloSample[nobody](1,0,0,0)\u201d', log)
            self.assertFalse(os.path.exists(root.file(private_dir)))
            self.assertEqual(xpath(root.file(PUBLIC_INDEX),
                                   'string(//Package[@Name="HelloSample"]/@Directory)'), '')

    def test_whether_and_how_hard_to_restart_is_the_machines_to_say(self):
        options = ['-o', 'RequestReboot=true', '-o', 'ForceReboot=true', '-o',
                   'RebootIfRequired=true']
        with MachineRoot() as root:
            journal = root.file('run/shutdown.journal')
            output = root.request(self.top, *options, as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 0', output, log[-4000:])
            self.assertFalse(os.path.exists(journal) and os.path.getsize(journal), log[-4000:])
            for name in ('RequestReboot', 'ForceReboot', 'RebootIfRequired'):
                self.assertIn('The requester\'s value of \u201c%s\u201d is not used' % name, log)

            # An administrator's same request restarts the machine, hard.
            self.assertIn('exit 0', root.request(self.top, *options), root.log()[-4000:])
            with open(journal) as f:
                self.assertIn(' restart force=1', f.read())


if __name__ == '__main__':
    unittest.main()
