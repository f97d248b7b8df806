#!/usr/bin/env python3
"""Hostile peers end to end: the agent's service registered in a machine root of the test's own,
with a short NetworkTimeout on the machine layer, and tools/requester asking it, as root, for runs
whose package description lies at a peer that misbehaves on purpose (hostile_peer.py, on
loopback): an HTTP or HTTPS server or an FTP server, reached directly, through an HTTP proxy
(http_proxy), through a CONNECT tunnel of one (https_proxy) or through a SOCKS server (PROXY), or
the proxy, the tunnel's proxy or the SOCKS server itself misbehaving.

For each case of a table the run ends (the run's exit code is not 0) within NetworkTimeout and a
generous bound, a time-out no earlier than NetworkTimeout; the requester's terminal and the
agent's log say "Download failure: " with the case's reason (the network library's text of it,
common/netlib/data/net_error_texts.txt, or its number in the default text); nothing installed
changes; the user's password, given in the URLs, reaches no server but the one it was given for
(a redirection to another host, a proxy's or a server's challenge of the wrong kind), no cookie
goes anywhere, and no file under the machine root holds the password. After each table the
service installs the sample at once. Last of each case's checks: its sentence is no "Unrecognized
error" (the text of a reason the message catalogue lacks). Peers that mislead without harm (an
answer with a second one smuggled in behind it, a passive-mode reply that names another address,
an https answer without a length that the server's close ends) give their package, unchanged.

Another user beside a trickling server: while one holds root's run, the user nobody installs a
package from a trusted folder; runs take the machine's instance lock in turn, so that install
waits for the held run, which the stall floor ends with its time-out, and then completes, within
NetworkTimeout and the bound.

The program shares one peer and one machine root among its cases, and runs as CTest tests of a
share of its tables each (VELDRANE_TEST_SHARD); what each case ended with is printed at the end.

    hostile_peer_test.py AGENTSVC VMACHINE SOURCE_DIR
"""
import base64
import collections
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, CACHE, KEY, MachineRoot, make_sample, make_test_ca,
                                   require_nobody, requester_command, trust_test_ca)
from hostile_peer import HostilePeer, SMUGGLED

fixture.configure(sys.argv)

# Seconds: the machine's NetworkTimeout for the table, and how much longer a run may take (the
# worker's start, the agent's start and end under the sanitizers, a loaded machine).
NETWORK_TIMEOUT = 3
BOUND = 30
USER, PASSWORD = 'alice', 'Hostile-pw-5e2c91'
CREDENTIALS = (USER, PASSWORD)
ENCODED = base64.b64encode(('%s:%s' % CREDENTIALS).encode('ascii')).decode('ascii')
SECRET_FORMS = (PASSWORD.encode('ascii'), PASSWORD.encode('utf-16-le'), ENCODED.encode('ascii'))

EXIT_LINE = re.compile(r'^exit (-?\d+)$', re.MULTILINE)
FAILURE = re.compile(r'  Download failure: (.*)')
DEFAULT_TEXT = re.compile(r'^(\d+) Unrecognized error$')

# The network library's reasons, by the number the failure line gives (the low 16 bits of the
# code): those of the time-outs come no earlier than NetworkTimeout.
BAD_ANSWER = 0x04  # a malformed answer (head past its limit, no status line, framing)
ENDED = 0x12  # the connection ended before the answer was whole
TIMED_OUT = 0x13  # a transfer below the stall floor for NetworkTimeout
CANCELLED = 0x15  # a challenge nobody could answer at the level "Full"
PROXY_CHALLENGE_WITHOUT_PROXY = 0x17
NO_REPLY_CODE = 0x1E  # an FTP reply without end or without its code
PROXY_TIMED_OUT = 0x274C  # the proxy's (or SOCKS server's) answer did not come in time
PROXY_REFUSED = 0x274D  # the proxy (or SOCKS server) answered badly
REDIRECT_REFUSED = 302  # a redirection not followed
TIME_OUTS = (TIMED_OUT, PROXY_TIMED_OUT)
# A reason that is no code of the network library: the system's text of ERROR_DISK_FULL.
DISK_FULL = 'There is not enough space on the disk.'

