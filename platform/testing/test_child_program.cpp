// A program of the system's kind that the process tests start through the layer:
//   platform_test_child exit <code>      ends with the 32-bit code (decimal or 0x...)
//   platform_test_child command-line     prints its command line (UTF-8) and a newline
//   platform_test_child descriptors      prints the numbers of its open descriptors, one a line
//   platform_test_child echo             copies its standard input to its standard output
//   platform_test_child environment NAME prints the variable's value and a newline, or "<unset>"
//   platform_test_child session          prints its token's session and its process's session
//   platform_test_child service NAME     runs as the service NAME (see RunService below)
//   platform_test_child load NAME        loads the library NAME (LoadLibraryA) and prints the
//                                        module's file name, or "not loaded <error>"
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/service.h"
#include "platform/terminal_services.h"

namespace {

std::string Utf8(const char16_t* wide) {
  std::string out;
  for (const char16_t* p = wide; *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int ListDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 2;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == ::dirfd(folder)) continue;
    std::printf("%s\n", entry->d_name);
  }
  ::closedir(folder);
  return 0;
}

int Echo() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return n == 0 ? 0 : 2;
    if (::write(1, buffer, static_cast<std::size_t>(n)) != n) return 2;
  }
}

int PrintSession() {
  plat::DWORD token_session = 0, length = 0, process_session = 0;
  plat::HANDLE token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &token) ||
      !plat::GetTokenInformation(token, plat::TokenSessionId, &token_session, sizeof token_session,
                                 &length) ||
      !plat::ProcessIdToSessionId(static_cast<plat::DWORD>(::getpid()), &process_session)) {
    return 2;
  }
  std::printf("%u %u\n", token_session, process_session);
  return 0;
}

// The service: it reports start pending with check points 1 (hint 3000) and 2 (hint 6000) and
// then running; with the start arguments "hold FILE" it stays at check point 1 until FILE exists.
// Its handler prints each control ("control N") and takes stop and shutdown as the end: stop
// pending (1, 3000), then after the main wait stop pending (2, 3000) and stopped. It never runs
// longer than a minute.
struct Service {
  std::string name;
  plat::SERVICE_STATUS_HANDLE handle = nullptr;
  plat::DWORD state = plat::SERVICE_STOPPED;
  std::mutex lock;
  std::condition_variable stop;
  bool stopping = false;
};
Service g_service;

void Report(plat::DWORD state, plat::DWORD check_point, plat::DWORD wait_hint) {
  plat::SERVICE_STATUS status{};
  status.dwServiceType = plat::SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == plat::SERVICE_START_PENDING
                                  ? 0
                                  : plat::SERVICE_ACCEPT_STOP | plat::SERVICE_ACCEPT_SHUTDOWN;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  g_service.state = state;
  plat::SetServiceStatus(g_service.handle, &status);
}

void ServiceHandler(plat::DWORD control) {
  std::printf("control %u\n", control);
  std::fflush(stdout);
  if (control == plat::SERVICE_CONTROL_STOP || control == plat::SERVICE_CONTROL_SHUTDOWN) {
    Report(plat::SERVICE_STOP_PENDING, 1, 3000);
    std::lock_guard guard(g_service.lock);
    g_service.stopping = true;
    g_service.stop.notify_all();
  } else {
    Report(g_service.state, 0, 0);
  }
}

void ServiceMain(plat::DWORD argc, char** argv) {
  std::printf("main");
  for (plat::DWORD i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  g_service.handle = plat::RegisterServiceCtrlHandlerA(g_service.name.c_str(), ServiceHandler);
  if (!g_service.handle) return;
  Report(plat::SERVICE_START_PENDING, 1, 3000);
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
    for (int i = 0; i < 2000 && ::access(argv[2], F_OK) != 0; ++i) ::usleep(10000);
  }
  Report(plat::SERVICE_START_PENDING, 2, 6000);
  Report(plat::SERVICE_RUNNING, 0, 0);
  {
    std::unique_lock guard(g_service.lock);
    g_service.stop.wait_for(guard, std::chrono::minutes(1), [] { return g_service.stopping; });
  }
  Report(plat::SERVICE_STOP_PENDING, 2, 3000);
  Report(plat::SERVICE_STOPPED, 0, 0);
}

int RunService(const char* name) {
  g_service.name = name;
  plat::SERVICE_TABLE_ENTRYA table[] = {{g_service.name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!plat::StartServiceCtrlDispatcherA(table)) {
    std::printf("dispatcher %u\n", plat::GetLastError());
    return 3;
  }
  std::printf("dispatcher returned\n");
  return 0;
}

int Load(const char* name) {
  const plat::HMODULE module = plat::LoadLibraryA(name);
  if (!module) {
    std::printf("not loaded %u\n", static_cast<unsigned>(plat::GetLastError()));
    return 1;
  }
  char file[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(module, file, sizeof file);
  std::printf("%.*s\n", static_cast<int>(length), file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
    plat::ExitProcess(static_cast<plat::UINT>(std::strtoul(argv[2], nullptr, 0)));
  }
  if (argc >= 2 && std::strcmp(argv[1], "command-line") == 0) {
    std::printf("%s\n", Utf8(plat::GetCommandLineW()).c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "descriptors") == 0) return ListDescriptors();
  if (argc >= 2 && std::strcmp(argv[1], "echo") == 0) return Echo();
  if (argc >= 3 && std::strcmp(argv[1], "environment") == 0) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value != nullptr ? value : "<unset>");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "session") == 0) return PrintSession();
  if (argc >= 3 && std::strcmp(argv[1], "service") == 0) return RunService(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "load") == 0) return Load(argv[2]);
  std::fprintf(stderr,
               "usage: platform_test_child exit CODE | command-line | descriptors | echo | "
               "environment NAME | session | service NAME\n");
  return 2;
}
