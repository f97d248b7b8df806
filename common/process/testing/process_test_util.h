// Shared pieces of the process tests: a sink that keeps what it is given, argument vectors, and
// running a ProcessC to its end with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/files/file_stream.h"
#include "common/files/testing/string_sink.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/process/process.h"
#include "platform/testing/test_paths.h"

namespace process_testing {

using files_testing::StringSinkC;

inline StringArrayC Args(std::initializer_list<std::string> words) {
  StringArrayC array;
  for (const std::string& word : words) array.Add(FromUtf8(word));
  return array;
}

// The platform's test child program as a Windows path.
inline std::string ChildProgram() {
  const std::u16string wide = plat::testing::WindowsPathOf(PROCESS_TEST_CHILD);
  return std::string(wide.begin(), wide.end());
}

// What a run gave: the start's status, the exit code and the captured output.
struct RunResultT {
  std::uint32_t start = 0;
  std::uint32_t exit_code = kExitCodeUnknown;
  std::string out;
  std::string err;
};

// Starts the arguments with standard output and error captured, waits and reads the exit code.
inline RunResultT RunCaptured(ProcessC* process, std::initializer_list<std::string> words) {
  RunResultT result;
  StringSinkC out, err;
  process->SetArguments(Args(words));
  EXPECT_EQ(process->std_out.CaptureTo(&out), 0u);
  EXPECT_EQ(process->std_err.CaptureTo(&err), 0u);
  result.start = process->Start(false);
  if (result.start == 0) {
    EXPECT_EQ(process->Wait(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(process->GetExitCode(&result.exit_code), 0u);
  }
  result.out = out.bytes;
  result.err = err.bytes;
  return result;
}

}  // namespace process_testing
