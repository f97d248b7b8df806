#!/usr/bin/env python3
"""What tools/run builds: the target main_job, read from ninja's own graph, needs the job's
programs (the service's program, its launcher module, the window layer's X11 module, which the
worker loads to show its windows on a display, and the machine tool) and the message catalogue
beside the service's program, and no test, benchmark or fuzz program, none of their objects and
no test-support code.

    main_job_build_test.py NINJA BUILD_DIR AGENTSVC PLUGIN X11_MODULE VMACHINE CATALOG
"""
import os
import re
import subprocess
import sys
import unittest

NINJA = BUILD_DIR = None
JOB_PROGRAMS = []
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def absolute(path):
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(BUILD_DIR, path))


def ninja_tool(*arguments):
    return subprocess.run([NINJA, '-C', BUILD_DIR, '-t', *arguments], check=True,
                          capture_output=True, text=True, timeout=60).stdout


def job_files():
    """Every file that bringing main_job up to date reads or writes, as absolute paths: ninja's
    inputs of the target, and the files its commands write ("-o FILE", or the last argument of
    a copy)."""
    files = {absolute(line.strip()) for line in ninja_tool('inputs', 'main_job').splitlines()
             if line.strip()}
    for command in ninja_tool('commands', 'main_job').splitlines():
        files.update(absolute(path) for path in re.findall(r' -o (\S+)', command))
        copy = re.search(r' -E copy \S+ "?([^"\s]+)"?\s*$', command)
        if copy:
            files.add(absolute(copy.group(1)))
    return files


def test_programs():
    """The programs of the build tree that CTest runs as tests (the gtest programs and the fuzz
    corpus replays), read from CMake's test files, which name them whether built or not."""
    programs = set()
    for folder, _, names in os.walk(BUILD_DIR):
        if 'CTestTestfile.cmake' not in names:
            continue
        with open(os.path.join(folder, 'CTestTestfile.cmake')) as f:
            for program in re.findall(r'^add_test\(\[=\[[^\]]*\]=\] "([^"]+)"', f.read(), re.M):
                if absolute(program).startswith(BUILD_DIR + os.sep):
                    programs.add(absolute(program))
    return programs


def forbidden(path, programs):
    """Why the input belongs to tests, benchmarks or fuzzing; None when it does not."""
    names = {os.path.basename(program) for program in programs}
    if path in programs:
        return 'a test program'
    if path.startswith(os.path.join(BUILD_DIR, 'bench') + os.sep):
        return 'a benchmark'
    if path.startswith(os.path.join(BUILD_DIR, 'fuzz') + os.sep):
        return 'a fuzz target'
    target = re.search(r'/CMakeFiles/([^/]+)\.dir/', path)
    if target and (target.group(1) in names or target.group(1).endswith(('_test', '_bench'))):
        return 'an object of the test or benchmark %s' % target.group(1)
    if path.startswith(SOURCE_DIR + os.sep) and not path.startswith(BUILD_DIR + os.sep):
        relative = os.path.relpath(path, SOURCE_DIR)
        parts = relative.split(os.sep)
        if 'testing' in parts[:-1] or parts[0] in ('bench', 'fuzz'):
            return 'test-support, benchmark or fuzz code'
        if re.search(r'_test\.(cpp|h)$', relative):
            return 'a test source'
    return None


class MainJobBuildTest(unittest.TestCase):

    def test_the_job_needs_its_programs_and_no_test_or_benchmark(self):
        inputs = job_files()
        for program in JOB_PROGRAMS:
            self.assertTrue(absolute(program) in inputs, program)
        programs = test_programs()
        # The test programs are known (else the check below would pass on nothing).
        self.assertTrue(any(os.path.basename(p) == 'agentsvc_test' for p in programs), programs)
        wrong = sorted('%s: %s' % (path, forbidden(path, programs)) for path in inputs
                       if forbidden(path, programs))
        self.assertEqual(wrong, [])

    def test_the_check_knows_a_test_program_and_its_objects(self):
        programs = test_programs()
        agentsvc_test = next(p for p in programs if os.path.basename(p) == 'agentsvc_test')
        cases = [
            (agentsvc_test, True),
            (os.path.join(BUILD_DIR, 'programs/agentsvc/CMakeFiles/agentsvc_test.dir/x.cpp.o'),
             True),
            (os.path.join(BUILD_DIR, 'bench/md5_bench'), True),
            (os.path.join(SOURCE_DIR, 'platform/testing/temp_root.cpp'), True),
            (os.path.join(SOURCE_DIR, 'programs/agentsvc/service_host_test.cpp'), True),
            (absolute(JOB_PROGRAMS[0]), False),
            (os.path.join(SOURCE_DIR, 'programs/agentsvc/service_host.cpp'), False),
        ]
        for path, wrong in cases:
            with self.subTest(path):
                self.assertEqual(forbidden(path, programs) is not None, wrong)


if __name__ == '__main__':
    NINJA, BUILD_DIR = sys.argv[1:3]
    BUILD_DIR = os.path.normpath(os.path.abspath(BUILD_DIR))
    JOB_PROGRAMS = sys.argv[3:8]
    del sys.argv[1:8]
    unittest.main()
