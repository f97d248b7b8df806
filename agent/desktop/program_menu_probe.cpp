/*
 * Decides whether the desktop user may change machine-private settings. Outside the NT family the
 * answer is always yes. On NT, LocalSystem or administrator rights decide first. Otherwise the
 * probe really creates, then removes, a uniquely named group in the all-users program menu through
 * KRGroupIconC with logging off. Only the creation decides the answer.
 */
#include "agent/desktop/program_menu_probe.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/desktop/group_icon.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/runtime/os_version.h"
#include "platform/com.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace {

// The probe's group: "vld" and a random part, so that no user's group is ever taken for it.
std::string ProbeGroupName() {
  // The process id plus the first two fields of a fresh GUID make the name unlikely to match any
  // existing group.
  plat::GUID guid{};
  plat::CoCreateGuid(&guid);
  char text[64];
  std::snprintf(text, sizeof text, "vld-probe-%lu-%08x%04x",
                static_cast<unsigned long>(plat::GetCurrentProcessId()), guid.Data1, guid.Data2);
  return text;
}

bool Exists(const std::string& path) {
  const std::u16string wide = System8ToUtf16(path);
  return plat::GetFileAttributesW(wide.c_str()) != plat::INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool ProbeAllUsersProgramGroup() {
  // Logging is off, so the probe's group never appears in the log.
  KRGroupIconC groups(false);
  std::string base;
  if (groups.GetFolderPath(&base, kGroupFolderPrograms, true) < 0) return false;
  std::string group;
  std::string path;
  // At most eight names are tried. The group is cleared after each collision, so eight collisions
  // leave it empty and the probe answers false.
  for (int attempt = 0; attempt < 8; ++attempt) {
    group = ProbeGroupName();
    // This only builds the path; nothing is created yet.
    if (!GroupIconC::BuildItemPath(&path, base, group.c_str(), nullptr, false, true)) return false;
    if (!Exists(path)) break;
    group.clear();
  }
  if (group.empty()) return false;
  if (!groups.CreateGroup(group.c_str(), kGroupFolderPrograms, true)) return false;
  // Only the empty folder the probe made goes: were anything put into it meanwhile, it stays.
  groups.RemoveGroup(group.c_str(), false, kGroupFolderPrograms, true);
  return true;
}

bool ProbeProgramMenu() {
  if (GetOsVersion().PlatformCode() != OsVersionC::kWin32Nt) return true;
  bool privileged = false;
  // A check that fails counts as not privileged, whatever it wrote into the flag.
  if (IsRunningAsLocalSystem(&privileged) != 0) privileged = false;
  if (!privileged && IsUserAdministrator(&privileged) != 0) privileged = false;
  if (privileged) return true;
  return ProbeAllUsersProgramGroup();
}
