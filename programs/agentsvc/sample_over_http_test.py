#!/usr/bin/env python3
"""The sample package installed from a web server: tools/serve_sample serves what
tools/make_sample writes with nginx on loopback, and tools/requester asks the agent's service to
install it from the description's URL (-r), over http and over https with a certificate of the
network library's test CA, which the machine trusts (machine.conf tls_ca_file, with the CA's
revocation lists in tls_crl_folder, or with a certificate whose CRL distribution point a second
nginx serves, revocation checked at the agent's default). What the install leaves is checked as
the sample's install from a folder is.

    sample_over_http_test.py AGENTSVC VMACHINE fixture.SOURCE_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import (APP_DIR, LIBRARY_DIR, PUBLIC_INDEX, MachineRoot,
                                   check_installed, make_sample, make_test_ca, xpath)

fixture.configure(sys.argv)

SERVE = os.path.join(fixture.SOURCE_DIR, 'tools', 'serve_sample')


class SampleOverHttpTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='sample-http-')
        os.chmod(self.top, 0o755)
        self.sample = os.path.join(self.top, 'sample')
        self.state = os.path.join(self.top, 'nginx')
        self.lists_state = os.path.join(self.top, 'lists-nginx')
        self.requester_folder = os.path.join(self.top, 'requester')
        os.mkdir(self.requester_folder)
        make_sample(self.sample)

    def tearDown(self):
        for state in (self.state, self.lists_state):
            subprocess.run([sys.executable, SERVE, 'stop', state], capture_output=True,
                           timeout=fixture.TIMEOUT)
        shutil.rmtree(self.top, ignore_errors=True)

    def serve(self, *tls):
        done = subprocess.run([sys.executable, SERVE, 'start', self.sample, self.state, *tls],
                              capture_output=True, text=True, timeout=fixture.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def install_and_check(self, root, url):
        output = root.request(self.requester_folder, '-r', url + 'hello.osd')
        log = root.log()
        self.assertIn('exit 0', output, log[-4000:])
        self.assertIn('Install OK \u201cHelloLibrary[Common](1,0,0,0)\u201d', log)
        self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)

        # The cache entry, read by xmllint; pkg.osd holds the served description, CR LF ended.
        index = root.file(PUBLIC_INDEX)
        directory = xpath(index, 'string(//Package[@Name="HelloSample"]/@Directory)')
        self.assertTrue(directory, index)
        with open(os.path.join(self.sample, 'hello.osd'), 'rb') as f:
            description = f.read().replace(b'\r\n', b'\n')
        with open(os.path.join(os.path.dirname(index), directory, 'pkg.osd'), 'rb') as f:
            self.assertEqual(f.read(), description.replace(b'\n', b'\r\n'))

        # The application's files and the library's, equal to the sources, fetched from nginx.
        check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hello'),
                        root.file(APP_DIR))
        check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hellolib'),
                        root.file(LIBRARY_DIR))
        with open(os.path.join(self.state, 'access.log')) as f:
            served = f.read()
        for name in ('hello.osd', 'hello.krc', 'hellolib.osd', 'hellolib.krc'):
            self.assertRegex(served, r'"GET /%s HTTP/1\.[01]" 200 ' % re.escape(name))

    def test_the_sample_is_installed_from_its_http_url(self):
        url = self.serve()
        self.assertTrue(url.startswith('http://127.0.0.1:'), url)
        with MachineRoot() as root:
            self.install_and_check(root, url)

    def test_the_sample_is_installed_from_its_https_url_with_the_test_ca(self):
        ca = os.path.join(self.top, 'ca')
        os.mkdir(ca)
        make_test_ca(ca)
        url = self.serve('--tls', os.path.join(ca, 'good.pem'), os.path.join(ca, 'good.key'))
        self.assertTrue(url.startswith('https://127.0.0.1:'), url)
        root = MachineRoot()
        with open(root.file('machine.conf'), 'w') as f:
            # The agent checks revocation: the CA's certificate revocation lists are there.
            f.write('tls_ca_file = %s\ntls_crl_folder = %s\n'
                    % (os.path.join(ca, 'root', 'ca.pem'), os.path.join(ca, 'crl')))
        with root:
            self.install_and_check(root, url)

    def serve_with_distribution_point(self, name, revoked):
        """The test CA, a second nginx serving its published list over http, and the sample
        served over https with the CA's certificate NAME, whose CRL distribution point is that
        list (revoked in it when asked). A machine root that trusts the CA's root, with no
        tls_crl_folder: the list can only come from the distribution point. The sample's URL, the
        machine root and the lists' nginx access log."""
        ca = os.path.join(self.top, 'ca')
        os.mkdir(ca)
        make_test_ca(ca)
        lists = self.serve_folder(os.path.join(ca, 'www'), self.lists_state)
        self.assertTrue(lists.startswith('http://127.0.0.1:'), lists)
        make_test_ca(ca, 'cdp', name, lists + 'root.crl')
        if revoked:
            make_test_ca(ca, 'revoke', name)
        url = self.serve('--tls', os.path.join(ca, name + '.pem'), os.path.join(ca, name + '.key'))
        root = MachineRoot()
        with open(root.file('machine.conf'), 'w') as f:
            f.write('tls_ca_file = %s\n' % os.path.join(ca, 'root', 'ca.pem'))
        return url, root, os.path.join(self.lists_state, 'access.log')

    def serve_folder(self, folder, state):
        done = subprocess.run([sys.executable, SERVE, 'start', folder, state],
                              capture_output=True, text=True, timeout=fixture.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_revocation_is_checked_against_the_certificates_distribution_point(self):
        url, root, lists_log = self.serve_with_distribution_point('cdp-good', revoked=False)
        with root:
            self.install_and_check(root, url)
            # The list was fetched from the distribution point, once, and kept in the cache.
            with open(lists_log) as f:
                fetched = re.findall(r'"GET /root\.crl HTTP/1\.1" 200 ', f.read())
            self.assertEqual(len(fetched), 1)
            self.assertTrue(os.listdir(root.file('drive_c/ProgramData/CrlCache')))

    def test_a_revoked_certificate_installs_nothing(self):
        url, root, lists_log = self.serve_with_distribution_point('cdp-revoked', revoked=True)
        with root:
            output = root.request(self.requester_folder, '-r', url + 'hello.osd')
            log = root.log()
            self.assertNotIn('exit 0', output, log[-4000:])
            self.assertFalse(os.path.exists(root.file(APP_DIR)))
            # The requester names the download that failed and says why, with the system's text
            # of CRYPT_E_REVOKED, as the agent's log does; nothing was read as a description.
            self.assertIn('error: Download FAILED for \u201c%shello.osd\u201d' % url, output,
                          log[-4000:])
            self.assertIn('error:   Download failure: The certificate is revoked.',
                          output.splitlines(), log[-4000:])
            self.assertRegex(log, r'\} {3}Download failure: The certificate is revoked\.\r?\n')
            self.assertNotIn('format is not recognized', output)
            with open(lists_log) as f:
                self.assertRegex(f.read(), r'"GET /root\.crl HTTP/1\.1" 200 ')

    def test_a_revoked_certificate_installs_when_the_machine_checks_no_revocation(self):
        url, root, lists_log = self.serve_with_distribution_point('cdp-revoked', revoked=True)
        with root:
            root.run(fixture.VMACHINE, 'reg', 'set', fixture.KEY, 'CheckCertificateRevocation',
                     'REG_SZ', 'False')
            self.install_and_check(root, url)
            with open(lists_log) as f:
                self.assertNotIn('root.crl', f.read())

    def test_an_untrusted_certificate_installs_nothing(self):
        ca = os.path.join(self.top, 'ca')
        os.mkdir(ca)
        make_test_ca(ca)
        url = self.serve('--tls', os.path.join(ca, 'good.pem'), os.path.join(ca, 'good.key'))
        with MachineRoot() as root:
            output = root.request(self.requester_folder, '-r', url + 'hello.osd')
            self.assertNotIn('exit 0', output, root.log()[-4000:])
            self.assertFalse(os.path.exists(root.file(APP_DIR)))

    def test_a_description_that_cannot_be_fetched_ends_the_run_with_its_download_failure(self):
        url = self.serve()
        # A loopback port that nothing listens on: bound here and never listened on, held for the
        # whole test, so that no other program's server can take it meanwhile.
        closed_port = socket.socket()
        self.addCleanup(closed_port.close)
        closed_port.bind(('127.0.0.1', 0))
        closed = closed_port.getsockname()[1]
        cases = [
            (url + 'missing.osd',
             'The web server has no file at this address (HTTP status 404, Not Found).'),
            ('http://127.0.0.1:%d/hello.osd' % closed,
             'No connection could be made because the target machine actively refused it.'),
        ]
        with MachineRoot() as root:
            for description, reason in cases:
                with self.subTest(description):
                    before = len(root.log())
                    output = root.request(self.requester_folder, '-r', description)
                    log = root.log()[before:]
                    line = '  Download failure: ' + reason
                    self.assertIn('exit 1', output.splitlines(), log)
                    # The reason in words, on the requester's terminal and in the agent's log.
                    self.assertIn('error: ' + line, output.splitlines(), log)
                    self.assertIn('} ' + line + '\r\n', log)
                    for shown in (output, log):
                        self.assertNotIn('Unrecognized', shown)
                        # Nothing was fetched, so nothing was read as a description: the run
                        # ends with the download failure alone.
                        self.assertNotIn('format is not recognized', shown)
                        self.assertNotIn('s122m13', shown)
            self.assertFalse(os.path.exists(root.file(APP_DIR)))


if __name__ == '__main__':
    unittest.main()
