#include "agent/launchers/install_destination.h"

#include <filesystem>
#include <system_error>

#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace {

// The resolved form of a Linux path: links of its existing part followed, "." and ".." removed.
std::string Resolved(const std::string& linux_path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(linux_path, error);
  if (error) return std::string();
  std::string text = resolved.lexically_normal().string();
  // A folder named with a trailing separator is the same folder.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool IsStrictlyBelow(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ResolvedLinuxPath(const std::string& windows_path) {
  if (windows_path.empty()) return std::string();
  const WideStringBufC wide(FromSystem8(windows_path.c_str()));
  std::u16string full;
  if (!plat::FullWindowsPath(reinterpret_cast<const char16_t*>(wide.Text()), &full)) {
    return std::string();
  }
  std::string linux_path;
  if (!plat::WindowsPathToLinux(full, &linux_path) || linux_path.empty()) return std::string();
  return Resolved(linux_path);
}

bool IsBelowResolvedFolder(const std::string& windows_path, const std::string& resolved_folder) {
  return IsStrictlyBelow(ResolvedLinuxPath(windows_path), resolved_folder);
}

bool IsBelowMachineRoot(const std::string& windows_path) {
  return IsStrictlyBelow(ResolvedLinuxPath(windows_path), Resolved(plat::MachineRoot()));
}
