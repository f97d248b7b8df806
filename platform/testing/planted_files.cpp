/*
 * Maps each Windows path of the layer to its Linux path with WindowsPathToLinux, then makes one
 * plain system call on it (symlink, chmod, lstat, stat or chown). A path that does not map makes
 * the helper fail just as a failed call would, with false or -1.
 */
#include "platform/testing/planted_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace plat::testing {
namespace {

// The Linux path of a Windows path in the system code page; empty when it does not map.
std::string LinuxPathOf(const std::string& windows_path) {
  // Each byte is widened on its own into one UTF-16 code unit; no code-page decoding takes place.
  std::u16string wide(windows_path.begin(), windows_path.end());  // test paths are ASCII
  std::string linux_path;
  if (!WindowsPathToLinux(wide, &linux_path)) return {};
  return linux_path;
}

}  // namespace

bool PlantSymbolicLink(const std::string& link_path, const std::string& target_path) {
  const std::string link = LinuxPathOf(link_path);
  const std::string target = LinuxPathOf(target_path);
  // Both paths are mapped, and symlink stores the target text as given, so the link holds the
  // target's Linux path.
  return !link.empty() && !target.empty() && ::symlink(target.c_str(), link.c_str()) == 0;
}

bool SetPermissionBits(const std::string& path, unsigned mode) {
  const std::string linux_path = LinuxPathOf(path);
  return !linux_path.empty() && ::chmod(linux_path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool IsSymbolicLink(const std::string& path) {
  const std::string linux_path = LinuxPathOf(path);
  struct stat st;
  // lstat does not follow the link, unlike stat, so a link is seen as itself even when its target
  // is missing.
  return !linux_path.empty() && ::lstat(linux_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int PermissionBits(const std::string& path) {
  const std::string linux_path = LinuxPathOf(path);
  struct stat st;
  if (linux_path.empty() || ::stat(linux_path.c_str(), &st) != 0) return -1;
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a sticky
  // folder open to all gives 01777.
  return static_cast<int>(st.st_mode & 07777);
}

bool SetOwner(const std::string& path, unsigned uid, unsigned gid) {
  const std::string linux_path = LinuxPathOf(path);
  return !linux_path.empty() && ::chown(linux_path.c_str(), uid, gid) == 0;
}

bool GetOwner(const std::string& path, unsigned* uid, unsigned* gid) {
  const std::string linux_path = LinuxPathOf(path);
  struct stat st;
  if (linux_path.empty() || ::stat(linux_path.c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  *gid = st.st_gid;
  return true;
}

}  // namespace plat::testing
