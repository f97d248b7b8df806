// Test helper: product records of the Windows Installer's store (platform/msi.h), as an install
// would leave them.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/security.h"

namespace plat::testing {

struct InstalledProduct {
  std::string code;     // braced product code
  std::string name;     // DisplayName, the InstalledProductName property
  std::string version;  // DisplayVersion, the VersionString property
};

// Records the product for the machine, or for one user only (in that user's hive; the caller
// must be allowed to write it: an administrator, or the user). 0 or the registry's error.
LONG RecordInstalledProduct(const InstalledProduct& product,
                            std::optional<UserId> user = std::nullopt);

}  // namespace plat::testing
