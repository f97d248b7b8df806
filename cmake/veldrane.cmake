# veldrane_add_test(<name> SOURCES <files...> LIBS <targets...>
#                   [LABELS <labels...>] [SHARDS <n>] [TIMEOUT <seconds>]
#                   [SUITES <suite[:label,...]>...] [ISOLATED <suite[:label,...]>...]
#                   [NO_UNITY] [PLATFORM_ONLY])
#
# One GoogleTest binary per library, run whole: one process runs every case, as the programs run
# their code, so a case that leaks state into the next one shows up. The cases are split into
# CTest tests like this:
#
#   SHARDS n    the cases not named below run as n CTest tests <name>/<i>of<n>, gtest's own
#               sharding (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) over them; pick n so that no
#               shard runs much longer than 20 s under the sanitizers on one core. Without it: one
#               CTest test <name>.
#   SUITES      each suite runs whole as a CTest test <name>.<suite> of its own, so that it can carry
#               labels of its own (slow, oracle, multiprocess) and be selected or left out with -L.
#   ISOLATED    each case of the suite runs in a process of its own (CTest test <suite>.<case>),
#               for suites that test state that a process sets once by design; labelled isolated.
#
# PLATFORM_ONLY marks the tests of a program made of the platform layer alone, which have no
# process object and so run under gtest's own main, as the platform layer's own tests do.
#
# LABELS go on every CTest test of the program, the labels after a suite's ":" on that suite's
# tests only. Every CTest test has a time-out (TIMEOUT, 300 s by default), so that a hanging case
# fails the run instead of stopping it.
#
# Test programs build in unity batches (several sources compiled as one) unless NO_UNITY is given:
# file-local names must then differ across the files of one program. Configuring with
# -DVELDRANE_UNITY_TESTS=OFF builds every source on its own, which shows an include that a source
# lacks but its batch supplied. Their debug information is kept to line tables, which is what a
# failure's stack trace needs.
# In the sanitized build the test programs share one precompiled header of GoogleTest, gmock and
# the standard headers most tests include: parsing them is a good part of each test batch's
# compile. It is built once, by the object library veldrane_test_pch, with the flags the test
# programs compile with (position independent executables, line tables), which the compiler needs
# to accept it; a program whose flags differ compiles the same headers from their text. It is left
# out when the test programs build source by source, which is how a missing include is found.
# The tests run Python hundreds of times (oracles, end-to-end tests, the requester). The python3
# found on the PATH may be a version manager's launcher, a shell script that starts a dozen
# processes to choose the interpreter each time it runs, at many times the interpreter's own
# start: the tests run the interpreter it chooses, named by VELDRANE_PYTHON3, and every test finds
# that one as "python3" first on its PATH (VELDRANE_TEST_PATH, a folder of the build).
execute_process(COMMAND "${VELDRANE_PYTHON3}" -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE veldrane_python_itself OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE veldrane_python_status)
if(veldrane_python_status EQUAL 0 AND IS_ABSOLUTE "${veldrane_python_itself}"
   AND EXISTS "${veldrane_python_itself}")
  set(VELDRANE_PYTHON3 "${veldrane_python_itself}" CACHE FILEPATH "The tests' Python interpreter"
      FORCE)
endif()
# Test sources in one unity batch. Most of a sanitized test batch's compile is the code of the
# inline functions and templates its sources use (GoogleTest's, the containers', the libraries'
# headers'), emitted once per batch: batches of 24 rather than 8 take about a quarter less
# processor time, and still leave more batches than a machine has cores.
set(VELDRANE_UNITY_TEST_BATCH 24 CACHE STRING "Test sources in one unity batch")
set(VELDRANE_TEST_PATH "${CMAKE_BINARY_DIR}/test-path")
file(MAKE_DIRECTORY "${VELDRANE_TEST_PATH}")
file(CREATE_LINK "${VELDRANE_PYTHON3}" "${VELDRANE_TEST_PATH}/python3" SYMBOLIC)

# veldrane_test_environment(<test>...): the tests find the tests' interpreter as "python3".
function(veldrane_test_environment)
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${VELDRANE_TEST_PATH}")
endfunction()

# veldrane_test_roots_in_memory(<test>...): the tests' machine roots and other temporary folders
# lie in /dev/shm where it keeps the layer's file attributes (platform/testing/temp_root.h). For
# tests that check nothing of what a power loss leaves: their syncs, and the journal's and the
# discards' work of many files made and removed, would only wait for the disk.
function(veldrane_test_roots_in_memory)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "VELDRANE_TEST_ROOTS=memory")
endfunction()

