// What the launchers' tests share: the launcher module loaded as the plug-in scan loads it, and a
// machine of the test's own with a kit context, an interaction manager, the network library (for
// the file retriever) and an object-model context, in which archives are run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "agent/download/client/network_library.h"
#include "agent/install/records/install_text.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/com_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/dyn_load.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace launchers_testing {

// The module loaded once for the process and kept, as the plug-in scan keeps its modules.
struct LoadedModuleT {
  ComModuleC* module = nullptr;
  DynLoadC* library = nullptr;
  ComModuleInitializeT initialize = nullptr;
};

inline const LoadedModuleT& LoadedModule() {
  static const LoadedModuleT loaded = [] {
    std::string path = LAUNCHERS_MODULE;
    path.erase(path.size() - 3);  // ".so": the module name implies it
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    const StringC name = FromSystem8(("Z:" + path).c_str());
    std::unique_ptr<ComModuleC> module;
    EXPECT_EQ(LoadComModule(name, &module), plat::S_OK);
    LoadedModuleT result;
    result.module = module.release();
    result.library = new DynLoadC(name, true);
    result.initialize = reinterpret_cast<ComModuleInitializeT>(
        result.library->GetProcAddress(kComModuleInitializeExport));
    return result;
  }();
  return loaded;
}

// The module's initialise export.
inline ComModuleInitializeT ModuleInitializer() { return LoadedModule().initialize; }

// The Linux path of a path below drive C: of the machine root.
inline std::string OnDriveC(const std::string& root, const std::string& windows_path) {
  std::string relative = windows_path.substr(3);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return root + "/drive_c/" + relative;
}

inline std::string ReadBytes(const std::string& linux_path) {
  std::ifstream in(linux_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using files_testing::Md5Of;

// The names below the Linux folder, relative, '/' between folders.
inline std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       ++it) {
    names.insert(it->path().lexically_relative(folder).string());
  }
  return names;
}

// The Linux path as the agent names it: on drive Z:, '\\' between folders.
inline std::string ToWindows(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Runs tools/make_sample into the Linux folder with the further arguments; false when it fails.
inline bool MakeSample(const std::string& folder, const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = {"python3", MAKE_SAMPLE, folder};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto result = plat::testing::RunProgram(command);
  EXPECT_TRUE(result && result->exit_code == 0) << (result ? result->err : "not run");
  return result && result->exit_code == 0;
}

// A machine of the test's own in which archives run through the launcher module's classes.
class LauncherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ModuleInitializer(), nullptr);
    ASSERT_EQ(ModuleInitializer()(GetComRegistry()), plat::S_OK);
    ASSERT_TRUE(StartNetworkLibrary());
    manager_ = std::make_unique<ngq_InteractionManagerC>(nullptr);
    GetCurrentContext()->SetInteractionManager(manager_.get());
    context_ = new KrlContextC();
    context_->AddRef();
  }
  void TearDown() override {
    context_->Release();
    GetCurrentContext()->SetInteractionManager(nullptr);
    manager_.reset();
    StopNetworkLibrary();
    ReleaseLogManager(true);
  }

  // Installs an archive of the attributes (name, value pairs) with a fresh summary; the
  // archive's status.
  plat::HRESULT InstallArchive(const std::vector<std::pair<std::string, std::string>>& attributes,
                               PkgSummaryC* summary) {
    KrlArchiveC archive(summary, nullptr, context_);
    archive.AddRef();
    for (const auto& [name, value] : attributes) {
      archive.SetAttribute(FromSystem8(name.c_str()), FromSystem8(value.c_str()));
    }
    return archive.Install();
  }

  std::string Linux(const std::string& windows_path) const {
    return OnDriveC(environment_.RootPath(), windows_path);
  }

  log_testing::LogTestEnvironment environment_;
  std::unique_ptr<ngq_InteractionManagerC> manager_;
  KrlContextC* context_ = nullptr;
};

// A run that installs the sample package (MakeSample, which needs python3) into the public
// application cache, C:\cache\Common, with a folder outside the machine root (outside_) for
// links to point at; both are made before each case and the folder removed after it.
class SampleCacheTest : public LauncherRunTest {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
    LauncherRunTest::SetUp();
    environment_.Set("InstallProfile", "Public");
    environment_.Set("PublicAppCache", "C:\\cache\\Common");
    std::filesystem::create_directories(Linux("C:\\cache\\Common"));
    outside_ = environment_.RootPath() + "-outside";
    std::filesystem::create_directories(outside_);
  }
  void TearDown() override {
    if (!outside_.empty()) plat::testing::RemoveTree(outside_);
    if (context_ != nullptr) LauncherRunTest::TearDown();
  }

  std::string outside_;
};

}  // namespace launchers_testing
