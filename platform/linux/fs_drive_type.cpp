// The type of a drive.
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/machine.h"

namespace plat {

// Classifies a drive from its path text. A null root stands for the current directory. A path that
// starts with two slashes of either kind is remote. Otherwise the path must begin with a letter
// and a colon whose drive fs::DriveRoot maps to a Linux folder.
UINT GetDriveTypeA(const char* root) {
  std::u16string path;
  if (root == nullptr) {
    path = fs::CurrentDirectory();
  } else if (!fs::AnsiToWide(root, &path)) {
    return DRIVE_NO_ROOT_DIR;
  }
  if (path.size() >= 2 && (path[0] == u'\\' || path[0] == u'/') &&
      (path[1] == u'\\' || path[1] == u'/')) {
    return DRIVE_REMOTE;
  }
  if (path.size() < 2 || path[1] != u':') return DRIVE_NO_ROOT_DIR;
  char16_t letter = path[0];
  // The letter is folded to upper case, so "c:" and "C:" reach the same drive.
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  std::string linux_root;
  if (letter < u'A' || letter > u'Z' || !fs::DriveRoot(letter, &linux_root)) {
    return DRIVE_NO_ROOT_DIR;
  }
  // For drive D the configuration keys are drive_d_type and, failing that, drive_d_user.
  const std::string key = std::string("drive_") + static_cast<char>(letter - u'A' + 'a');
  // A type value outside the four known words is ignored and falls through to the user check.
  if (const std::optional<std::string> type = MachineConfValue(key + "_type")) {
    if (*type == "removable") return DRIVE_REMOVABLE;
    if (*type == "remote") return DRIVE_REMOTE;
    if (*type == "cdrom") return DRIVE_CDROM;
    if (*type == "fixed") return DRIVE_FIXED;
  }
  // A drive with a configured user counts as remote; any other mapped drive is fixed.
  if (MachineConfValue(key + "_user")) return DRIVE_REMOTE;
  return DRIVE_FIXED;
}

}  // namespace plat
