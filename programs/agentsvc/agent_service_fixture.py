"""What the end-to-end tests of the agent's service share: a machine root with the service
registered in it, tools/requester asking it for runs (as root or as the user nobody), the sample
package made by tools/make_sample, and readers of what the runs leave behind (the agent's log, the
cache index through xmllint, digests through md5sum).

A test program calls configure(sys.argv) first: its first three arguments name the service's
program, the machine tool and the source tree.
"""
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

AGENTSVC = VMACHINE = SOURCE_DIR = None


def configure(argv):
    """Takes AGENTSVC VMACHINE SOURCE_DIR from the command line, leaving the rest to unittest.
    With VELDRANE_TEST_SHARD=I/N in the environment (a CTest test of a program split in N), the
    program runs the I-th of N shares of its cases: those whose place in the order of their
    names is I modulo N."""
    global AGENTSVC, VMACHINE, SOURCE_DIR
    AGENTSVC, VMACHINE, SOURCE_DIR = argv[1:4]
    del argv[1:4]
    shard = os.environ.get('VELDRANE_TEST_SHARD')
    if shard:
        index, count = (int(part) for part in shard.split('/'))
        if not 1 <= index <= count:
            raise ValueError('VELDRANE_TEST_SHARD=%s names no share' % shard)
        sys.modules['__main__'].load_tests = lambda loader, tests, pattern: share_of(
            tests, index, count)


def cases_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases_of(test)
        else:
            yield test


def share_of(tests, index, count):
    """The cases of the suite whose place in the order of their names is index modulo count."""
    cases = sorted(cases_of(tests), key=lambda case: case.id())
    return unittest.TestSuite(case for place, case in enumerate(cases) if place % count == index - 1)


KEY = 'HKLM\\Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion'
SUITE_KEY = 'HKLM\\Software\\Veldrane Corp\\Veldrane'
CACHE = 'drive_c/ProgramData/Veldrane'
APP_DIR = CACHE + '/Cache/Common/HelloSample'
LIBRARY_DIR = CACHE + '/Cache/Common/HelloLibrary'
PUBLIC_INDEX = CACHE + '/PkgCache/Application/Common/dir2pkg.xml'
TIMEOUT = 120


def md5(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()


def md5sum(path):
    """The digest as md5sum computes it."""
    out = subprocess.run(['md5sum', path], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


# The longest a process of a machine root is waited for once it has been killed.
END_WAIT = 10


def watch_root(root):
    """Starts the watch that ends what runs in the machine root and removes it should this
    program end without doing so (killed by CTest's time-out, say); the watch's process, to be
    ended by end_watch. Raises RuntimeError when the watch does not start."""
    watch = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE_DIR, 'programs', 'agentsvc', 'testdata',
                                      'root_watch.py'), root],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    # Its first process ends at once, leaving the watch out of this program's process tree.
    watch.wait(timeout=TIMEOUT)
    if watch.stdout.readline() != b'watching\n':
        raise RuntimeError('root_watch.py did not start')
    return watch


def end_watch(watch):
    """Ends the watch once this program has ended what ran in its machine root: it finds nothing
    left, and its output closes when it has gone."""
    watch.stdin.close()
    watch.stdout.read()
    watch.stdout.close()


