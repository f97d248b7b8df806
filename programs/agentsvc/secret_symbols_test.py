#!/usr/bin/env python3
"""Saved passwords stay in the store that holds them, end to end: the agent's service registered in
a machine root of the test's own whose machine preferences hold a saved password
(ServerAuthentication), and tools/requester asking it to install a sample package whose
description tries to read it: SYMBOL elements that refer to it directly and through each other,
one that would replace it, an OS element whose ENVSYMBOL names it (and one that names a preference
referring to it), a title that refers to all of them and to a variable of the requester's
environment that refers to it, and a command-line -o value that refers to it. After the run the
password is still held by the one registry value it was planted in and by no other (the
registry's databases, the store, read with sqlite3), no other file under the machine root holds
it, and neither does the requester's output.

    secret_symbols_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import KEY, MachineRoot, make_sample

fixture.configure(sys.argv)

PASSWORD = 'Pw-e2e-4d1f9c7a'
FORMS = (PASSWORD.encode('ascii'), PASSWORD.encode('utf-16-le'))
# The registry database of the machine's keys, where the password is planted.
STORE = os.path.join('registry', 'machine', 'HKLM.db')
TITLE = 'Hello $(M) $(L) $(ServerAuthentication) $(VELDRANE_SECRET_PROBE)'
SYMBOLS = ('  <SYMBOL NAME="L" VALUE="$(ServerAuthentication)"/>\n'
           '  <SYMBOL NAME="M" VALUE="[$(L)]"/>\n'
           '  <SYMBOL NAME="serverAuthentication" VALUE="replaced" MODE="Fixed"/>\n')
PROBES = ('  <IMPLEMENTATION>\n'
          '    <OS VALUE="WinNT"><ENVSYMBOL NAME="ServerAuthentication" VALUE="guess"/></OS>\n'
          '    <CODEBASE HREF="missing.krc"/>\n'
          '  </IMPLEMENTATION>\n'
          '  <IMPLEMENTATION>\n'
          '    <OS VALUE="WinNT"><ENVSYMBOL NAME="M" VALUE="guess"/></OS>\n'
          '    <CODEBASE HREF="missing.krc"/>\n'
          '  </IMPLEMENTATION>\n')


# The store's databases: a hive, its log, and the machine hive's spare published copy with its
# journal.
REGISTRY_FILE_ENDS = ('.db', '.db-wal', '.db-shm', '.db.spare', '.db.spare-journal')


def holds_password(data):
    return any(form in data for form in FORMS)


def registry_values_with_password(top):
    """(database, key, value name) of every registry value under the machine root whose name or
    data holds the password, read with sqlite3; the databases' own files are the store."""
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            if not name.endswith('.db'):
                continue
            path = os.path.join(folder, name)
            connection = sqlite3.connect('file:%s?mode=ro' % path, uri=True)
            try:
                rows = connection.execute(
                    'SELECT keys.name, vals.name, vals.data FROM vals JOIN keys ON keys.id = vals.key')
                for key, value_name, data in rows:
                    data = data if isinstance(data, bytes) else str(data).encode('utf-8')
                    if holds_password(data) or holds_password(value_name.encode('utf-8')):
                        found.append((os.path.relpath(path, top), key, value_name))
            finally:
                connection.close()
    return sorted(found)


def files_with_password(top):
    """Every file under the machine root but the registry's databases that holds the password in
    any of its forms."""
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith(REGISTRY_FILE_ENDS):
                continue
            path = os.path.join(folder, name)
            try:
                with open(path, 'rb') as f:
                    if holds_password(f.read()):
                        found.append(os.path.relpath(path, top))
            except OSError:
                pass
    return found


class SecretSymbolsTest(unittest.TestCase):

    def setUp(self):
        self.sample = tempfile.mkdtemp(prefix='secret-symbols-')
        os.chmod(self.sample, 0o755)
        make_sample(self.sample, '--no-dependency', '--title', TITLE)
        description = os.path.join(self.sample, 'hello.osd')
        with open(description, encoding='utf-8') as f:
            text = f.read()
        text = text.replace('  <IMPLEMENTATION>\n', SYMBOLS + PROBES + '  <IMPLEMENTATION>\n', 1)
        with open(description, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)

    def tearDown(self):
        shutil.rmtree(self.sample, ignore_errors=True)

    def test_no_file_but_the_store_holds_the_saved_password(self):
        with MachineRoot() as root:
            root.run(fixture.VMACHINE, 'reg', 'set', KEY, 'ServerAuthentication', 'REG_SZ',
                     PASSWORD)
            # The value itself, in the machine's database and in the copy of it published for
            # the users to read.
            planted = registry_values_with_password(root.path)
            self.assertIn((STORE, 'CurrentVersion', 'ServerAuthentication'), planted)
            self.assertEqual({value[1:] for value in planted},
                             {('CurrentVersion', 'ServerAuthentication')})
            root.env['VELDRANE_SECRET_PROBE'] = '<$(ServerAuthentication)>'
            output = root.request(self.sample, '-o', 'Probe=$(L)|$(ServerAuthentication)',
                                  'hello.osd')
            log = root.log()
            self.assertIn('exit 0', output, log[-4000:])
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            # The description's probe ran: its ENVSYMBOL that names the password is logged with
            # both values withheld.
            self.assertIn('(withheld)', log)
            self.assertNotIn(PASSWORD, output)
            self.assertEqual(registry_values_with_password(root.path), planted, log[-4000:])
            self.assertEqual(files_with_password(root.path), [], log[-4000:])

if __name__ == '__main__':
    unittest.main()
