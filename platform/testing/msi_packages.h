// Test helper: real Windows Installer packages made with msitools' wixl, and what msitools'
// msiinfo reads from them, as oracles of the layer's package reading.
#pragma once

#include <optional>
#include <string>

namespace plat::testing {

struct WixlProduct {
  std::string code;     // braced product code
  std::string name;     // ProductName (plain text: no XML markup)
  std::string version;  // ProductVersion
};

// Writes a small .wxs of one product with one file into the folder and builds <folder>/<file>
// from it with wixl; the package's Linux path, or nothing (with the reason in *error) when wixl
// is missing or fails.
std::optional<std::string> BuildPackageWithWixl(const std::string& folder, const std::string& file,
                                                const WixlProduct& product, std::string* error);

// The value of a property in the package's Property table as "msiinfo export <msi> Property"
// shows it; nothing when msiinfo fails or the table has no such row.
std::optional<std::string> MsiinfoProperty(const std::string& package, const std::string& name);

}  // namespace plat::testing