def process_start(pid):
    """The start time of the process (clock ticks after boot) while it runs; None once it has
    ended (a zombie has)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in ('Z', 'X') else int(fields[19])


def service_daemon(root):
    """The service's process as the pid file of the machine root names it: (pid, start time), or
    None when there is none."""
    try:
        with open(os.path.join(root, 'run', 'services', 'krgloballauncher.pid')) as f:
            pid, start = f.read().split()
        return int(pid), int(start)
    except (OSError, ValueError):
        return None


def processes_of(root):
    """The processes whose environment names the machine root (the service, its workers, the
    programs the runs started, requesters), but this one: (pid, start time) each, so that a
    process that ends meanwhile and whose number goes to another (process numbers wrap at 32768
    here, and the tests start tens of thousands) is not taken for it."""
    mark = b'\0VELDRANE_ROOT=' + os.fsencode(root) + b'\0'
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        pid = int(name)
        start = process_start(pid)
        try:
            with open('/proc/%s/environ' % name, 'rb') as f:
                environment = b'\0' + f.read()
        except OSError:
            continue
        # The environment read is the process's whose start time was read before it.
        if mark in environment and start is not None and process_start(pid) == start:
            found.append((pid, start))
    return found


def kill_and_wait(pid, start=None):
    """Kills the process (SIGKILL) when it still runs (and has the start time, when given), and
    waits for its end."""
    # Through a descriptor of the process, taken before its start time is compared: the signal
    # reaches that process, never another that got its number since.
    try:
        handle = os.pidfd_open(pid)
    except OSError:
        return
    try:
        now = process_start(pid)
        if now is None or (start is not None and now != start):
            return
        signal.pidfd_send_signal(handle, signal.SIGKILL)
    except OSError:
        return
    finally:
        os.close(handle)
    deadline = time.monotonic() + END_WAIT
    while process_start(pid) == now and time.monotonic() < deadline:
        time.sleep(0.01)


def end_processes(root, daemon=None):
    """Ends what still runs in the machine root: the service's daemon (pid, start time) when it
    outlived its removal, and every process whose environment names the root."""
    if daemon:
        kill_and_wait(*daemon)
    for _ in range(10):
        left = processes_of(root)
        if not left:
            return
        for pid, start in left:
            kill_and_wait(pid, start)


# What /dev/shm must have free to hold a test's machine roots beside the other tests' (a
# container's /dev/shm may have 64 MiB in all).
MEMORY_FOLDER, MEMORY_FREE = '/dev/shm', 1 << 30


def temporary_folder():
    """Where a test's machine roots and other temporary folders go: /dev/shm when the test's
    environment says VELDRANE_TEST_ROOTS=memory (the build says so for tests that check nothing
    of what a power loss leaves, whose syncs would only wait for the disk) and /dev/shm has room
    and keeps the layer's file attributes (a memory file system keeps user attributes from Linux
    6.6 on); else None, the temporary folder."""
    if os.environ.get('VELDRANE_TEST_ROOTS') != 'memory':
        return None
    try:
        space = os.statvfs(MEMORY_FOLDER)
        if space.f_bavail * space.f_frsize < MEMORY_FREE:
            return None
        probe = tempfile.mkdtemp(prefix='veldrane-probe-', dir=MEMORY_FOLDER)
        try:
            os.setxattr(probe, 'user.veldrane.probe', b'1')
        finally:
            os.rmdir(probe)
    except OSError:
        return None
    return MEMORY_FOLDER


def suite_install_dir():
    """What the suite's installer writes as VASKInstallDir: the folder of the service's program,
    in Windows syntax with its final backslash, whose common folder holds the message catalogue
    (allcat.cat, placed by the build). The value names nothing else that the agent reads: no
    program or library is loaded from that folder because of it. Raises RuntimeError when the
    build made no catalogue there."""
    folder = os.path.dirname(os.path.abspath(AGENTSVC))
    catalog = os.path.join(folder, 'common', 'allcat.cat')
    if not os.path.isfile(catalog):
        raise RuntimeError('the build made no message catalogue %s' % catalog)
    return 'Z:' + folder.replace('/', '\\') + '\\'


class MachineRoot:
    """A machine root with the agent's service registered in it; removed again on exit, with
    everything that still runs in it, also when the test program is killed before."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix='sample-install-', dir=temporary_folder())
        os.chmod(self.path, 0o755)
        self.env = dict(os.environ, VELDRANE_ROOT=self.path)
        self.watch = watch_root(self.path)

    def run(self, *command, check=True):
        return subprocess.run(list(command), env=self.env, check=check, capture_output=True,
                               text=True, timeout=TIMEOUT)

    def __enter__(self):
        self.run(VMACHINE, 'reg', 'set', KEY, 'CacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\Cache')
        self.run(VMACHINE, 'reg', 'set', KEY, 'PkgCacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\PkgCache')
        self.run(VMACHINE, 'reg', 'set', SUITE_KEY, 'VASKInstallDir', 'REG_SZ',
                 suite_install_dir())
        self.run(AGENTSVC, '-register')
        return self

    def __exit__(self, *exc):
        # The pid file goes with the service: its process is known before the removal, and ended
        # should it outlive it.
        daemon = service_daemon(self.path)
        try:
            self.run(AGENTSVC, '-unregister', check=False)
        finally:
            end_processes(self.path, daemon)
            shutil.rmtree(self.path, ignore_errors=True)
            end_watch(self.watch)

    def request(self, folder, *arguments, as_nobody=False):
        """Asks the service for a run with the agent's arguments (a description, or options) in
        the folder; the requester's output. as_nobody: the requester runs as the user nobody."""
        done = run_requester(self.path, folder, None, '--', *arguments, as_nobody=as_nobody,
                             env=self.env)
        # What the requester said on its error output comes after the exit line, for the
        # messages of failed checks.
        return done.stdout + done.stderr

    def trust(self, name, folder):
        """Names the folder in the machine's trusted locations (the file URLs of what lies in
        it), under the entry name."""
        entry = KEY + '\\TrustedLocations\\' + name
        self.run(VMACHINE, 'reg', 'set', entry, 'Protocol', 'REG_SZ', 'file')
        self.run(VMACHINE, 'reg', 'set', entry, 'Directory', 'REG_SZ', 'Z:' + folder + '/*')

    def file(self, relative):
        return os.path.join(self.path, relative)

    def log_path(self, user='root'):
        """Where the runs that the user asks for keep their log: the user's own temporary folder
        (the service's own account, root, keeps the machine's log there too)."""
        return self.file('drive_c/Users/%s/AppData/Local/Temp/Veldrane/launcher.log' % user)

    def log(self, user='root'):
        """The log of the runs that the user asked for ('' while there is none)."""
        try:
            with open(self.log_path(user), 'rb') as f:
                return f.read().decode('cp1252')
        except FileNotFoundError:
            return ''


