// Shared pieces of the process tests: the test's own child program, starts with captured output,
// waits that all end, and the descriptors the test process holds.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/test_paths.h"

namespace plat::testing {

// The longest any test waits for a child.
inline constexpr DWORD kChildWaitMs = 20000;

// The child program of the tests (platform/testing/test_child_program.cpp), as a quoted Windows
// path for a command line.
inline std::u16string ChildProgram() {
  return u"\"" + WindowsPathOf(ProgramDirectory() + "/platform_test_child") + u"\"";
}

// The descriptors the test process holds now.
inline std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return open;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder)) {
      open.insert(std::atoi(entry->d_name));
    }
  }
  ::closedir(folder);
  return open;
}

// A started child whose handles close with the object.
struct StartedChild {
  PROCESS_INFORMATION info{};
  bool started = false;
  DWORD error = 0;

  StartedChild() = default;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild() { Close(); }

  void Close() {
    if (!started) return;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    started = false;
  }
  // Waits for the end (at most kChildWaitMs) and gives the exit code; nothing when it did not end.
  std::optional<DWORD> ExitCode() {
    if (!started || WaitForSingleObject(info.hProcess, kChildWaitMs) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(info.hProcess, &code)) return std::nullopt;
    return code;
  }
};

struct StartOptions {
  BOOL inherit = 0;
  DWORD flags = 0;
  void* environment = nullptr;
  const WCHAR* directory = nullptr;
  HANDLE input = nullptr, output = nullptr, error = nullptr;
  bool use_std_handles = false;
  HANDLE token = nullptr;  // CreateProcessAsUserW with it when set
};

// CreateProcessW, or CreateProcessAsUserW with the options' token, with the options' standard
// handles put into startup.
inline BOOL CreateWith(const std::u16string& command_line, const StartOptions& options,
                       STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
  std::u16string line = command_line;
  if (options.use_std_handles) {
    startup->dwFlags |= STARTF_USESTDHANDLES;
    if (options.input) startup->hStdInput = options.input;
    if (options.output) startup->hStdOutput = options.output;
    if (options.error) startup->hStdError = options.error;
  }
  return options.token ? CreateProcessAsUserW(options.token, nullptr, line.data(), nullptr, nullptr,
                                              options.inherit, options.flags, options.environment,
                                              options.directory, startup, information)
                       : CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.inherit,
                                        options.flags, options.environment, options.directory,
                                        startup, information);
}

inline void Start(const std::u16string& command_line, StartedChild* child,
                  const StartOptions& options = StartOptions()) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const BOOL ok = CreateWith(command_line, options, &startup, &child->info);
  child->started = ok != 0;
  child->error = ok ? 0 : GetLastError();
}

// Everything a pipe's read end gives until every write end is closed; stops after kChildWaitMs.
inline std::string ReadToEnd(HANDLE read_end) {
  std::string all;
  for (;;) {
    if (WaitForSingleObject(read_end, kChildWaitMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "no end of the output in time";
      return all;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(read_end, buffer, sizeof buffer, &got, nullptr)) {
      EXPECT_EQ(GetLastError(), 109u);  // ERROR_BROKEN_PIPE: the end
      return all;
    }
    all.append(buffer, got);
  }
}

// A child's standard output and exit code.
struct Captured {
  std::string out;
  std::optional<DWORD> exit_code;
  DWORD start_error = 0;
};

// Starts a child through start(startup, information), a start-up record (STARTUPINFOW or
// STARTUPINFOA) whose standard output is the inheritable write end of a pipe, then reads that
// pipe to its end and waits for the child.
template <typename StartupInfo, typename StartFunction>
Captured CaptureOutput(StartFunction start) {
  Captured result;
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  StartupInfo startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  PROCESS_INFORMATION information{};
  const BOOL ok = start(&startup, &information);
  result.start_error = ok ? 0 : GetLastError();
  CloseHandle(write_end);
  if (ok) {
    result.out = ReadToEnd(read_end);
    DWORD code = 0;
    if (WaitForSingleObject(information.hProcess, kChildWaitMs) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(information.hProcess, &code)) {
      result.exit_code = code;
    }
    CloseHandle(information.hProcess);
    CloseHandle(information.hThread);
  }
  CloseHandle(read_end);
  return result;
}

// Runs a command line with its standard output captured (standard error stays the test's),
// inheriting handles.
inline Captured RunCaptured(const std::u16string& command_line, StartOptions options = {}) {
  options.use_std_handles = true;
  options.inherit = 1;
  return CaptureOutput<STARTUPINFOW>([&](STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
    return CreateWith(command_line, options, startup, info);
  });
}

}  // namespace plat::testing