# Packages of the served folder beside the sample, (base name, package name) each: those that the
# peers that mislead without harm serve, and the one the second user installs.
MISLEADING_PACKAGES = (('smuggled', 'HelloSmuggled'), ('elsewhere', 'HelloElsewhere'),
                       ('unsized', 'HelloUnsized'), ('other', 'HelloOther'))
# The folders of what runs install: the application cache and the package cache.
INSTALLED = (CACHE + '/Cache', CACHE + '/PkgCache')

# One case: what it is, the description's URL at the peer (a function of the peer), the
# machine's proxy settings for it (a function of the peer: preference name -> value), the reason
# the run must end with.
Case = collections.namedtuple('Case', 'what url proxies reason')


def direct(what, mode, reason, scheme='http'):
    return Case(what, lambda peer: peer.url(mode, scheme=scheme, credentials=CREDENTIALS),
                lambda peer: {}, reason)


def via_proxy(what, proxy_mode, mode, reason):
    """An http URL through the HTTP proxy of the behaviour (http_proxy)."""
    return Case(what, lambda peer: peer.url(mode, credentials=CREDENTIALS),
                lambda peer: {'http_proxy': 'http://127.0.0.1:%d' % peer.proxy(proxy_mode)},
                reason)


def tunnel(what, proxy_mode, mode, reason):
    """An https URL through a CONNECT tunnel of the HTTP proxy of the behaviour (https_proxy)."""
    return Case(what, lambda peer: peer.url(mode, scheme='https', credentials=CREDENTIALS),
                lambda peer: {'https_proxy': 'http://127.0.0.1:%d' % peer.proxy(proxy_mode)},
                reason)


def socks(what, socks_mode, reason):
    """A good http URL, connected through the SOCKS server of the behaviour (PROXY)."""
    return Case(what, lambda peer: peer.url('ok', credentials=CREDENTIALS),
                lambda peer: {'PROXY': 'socks:127.0.0.1:%d' % peer.socks(socks_mode)}, reason)


def ftp(what, mode, reason):
    return Case(what, lambda peer: 'ftp://127.0.0.1:%d/hello.osd' % peer.ftp(mode),
                lambda peer: {}, reason)


