// What the install benchmarks share: the preferences of a quiet run that installs applications
// into a public cache, with the package cache in C:\pkgs.
#pragma once

#include <utility>

#include "common/log/testing/log_test_util.h"

inline void SetQuietInstallPreferences(log_testing::LogTestEnvironment* environment,
                                       const char* public_cache) {
  for (const auto& [name, value] :
       {std::pair<const char*, const char*>{"PkgCacheDirectory", "C:\\pkgs"},
        {"PublicAppCache", public_cache},
        {"CanModifyPublic", "True"},
        {"CanModifyPrivate", "False"},
        {"Install", "1"},
        {"UserInteractionLevel", "Quiet"},
        {"PkgType", "Application"}}) {
    environment->Set(name, value);
  }
}
