#!/usr/bin/env python3
"""Tests of check_layers.py on small made-up trees, and on a copy of this tree.

  check_layers_test.py [--tree DIR] [unittest arguments]

The copy of the real tree is taken from --tree, else $CHECK_LAYERS_TREE, else the tree this file
is in.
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
# folder             library           kind          what it holds
platform             platform          code          the platform
platform/linux       platform          code          its Linux side
platform/testing     platform_testing  test-support  test helpers
common/api           api               code          the services' interface (header-only)
common/base          base              code          the base
common/base/testing  base_testing      test-support  its test helpers
common/core          core              module        the services
common/upper         upper             code          the top library
tools                -                 program       programs
'''

# The table --write-readme makes of LAYERS and the graph of CLEAN: depth is the longest path of
# declared edges down (upper -> base -> api -> platform is 3).
TABLE = '''\
| depth | folder | library | what it holds |
|---:|---|---|---|
| 0 | `platform` | platform | the platform |
| 0 | `platform/linux` | platform | its Linux side |
| 1 | `platform/testing` | platform_testing | test helpers |
| 1 | `common/api` | api | the services' interface (header-only) |
| 2 | `common/base` | base | the base |
| 3 | `common/base/testing` | base_testing | its test helpers |
| 3 | `common/core` | core | the services |
| 3 | `common/upper` | upper | the top library |
| - | `tools` | - | programs |
'''

README = '''\
# A tree

Its libraries:

%s
| folder | note |
|---|---|
| nothing | a table of other things |
''' % TABLE

# A clean tree: each library declares exactly what its sources include, tests use what their
# library builds on with test-support, and the module (core) is linked by programs and tests only.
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
        veldrane_fuzz_target(gen_fuzzer SOURCES ${PROJECT_SOURCE_DIR}/tools/gen_fuzzer.cpp
                             LIBS upper core_static)
        ''',
    'tools/gen.cpp': '#include "common/upper/upper.h"\n#include "common/core/core.h"\n',
    'tools/gen_fuzzer.cpp': '#include "common/upper/upper.h"\n',
    'platform/text.h': '#pragma once\n',
    'platform/text_test.cpp': '#include "platform/text.h"\n#include "platform/testing/root.h"\n',
    'platform/linux/text.cpp': textwrap.dedent('''\
        #include "platform/text.h"
        #include "platform/linux/inner.h"
        #define PLATFORM_HEADER <string>
        #include PLATFORM_HEADER
        '''),
    'platform/linux/inner.h': '#include <string>\n',
    'platform/testing/root.h': '#include "platform/text.h"\n',
    'platform/testing/root.cpp': '#include "platform/testing/root.h"\n',
    'platform/testing/probe.cpp': '#include "platform/text.h"\n',
    'platform/CMakeLists.txt': '''\
        # The platform (a shared library) and its test helpers.
        add_library(platform SHARED
          linux/text.cpp  # the only source
        )
        add_library(platform_testing STATIC testing/root.cpp)
        target_link_libraries(platform_testing PUBLIC platform)
        add_library(platform_probe SHARED testing/probe.cpp)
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
          PRIVATE "$<$<CONFIG:Debug>:platform>")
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
        target_link_libraries(upper PUBLIC base api)
        veldrane_add_test(upper_test
          SOURCES upper_test.cpp
          LIBS tree::upper base_testing core_static GTest::gmock)
        ''',
    'build/stale.cpp': '#include "common/upper/upper.h"\n',
}

# Planted violations: (name, edits, the messages expected). An edit is (path, old, new), or
# (path, None, text to append); an old of None on a new path writes the file.
PLANTED = [
    ('angle-bracket upward include',
     [('platform/linux/text.cpp', None, '#include <common/upper/upper.h>\n')],
     [r'platform/linux/text\.cpp:5: includes <common/upper/upper\.h> of the tree with angle '
      r'brackets',
      r'platform/linux/text\.cpp:5: library platform \(code\) includes "common/upper/upper\.h" '
      r'of upper \(code\): platform does not declare upper']),
    ('macro include outside platform',
     [('common/base/base.cpp', None, '#define BASE_HEADER "common/api/api.h"\n'
                                     '#include BASE_HEADER\n')],
     [r'common/base/base\.cpp:13: includes through a macro \(BASE_HEADER\)']),
    ('macro include in a test',
     [('common/upper/upper_test.cpp', None, '#include UPPER_HEADER(x)\n')],
     [r'common/upper/upper_test\.cpp:3: includes through a macro \(UPPER_HEADER\(x\)\)']),
    ('directory-wide link_libraries',
     [('common/upper/CMakeLists.txt', None, 'link_libraries(base)\n')],
     [r'common/upper/CMakeLists\.txt:7: link_libraries links every target of the directory']),
    ('link_libraries in a function body',
     [('cmake/helpers.cmake', 'add_executable(${name} ${ARGN})',
       'add_executable(${name} ${ARGN})\n  link_libraries(upper)')],
     [r'cmake/helpers\.cmake:3: link_libraries links every target']),
    ('links set as a property',
     [('common/upper/CMakeLists.txt', None,
       'set_property(TARGET upper APPEND PROPERTY INTERFACE_LINK_LIBRARIES platform)\n')],
     [r'common/upper/CMakeLists\.txt:7: set_property sets a target\'s links']),
    ('undeclared use of a library reached only through another',
     [('common/upper/upper.cpp', None, '#include "platform/text.h"\n')],
     [r'common/upper/upper\.cpp:3: library upper \(code\) includes "platform/text\.h" of '
      r'platform \(code\): upper does not declare platform in its CMake file '
      r'\(target_link_libraries\), which it reaches only through the libraries it declares']),
    ('undeclared upward use',
     [('common/base/base.h', None, '#include "common/upper/upper.h"\n')],
     [r'common/base/base\.h:2: library base .* upper \(code\): base does not declare upper in '
      r'its CMake file \(target_link_libraries\)$']),
    ('undeclared use by a test-support library',
     [('platform/testing/root.cpp', None, '#include "common/api/api.h"\n')],
     [r'platform/testing/root\.cpp:2: library platform_testing \(test-support\) includes '
      r'"common/api/api\.h" of api \(code\): platform_testing does not declare api']),
    ('cycle',
     [('common/base/base.cpp', None, '#include "common/upper/upper.h"\n'),
      ('common/base/CMakeLists.txt', None, 'target_link_libraries(base PRIVATE upper)\n')],
     [r'common/base/CMakeLists\.txt:11: the declared graph has a cycle: base -> upper -> base']),
    ('cycle through a generator expression',
     [('common/base/base.cpp', None, '#include "common/upper/upper.h"\n'),
      ('common/base/CMakeLists.txt', '"$<$<CONFIG:Debug>:platform>"',
       '"$<$<CONFIG:Debug>:platform>" "a ) string" # ) (\n    $<$<CONFIG:Debug>:upper>')],
     [r'common/base/CMakeLists\.txt:6: the declared graph has a cycle: base -> upper -> base']),
    ('unused declared edge',
     [('common/upper/CMakeLists.txt', 'PUBLIC base api)', 'PUBLIC base api\n  platform)')],
     [r'common/upper/CMakeLists\.txt:4: library upper declares platform, but no source of '
      r'upper includes from platform or platform/linux: remove the edge']),
    ('unused edge of a header-only library',
     [('common/api/CMakeLists.txt', None, 'target_link_libraries(api INTERFACE base)\n')],
     [r'common/api/CMakeLists\.txt:3: library api declares base, but no source of api',
      r'common/api/CMakeLists\.txt:3: the declared graph has a cycle: api -> base -> api']),
    ('unused edge of an object library that is part of the module',
     [('common/core/CMakeLists.txt', 'PUBLIC base api)', 'PUBLIC base api platform)')],
     [r'common/core/CMakeLists\.txt:2: library core declares platform, but no source']),
    ('code including test-support',
     [('common/upper/upper.cpp', None, '#include "common/base/testing/helper.h"\n')],
     [r'common/upper/upper\.cpp:3: .*of base_testing \(test-support\): code never uses '
      r'test-support']),
    ('code declaring test-support',
     [('common/upper/upper.cpp', None, '#include "common/base/testing/helper.h"\n'),
      ('common/upper/CMakeLists.txt', 'PUBLIC base api)', 'PUBLIC base api base_testing)')],
     [r'common/upper/CMakeLists\.txt:3: library upper \(code\) declares base_testing '
      r'\(test-support\): code never uses test-support']),
    ('code using a test file of another library',
     [('common/upper/upper.cpp', None, '#include "common/base/base_test_util.h"\n')],
     [r'common/upper/upper\.cpp:3: library upper includes "common/base/base_test_util\.h", '
      r'a test file']),
    ('code declaring a module',
     [('common/upper/upper.cpp', None, '#include "common/core/core.h"\n'),
      ('common/upper/CMakeLists.txt', 'PUBLIC base api)', 'PUBLIC base api core)')],
     [r'common/upper/CMakeLists\.txt:3: library upper \(code\) declares core \(module\): only '
      r'programs and tests link a module']),
    ('library taking a module\'s objects',
     [('common/upper/CMakeLists.txt', 'STATIC upper.cpp',
       'STATIC upper.cpp $<TARGET_OBJECTS:core_objects>')],
     [r'common/upper/CMakeLists\.txt:1: library upper \(code\) declares core \(module\)']),
    ('test-support declaring a library above the one it serves',
     [('platform/CMakeLists.txt', 'PUBLIC platform)', 'PUBLIC platform base)'),
      ('platform/testing/root.cpp', None, '#include "common/base/base.h"\n')],
     [r'platform/CMakeLists\.txt:6: library platform_testing \(test-support\) declares base '
      r'\(code\): test-support uses what a test of platform may use']),
    ('test using a library above its own',
     [('platform/text_test.cpp', None, '#include "common/base/base.h"\n')],
     [r'platform/text_test\.cpp:3: a test of platform includes "common/base/base\.h" of base '
      r'\(code\): it uses no library above platform']),
    ('test using test-support of a library above its own',
     [('platform/text_test.cpp', None, '#include "common/base/testing/helper.h"\n')],
     [r'platform/text_test\.cpp:3: a test of platform includes .* of base_testing']),
    ('test using another module',
     [('common/upper/upper_test.cpp', None, '#include "common/core/core.h"\n')],
     [r'common/upper/upper_test\.cpp:3: a test of upper .* no module but its own']),
    ('test linking a library above its own',
     [('common/base/CMakeLists.txt', 'LIBS base base_testing', 'LIBS base upper base_testing')],
     [r'common/base/CMakeLists\.txt:9: test base_test of base links upper of upper \(code\): '
      r'a test of base links no library above it']),
    ('loadable module using a library above its own',
     [('platform/testing/probe.cpp', None, '#include "common/upper/upper.h"\n')],
     [r'platform/testing/probe\.cpp:2: a program or loadable module of platform_testing '
      r'includes "common/upper/upper\.h"']),
    ('program linking test-support of another folder',
     [('common/upper/CMakeLists.txt', None, 'add_executable(upper_tool upper_tool.cpp)\n'
       'target_link_libraries(upper_tool PRIVATE upper base_testing)\n'),
      ('common/upper/upper_tool.cpp', None, '#include "common/upper/upper.h"\n')],
     [r'common/upper/CMakeLists\.txt:8: executable upper_tool of upper links base_testing .*'
      r'a program links no test-support']),
    ('include of an unlisted folder',
     [('common/base/base.cpp', None, '#include "common/nowhere/x.h"\n')],
     [r'common/base/base\.cpp:12: includes "common/nowhere/x\.h" of folder common/nowhere, '
      r'which is not listed']),
    ('unlisted folder with sources',
     [('common/extra/extra.cpp', None, '\n')],
     [r'common/extra/extra\.cpp:1: folder common/extra holds sources but is not listed']),
    ('listed folder that does not exist',
     [('tools/layers.txt', None, 'common/gone  gone  code  nothing\n')],
     [r'tools/layers\.txt:11: folder common/gone does not exist',
      r'tools/layers\.txt:11: library gone has no target of that name']),
    ('test-support folder outside the library it serves',
     [('tools/layers.txt', None, 'testing  loose_testing  test-support  nothing\n'),
      ('testing/x.h', None, '\n')],
     [r'tools/layers\.txt:11: test-support folder testing is not inside the folder']),
    ('test not built',
     [('common/upper/lost_test.cpp', None, '#include "common/upper/upper.h"\n')],
     [r'common/upper/lost_test\.cpp:1: is not a source of any target of '
      r'common/upper/CMakeLists\.txt']),
    ('test built into a library',
     [('common/upper/CMakeLists.txt', 'STATIC upper.cpp', 'STATIC upper.cpp upper_test.cpp'),
      ('common/upper/CMakeLists.txt', 'SOURCES upper_test.cpp', 'SOURCES')],
     [r'common/upper/upper_test\.cpp:1: is a test but no executable']),
    ('fuzz target source not built',
     [('cmake/helpers.cmake', 'SOURCES ${PROJECT_SOURCE_DIR}/tools/gen_fuzzer.cpp',
       'SOURCES ${PROJECT_SOURCE_DIR}/tools/gen.cpp')],
     [r'tools/gen_fuzzer\.cpp:1: is not a source of any target of CMakeLists\.txt']),
    ('source not built',
     [('platform/linux/lost.cpp', None, '\n')],
     [r'platform/linux/lost\.cpp:1: is not a source of any target of platform/CMakeLists\.txt']),
    ('test built by the CMake file of another folder',
     [('common/base/testing/helper_test.cpp', None, '\n'),
      ('common/base/CMakeLists.txt', 'base_test.cpp', 'base_test.cpp testing/helper_test.cpp')],
     [r'common/base/testing/helper_test\.cpp:1: is not a source of any target of '
      r'common/base/testing/CMakeLists\.txt']),
    ('README table missing a row',
     [('README.md', '| 1 | `common/api` | api | the services\' interface (header-only) |\n', '')],
     [r'README\.md:10: the table of libraries is not current \(here \'\| 2 \| `common/base`']),
    ('README table at a wrong depth',
     [('README.md', '| 3 | `common/upper` |', '| 4 | `common/upper` |')],
     [r'README\.md:14: the table of libraries is not current']),
    ('README table with a row too many',
     [('README.md', '| - | `tools` | - | programs |\n',
       '| - | `tools` | - | programs |\n| 9 | `common/more` | more | more |\n')],
     [r'README\.md:16: the table of libraries has rows that the graph has not']),
    ('README without a table of libraries',
     [('README.md', '| depth | folder |', '| level | folder |')],
     [r'README\.md:1: no table with "depth" and "folder" columns']),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))


def edit(root, path, old, new):
    full = os.path.join(root, path)
    if old is None and not os.path.exists(full):
        write_tree(root, {path: new})
        return
    with open(full, encoding='utf-8') as f:
        text = f.read()
    if old is None:
        text += new
    else:
        assert old in text, '%r is not in %s' % (old, path)
        text = text.replace(old, new)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


def run_check(root, layers=None, readme=None, *extra):
    command = [sys.executable, SCRIPT, '--root', root,
               '--layers', layers or os.path.join(root, 'tools', 'layers.txt')]
    if readme:
        command += ['--readme', readme]
    result = subprocess.run(command + list(extra), capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


class SyntheticTreeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        write_tree(self.root, CLEAN)
        self.readme = os.path.join(self.root, 'README.md')

    def tearDown(self):
        self.dir.cleanup()

    def assertPasses(self):
        code, out = run_check(self.root, readme=self.readme)
        self.assertEqual(code, 0, out)
        self.assertIn('every use declared, no cycle, no unused edge', out)
        return out

    def test_clean_tree_passes(self):
        out = self.assertPasses()
        self.assertIn('7 libraries, 10 declared edges (depth 3)', out)

    def test_each_planted_violation_fails_with_file_and_line(self):
        for name, edits, patterns in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, CLEAN)
                for path, old, new in edits:
                    edit(root, path, old, new)
                code, out = run_check(root, readme=os.path.join(root, 'README.md'))
                self.assertEqual(code, 1, 'a planted violation was accepted:\n' + out)
                for pattern in patterns:
                    self.assertRegex(out, '(?m)^' + pattern, out)

    def test_write_readme_makes_the_table_from_the_graph(self):
        # A new library between base and upper moves upper one deeper.
        edit(self.root, 'tools/layers.txt', None, 'common/mid  mid  code  the middle\n')
        write_tree(self.root, {
            'common/mid/mid.h': '#include "common/base/base.h"\n',
            'common/mid/CMakeLists.txt': 'add_library(mid INTERFACE)\n'
                                         'target_link_libraries(mid INTERFACE base)\n'})
        edit(self.root, 'common/upper/upper.h', None, '#include "common/mid/mid.h"\n')
        edit(self.root, 'common/upper/CMakeLists.txt', 'PUBLIC base api)', 'PUBLIC mid base api)')
        code, out = run_check(self.root, readme=self.readme)
        self.assertEqual(code, 1, out)
        self.assertIn('the table of libraries is not current', out)
        code, out = run_check(self.root, None, self.readme, '--write-readme')
        self.assertEqual(code, 0, out)
        self.assertPasses()
        with open(self.readme, encoding='utf-8') as f:
            text = f.read()
        self.assertIn('| 3 | `common/mid` | mid | the middle |\n'
                      '| 4 | `common/upper` | upper | the top library |\n'
                      '| - | `tools` | - | programs |\n\n| folder | note |', text)
        self.assertTrue(text.startswith('# A tree\n\nIts libraries:\n\n| depth |'))

    def test_test_may_use_a_library_beside_its_own(self):
        # side is not above upper (it does not reach it): upper's tests may use it.
        edit(self.root, 'tools/layers.txt', None, 'common/side  side  code  beside\n')
        write_tree(self.root, {
            'common/side/side.h': '#include "common/api/api.h"\n',
            'common/side/CMakeLists.txt': 'add_library(side INTERFACE)\n'
                                          'target_link_libraries(side INTERFACE api)\n'})
        edit(self.root, 'common/upper/upper_test.cpp', None, '#include "common/side/side.h"\n')
        edit(self.root, 'common/upper/CMakeLists.txt', 'LIBS tree::upper', 'LIBS side tree::upper')
        run_check(self.root, None, self.readme, '--write-readme')
        self.assertPasses()
        # A library above upper is refused to its tests.
        edit(self.root, 'common/side/side.h', None, '#include "common/upper/upper.h"\n')
        edit(self.root, 'common/side/CMakeLists.txt', 'INTERFACE api)', 'INTERFACE api upper)')
        run_check(self.root, None, self.readme, '--write-readme')
        code, out = run_check(self.root, readme=self.readme)
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r'common/upper/upper_test\.cpp:3: a test of upper includes '
                              r'"common/side/side\.h" of side \(code\): it uses no library above')

    def test_program_may_include_what_it_links(self):
        # A program of upper's folder linking core (a module) includes it; a test may not.
        write_tree(self.root, {'common/upper/upper_tool.cpp': '#include "common/core/core.h"\n'})
        edit(self.root, 'common/upper/CMakeLists.txt', None,
             'add_executable(upper_tool upper_tool.cpp)\n'
             'target_link_libraries(upper_tool PRIVATE upper core)\n')
        self.assertPasses()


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
    for path in files:
        os.makedirs(os.path.join(copy, os.path.dirname(path)), exist_ok=True)
        shutil.copy2(os.path.join(tree, path), os.path.join(copy, path))


class RealTreeTest(unittest.TestCase):
    def test_copy_passes_and_planted_violations_fail(self):
        with tempfile.TemporaryDirectory() as copy:
            copy_tree(REAL_TREE, copy)
            layers_copy = os.path.join(copy, 'tools', 'layers.txt')
            code, out = run_check(copy, layers_copy, os.path.join(copy, 'README.md'))
            self.assertEqual(code, 0, 'the tree breaks its graph:\n' + out)

            errors = []
            layers = check_layers.read_layers(layers_copy, 'layers.txt', errors)
            tree = check_layers.walk_tree(copy)
            targets, _ = check_layers.read_targets(copy, tree, layers, errors)
            graph = check_layers.build_graph(layers, targets, errors)
            self.assertEqual(errors, [])
            depths = graph.depths()
            code_layers = sorted((l for l in layers.values() if l.kind == 'code'),
                                 key=lambda l: (depths[l.library], l.line))
            low = next(l for l in code_layers
                       if any(n.endswith('.cpp') and not check_layers.is_test_name(n)
                              for n in tree[l.folder]))
            high = code_layers[-1]
            self.assertGreater(depths[high.library], depths[low.library])

            # An include of the deepest library in the shallowest one's first source.
            first = sorted(n for n in tree[low.folder]
                           if n.endswith('.cpp') and not check_layers.is_test_name(n))[0]
            headers = sorted(n for n in tree[high.folder] if n.endswith('.h'))
            included = '%s/%s' % (high.folder, headers[0] if headers else 'planted.h')
            path = os.path.join(copy, low.folder, first)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            with open(path, 'w', encoding='utf-8') as f:
                f.write('#include "%s"\n' % included + text)
            code, out = run_check(copy, layers_copy)
            self.assertEqual(code, 1, 'the planted include was accepted:\n' + out)
            self.assertIn('%s/%s:1: library %s' % (low.folder, first, low.library), out)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)

            # A link from the shallowest library to the deepest closes a cycle.
            low_target = targets[low.library]
            cmake = os.path.join(copy, low_target.path)
            with open(cmake, encoding='utf-8') as f:
                lines = f.read().count('\n')
            with open(cmake, 'a', encoding='utf-8') as f:
                f.write('\ntarget_link_libraries(%s PRIVATE %s)\n' % (low.library, high.library))
            code, out = run_check(copy, layers_copy)
            self.assertEqual(code, 1, 'the planted link was accepted:\n' + out)
            self.assertRegex(out, r'(?m)^%s:%d: library %s declares %s, but no source' % (
                re.escape(low_target.path), lines + 2, re.escape(low.library),
                re.escape(high.library)))
            if low.library in graph.closure(high.library):
                # The cycle is named from whichever of its libraries the walk met first.
                self.assertRegex(out, r'(?m)^.*the declared graph has a cycle: (.* )?%s -> %s( |$)' % (
                    re.escape(low.library), re.escape(high.library)))


if __name__ == '__main__':
    if '--tree' in sys.argv:
        at = sys.argv.index('--tree')
        REAL_TREE = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main()
