#!/usr/bin/env python3
"""Code bases of descriptions served over http, end to end: nginx serves on loopback
(tools/serve_sample) descriptions of the sample package whose code bases name a local file
(a drive, an encoded separator, a ".." segment, a file: URL), and tools/requester asks the agent's
service, as root, to install each from its URL (-r). Root-only archives lie at the local places
those code bases name. Each such run fails with the reason on the requester's terminal and in the
log, and nothing local reaches the package cache or the application cache; a description whose
code base names its archive beside it still installs. A dependency named by a local path is
refused in the same way, and so is a callout package, of the package or of its dependency.

    network_code_base_test.py AGENTSVC VMACHINE fixture.SOURCE_DIR
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

import agent_service_fixture as fixture
from agent_service_fixture import CACHE, MachineRoot, make_sample

fixture.configure(sys.argv)

EXIT_LINE = re.compile(r'^exit (-?\d+)$', re.MULTILINE)
REFUSED = ('The code base \u201c%s\u201d of the package \u201cHelloSample\u201d is refused: '
           'a package described from the network may not name %s')
DRIVE = 'a local drive'
ENCODED = 'an encoded separator (%5C or %2F)'
DOT_DOT = 'a ".." segment'
SCHEME = 'a location that is not on the network (only http, https and ftp are)'
# The caches the agent fills: the package cache and the application cache.
CACHES = (CACHE + '/PkgCache', CACHE + '/Cache')


class NetworkCodeBaseTest(unittest.TestCase):

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='network-code-base-')
        os.chmod(self.top, 0o755)
        self.served = os.path.join(self.top, 'served')
        self.state = os.path.join(self.top, 'nginx')
        self.requester_folder = os.path.join(self.top, 'requester')
        os.mkdir(self.requester_folder)
        make_sample(self.served, '--no-dependency')
        # The local archive: the same package, another title, so its bytes are its own.
        self.local = os.path.join(self.top, 'local')
        make_sample(self.local, '--no-dependency', '--title', 'Local only')
        self.local_archive = os.path.join(self.local, 'hello.krc')
        with open(os.path.join(self.served, 'hello.osd'), encoding='utf-8') as f:
            self.description = f.read()

    def tearDown(self):
        fixture.stop_serving(self.state)
        shutil.rmtree(self.top, ignore_errors=True)

    def serve_description(self, name, href):
        """Serves hello.osd under the name with the code base in place of hello.krc, without the
        archive's digest (a local file needs none to be taken)."""
        text = self.description.replace('<CODEBASE HREF="hello.krc"/>',
                                        '<CODEBASE HREF="%s"/>' % href)
        text = re.sub(r'\s*<DIGEST [^>]*/>', '', text)
        with open(os.path.join(self.served, name), 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)
        os.chmod(os.path.join(self.served, name), 0o644)

    def plant(self, root, relative):
        """The local archive at the path below the machine root, readable by root alone."""
        path = root.file(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(self.local_archive, path)
        os.chmod(path, 0o600)

    def cached(self, root):
        """Every file of the two caches with its digest."""
        files = {}
        for relative in CACHES:
            for name, digest in fixture.snapshot(root.file(relative)).items():
                files[os.path.join(relative, name)] = digest
        return files

    def refuse_each(self, root, url, cases, prefix, *options):
        """Serves a description for each case (what, code base, the reason on the terminal) and
        asks root's service to install it from its URL with the agent's options: each run fails
        with the reason on the terminal and in the log, and nothing local reaches the caches."""
        local_digest = fixture.md5(self.local_archive)
        for index, (what, href, reason) in enumerate(cases):
            with self.subTest(what):
                name = '%s%d.osd' % (prefix, index)
                self.serve_description(name, href)
                before = len(root.log())
                output = root.request(self.requester_folder, *options, '-r', url + name)
                log = root.log()[before:]
                codes = EXIT_LINE.findall(output)
                self.assertEqual(len(codes), 1, output)
                self.assertNotEqual(int(codes[0]), 0, log[-4000:])
                message = REFUSED % (href, reason)
                self.assertIn(message, output, log[-4000:])
                self.assertIn(message, log)
                self.assertIn('Install FAILED \u201cHelloSample[Common](1,0,0,0)\u201d', log)
                self.assertNotIn('Install OK', log)
                cached = self.cached(root)
                self.assertNotIn(local_digest, cached.values(), cached)
                self.assertFalse(os.path.exists(root.file(fixture.APP_DIR)), cached)

    def test_local_code_bases_of_a_served_description_are_refused(self):
        cases = [
            # (what, code base, the reason on the terminal)
            ('a drive with the name', 'x/C:netlocal.krc', DRIVE),
            ('a drive with an encoded separator', 'x/C:%5CESCAPE.krc', DRIVE),
            ('an encoded separator alone', 'x/%2f..%2FESCAPE.krc', ENCODED),
            ('encoded dots and a ".." segment', 'x/%2e%2e/..', DOT_DOT),
            ('a ".." segment', '../hello.krc', DOT_DOT),
            ('a file URL', 'file:///C:/Windows/System32/netlocal.krc', SCHEME),
            ('a drive path', 'C:\\Windows\\System32\\netlocal.krc', DRIVE),
        ]
        url = fixture.serve_sample(self.served, self.state)
        self.assertTrue(url.startswith('http://127.0.0.1:'), url)
        # One machine root for every case: a run that took a local file would leave the package
        # installed (and fail its case), so each later case still starts from nothing installed.
        with MachineRoot() as root:
            self.plant(root, 'drive_c/Windows/System32/netlocal.krc')
            self.plant(root, 'drive_c/ESCAPE.krc')
            self.plant(root, 'drive_c/Windows/ESCAPE.krc')
            self.refuse_each(root, url, cases, 'refused')

    def test_with_peer_to_peer_downloads_a_served_description_is_still_from_the_network(self):
        # Peer-to-peer downloads put the peer cache's folder (a file: URL) first among the roots;
        # the description still came from the server, and a code base joined to that folder must
        # not reach a local file either.
        cases = [
            ('a drive path', 'C:\\Windows\\System32\\netlocal.krc', DRIVE),
            ('".." segments out of the peer cache', '../../../../Windows/System32/netlocal.krc',
             DOT_DOT),
        ]
        url = fixture.serve_sample(self.served, self.state)
        with MachineRoot() as root:
            self.plant(root, 'drive_c/Windows/System32/netlocal.krc')
            self.refuse_each(root, url, cases, 'peer', '-o', 'AllowPeerToPeer=True')

    def test_a_dependency_named_by_a_local_path_is_refused(self):
        # Its description is no archive, but a local one would be read as root all the same.
        url = fixture.serve_sample(self.served, self.state)
        href = 'x/C:netlocal.osd'
        text = self.description.replace(
            '  <IMPLEMENTATION>\n',
            '  <IMPLEMENTATION>\n    <DEPENDENCY>\n      <CODEBASE HREF="%s"/>\n'
            '    </DEPENDENCY>\n' % href, 1)
        self.assertIn('<DEPENDENCY>', text)
        with open(os.path.join(self.served, 'dependent.osd'), 'w', encoding='utf-8',
                  newline='\n') as f:
            f.write(text)
        with MachineRoot() as root:
            self.plant(root, 'drive_c/Windows/System32/netlocal.krc')
            local = root.file('drive_c/Windows/System32/netlocal.osd')
            shutil.copy(os.path.join(self.local, 'hello.osd'), local)
            os.chmod(local, 0o600)
            output = root.request(self.requester_folder, '-r', url + 'dependent.osd')
            log = root.log()
            codes = EXIT_LINE.findall(output)
            self.assertEqual(len(codes), 1, output)
            self.assertNotEqual(int(codes[0]), 0, log[-4000:])
            message = REFUSED % (href, DRIVE)
            self.assertIn(message, output, log[-4000:])
            self.assertIn(message, log)
            self.assertNotIn('Install OK', log)
            self.assertNotIn('netlocal.osd\u201d to', log)
            cached = self.cached(root)
            self.assertNotIn(fixture.md5(self.local_archive), cached.values(), cached)
            self.assertNotIn(fixture.md5(local), cached.values(), cached)

    def test_a_callout_package_named_by_a_local_path_is_refused(self):
        # A callout package is fetched and installed as root when a package that names it is
        # installed as a dependency (or run, or removed): its description is read from its code
        # base at once, before the package's own code base is looked at.
        callout = ('    <CALLOUT NAME="LocalCallout">\n      <CODEBASE HREF="%s"/>\n'
                   '    </CALLOUT>\n')
        dependency = 'file:///C:/Windows/System32/netlocal.osd'
        drive = 'x/C:netlocal.osd'
        # The served description of a library with a callout package, named as a dependency.
        make_sample(self.served, '--no-dependency', '--base', 'callouts', '--name',
                    'HelloCallouts')
        library_path = os.path.join(self.served, 'callouts.osd')
        with open(library_path, encoding='utf-8') as f:
            library = f.read().replace('  <IMPLEMENTATION>\n',
                                       '  <IMPLEMENTATION>\n' + callout % dependency, 1)
        self.assertIn('<CALLOUT', library)
        with open(library_path, 'w', encoding='utf-8', newline='\n') as f:
            f.write(library)
        # The local callout package, a package of its own that would install.
        local_callout = os.path.join(self.top, 'callout')
        make_sample(local_callout, '--no-dependency', '--base', 'netlocal', '--name',
                    'LocalCallout', '--title', 'Local only')
        url = fixture.serve_sample(self.served, self.state)
        cases = [
            # (what, description, code base, package refused, reason)
            ('a dependency\'s callout package by a file URL',
             self.description.replace(
                 '  <IMPLEMENTATION>\n',
                 '  <IMPLEMENTATION>\n    <DEPENDENCY>\n      <CODEBASE HREF="callouts.osd"/>\n'
                 '    </DEPENDENCY>\n', 1), dependency, 'HelloCallouts', SCHEME),
            ('the package\'s own callout package on a drive',
             self.description.replace('  <IMPLEMENTATION>\n',
                                      '  <IMPLEMENTATION>\n' + callout % drive, 1),
             drive, 'HelloSample', DRIVE),
        ]
        with MachineRoot() as root:
            # The local callout package at the places the code bases name, readable by root alone.
            local_files = []
            for name in ('netlocal.osd', 'netlocal.krc'):
                path = root.file('drive_c/Windows/System32/' + name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                shutil.copy(os.path.join(local_callout, name), path)
                os.chmod(path, 0o600)
                local_files.append(path)
            for index, (what, text, href, package, reason) in enumerate(cases):
                with self.subTest(what):
                    name = 'callout%d.osd' % index
                    self.assertNotEqual(text, self.description)
                    with open(os.path.join(self.served, name), 'w', encoding='utf-8',
                              newline='\n') as f:
                        f.write(text)
                    before = len(root.log())
                    output = root.request(self.requester_folder, '-r', url + name)
                    log = root.log()[before:]
                    codes = EXIT_LINE.findall(output)
                    self.assertEqual(len(codes), 1, output)
                    self.assertNotEqual(int(codes[0]), 0, log[-4000:])
                    message = REFUSED.replace('HelloSample', package) % (href, reason)
                    self.assertIn(message, output, log[-4000:])
                    self.assertIn(message, log)
                    self.assertNotIn('Install OK', log)
                    self.assertNotIn('netlocal.osd\u201d to', log)
                    files = fixture.snapshot(root.file(CACHE))
                    for path in local_files:
                        self.assertNotIn(fixture.md5(path), files.values(), files)

    def test_a_code_base_beside_a_served_description_installs(self):
        url = fixture.serve_sample(self.served, self.state)
        self.serve_description('good.osd', 'hello.krc')
        with MachineRoot() as root:
            self.plant(root, 'drive_c/Windows/System32/hello.krc')
            output = root.request(self.requester_folder, '-r', url + 'good.osd')
            log = root.log()
            self.assertIn('exit 0', output, log[-4000:])
            self.assertIn('Install OK \u201cHelloSample[Common](1,0,0,0)\u201d', log)
            fixture.check_installed(self, os.path.join(fixture.SOURCE_DIR, 'samples', 'hello'),
                                    root.file(fixture.APP_DIR))
            cached = self.cached(root)
            self.assertNotIn(fixture.md5(self.local_archive), cached.values(), cached)

if __name__ == '__main__':
    unittest.main()
