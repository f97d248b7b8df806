"""What the end-to-end tests of the agent's service share: a machine root with the service
registered in it, tools/requester asking it for runs (as root or as the user nobody), the sample
package made by tools/make_sample, and readers of what the runs leave behind (the agent's log, the
cache index through xmllint, digests through md5sum).

A test program calls configure(sys.argv) first: its first three arguments name the service's
program, the machine tool and the source tree.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

AGENTSVC = VMACHINE = SOURCE_DIR = None


def configure(argv):
    """Takes AGENTSVC VMACHINE SOURCE_DIR from the command line, leaving the rest to unittest."""
    global AGENTSVC, VMACHINE, SOURCE_DIR
    AGENTSVC, VMACHINE, SOURCE_DIR = argv[1:4]
    del argv[1:4]


KEY = 'HKLM\\Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion'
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


class MachineRoot:
    """A machine root with the agent's service registered in it; removed again on exit."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix='sample-install-')
        os.chmod(self.path, 0o755)
        self.env = dict(os.environ, VELDRANE_ROOT=self.path)

    def run(self, *command, check=True):
        return subprocess.run(list(command), env=self.env, check=check, capture_output=True,
                               text=True, timeout=TIMEOUT)

    def __enter__(self):
        self.run(VMACHINE, 'reg', 'set', KEY, 'CacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\Cache')
        self.run(VMACHINE, 'reg', 'set', KEY, 'PkgCacheDirectory', 'REG_SZ',
                 'C:\\ProgramData\\Veldrane\\PkgCache')
        self.run(AGENTSVC, '-register')
        return self

    def __exit__(self, *exc):
        self.run(AGENTSVC, '-unregister', check=False)
        shutil.rmtree(self.path, ignore_errors=True)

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
            if 'CMakeCache.txt' in names:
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