HTTP_SERVER = [
    direct('http: never answers', 'silent', TIMED_OUT),
    direct('http: endless header lines', 'endless-headers', BAD_ANSWER),
    direct('http: one endless header line', 'huge-header', BAD_ANSWER),
    direct('http: the head trickles', 'trickle-head', TIMED_OUT),
    direct('http: a garbage status line', 'garbage-status', BAD_ANSWER),
    direct('http: the body trickles', 'trickle-body', TIMED_OUT),
    direct('http: the body is cut short of its length', 'cut-body', ENDED),
    direct('http: chunks of bad sizes to an HTTP/1.0 request', 'bad-chunks', BAD_ANSWER),
    # Nobody answers the out-of-space question in a quiet run: nothing is written.
    direct('http: a length no disk holds', 'huge-length', DISK_FULL),
]
HTTP_REDIRECTS_AND_CHALLENGES = [
    direct('http: a redirection loop', 'redirect-loop', REDIRECT_REFUSED),
    direct('http: after the password, a redirection to another host', 'redirect-cross',
           CANCELLED),
    direct('http: a redirection to a file: URL', 'redirect-file', REDIRECT_REFUSED),
    direct('http: a redirection to a drive path', 'redirect-drive', REDIRECT_REFUSED),
    direct('http: 401 whatever the password', 'auth-loop', CANCELLED),
    direct('http: 407 from a server that is no proxy', 'proxy-auth',
           PROXY_CHALLENGE_WITHOUT_PROXY),
]
HTTPS_SERVER = [
    direct('https: never answers', 'silent', TIMED_OUT, 'https'),
    direct('https: endless header lines', 'endless-headers', BAD_ANSWER, 'https'),
    direct('https: the body trickles', 'trickle-body', TIMED_OUT, 'https'),
    direct('https: the body is cut short of its length', 'cut-body', ENDED, 'https'),
    direct('https: 401 whatever the password', 'auth-loop', CANCELLED, 'https'),
    direct('https: a redirection to plain http', 'redirect-http', REDIRECT_REFUSED, 'https'),
    direct('https: after the password, a redirection to another host', 'redirect-cross',
           CANCELLED, 'https'),
]
FTP_SERVER = [
    ftp('ftp: an endless multi-line greeting', 'endless-greeting', NO_REPLY_CODE),
    ftp('ftp: the greeting trickles', 'trickle-greeting', TIMED_OUT),
    ftp('ftp: the data connection is never accepted', 'no-data', TIMED_OUT),
    ftp('ftp: the data is cut short of its size', 'cut-data', ENDED),
    ftp('ftp: the data trickles', 'trickle-data', TIMED_OUT),
]
HTTP_PROXY = [
    via_proxy('proxy: garbage', 'garbage', 'ok', BAD_ANSWER),
    via_proxy('proxy: endless header lines', 'endless-head', 'ok', BAD_ANSWER),
    via_proxy('proxy: the head trickles', 'trickle', 'ok', TIMED_OUT),
    via_proxy('proxy: 407 whatever the request', 'auth-loop', 'ok', CANCELLED),
    via_proxy('proxy: 401 from the proxy itself', 'www-auth', 'ok', CANCELLED),
    via_proxy('proxy: never answers', 'silent', 'ok', TIMED_OUT),
    via_proxy('good proxy: the server\'s body trickles', 'good', 'trickle-body', TIMED_OUT),
    via_proxy('good proxy: the server\'s endless header lines', 'good', 'endless-headers',
              BAD_ANSWER),
    via_proxy('good proxy: after the password, a redirection to another host', 'good',
              'redirect-cross', CANCELLED),
]
TUNNEL_AND_SOCKS = [
    tunnel('tunnel: garbage', 'garbage', 'ok', PROXY_REFUSED),
    tunnel('tunnel: endless header lines', 'endless-head', 'ok', PROXY_REFUSED),
    tunnel('tunnel: the answer trickles', 'trickle', 'ok', PROXY_TIMED_OUT),
    tunnel('tunnel: 407 whatever the request', 'auth-loop', 'ok', PROXY_REFUSED),
    tunnel('tunnel: 401 from the proxy itself', 'www-auth', 'ok', PROXY_REFUSED),
    tunnel('good tunnel: the server\'s body trickles', 'good', 'trickle-body', TIMED_OUT),
    tunnel('good tunnel: the server\'s endless header lines', 'good', 'endless-headers',
           BAD_ANSWER),
    tunnel('good tunnel: 407 from the server inside it', 'good', 'proxy-auth', CANCELLED),
    socks('socks: an answer that is no SOCKS', 'garbage', PROXY_REFUSED),
    socks('socks: the answer trickles', 'trickle', PROXY_TIMED_OUT),
]
# The machine's proxy settings the cases set.
PROXY_SETTINGS = ('http_proxy', 'https_proxy', 'PROXY')


def network_sentence(reason):
    """The text a person is told of the network library's reason (the low 16 bits of its code),
    as the suite's message catalogue has it: the table common/netlib/data/net_error_texts.txt as
    the build's generator reads it (a line of the code's own, else the range that holds it); None
    when the table has none."""
    sys.path.insert(0, os.path.join(fixture.SOURCE_DIR, 'tools'))
    try:
        import gen_message_catalog
    finally:
        sys.path.pop(0)
    entries = gen_message_catalog.read_tables([os.path.join(
        fixture.SOURCE_DIR, 'common', 'netlib', 'data', 'net_error_texts.txt')])
    text = entries.get(0xE0500000 | reason)
    if text is None:
        return None
    return text.decode('utf-8').replace('%1$d', str(reason)).replace('%%', '%')


def holds_secret(data):
    return any(form in data for form in SECRET_FORMS)


def files_with_secret(top):
    """Every file under the folder that holds the password (or the credential as a Basic
    authorization encodes it)."""
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, 'rb') as f:
                    if holds_secret(f.read()):
                        found.append(os.path.relpath(path, top))
            except OSError:
                pass
    return found