# The test programs' own code goes without two checks of the sanitized build that cost much to
# compile there: the dynamic type check (vptr), which checks every member call and cast on a
# polymorphic object, and GoogleTest's and gmock's templates make many (a quarter of a test
# batch's compile); and the poisoning of each local variable outside its scope (use after scope),
# which at this optimization level guards every temporary of every assertion (a fifth of what is
# left). The code under test, in the libraries, keeps both, as every other check; the test code
# keeps the rest of AddressSanitizer's checks, its stack buffers' bounds among them.
set(VELDRANE_TEST_SANITIZE_OPTIONS "")
if(VELDRANE_SANITIZE)
  set(VELDRANE_TEST_SANITIZE_OPTIONS -fno-sanitize=vptr -fno-sanitize-address-use-after-scope)
endif()

if(VELDRANE_SANITIZE AND NOT VELDRANE_FUZZ
   AND (NOT DEFINED VELDRANE_UNITY_TESTS OR VELDRANE_UNITY_TESTS))
  set(anchor "${CMAKE_BINARY_DIR}/veldrane_test_pch.cpp")
  file(CONFIGURE OUTPUT "${anchor}" CONTENT "// The test programs' precompiled header.\n")
  add_library(veldrane_test_pch OBJECT "${anchor}")
  set_target_properties(veldrane_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(veldrane_test_pch PRIVATE -fPIE $<$<COMPILE_LANGUAGE:CXX>:-g1>
                         ${VELDRANE_TEST_SANITIZE_OPTIONS})
  target_link_libraries(veldrane_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(veldrane_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory> <filesystem> <fstream> <thread>
    <cstring> <cstdint> <algorithm> <chrono> <cstdio> <sstream> <map> <optional> <functional>
    <atomic> <set>)
endif()

# Splits a SUITES or ISOLATED entry "suite[:label,...]" into the suite's name and its labels: the
# labels given after the entry, then the entry's own.
function(_veldrane_suite_entry entry suite_var labels_var)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 suite)
  set(labels ${ARGN})
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 own)
    string(REPLACE "," ";" own "${own}")
    list(APPEND labels ${own})
  endif()
  set(${suite_var} "${suite}" PARENT_SCOPE)
  set(${labels_var} "${labels}" PARENT_SCOPE)
endfunction()

