#!/usr/bin/env python3
"""Tests of check_layers.py on small made-up trees, and on a copy of this tree.

  check_layers_test.py [--tree DIR] [unittest arguments]

The copy of the real tree is taken from --tree, else $CHECK_LAYERS_TREE, else the tree this file
is in; that case is skipped while the tree has no tools/layers.txt.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, 'check_layers.py')
REAL_TREE = os.environ.get('CHECK_LAYERS_TREE') or os.path.dirname(HERE)

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import check_layers  # noqa: E402

LAYERS = '''\
# level  folder               library        kind
1        platform             platform       code
1        platform/linux       platform       code   # the Linux side of the same library
1        platform/testing     platform_testing test-support
2        common/api           api            code
3        common/base          base           code
3        common/base/testing  base_testing   test-support
4        common/core          core           module
5        common/upper         upper          code
99       tools                -              program
'''

README = '''\
# A tree

| Level | Folder | what it holds |
|------:|--------|---------------|
| 1 | `platform/` | the platform |
| 1 | `platform/linux` | its Linux side |
| 1 | `platform/testing/` | test helpers |
| 2 | `common/api/` | the services' interface |
| 3 | `common/base/` | the base |
| 3 | `common/base/testing/` | its test helpers |
| 4 | `common/core/` | the services |
| 5 | `common/upper/` | the top library |
| 99 | `tools/` | programs |

| folder | note |
|---|---|
| nothing | a table of other things |
'''

# A clean tree: every include and link goes down, or into a folder's own library, or (for tests
# and test helpers) to test-support and modules as allowed.
CLEAN = {
    'tools/layers.txt': LAYERS,
    'README.md': README,
    'CMakeLists.txt': '''\
        project(tree)
        include(cmake/helpers.cmake)
        add_subdirectory(platform)
        ''',
    'cmake/helpers.cmake': '''\
        function(tree_program name)
          add_executable(${name} ${ARGN})
          target_link_libraries(${name} PRIVATE upper)
        endfunction()
        add_executable(gen ${PROJECT_SOURCE_DIR}/tools/gen.cpp)
        target_link_libraries(gen PRIVATE upper core platform_testing)
        ''',
    'tools/gen.cpp': '#include "common/upper/upper.h"\n#include "common/core/core.h"\n',
    'platform/text.h': '#pragma once\n',
    'platform/text_test.cpp': '#include "platform/text.h"\n#include "platform/testing/root.h"\n',
    'platform/linux/text.cpp': '#include "platform/text.h"\n#include "platform/linux/inner.h"\n',
    'platform/linux/inner.h': '#include <string>\n',
    'platform/testing/root.h': '#include "platform/text.h"\n',
    'platform/testing/root.cpp': '#include "platform/testing/root.h"\n',
    'platform/CMakeLists.txt': '''\
        # The platform (a shared library) and its test helpers.
        add_library(platform SHARED
          linux/text.cpp  # the only source
        )
        add_library(platform_testing STATIC testing/root.cpp)
        target_link_libraries(platform_testing PUBLIC platform)
        veldrane_add_test(platform_test SOURCES text_test.cpp LIBS platform platform_testing)
        target_link_libraries(platform PRIVATE ${CMAKE_DL_LIBS} SQLite::SQLite3 -ldl)
        ''',
    'common/api/api.h': '#include "platform/text.h"\n',
    'common/api/CMakeLists.txt': '''\
        add_library(api INTERFACE)
        target_link_libraries(api INTERFACE platform)
        ''',
    'common/base/base.h': '#include "common/api/api.h"\n',
    'common/base/base.cpp': textwrap.dedent('''\
        #include "common/base/base.h"
        #include "platform/text.h"
        #include <vector>
        /* An old include, commented out:
        #include "common/upper/upper.h"
        */
        const char* text = "/* not a comment";
        // #include "common/upper/upper.h"
        const char* raw = R"x(
        #include "common/upper/upper.h"
        )x";
        '''),
    'common/base/base_test.cpp': '#include "common/base/base.h"\n'
                                 '#include "common/base/testing/helper.h"\n'
                                 '#include "platform/testing/root.h"\n',
    'common/base/base_test_util.h': '#include "common/base/testing/helper.h"\n',
    'common/base/data/skipped.cpp': '#include "common/upper/upper.h"\n',
    'common/base/CMakeLists.txt': '''\
        set(BASE_SOURCES base.cpp)
        add_library(base STATIC ${BASE_SOURCES})
        target_link_libraries(base
          PUBLIC api   # the interface ) in a comment
          PRIVATE platform "$<$<CONFIG:Debug>:upper>")
        veldrane_add_test(base_test
          SOURCES
            ${CMAKE_CURRENT_SOURCE_DIR}/base_test.cpp
          LIBS base base_testing core platform_testing
          LABELS quick)
        ''',
    'common/base/testing/helper.h': '#include "common/base/base.h"\n'
                                    '#include "platform/testing/root.h"\n',
    'common/base/testing/helper.cpp': '#include "common/base/testing/helper.h"\n',
    'common/base/testing/CMakeLists.txt': '''\
        add_library(base_testing STATIC helper.cpp)
        target_link_libraries(base_testing PUBLIC base platform_testing)
        ''',
    'common/core/core.h': '#include "common/api/api.h"\n',
    'common/core/core.cpp': '#include "common/core/core.h"\n#include "common/base/base.h"\n',
    'common/core/core_test.cpp': '#include "common/core/core.h"\n'
                                 '#include "platform/testing/root.h"\n',
    'common/core/CMakeLists.txt': '''\
        add_library(core_objects OBJECT core.cpp)
        target_link_libraries(core_objects PUBLIC base api)
        add_library(core SHARED $<TARGET_OBJECTS:core_objects>)
        add_library(core_static STATIC $<TARGET_OBJECTS:core_objects>)
        target_link_options(core PRIVATE "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/x.map")
        veldrane_add_test(core_test SOURCES core_test.cpp LIBS core_static platform_testing)
        ''',
    'common/upper/upper.h': '#include "common/base/base.h"\n',
    'common/upper/upper.cpp': '#include "common/upper/upper.h"\n#include "common/api/api.h"\n',
    'common/upper/upper_test.cpp': '#include "common/upper/upper.h"\n'
                                   '#include "common/base/testing/helper.h"\n',
    'common/upper/CMakeLists.txt': '''\
        add_library(upper STATIC upper.cpp)
        add_library(tree::upper ALIAS upper)
        target_link_libraries(upper PUBLIC base)
        veldrane_add_test(upper_test
          SOURCES upper_test.cpp
          LIBS tree::upper base_testing core_static GTest::gmock)
        ''',
    'build/stale.cpp': '#include "common/upper/upper.h"\n',
}


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))


def run_check(root, layers=None, readme=None):
    command = [sys.executable, SCRIPT, '--root', root,
               '--layers', layers or os.path.join(root, 'tools', 'layers.txt')]
    if readme:
        command += ['--readme', readme]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


class SyntheticTreeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        write_tree(self.root, CLEAN)

    def tearDown(self):
        self.dir.cleanup()

    def edit(self, path, old=None, new='', append=''):
        full = os.path.join(self.root, path)
        with open(full, encoding='utf-8') as f:
            text = f.read()
        if old is not None:
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text + append)

    def assertPasses(self, readme=True):
        code, out = run_check(self.root, readme=readme and os.path.join(self.root, 'README.md'))
        self.assertEqual(code, 0, out)
        self.assertIn('every level kept', out)

    def assertFails(self, *patterns, readme=False):
        code, out = run_check(self.root, readme=readme and os.path.join(self.root, 'README.md'))
        self.assertEqual(code, 1, 'a planted violation was accepted:\n' + out)
        for pattern in patterns:
            self.assertRegex(out, pattern)
        return out

    def test_clean_tree_passes(self):
        self.assertPasses()

    def test_upward_include_fails_with_file_and_line(self):
        self.edit('platform/linux/text.cpp', append='#include "common/upper/upper.h"\n')
        self.assertFails(r'(?m)^platform/linux/text\.cpp:3: .*"common/upper/upper\.h".*'
                         r'lower levels only')

    def test_module_including_test_support_fails(self):
        self.edit('common/core/core.cpp', append='#include "common/base/testing/helper.h"\n')
        self.assertFails(r'common/core/core\.cpp:3: .*never uses test-support')

    def test_include_of_unlisted_folder_fails(self):
        self.edit('common/base/base.cpp', append='#include "common/nowhere/x.h"\n')
        self.assertFails(r'common/base/base\.cpp:\d+: .*common/nowhere, which is not listed')

    def test_unlisted_folder_with_sources_fails(self):
        write_tree(self.root, {'common/extra/extra.cpp': '\n'})
        self.assertFails(r'common/extra/extra\.cpp:1: folder common/extra holds sources but '
                         r'is not listed')

    def test_listed_folder_that_does_not_exist_fails(self):
        self.edit('tools/layers.txt', append='6  common/gone  gone  code\n')
        self.assertFails(r'tools/layers\.txt:11: folder common/gone does not exist')

    def test_two_libraries_at_one_level_fail(self):
        write_tree(self.root, {'common/twin/twin.h': '\n'})
        self.edit('tools/layers.txt', append='5  common/twin  twin  code\n')
        self.assertFails(r'tools/layers\.txt:11: level 5 holds two libraries, upper and twin')

    def test_lettered_level_sits_between_its_number_and_the_next(self):
        # 3a is above 3 and below 4: it may include 3, 4 may not be included by it.
        write_tree(self.root, {'common/mid/mid.h': '#include "common/base/base.h"\n'})
        self.edit('tools/layers.txt', append='3a  common/mid  mid  code\n')
        self.edit('README.md', '| 4 | `common/core/` |',
                  '| 3a | `common/mid/` | between |\n| 4 | `common/core/` |')
        self.assertPasses()
        self.edit('common/mid/mid.h', append='#include "common/upper/upper.h"\n')
        self.assertFails(r'common/mid/mid\.h:2: .*"common/upper/upper\.h".*lower levels only')

    def test_code_including_test_support_fails(self):
        self.edit('common/upper/upper.cpp', append='#include "common/base/testing/helper.h"\n')
        self.assertFails(r'common/upper/upper\.cpp:3: .*never uses test-support')

    def test_code_including_another_module_fails(self):
        self.edit('common/upper/upper.cpp', append='#include "common/core/core.h"\n')
        self.assertFails(r'common/upper/upper\.cpp:3: .*another library\'s module')

    def test_test_file_including_test_support_of_its_level_passes(self):
        # base_test.cpp and base_test_util.h include common/base/testing (level 3, as they are).
        self.assertIn('common/base/testing/helper.h', CLEAN['common/base/base_test.cpp'])
        self.assertIn('common/base/testing/helper.h', CLEAN['common/base/base_test_util.h'])
        self.assertPasses()

    def test_test_file_including_higher_test_support_fails(self):
        self.edit('platform/text_test.cpp', append='#include "common/base/testing/helper.h"\n')
        self.assertFails(r'platform/text_test\.cpp:3: .*up to its level only')

    def test_test_file_including_another_module_fails(self):
        self.edit('common/upper/upper_test.cpp', append='#include "common/core/core.h"\n')
        self.assertFails(r'common/upper/upper_test\.cpp:3: .*only its own module')

    def test_test_support_including_higher_code_fails(self):
        self.edit('common/base/testing/helper.h', append='#include "common/upper/upper.h"\n')
        self.assertFails(r'common/base/testing/helper\.h:3: ')

    def test_upward_link_fails(self):
        self.edit('common/base/CMakeLists.txt', append='target_link_libraries(base PUBLIC\n'
                  '  platform\n  tree::upper)\n')
        self.assertFails(r'(?m)^common/base/CMakeLists\.txt:13: library base .* links upper '
                         r'.*lower levels only')

    def test_link_after_comment_and_string_is_seen(self):
        self.edit('common/base/CMakeLists.txt', '"$<$<CONFIG:Debug>:upper>")',
                  '"a ) string" # ) (\n    upper)')
        self.assertFails(r'common/base/CMakeLists\.txt:6: library base .* links upper')

    def test_library_linking_another_module_fails(self):
        self.edit('common/upper/CMakeLists.txt',
                  append='target_link_libraries(upper PRIVATE core)\n')
        self.assertFails(r'common/upper/CMakeLists\.txt:7: library upper .* links core .*module')

    def test_executable_linking_a_module_passes(self):
        # base_test links core and upper_test core_static: both are modules, which tests link.
        self.assertIn('core platform_testing', CLEAN['common/base/CMakeLists.txt'])
        self.assertPasses()

    def test_library_linking_test_support_fails(self):
        self.edit('common/upper/CMakeLists.txt', 'PUBLIC base)', 'PUBLIC base base_testing)')
        self.assertFails(r'common/upper/CMakeLists\.txt:3: library upper .*never uses test-support')

    def test_library_linking_object_library_upward_fails(self):
        self.edit('common/base/CMakeLists.txt', 'STATIC ${BASE_SOURCES}',
                  'STATIC ${BASE_SOURCES} $<TARGET_OBJECTS:core_objects>')
        self.assertFails(r'common/base/CMakeLists\.txt:2: library base .* links core_objects')

    def test_test_support_library_linking_higher_fails(self):
        self.edit('platform/CMakeLists.txt', 'PUBLIC platform)', 'PUBLIC platform base)')
        self.assertFails(r'platform/CMakeLists\.txt:6: library platform_testing of '
                         r'platform/testing \(level 1 test-support\) links base')

    def test_test_not_built_fails(self):
        write_tree(self.root, {'common/upper/lost_test.cpp': '#include "common/upper/upper.h"\n'})
        self.assertFails(r'common/upper/lost_test\.cpp:1: is not a source of any target of '
                         r'common/upper/CMakeLists\.txt')

    def test_test_built_into_a_library_fails(self):
        self.edit('common/upper/CMakeLists.txt', 'STATIC upper.cpp',
                  'STATIC upper.cpp upper_test.cpp')
        self.edit('common/upper/CMakeLists.txt', 'SOURCES upper_test.cpp', 'SOURCES')
        self.assertFails(r'common/upper/upper_test\.cpp:1: is a test but no executable')

    def test_source_not_built_fails(self):
        write_tree(self.root, {'platform/linux/lost.cpp': '\n'})
        self.assertFails(r'platform/linux/lost\.cpp:1: is not a source of any target of '
                         r'platform/CMakeLists\.txt')

    def test_test_built_by_another_folder_fails(self):
        # The nearest CMakeLists.txt of common/base/testing is its own, not common/base's.
        write_tree(self.root, {'common/base/testing/helper_test.cpp': '\n'})
        self.edit('common/base/CMakeLists.txt', 'base_test.cpp',
                  'base_test.cpp testing/helper_test.cpp')
        self.assertFails(r'common/base/testing/helper_test\.cpp:1: is not a source of any target '
                         r'of common/base/testing/CMakeLists\.txt')

    def test_readme_missing_a_folder_fails(self):
        self.edit('README.md', '| 2 | `common/api/` | the services\' interface |\n', '')
        self.assertFails(r'README\.md:3: folder common/api \(level 2\) is missing', readme=True)

    def test_readme_wrong_level_and_extra_row_fail(self):
        self.edit('README.md', '| 5 | `common/upper/`', '| 6 | `common/upper/`')
        self.edit('README.md', '| 99 | `tools/` | programs |',
                  '| 99 | `tools/` | programs |\n| 7 | `common/more` | more |')
        self.assertFails(r'README\.md:12: folder common/upper is at level 6 here but 5',
                         r'README\.md:14: folder common/more is not listed', readme=True)

    def test_readme_without_level_table_fails(self):
        with open(os.path.join(self.root, 'README.md'), 'w', encoding='utf-8') as f:
            f.write('| folder | what |\n|---|---|\n| `platform/` | x |\n')
        self.assertFails(r'README\.md:1: no table with "level" and "folder" columns', readme=True)


def tree_files(tree):
    """The tree's files that git knows or would take, or None without git."""
    try:
        listed = subprocess.run(['git', '-C', tree, 'ls-files', '-z', '--cached', '--others',
                                 '--exclude-standard'], capture_output=True, timeout=60, check=True)
        return [p for p in listed.stdout.decode().split('\0')
                if p and os.path.isfile(os.path.join(tree, p))]
    except (OSError, subprocess.SubprocessError):
        return None