def header(text, name):
    """The values of the header of the name in a request head's text."""
    values = []
    for line in text.split('\r\n')[1:]:
        key, colon, value = line.partition(':')
        if colon and key.strip().lower() == name.lower():
            values.append(value.strip())
    return values


class HostilePeerTest(unittest.TestCase):
    """One peer and one machine root for the program's cases (each share of them, run as a test
    of its own): a case compares what is installed before and after its own run."""
    # What each case ended with, printed at the end: (case, sentence, seconds).
    outcomes = []

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix='hostile-peer-')
        os.chmod(cls.top, 0o755)
        cls.peer = cls.root = None
        try:
            cls.files = os.path.join(cls.top, 'files')
            make_sample(cls.files, '--no-dependency')
            for base, name in MISLEADING_PACKAGES:
                make_sample(cls.files, '--no-dependency', '--base', base, '--name', name)
            cls.ca = os.path.join(cls.top, 'ca')
            os.mkdir(cls.ca)
            make_test_ca(cls.ca)
            cls.requester_folder = os.path.join(cls.top, 'requester')
            os.mkdir(cls.requester_folder)
            cls.peer = HostilePeer(cls.files, (os.path.join(cls.ca, 'good.pem'),
                                               os.path.join(cls.ca, 'good.key'))).start()
            root = MachineRoot()
            trust_test_ca(root, cls.ca)
            cls.root = root.__enter__()
            cls.set_preference('NetworkTimeout', str(NETWORK_TIMEOUT))
        except BaseException:
            cls.end()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.end()
        for what, sentence, seconds in cls.outcomes:
            sys.stderr.write('%-62s %5.1f s  %s\n' % (what, seconds, sentence))

    @classmethod
    def end(cls):
        try:
            if cls.root is not None:
                cls.root.__exit__(None, None, None)
        finally:
            try:
                if cls.peer is not None:
                    cls.peer.stop()
            finally:
                shutil.rmtree(cls.top, ignore_errors=True)

    # ---- helpers

    @classmethod
    def set_preference(cls, name, value):
        cls.root.run(fixture.VMACHINE, 'reg', 'set', KEY, name, 'REG_SZ', value)

    @classmethod
    def remove_preference(cls, name):
        cls.root.run(fixture.VMACHINE, 'reg', 'delete', KEY, name, check=False)

    def installed(self):
        files = {}
        for relative in INSTALLED:
            for name, digest in fixture.snapshot(self.root.file(relative)).items():
                files[os.path.join(relative, name)] = digest
        return files

    def request(self, url, bound):
        """Asks root's service to install from the URL; (exit code or None, output, seconds).
        A run still going after the bound is left to the machine root's end (None)."""
        command = requester_command(self.root.path, None, '--', '-r', url)
        start = time.monotonic()
        try:
            done = subprocess.run(command, cwd=self.requester_folder, env=self.root.env,
                                  capture_output=True, text=True, timeout=bound)
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout or ''
            if isinstance(output, bytes):
                output = output.decode('utf-8', 'replace')
            return None, output, time.monotonic() - start
        seconds = time.monotonic() - start
        output = done.stdout + done.stderr
        # The run's own exit code, which the requester prints once; none when no run came about.
        codes = EXIT_LINE.findall(output)
        self.assertEqual(len(codes), 1, output[-3000:])
        return int(codes[0]), output, seconds

    def check_failure(self, what, output, log, reason, seconds):
        """The run's failure line on the terminal and in the log, its reason, and (last) that its
        sentence is no default text; records the outcome."""
        said = FAILURE.findall(output)
        logged = FAILURE.findall(log)
        self.assertTrue(said, output[-3000:])
        self.assertTrue(logged, log[-3000:])
        sentence = logged[0].strip()
        self.outcomes.append((what, sentence, seconds))
        self.assertIn(sentence, [each.strip() for each in said])
        if isinstance(reason, str):
            self.assertEqual(sentence, reason, what)
            return
        if reason in TIME_OUTS:
            self.assertGreaterEqual(seconds, NETWORK_TIMEOUT, sentence)
        default = DEFAULT_TEXT.match(sentence)
        if default:
            self.assertEqual(int(default.group(1)), reason, sentence)
        else:
            self.assertEqual(sentence, network_sentence(reason), what)
        self.assertNotIn('Unrecognized', sentence)

    def check_credentials(self, url, seen):
        """The password went to no server but the URL's own, and never in clear; no cookie went
        anywhere."""
        authority = url.split('://', 1)[1].split('/', 1)[0].rpartition('@')[2]
        for server, text in seen:
            self.assertNotIn(PASSWORD, text, server)
            for name in ('authorization', 'proxy-authorization'):
                for value in header(text, name):
                    if ENCODED not in value:
                        continue
                    self.assertEqual(name, 'authorization', (server, text))
                    self.assertEqual(header(text, 'host'), [authority], (server, text))
            self.assertEqual(header(text, 'cookie'), [], (server, text))

    def run_table(self, cases):
        """Runs the cases in turn; then the service installs the sample at once, and no file under
        the machine root holds the password. What the servers saw, (server, text) each."""
        seen = []
        try:
            for case in cases:
                with self.subTest(case.what):
                    self.run_case(case, seen)
        finally:
            for name in PROXY_SETTINGS:
                self.remove_preference(name)
        code, output, _ = self.request(self.peer.url('ok'), NETWORK_TIMEOUT + BOUND)
        self.assertEqual(code, 0, output[-3000:] + self.root.log()[-3000:])
        self.assertIn('OK \u201cHelloSample[Common](1,0,0,0)\u201d', output)
        fixture.check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hello'),
                                self.root.file(APP_DIR))
        self.assertEqual(files_with_secret(self.root.path), [])
        return seen

    def run_case(self, case, seen):
        """One case's run and checks; what the servers saw meanwhile goes to the end of seen."""
        for name, value in case.proxies(self.peer).items():
            self.set_preference(name, value)
        url = case.url(self.peer)
        self.peer.forget()
        before = self.installed()
        log_start = len(self.root.log())
        code, output, seconds = self.request(url, NETWORK_TIMEOUT + BOUND)
        log = self.root.log()[log_start:]
        seen += self.peer.seen()
        self.assertIsNotNone(code, 'the run did not end within %d s: %s'
                             % (NETWORK_TIMEOUT + BOUND, log[-3000:]))
        self.assertNotEqual(code, 0, output[-3000:])
        self.assertEqual(self.installed(), before)
        self.check_credentials(url, self.peer.seen())
        self.check_failure(case.what, output, log, case.reason, seconds)

    # ---- the tables (their names spread them evenly over the shares)

    def test_ftp_server(self):
        self.run_table(FTP_SERVER)

    def test_http_proxy(self):
        self.run_table(HTTP_PROXY)

    def test_http_server_heads_and_bodies(self):
        self.run_table(HTTP_SERVER)

    def test_http_server_redirects_and_challenges(self):
        seen = self.run_table(HTTP_REDIRECTS_AND_CHALLENGES)
        # The redirection to another host was followed (without the password or the cookie).
        self.assertTrue([text for _, text in seen if ' /witness/' in text], seen)

    def test_https_server(self):
        seen = self.run_table(HTTPS_SERVER)
        self.assertTrue([text for server, text in seen
                         if server == 'https' and ' /witness/' in text], seen)

    def test_tunnel_and_socks(self):
        seen = self.run_table(TUNNEL_AND_SOCKS)
        # What the proxies saw of the https cases: the CONNECT lines alone.
        for server, text in seen:
            if server.startswith('proxy'):
                self.assertTrue(text.startswith('CONNECT 127.0.0.1:%d HTTP/1.'
                                                % self.peer.https_port), text)

    # ---- peers that mislead without harm

    def install_and_check(self, url, name):
        """Installs the package of the name from the URL: the sample's files, unchanged."""
        self.peer.forget()
        code, output, seconds = self.request(url, NETWORK_TIMEOUT + BOUND)
        self.assertEqual(code, 0, output[-3000:] + self.root.log()[-3000:])
        self.assertIn('Install OK \u201c%s[Common](1,0,0,0)\u201d' % name, output)
        fixture.check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hello'),
                                self.root.file(CACHE + '/Cache/Common/' + name))
        smuggled = hashlib.md5(SMUGGLED).hexdigest()
        self.assertNotIn(smuggled, self.installed().values())
        self.outcomes.append((name, 'installed', seconds))
        return self.peer.seen()

    def test_misleading_peers_still_give_the_package(self):
        with self.subTest('an answer smuggled in behind the body'):
            # The description and the archive each come with a second answer behind them on a
            # connection kept alive: the archive comes from a request of its own, never from
            # the answer that waited on the description's connection.
            seen = self.install_and_check(self.peer.url('long-body', 'smuggled.osd'),
                                          'HelloSmuggled')
            self.assertEqual([entry for entry in seen if entry[0] == 'http reused'], [])
            requests = [text.split('\r\n', 1)[0] for server, text in seen if server == 'http']
            self.assertIn('GET /long-body/smuggled.krc HTTP/1.0', requests)
        with self.subTest('a passive-mode reply naming another address'):
            seen = self.install_and_check(
                'ftp://127.0.0.1:%d/elsewhere.osd' % self.peer.ftp('pasv-elsewhere'),
                'HelloElsewhere')
            # Both data connections came to the control connection's peer.
            self.assertEqual([text for server, text in seen
                              if server == 'ftp pasv-elsewhere data'], ['from 127.0.0.1'] * 2)
        with self.subTest('https without a length, ended by the server\'s close'):
            self.install_and_check(self.peer.url('no-length', 'unsized.osd', scheme='https'),
                                   'HelloUnsized')

    # ---- another user beside a trickling server

    def test_trickling_server_beside_another_users_install(self):
        # Runs take the machine's one instance lock in turn: the other user's run waits for the
        # held one, which the stall floor ends at its time-out, trickle or not.
        require_nobody()
        # Long enough that the other user's request comes while root's run is held.
        timeout = 10
        self.set_preference('NetworkTimeout', str(timeout))
        self.root.trust('hostile-files', self.files)
        try:
            self.peer.forget()
            held_start = time.monotonic()
            held = subprocess.Popen(
                requester_command(self.root.path, None, '--', '-r',
                                  self.peer.url('trickle-body', name='held.osd')),
                cwd=self.requester_folder, env=self.root.env, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True)
            try:
                # The held run is in its transfer once the server has its request.
                while not [text for _, text in self.peer.seen() if ' /trickle-body/' in text]:
                    self.assertIsNone(held.poll(), 'the held run ended early')
                    self.assertLess(time.monotonic() - held_start, BOUND, self.root.log()[-3000:])
                    time.sleep(0.05)
                start = time.monotonic()
                output = self.root.request(self.files, 'other.osd', as_nobody=True)
                seconds = time.monotonic() - start
                held_output, _ = held.communicate(timeout=timeout + BOUND)
                held_seconds = time.monotonic() - held_start
            finally:
                if held.poll() is None:
                    held.kill()
                    held.communicate()
        finally:
            self.set_preference('NetworkTimeout', str(NETWORK_TIMEOUT))
        self.assertIn('exit 0', output, self.root.log('nobody')[-3000:])
        self.assertIn('Install OK \u201cHelloOther[Common](1,0,0,0)\u201d', output)
        self.assertLessEqual(seconds, timeout + BOUND)
        self.outcomes.append(('another user\'s install beside the trickle', 'installed',
                              seconds))
        self.assertNotIn('exit 0', held_output)
        failures = FAILURE.findall(held_output)
        self.assertTrue(failures, held_output[-3000:])
        self.outcomes.append(('the trickle that held root\'s run', failures[0].strip(),
                              held_seconds))
        self.assertGreaterEqual(held_seconds, timeout)
        self.assertLessEqual(held_seconds, timeout + BOUND)
        default = DEFAULT_TEXT.match(failures[0].strip())
        if default:
            self.assertEqual(int(default.group(1)), TIMED_OUT)
        else:
            self.assertEqual(failures[0].strip(), network_sentence(TIMED_OUT))


if __name__ == '__main__':
    unittest.main()