function(veldrane_add_test name)
  cmake_parse_arguments(ARG "NO_UNITY;PLATFORM_ONLY" "SHARDS;TIMEOUT"
                        "SOURCES;LIBS;LABELS;SUITES;ISOLATED" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veldrane_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()

  add_executable(${name} ${ARG_SOURCES})
  # The tests of the platform layer, and of programs made of it alone (PLATFORM_ONLY), use gtest's
  # main; every other test program runs in a process object (common/kitcore/test_main.cpp).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/platform/" in_platform)
  if(in_platform EQUAL 0 OR ARG_PLATFORM_ONLY)
    set(test_main GTest::gtest_main)
  else()
    set(test_main kitcore_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${test_main})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-g1>
                         ${VELDRANE_TEST_SANITIZE_OPTIONS})
  if(NOT ARG_NO_UNITY AND (NOT DEFINED VELDRANE_UNITY_TESTS OR VELDRANE_UNITY_TESTS))
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${VELDRANE_UNITY_TEST_BATCH})
  endif()
  if(TARGET veldrane_test_pch)
    set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM veldrane_test_pch)
  endif()

  # The cases that run apart from the shards: "Suite.*" and, for parameterised suites,
  # "Prefix/Suite.*".
  set(apart "")
  foreach(entry IN LISTS ARG_SUITES ARG_ISOLATED)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 suite)
    list(APPEND apart "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN apart ":" apart)
  set(rest_filter "*")
  if(apart)
    set(rest_filter "*:-${apart}")
  endif()

  # gtest prints only failures: a whole program's log stays readable.
  set(run_args --gtest_brief=1)

  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name} ${run_args} --gtest_filter=${rest_filter})
    set(rest_tests ${name})
  else()
    set(rest_tests "")
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR shown "${index} + 1")
      set(test_name "${name}/${shown}of${ARG_SHARDS}")
      add_test(NAME ${test_name} COMMAND ${name} ${run_args} --gtest_filter=${rest_filter})
      set_tests_properties(${test_name} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND rest_tests ${test_name})
    endforeach()
  endif()
  set_tests_properties(${rest_tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  veldrane_test_environment(${rest_tests})
  if(ARG_LABELS)
    set_tests_properties(${rest_tests} PROPERTIES LABELS "${ARG_LABELS}")
  endif()

  foreach(entry IN LISTS ARG_SUITES)
    _veldrane_suite_entry("${entry}" suite labels ${ARG_LABELS})
    add_test(NAME ${name}.${suite}
             COMMAND ${name} ${run_args} --gtest_filter=${suite}.*:*/${suite}.*)
    set_tests_properties(${name}.${suite} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    veldrane_test_environment(${name}.${suite})
    if(labels)
      set_tests_properties(${name}.${suite} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()

  foreach(entry IN LISTS ARG_ISOLATED)
    _veldrane_suite_entry("${entry}" suite labels ${ARG_LABELS} isolated)
    gtest_discover_tests(${name}
      TEST_FILTER "${suite}.*:*/${suite}.*"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}"
                 ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${VELDRANE_TEST_PATH}")
  endforeach()
endfunction()

# veldrane_unity_libraries(): in the sanitized build, which CI builds from nothing, every library
# compiles in unity batches too (VELDRANE_UNITY_LIBRARY_BATCH sources, 24 by default: as for the
# test programs, most of a sanitized batch's time is the code of the inline functions and
# templates its sources share, emitted once per batch), which also parses the headers they share
# once per batch instead of once per source. The platform layer's sources, written one per
# Windows interface, share many file-local helper names: its batches stay at 8 sources. The normal
# build compiles them source by source, so that a source's missing include still shows there.
# File-local names must then differ across the sources of one library, as across those of one
# test program, or the source is kept out of the batches: the file cmake/unity_apart.txt lists
# those sources, one path from the top of the tree a line.
#
# The static libraries that compile with the project's options alone (no options, definitions or
# package flags of their own) share one precompiled header of the standard headers they include
# most, built once by the object library veldrane_library_pch with those same options: parsing
# them is a tenth of a library batch's compile. A library whose options differ compiles the
# headers from their text, as the compiler could not use the precompiled ones.
set(VELDRANE_UNITY_LIBRARY_BATCH 24 CACHE STRING "Library sources in one unity batch")
set(VELDRANE_UNITY_PLATFORM_BATCH 8 CACHE STRING "Platform layer sources in one unity batch")
function(veldrane_unity_libraries)
  if(NOT VELDRANE_SANITIZE OR VELDRANE_FUZZ
     OR (DEFINED VELDRANE_UNITY_TESTS AND NOT VELDRANE_UNITY_TESTS))
    return()
  endif()
  set(anchor "${CMAKE_BINARY_DIR}/veldrane_library_pch.cpp")
  file(CONFIGURE OUTPUT "${anchor}" CONTENT "// The static libraries' precompiled header.\n")
  add_library(veldrane_library_pch OBJECT "${anchor}")
  target_precompile_headers(veldrane_library_pch PRIVATE
    <string> <cstdint> <vector> <memory> <cstring> <algorithm> <cstdio> <filesystem> <optional>
    <utility> <string_view> <fstream> <thread> <atomic> <map> <chrono> <functional> <mutex>
    <sstream> <set>)
  get_target_property(project_options veldrane_library_pch COMPILE_OPTIONS)
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/unity_apart.txt" apart REGEX "^[^#]")
  list(TRANSFORM apart PREPEND "${PROJECT_SOURCE_DIR}/")
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(unity ${target} UNITY_BUILD)
      if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR unity
         OR target MATCHES "^veldrane_(test|library)_pch$")
        continue()
      endif()
      if(type STREQUAL "STATIC_LIBRARY")
        # A target starts with the options of the project's add_compile_options().
        get_target_property(options ${target} COMPILE_OPTIONS)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(options STREQUAL project_options AND NOT definitions
           AND NOT links MATCHES "(PkgConfig|Threads)::")
          set_target_properties(${target} PROPERTIES
                                PRECOMPILE_HEADERS_REUSE_FROM veldrane_library_pch)
        endif()
      endif()
      set(batch ${VELDRANE_UNITY_LIBRARY_BATCH})
      if(target STREQUAL "platform")
        set(batch ${VELDRANE_UNITY_PLATFORM_BATCH})
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
        if(path IN_LIST apart)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
