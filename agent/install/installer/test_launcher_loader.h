// Loading the tests' launcher module (test_launcher_module.h) into the test program, as the
// plug-in scan loads component modules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/install/installer/test_launcher_module.h"
#include "agent/install/records/install_text.h"
#include "agent/objectmodel/objects/com_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/dyn_load.h"

namespace test_launchers {

// The launcher module, loaded once for the process; its names are bound again for every case
// (other suites of the program bind and unbind launcher names of their own).
struct LauncherModuleT {
  LauncherStateT* state = nullptr;
  ComModuleInitializeT initialize = nullptr;
  // Kept until the process ends, as the plug-in scan keeps its modules.
  ComModuleC* module = nullptr;
  DynLoadC* library = nullptr;
};

inline const LauncherModuleT& LauncherModule() {
  static const LauncherModuleT module = [] {
    std::string path = INSTALLER_TEST_LAUNCHERS;
    path.erase(path.size() - 3);  // ".so": the module name implies it
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    const StringC name = FromSystem8(("Z:" + path).c_str());
    std::unique_ptr<ComModuleC> com_module;
    EXPECT_EQ(LoadComModule(name, &com_module), plat::S_OK);
    auto* library = new DynLoadC(name, true);
    LauncherModuleT loaded;
    loaded.module = com_module.release();
    loaded.library = library;
    if (auto state = reinterpret_cast<test_launchers::LauncherStateF>(
            library->GetProcAddress(test_launchers::kLauncherStateExport))) {
      loaded.state = state();
    }
    loaded.initialize =
        reinterpret_cast<ComModuleInitializeT>(library->GetProcAddress(kComModuleInitializeExport));
    return loaded;
  }();
  return module;
}

// A case that runs archives through the module: the module's names bound afresh and its state
// emptied before, no launcher left alive after.
class LauncherModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const LauncherModuleT& module = LauncherModule();
    ASSERT_NE(module.state, nullptr);
    ASSERT_NE(module.initialize, nullptr);
    ASSERT_EQ(module.initialize(GetComRegistry()), plat::S_OK);
    launchers_ = module.state;
    *launchers_ = LauncherStateT();
  }
  void TearDown() override {
    if (launchers_ == nullptr) return;
    EXPECT_EQ(launchers_->alive, 0);
    *launchers_ = LauncherStateT();
  }

  LauncherStateT* launchers_ = nullptr;
};

}  // namespace test_launchers
