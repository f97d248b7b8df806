#include "agent/install/installer/owned_temp_files.h"

#include <cstring>
#include <memory>
#include <vector>

#include "agent/install/records/install_text.h"
#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

std::string OwnedTempPrefix(const char* kind) {
  return std::string(kind) + std::to_string(plat::GetCurrentProcessId()) + "-";
}

bool ParseOwnedTempName(const std::string& name, const char* kind, std::uint32_t* owner) {
  const std::size_t kind_length = std::strlen(kind);
  if (name.compare(0, kind_length, kind) != 0) return false;
  const std::size_t dash = name.find('-', kind_length);
  return dash != std::string::npos &&
         ParseProcessId(std::string_view(name).substr(kind_length, dash - kind_length), owner);
}

int RemoveOrphanedTempFiles(const FileNameC& folder, const char* kind,
                            const std::function<bool(const std::string& name)>& keep) {
  FileServiceI* files = GetFileService();
  std::vector<FileNameC> orphans;
  FileListerI* lister = files->CreateLister(&folder, 0);
  if (lister == nullptr) return 0;
  const std::uint32_t self = plat::GetCurrentProcessId();
  std::unique_ptr<FileNameC> path;
  bool is_directory = false;
  while (lister->NextEntry(&path, &is_directory) == 0) {
    if (path == nullptr || IsLinkPath(*path, plat::INVALID_FILE_ATTRIBUTES)) continue;
    std::uint32_t owner = 0;
    const std::string name = Sys8StringBufC(path->GetLastComponent()).Text();
    if (!ParseOwnedTempName(name, kind, &owner) || (keep && keep(name))) continue;
    if (owner != self && !ProcessIsRunning(owner)) orphans.push_back(*path);
  }
  int removed = 0;
  for (const FileNameC& orphan : orphans) {
    if (files->Delete(&orphan, true, true)) ++removed;
  }
  return removed;
}

int RemoveInstallerOrphans() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string folder =
      Sys8StringBufC(preferences.GetValueByName(PreferenceNames::TempDirectory)).Text();
  if (folder.empty()) return 0;
  const FileNameC temp(FromSystem8(folder.c_str()));
  int removed = 0;
  for (const char* kind :
       {kDependencyTempKind, kInstalledCopyTempKind, kVerifyTempKind, kDescriptionCopyTempKind}) {
    removed += RemoveOrphanedTempFiles(temp, kind);
  }
  return removed;
}
