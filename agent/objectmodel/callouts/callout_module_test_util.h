// For the tests that use the callout module (test_callout_module.cpp) from a test program: the
// module loaded as the plug-in scan loads modules, kept for the process, and a callout package
// that ships it. The program defines CALLOUTS_TEST_MODULE (the module's file) and MAKE_SAMPLE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "agent/objectmodel/objects/com_module.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/dyn_load.h"

namespace callouts_testing {

// The callout module, loaded once for the process and kept (with the class objects its
// initialiser registers in the registry of the moment).
struct CalloutModuleT {
  ComModuleC* module = nullptr;
  DynLoadC* library = nullptr;
  ComModuleInitializeT initialize = nullptr;
  TestModuleJournalT journal = nullptr;
  TestModuleLiveObjectsT live_objects = nullptr;
};

inline const CalloutModuleT& CalloutModule() {
  static const CalloutModuleT loaded = [] {
    std::string path = CALLOUTS_TEST_MODULE;
    path.erase(path.size() - 3);  // ".so": the module name implies it
    std::replace(path.begin(), path.end(), '/', '\\');
    const StringC name = FromSystem8(("Z:" + path).c_str());
    std::unique_ptr<ComModuleC> module;
    EXPECT_EQ(LoadComModule(name, &module), plat::S_OK);
    CalloutModuleT result;
    result.module = module.release();
    result.library = new DynLoadC(name, true);
    result.initialize = reinterpret_cast<ComModuleInitializeT>(
        result.library->GetProcAddress(kComModuleInitializeExport));
    result.journal = reinterpret_cast<TestModuleJournalT>(
        result.library->GetProcAddress(kTestModuleJournalExport));
    result.live_objects = reinterpret_cast<TestModuleLiveObjectsT>(
        result.library->GetProcAddress(kTestModuleLiveObjectsExport));
    return result;
  }();
  return loaded;
}

// Makes the callout package "Checker" 1,0,0,0 (checker.osd and checker.krc) in the Linux folder
// `output` from the Linux folder `sources`, which gets the module (as checker.so) and an event
// map; false when that fails.
inline bool MakeCalloutPackage(const std::string& sources, const std::string& output) {
  std::filesystem::create_directories(sources);
  std::error_code error;
  std::filesystem::copy_file(CALLOUTS_TEST_MODULE, sources + "/checker.so",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  if (!(std::ofstream(sources + "/eventmap.xml") << "<EVENTMAP/>")) return false;
  return launchers_testing::MakeSample(
      output, {"--sources", sources, "--base", "checker", "--name", "Checker", "--version",
               "1,0,0,0", "--title", "Checker callouts", "--execute", "", "--no-dependency"});
}

}  // namespace callouts_testing
