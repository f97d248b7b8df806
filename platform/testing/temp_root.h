// Test helper: a private machine root in a temporary folder for the life of the object.
#pragma once

#include <string>
#include <string_view>

namespace plat::testing {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

  // Replaces machine.conf with the text and makes the layer read it again.
  void WriteMachineConf(std::string_view text);

  // Copies a shared object into the machine's system directory (C:\Windows\System32), where a
  // library named without a folder is looked for, under the file name given (empty: its own).
  // Returns the copy's Linux path.
  std::string InstallSystemLibrary(const std::string& linux_file,
                                   const std::string& file_name = std::string());

 private:
  std::string path_;
};

// A new empty temporary directory (removed by RemoveTree), in $TMPDIR or /tmp, or in /dev/shm
// when the test's environment has VELDRANE_TEST_ROOTS=memory and /dev/shm has room and keeps the
// layer's attributes; aborts the test run on failure.
std::string MakeTempDirectory(const char* prefix);
void RemoveTree(const std::string& path);

}  // namespace plat::testing