def copy_tree(tree, copy):
    files = tree_files(tree)
    if files is None:
        shutil.copytree(tree, copy, dirs_exist_ok=True, ignore=lambda folder, names: [
            n for n in names if n.startswith(('build', '.git'))])
        return
    for path in files + ['tools/layers.txt']:
        os.makedirs(os.path.join(copy, os.path.dirname(path)), exist_ok=True)
        shutil.copy2(os.path.join(tree, path), os.path.join(copy, path))


class RealTreeTest(unittest.TestCase):
    def test_copy_passes_and_planted_violations_fail(self):
        layers_file = os.path.join(REAL_TREE, 'tools', 'layers.txt')
        if not os.path.isfile(layers_file):
            self.skipTest('%s does not exist yet: nothing to check the real tree against'
                          % layers_file)
        with tempfile.TemporaryDirectory() as copy:
            copy_tree(REAL_TREE, copy)
            # The README's table of levels is checked once it has one.
            readme, errors = os.path.join(copy, 'README.md'), []
            if os.path.isfile(readme):
                check_layers.check_readme(readme, 'README.md', {}, errors)
            if not os.path.isfile(readme) or any('no table' in e[2] for e in errors):
                readme = None
            layers_copy = os.path.join(copy, 'tools', 'layers.txt')
            code, out = run_check(copy, layers_copy, readme)
            self.assertEqual(code, 0, 'the tree breaks its levels:\n' + out)

            errors = []
            layers = check_layers.read_layers(layers_copy, 'layers.txt', errors)
            self.assertEqual(errors, [])
            code_layers = sorted((l for l in layers.values() if l.kind == 'code'),
                                 key=lambda l: (l.level, l.line))
            low = next(l for l in code_layers
                       if any(n.endswith('.cpp') for n in os.listdir(os.path.join(copy, l.folder))))
            high = code_layers[-1]
            self.assertGreater(high.level, low.level)

            # An upward include in the lowest code folder's first source.
            first = sorted(n for n in os.listdir(os.path.join(copy, low.folder))
                           if n.endswith('.cpp'))[0]
            headers = sorted(n for n in os.listdir(os.path.join(copy, high.folder))
                             if n.endswith('.h'))
            included = '%s/%s' % (high.folder, headers[0] if headers else 'planted.h')
            path = os.path.join(copy, low.folder, first)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            with open(path, 'w', encoding='utf-8') as f:
                f.write('#include "%s"\n' % included + text)
            code, out = run_check(copy, layers_copy)
            self.assertEqual(code, 1, 'the planted include was accepted:\n' + out)
            self.assertIn('%s/%s:1: ' % (low.folder, first), out)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)

            # An upward link from the lowest library to the highest.
            targets = self.targets(copy, layers)
            libraries = [t for t in targets if t.kind == 'library' and t.home
                         and t.home.kind == 'code']
            low_lib, high_lib = libraries[0], libraries[-1]
            self.assertGreater(high_lib.home.level, low_lib.home.level, 'no two code libraries')
            cmake = os.path.join(copy, low_lib.listdir, 'CMakeLists.txt')
            with open(cmake, encoding='utf-8') as f:
                lines = f.read().count('\n')
            with open(cmake, 'a', encoding='utf-8') as f:
                f.write('\ntarget_link_libraries(%s PRIVATE %s)\n' % (low_lib.name, high_lib.name))
            code, out = run_check(copy, layers_copy)
            self.assertEqual(code, 1, 'the planted link was accepted:\n' + out)
            self.assertRegex(out, r'(?m)^%s:%d: library %s .* links %s ' % (
                re.escape((low_lib.listdir + '/CMakeLists.txt').lstrip('/')), lines + 2,
                re.escape(low_lib.name), re.escape(high_lib.name)))

    @staticmethod
    def targets(root, layers):
        """The tree's targets in the order of their levels."""
        targets, _ = check_layers.read_targets(root, check_layers.walk_tree(root), layers)
        return sorted(set(targets.values()),
                      key=lambda t: (t.home.level if t.home else 0, t.path, t.line))


if __name__ == '__main__':
    if '--tree' in sys.argv:
        at = sys.argv.index('--tree')
        REAL_TREE = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main()
