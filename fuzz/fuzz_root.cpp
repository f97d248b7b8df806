#include "fuzz/fuzz_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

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

// libFuzzer's options whose value is a file or a folder.
constexpr std::string_view kPathOptions[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                             "-merge_control_file=", "-features_dir="};

// The argument with its path made absolute: a corpus folder or input file, or the value of one of
// kPathOptions. Other options and absolute paths are kept as they are.
std::string WithAbsolutePath(std::string_view argument) {
  std::string_view option;
  if (!argument.empty() && argument.front() == '-') {
    for (const std::string_view candidate : kPathOptions) {
      if (argument.starts_with(candidate)) option = candidate;
    }
    if (option.empty()) return std::string(argument);
  }
  const std::string_view path = argument.substr(option.size());
  if (path.empty() || path.front() == '/') return std::string(argument);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::string(argument);
  // A prefix such as "crash-" stays a prefix: absolute() keeps the last component as written.
  return std::string(option) + absolute.string();
}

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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // libFuzzer writes new inputs and crashes to the paths of its command line long after
  // EnterFuzzFolder has moved the process to C:\fuzz, so relative ones are resolved here, against
  // the directory the program was started in. The program's own name is kept: libFuzzer starts
  // it again by that name for a merge, before any input moves the process.
  // libFuzzer keeps the new argument vector for the whole run, after main's end too: it is
  // never freed, and held by statics so that a leak check made during the run sees it in use.
  static auto* const arguments = new std::vector<std::string>(*argv, *argv + *argc);
  for (std::size_t i = 1; i < arguments->size(); ++i) {
    (*arguments)[i] = fuzz::WithAbsolutePath((*arguments)[i]);
  }
  static auto* const pointers = new std::vector<char*>;
  for (std::string& argument : *arguments) pointers->push_back(argument.data());
  pointers->push_back(nullptr);
  *argv = pointers->data();
  return 0;
}
