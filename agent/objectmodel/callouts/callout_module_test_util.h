// For the tests that use the callout module (test_callout_module.cpp) from a test program: a
// callout package that ships it, and the exports of the copy that a callout run loaded from the
// callout cache. The program defines CALLOUTS_TEST_MODULE (the module's file) and MAKE_SAMPLE.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/callouts/test_callout_module.h"
#include "common/foundation/text_conversions.h"
#include "platform/module.h"

namespace callouts_testing {

// The exports of a loaded callout module through which a test reads what its objects did.
struct CalloutModuleT {
  TestModuleJournalT journal = nullptr;
  TestModuleLiveObjectsT live_objects = nullptr;
};

// The exports of the module library at the Windows path when the process has loaded it; all null
// otherwise (looking does not load it).
inline CalloutModuleT LoadedCalloutModule(const char* windows_path) {
  CalloutModuleT result;
  const plat::HMODULE module = plat::GetModuleHandleA(windows_path);
  if (module == nullptr) return result;
  result.journal =
      reinterpret_cast<TestModuleJournalT>(plat::GetProcAddress(module, kTestModuleJournalExport));
  result.live_objects = reinterpret_cast<TestModuleLiveObjectsT>(
      plat::GetProcAddress(module, kTestModuleLiveObjectsExport));
  return result;
}

// Makes the callout package "Checker" 1,0,0,0 (checker.osd and checker.krc) in the Linux folder
// `output` from the Linux folder `sources`, which gets the module (as checker.dll, the name of a
// component module) and an event map; false when that fails.
inline bool MakeCalloutPackage(const std::string& sources, const std::string& output) {
  std::filesystem::create_directories(sources);
  std::error_code error;
  std::filesystem::copy_file(CALLOUTS_TEST_MODULE, sources + "/checker.dll",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  if (!(std::ofstream(sources + "/eventmap.xml") << "<EVENTMAP/>")) return false;
  return launchers_testing::MakeSample(
      output, {"--sources", sources, "--base", "checker", "--name", "Checker", "--version",
               "1,0,0,0", "--title", "Checker callouts", "--execute", "", "--no-dependency"});
}

}  // namespace callouts_testing
