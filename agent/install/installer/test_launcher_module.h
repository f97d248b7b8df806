// The archive launchers of the installer's tests, in a component-module library of their own
// (test_launcher_module.cpp) that the tests load as the plug-in scan loads modules. Its
// initialise export binds "QVT.kR.Launcher." + each type of kLauncherTypes to a class of the
// module. Every launcher it makes takes the archive it is initialised with and, in each
// operation, records the archive's attributes, runs the test's hook and puts the test's flag word
// into the summary it was given.
//
// The test reaches the module's state through the export kLauncherStateExport; the module is
// built into the test program's process, so the state's C++ types are shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/kit/pkg_summary.h"
#include "platform/com.h"

namespace test_launchers {

// The types served: the fixed extensions of package files, three others, and the empty type (a
// stage file without extension).
inline constexpr const char* kLauncherTypes[] = {"osd", "krc", "cab", "zip", "exe", "krs",
                                                 "npl", "msi", "gz",  "nop", ""};
// The attributes a launcher records when the archive has them.
inline constexpr const char* kRecordedAttributes[] = {
    "href",        "stageName", "fullName",   "archiveType",     "MD5",
    "PlatformMD5", "encoding",  "P2PRequest", "sourceFromCache", "lastModified"};

struct LauncherCallT {
  std::string type;       // the launcher's type
  std::string operation;  // "Install", "Uninstall" or "Launch"
  std::map<std::string, std::string> attributes;
  bool had_summary = false;
  // The object-model context the launcher was initialised with (not referenced).
  const void* context = nullptr;
};

struct LauncherStateT {
  // What each operation answers and puts into the summary's flag word.
  plat::HRESULT status = plat::S_OK;
  std::uint32_t flags = kPkgSucceeded;
  // Initialize's answer; 0 accepts the archive.
  plat::HRESULT initialize = plat::S_OK;
  // Run by every operation after the attributes are recorded, before the flags are set.
  std::function<void(const LauncherCallT&)> hook;
  // The operations run, in order.
  std::vector<LauncherCallT> calls;
  // Launchers made (by type) and those still alive.
  std::vector<std::string> created;
  std::int32_t alive = 0;
};

using LauncherStateF = LauncherStateT* (*)();
inline constexpr char kLauncherStateExport[] = "TestLauncherState";

}  // namespace test_launchers