def service_log(root):
    """What the service manager kept of the service's error output in the machine root (a
    MachineRoot): its log, with a line for each worker it started."""
    text = ''
    for path in glob.glob(os.path.join(root.path, 'run', 'services', '*.log')):
        with open(path, encoding='utf-8', errors='replace') as f:
            text += f.read()
    return text


def worker_of(root, requester, offset=0, poll=0.005):
    """The id of the worker that the service started for the requester (a running process), from
    the service's log after offset; None when the requester ended first."""
    line = re.compile(r'started worker (\d+) for client %d ' % requester.pid)
    while True:
        found = line.search(service_log(root), offset)
        if found:
            return int(found.group(1))
        if requester.poll() is not None:
            return None
        time.sleep(poll)


def requester_command(root, program, *arguments, as_nobody=False):
    """The command line of tools/requester for the machine root with its further arguments;
    program: the value of --program (None: the service's program, in Windows syntax); as_nobody:
    run as the user nobody."""
    if program is None:
        program = 'Z:' + AGENTSVC.replace('/', '\\')
    command = [sys.executable, os.path.join(SOURCE_DIR, 'tools', 'requester'), '--root', root,
               '--program', program, *arguments]
    if as_nobody:
        command = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] + command
    return command


def run_requester(root, folder, program, *arguments, as_nobody=False, env=None):
    """Runs tools/requester in the folder for the machine root with its further arguments;
    program: the value of --program (None: the service's program, in Windows syntax); env: its
    environment (None: this one's with VELDRANE_ROOT the root). The completed process."""
    command = requester_command(root, program, *arguments, as_nobody=as_nobody)
    if env is None:
        env = dict(os.environ, VELDRANE_ROOT=root)
    return subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT)


def start_requester(root, folder, *arguments):
    """Starts tools/requester in the folder, asking the service of the machine root (a
    MachineRoot) for a run with the agent's arguments; the running process, its output and error
    output together in its stdout."""
    return subprocess.Popen(requester_command(root.path, None, '--', *arguments), cwd=folder,
                            env=root.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)


def serve_sample(folder, state, *options):
    """Starts nginx serving the folder (tools/serve_sample, its state in the folder state, with
    its further options); the URL of the folder. Raises RuntimeError when nginx does not start."""
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, 'tools', 'serve_sample'),
                           'start', folder, state, *options], capture_output=True, text=True,
                          timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError('nginx did not start: ' + done.stderr)
    return done.stdout.strip()


def stop_serving(state):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, 'tools', 'serve_sample'), 'stop',
                    state], capture_output=True, timeout=TIMEOUT)


