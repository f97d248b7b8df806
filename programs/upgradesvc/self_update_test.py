#!/usr/bin/env python3
"""The agent's self-update end to end: the agent's service registered in a machine root of the
test's own, with the test suite's first version installed through the layer's msiexec;
tools/requester asks it to install a self-update package that holds the suite's next version
(setup.ini and the .msi, built with wixl from the project's suite.wxs) and the upgrade agent as
its system\\upgrader.exe (a copy of upgradesvc). The agent stages the upgrade agent, moves it into
the launcher cache's system folder after the run and starts it twice: the privileged instance
installs the package through msiexec, the user-mode partner answers it over the upgrade pipe and
then restarts the agent with the restart arguments the request carried ("-register", which
registers the service again and starts it). The same package asked for by the user nobody, from
a location the machine trusts, is installed but hands over to nothing: the upgrade agent would run
as root.

    self_update_test.py AGENTSVC VMACHINE SOURCE_DIR UPGRADESVC MSIEXEC
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(sys.argv[3], 'programs', 'agentsvc'))
import agent_service_fixture as fixture  # noqa: E402
from agent_service_fixture import MachineRoot, make_sample  # noqa: E402

fixture.configure(sys.argv)
UPGRADESVC, MSIEXEC = sys.argv[1:3]
del sys.argv[1:3]

PRODUCT_CODE = '{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}'
SUITE_WXS = os.path.join(fixture.SOURCE_DIR, 'agent', 'upgrade', 'msidb', 'testdata', 'suite.wxs')
SUITE_FILES = ['agentsvc.exe', 'readme.txt', 'system/upgrader.exe']
# The launcher cache: the agent's own folder, where the suite installs itself.
AGENT_FOLDER = 'C:\\Program Files\\Veldrane\\Agent'
AGENT_LINUX = 'drive_c/Program Files/Veldrane/Agent'
PRODUCTS_KEY = ('HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\'
                'S-1-5-18\\Products')
# The machine's settings of every component of the suite.
COMMON_KEY = 'HKLM\\Software\\Veldrane Corp\\Veldrane\\Common'
SERVICE_PID = 'run/services/krgloballauncher.pid'
WAIT = 60  # seconds the upgrade may take under the sanitizers


def packed_code(code):
    """The product code as Windows Installer names its keys."""
    digits = code.strip('{}').replace('-', '')
    head = digits[:8][::-1] + digits[8:12][::-1] + digits[12:16][::-1]
    return head + ''.join(digits[i + 1] + digits[i] for i in range(16, 32, 2))


def file_content(relative, tag):
    return 'suite file %s of %s\n' % (relative, tag)


def build_suite(folder, version, tag):
    """The suite's package of the version, its files tagged, as <folder>/suite.msi."""
    sources = os.path.join(folder, 'suite-src')
    os.makedirs(sources, exist_ok=True)
    for relative in SUITE_FILES:
        with open(os.path.join(sources, os.path.basename(relative)), 'w') as f:
            f.write(file_content(relative, tag))
    shutil.copy(SUITE_WXS, os.path.join(sources, 'suite.wxs'))
    output = os.path.join(folder, 'suite.msi')
    subprocess.run(['wixl', '-D', 'ProductCode=' + PRODUCT_CODE, '-D', 'Version=' + version,
                    '-D', 'Cabinet=suite.cab', '-D', 'EmbedCab=yes', '-o', output,
                    os.path.join(sources, 'suite.wxs')],
                   check=True, capture_output=True, timeout=fixture.TIMEOUT)
    shutil.rmtree(sources)
    return output


def own_processes(root):
    """The processes whose program lies below the machine root (the upgrade agents)."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            program = os.readlink('/proc/%s/exe' % entry)
        except OSError:
            continue
        if program.startswith(root + '/'):
            found.append(int(entry))
    return found


def end_processes(root):
    """Ends whatever of the machine root's programs still runs."""
    for pid in own_processes(root):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


class SelfUpdateTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='self-update-')
        os.chmod(self.work, 0o755)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def prepare_machine(self, root):
        """msiexec in System32 and the first version of the suite installed in the agent's
        folder."""
        system32 = root.file('drive_c/Windows/System32')
        os.makedirs(system32, exist_ok=True)
        os.symlink(MSIEXEC, os.path.join(system32, 'msiexec'))
        os.makedirs(root.file(AGENT_LINUX), exist_ok=True)
        first = os.path.join(self.work, 'first')
        os.makedirs(first)
        package = build_suite(first, '6.0.1', 'v1')
        done = root.run(MSIEXEC, '/i', 'Z:' + package.replace('/', '\\'),
                        'INSTALLDIR=' + AGENT_FOLDER, '/qn', check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.version(root), '6.0.1')

    def self_update_package(self):
        """The self-update package: setup.ini, the next version's suite.msi and the upgrade
        agent; its description and archive in a folder of their own."""
        sources = os.path.join(self.work, 'sources')
        os.makedirs(os.path.join(sources, 'system'))
        build_suite(sources, '6.1.0', 'v2')
        with open(os.path.join(sources, 'setup.ini'), 'w', newline='') as f:
            f.write('[Startup]\r\nPackageName=suite.msi\r\nUserInteractionLevel=/qn\r\n')
        # Without its symbols the program is a third smaller, and the run reads it five times.
        subprocess.run(['strip', '-o', os.path.join(sources, 'system', 'upgrader.exe'), UPGRADESVC],
                       check=True, capture_output=True, timeout=fixture.TIMEOUT)
        package = os.path.join(self.work, 'package')
        make_sample(package, '--sources', sources, '--base', 'selfupdate', '--name',
                    'com.veldrane.Launcher', '--application', 'Launcher', '--version', '6,1,0,0',
                    '--execute', '', '--no-dependency', '--self-update')
        return package

    def version(self, root):
        key = PRODUCTS_KEY + '\\' + packed_code(PRODUCT_CODE) + '\\InstallProperties'
        return root.run(fixture.VMACHINE, 'reg', 'query', key, 'DisplayVersion',
                        check=False).stdout.strip()

    def service_pid(self, root):
        try:
            with open(root.file(SERVICE_PID)) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ''

    def wait_for_the_upgrade(self, root, first_pid):
        """Until the upgrade agents have ended and the service runs again under a new process."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            pid = self.service_pid(root)
            if not own_processes(root.path) and pid and pid != first_pid:
                return
            time.sleep(0.1)
        end_processes(root.path)
        listing = subprocess.run(['ls', '-lR', root.file(AGENT_LINUX)], capture_output=True,
                                 text=True).stdout
        self.fail('the upgrade did not end within %d seconds\n%s\n%s' % (WAIT, listing, root.log()))

    def test_the_agent_hands_over_to_the_upgrade_agent_and_is_restarted(self):
        package = self.self_update_package()
        with MachineRoot() as root:
            # The upgrade agents outlive the run that starts them: none outlives the test.
            self.addCleanup(end_processes, root.path)
            self.prepare_machine(root)
            first_pid = self.service_pid(root)
            self.assertTrue(first_pid)
            # The launcher cache in the agent's folder (by default the program's own, the
            # build's); the restart arguments register the service again and start it.
            output = root.request(package, '-o', 'LauncherAppCache=' + AGENT_FOLDER, '-c',
                                  '%2dregister', 'selfupdate.osd')
            log = root.log()
            self.assertIn('exit 0', output, log)
            self.wait_for_the_upgrade(root, first_pid)
            # The agent started the upgrade agent it had moved into place, twice: the privileged
            # instance and the user-mode partner, both with the restart arguments.
            started = '\u201c"%s\\system\\upgrader.exe" "%s\\Launcher\\stage.idx" ' % (
                AGENT_FOLDER, AGENT_FOLDER)
            for marker in ('kr_ServiceRestartArgs', 'kr_UserRestartArgs'):
                self.assertIn(marker + ' %2dregister\u201d', log)
            self.assertEqual(log.count(started), 2, log)
            self.assertEqual(log.count('Execute returned \u201cStarted Successfully\u201d'), 2, log)

            self.assertEqual(self.version(root), '6.1.0', root.log())
            for relative in SUITE_FILES:
                with open(root.file(AGENT_LINUX + '/' + relative)) as f:
                    self.assertEqual(f.read(), file_content(relative, 'v2'), relative)
            # The package lies in the launcher cache's "Launcher" folder, beside the staging
            # index through which the upgrade agent found it; the staged copy has been moved.
            launcher = root.file(AGENT_LINUX + '/Launcher')
            self.assertTrue(os.path.isfile(os.path.join(launcher, 'setup.ini')))
            self.assertTrue(os.path.isfile(os.path.join(launcher, 'stage.idx')))
            self.assertEqual(os.listdir(os.path.join(launcher, 'stage')), [])

    def test_a_self_update_asked_for_by_a_user_who_is_no_administrator_starts_nothing(self):
        fixture.require_nobody()
        # The upgrade agent the package brings notes who ran it in a folder anyone may write.
        notes = os.path.join(self.work, 'notes')
        os.makedirs(notes)
        os.chmod(notes, 0o1777)
        sources = os.path.join(self.work, 'sources')
        os.makedirs(os.path.join(sources, 'system'))
        upgrader = os.path.join(sources, 'system', 'upgrader.exe')
        with open(upgrader, 'w') as f:
            f.write('#!/bin/sh\nid -u >> "%s/ran"\n' % notes)
        os.chmod(upgrader, 0o755)
        package = os.path.join(self.work, 'package')
        make_sample(package, '--sources', sources, '--base', 'selfupdate', '--name',
                    'com.veldrane.Launcher', '--application', 'Launcher', '--version', '6,1,0,0',
                    '--execute', '', '--no-dependency', '--self-update')
        with MachineRoot() as root:
            self.addCleanup(end_processes, root.path)
            os.makedirs(root.file(AGENT_LINUX))
            # The machine's launcher cache, and the package's folder a location it trusts.
            root.run(fixture.VMACHINE, 'reg', 'set', COMMON_KEY, 'LauncherAppCache', 'REG_SZ',
                     AGENT_FOLDER)
            root.trust('package', package)
            output = root.request(package, '-c', '%2dregister', 'selfupdate.osd', as_nobody=True)
            log = root.log('nobody')
            self.assertIn('exit 1', output, log[-4000:])
            refused = 'only a run requested by an administrator may start the upgrade agent'
            self.assertIn(refused, output)
            self.assertIn(refused, log)
            # Nothing was started, and the staged upgrade agent is gone: no later run starts it.
            self.assertNotIn('upgrader.exe" "', log)
            self.assertFalse(os.path.exists(root.file(AGENT_LINUX + '/system/upgrader.exe')))
            self.assertEqual(os.listdir(root.file(AGENT_LINUX + '/Launcher/stage')), [], log)
            self.assertFalse(os.path.exists(os.path.join(notes, 'ran')))


if __name__ == '__main__':
    unittest.main()
