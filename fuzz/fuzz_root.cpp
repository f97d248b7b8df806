#include "fuzz/fuzz_root.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace fuzz {
namespace {

constexpr std::uint32_t kStartCodePage = 1252;

class FuzzRootC {
 public:
  FuzzRootC() {
    root_.WriteMachineConf("system_code_page = 1252\n");
    if (!plat::CreateDirectoryW(u"C:\\fuzz", nullptr)) {
      std::fprintf(stderr, "fuzz: cannot make C:\\fuzz in %s\n", root_.path().c_str());
      std::abort();
    }
  }

  void UseCodePage(std::uint32_t code_page) {
    if (code_page == code_page_) return;
    root_.WriteMachineConf("system_code_page = " + std::to_string(code_page) + "\n");
    code_page_ = code_page;
  }

 private:
  plat::testing::TempMachineRoot root_;
  std::uint32_t code_page_ = kStartCodePage;
};

// Made on first use; RemoveFuzzRoot removes it.
FuzzRootC*& Made() {
  static FuzzRootC* root = nullptr;
  return root;
}

FuzzRootC& Root() {
  if (Made() == nullptr) Made() = new FuzzRootC;
  return *Made();
}

}  // namespace

void RemoveFuzzRoot() {
  delete Made();
  Made() = nullptr;
}

std::string InputPath(const char* name) {
  Root();
  return std::string("C:\\fuzz\\") + name;
}

std::string WriteInputFile(const char* name, std::string_view bytes) {
  const std::string path = InputPath(name);
  if (!plat::testing::WriteLayerFile(path, bytes)) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

bool EnterFuzzFolder() {
  static const bool entered = [] {
    Root();
    return plat::SetCurrentDirectoryW(u"C:\\fuzz") != 0;
  }();
  return entered;
}

void UseSystemCodePage(std::uint32_t code_page) { Root().UseCodePage(code_page); }

}  // namespace fuzz
