/*
 * Keeps a restorable copy of an application directory's committed files in a folder of its own
 * under the temporary directory. Take copies them in, PutInto copies them back into another
 * entry's directory, and Drop or the destructor deletes the folder. A non-empty folder_ is the
 * only sign that a copy is held.
 */
#include "agent/install/installer/installed_copy.h"

#include <memory>
#include <utility>
#include <vector>

#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"

namespace {

FileNameC Name(const std::string& path) { return FileNameC(FromSystem8(path.c_str())); }

// The names of the plain files of the folder (no folders, no links) that an install has
// committed: every name but the temporary ones.
std::vector<std::string> CommittedFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (std::string& name : FileNamesWithPrefix(Name(folder), "")) {
    // A prefix test: names beginning with "tmp." or "basetmp." are skipped.
    if (name.rfind("tmp.", 0) == 0 || name.rfind("basetmp.", 0) == 0) continue;
    names.push_back(std::move(name));
  }
  return names;
}

// Stops at the first copy that returns non-zero and reports false, leaving the files copied so far
// in place.
bool CopyFiles(const std::string& from, const std::string& to) {
  for (const std::string& name : CommittedFiles(from)) {
    const FileNameC source = Name(from + "\\" + name);
    const FileNameC target = Name(to + "\\" + name);
    if (GetFileService()->Copy(&source, &target, nullptr, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

InstalledCopyC::~InstalledCopyC() { Drop(); }

bool InstalledCopyC::Take(const LaunchRequestC& installed) {
  // Deletes any folder kept from an earlier call before a new one is made.
  Drop();
  const char* directory = installed.GetApplicationDirectory();
  if (directory == nullptr || directory[0] == '\0') return false;
  const std::unique_ptr<char[]> folder =
      MakeTempFileName(nullptr, OwnedTempPrefix(kInstalledCopyTempKind).c_str());
  if (folder == nullptr) return false;
  const FileNameC made = Name(folder.get());
  if (!GetFileService()->CreateDirectory(&made, false)) return false;
  // Set before copying, so that Drop can delete a half-filled folder when a copy fails.
  folder_ = folder.get();
  if (!CopyFiles(directory, folder_)) {
    Drop();
    return false;
  }
  // The record is replaced only once every file has been copied.
  record_ = installed;
  return true;
}

bool InstalledCopyC::PutInto(const LaunchRequestC& entry) const {
  const char* directory = entry.GetApplicationDirectory();
  if (!IsTaken() || directory == nullptr || directory[0] == '\0') return false;
  // Only copies, so any files that the target directory holds but the copy lacks are left there.
  return CopyFiles(folder_, directory);
}

void InstalledCopyC::Drop() {
  if (folder_.empty()) return;
  const FileNameC folder = Name(folder_);
  (void)GetFileService()->Delete(&folder, true, true);
  // Clearing the name makes IsTaken false even if the delete did not succeed.
  folder_.clear();
}