def make_test_ca(folder, *arguments):
    """The network library's test CA (its script, in common/netlib/testing/test_ca.h), made in the
    folder: root/ca.pem, its revocation lists in crl/, the server certificate good.pem (for
    127.0.0.1 and localhost) with good.key among others, and the root's list as a server
    publishes it, www/root.crl. With arguments, the script runs again in the CA's folder with them
    ("cdp NAME URL", "revoke NAME")."""
    if not arguments:
        with open(os.path.join(SOURCE_DIR, 'common', 'netlib', 'testing', 'test_ca.h')) as f:
            script = re.search(r'R"SH\((.*?)\)SH"', f.read(), re.S).group(1)
        with open(os.path.join(folder, 'make.sh'), 'w') as f:
            f.write(script)
    subprocess.run(['sh', 'make.sh', *arguments], cwd=folder, check=True, capture_output=True,
                   timeout=TIMEOUT)


def trust_test_ca(root, folder):
    """Makes the machine root (a MachineRoot not yet entered) trust the test CA made in the
    folder: machine.conf names its certificate and its revocation lists, which the agent checks."""
    with open(root.file('machine.conf'), 'a') as f:
        f.write('tls_ca_file = %s\ntls_crl_folder = %s\n'
                % (os.path.join(folder, 'root', 'ca.pem'), os.path.join(folder, 'crl')))


def make_sample(folder, *options):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, 'tools', 'make_sample'), folder,
                    *options], check=True, capture_output=True, timeout=TIMEOUT)


def check_installed(test, sources, installed):
    """Checks that the application's folder holds the files of the sources, equal by md5sum, and
    its contents.krc; returns the text of that."""
    for folder, _, names in os.walk(sources):
        for name in names:
            source = os.path.join(folder, name)
            target = os.path.join(installed, os.path.relpath(source, sources))
            test.assertTrue(os.path.isfile(target), target)
            test.assertEqual(md5sum(target), md5sum(source), target)
    contents = os.path.join(installed, 'contents.krc')
    test.assertTrue(os.path.isfile(contents), contents)
    with open(contents, 'rb') as f:
        return f.read().decode('latin-1')


def xpath(index, expression):
    """The text of the XPath expression over the file, as xmllint reads it."""
    return subprocess.run(['xmllint', '--xpath', expression, index], check=False,
                          capture_output=True, text=True).stdout.strip()


def outcome_lines(log):
    """The outcome lines of the log, without their time stamps, in order."""
    words = ('Install', 'Self Heal', 'Upgrade', 'Downgrade', 'Uninstall')
    lines = []
    for line in log.splitlines():
        text = line.split('} ', 1)[-1]
        if any(text.startswith(word + ' ') for word in words) and '\u201c' in text:
            lines.append(text)
    return lines


def snapshot(folder):
    """Each file below the folder with its digest."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            files[os.path.relpath(path, folder)] = md5(path)
    return files


# Files that other test programs, running beside the end-to-end tests, make outside their own
# folders by design: the PAM service of the network tests' vsftpd (PAM reads services only from
# /etc/pam.d), named after the test program's process.
WRITTEN_BY_OTHER_TESTS = re.compile(r'^/etc/pam\.d/veldrane-ftp-\d+$')


def changed_outside(stamp, folders):
    """The files below the folders changed since the stamp file was made (build folders, .git,
    Python's caches and what other test programs write there by design left out)."""
    since = os.stat(stamp).st_mtime
    changed = []
    for folder in folders:
        for top, dirs, names in os.walk(folder):
            # A build folder, also one whose first configure is still going on (the clang check's,
            # which CI starts beside the tests, has no cache until its configure ends).
            if 'CMakeCache.txt' in names or 'CMakeFiles' in dirs:
                dirs[:] = []
                continue
            dirs[:] = [d for d in dirs if d not in ('.git', '__pycache__')]
            for name in names:
                path = os.path.join(top, name)
                if WRITTEN_BY_OTHER_TESTS.match(path):
                    continue
                try:
                    if os.lstat(path).st_mtime >= since:
                        changed.append(path)
                except OSError:
                    pass
    return changed


def require_nobody():
    """Tests with a second user need root and setpriv: without them they fail, never skip."""
    if os.geteuid() != 0 or shutil.which('setpriv') is None:
        raise RuntimeError('the tests with a second user need root and setpriv')
