/*
 * Makes the Winlogon shell value name a live process for a test. It copies /bin/sleep into a
 * temporary folder under the prefix plus this process's ID, writes that name as HKLM's Winlogon
 * shell, and runs it for 60 seconds. started_ is set only when exactly one such process is found.
 */
#include "platform/testing/winlogon_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace plat::testing {
namespace {

constexpr char kWinlogonKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

bool SetShellValue(const std::string& name) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != 0) {
    return false;
  }
  const bool set = RegSetValueExA(key, "shell", 0, REG_SZ,
                                  reinterpret_cast<const std::uint8_t*>(name.c_str()),
                                  static_cast<DWORD>(name.size() + 1)) == 0;
  RegCloseKey(key);
  return set;
}

}  // namespace

WinlogonShell::WinlogonShell(const std::string& prefix)
    : folder_(MakeTempDirectory("winlogon-shell")),
      name_(prefix + std::to_string(::getpid()) + ".exe") {
  const std::string program = folder_ + "/" + name_;
  std::error_code error;
  std::filesystem::copy_file("/bin/sleep", program, error);
  // Any failed step returns early, leaving started_ false and program_ empty.
  if (error || ::chmod(program.c_str(), 0755) != 0 || !SetShellValue(name_)) return;
  program_ = std::make_unique<SpawnedProgram>(std::vector<std::string>{program, "60"});
  if (!program_->started()) return;
  // Polls for up to 2 s (200 × 10 ms).
  for (int i = 0; i < 200 && PgrepCount(name_) < 1; ++i) ::usleep(10000);
  started_ = PgrepCount(name_) == 1;
}

WinlogonShell::~WinlogonShell() {
  // The program is released before its folder is removed.
  program_.reset();
  RemoveTree(folder_);
}

// Points the shell value at a name with this process's ID that no program here starts.
bool NameAShellNobodyRuns() {
  return SetShellValue("no-shell-" + std::to_string(::getpid()) + ".exe");
}

}  // namespace plat::testing
