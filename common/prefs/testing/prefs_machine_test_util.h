// Helpers of the preference tests that ask the machine: its names and folders as the layer
// reports them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace env_test {

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The computer's NetBIOS name as the layer gives it.
inline std::string ComputerName() {
  char buffer[64];
  plat::DWORD size = sizeof(buffer);
  EXPECT_TRUE(plat::GetComputerNameA(buffer, &size));
  return std::string(buffer, size);
}

// Whether a Windows path names an existing directory.
inline bool IsDirectory(const std::string& path) {
  const plat::DWORD attributes =
      plat::GetFileAttributesW(WideStringBufC(foundation_testing::S(path)).Text());
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace env_test
