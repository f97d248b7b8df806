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

 private:
  std::string path_;
};

// A new empty temporary directory (removed by RemoveTree); aborts the test run on failure.
std::string MakeTempDirectory(const char* prefix);
void RemoveTree(const std::string& path);

}  // namespace plat::testing
