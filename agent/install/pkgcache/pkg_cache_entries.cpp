// The life of one entry of a package cache: its number and application directory, the
// description placed under a temporary name, the copy of the committed files for an update, the
// commit, the policy attributes, and the removal.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_lister.h"
#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "platform/sysinfo.h"

namespace {

// The description file of an application directory is this text behind a prefix: "tmp.osd" is the
// temporary description, "pkg.osd" the committed one, "basetmp.osd" and "base.osd" their base-run
// forms, and "stg.osd" the staged one.
constexpr char kDescriptionName[] = "osd";
// Files committed by a staging run carry this prefix and sit beside the "pkg." files, which a
// staging run leaves alone; a complete commit outside a staging run deletes them.
constexpr char kStagedPrefix[] = "stg.";

// The name is converted from system 8-bit text and becomes the last component; the callers here
// pass single names such as "pkg00001" or "tmp.osd".
FileNameC InDirectory(const FileNameC& directory, const std::string& name) {
  return FileNameC::FromParentAndChild(&directory, FromSystem8(name.c_str()));
}

// Read from the current context's run flags at each call, so flags changed between calls change
// which files a later call works on.
bool BaseMode() {
  return (GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagBasePackage) != 0;
}

// A run with both the stage and the install flag counts as an ordinary run here, so only a pure
// staging run commits to "stg." files.
bool StagingRun() {
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  return (flags & KRContextC::kRunFlagStage) != 0 && (flags & KRContextC::kRunFlagInstall) == 0;
}

const char* TemporaryPrefix() { return BaseMode() ? "basetmp." : "tmp."; }
// No staging form exists: an update in a staging run still copies from the "pkg." files, and only
// Commit picks "stg." as its target.
const char* CommittedPrefix() { return BaseMode() ? "base." : "pkg."; }

// rfind starting at position 0 can only match at the start, so this is a prefix test; an empty
// prefix matches every name.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The file name with every occurrence of one prefix text replaced by another. Only the name
// changes: the directories of the path stay whatever they are called.
std::string ReplacedName(const std::string& name, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t at = 0;
  // Occurrences are found left to right without overlap, since the search resumes past each
  // replaced one: "tmp.a.tmp.b" from "tmp." to "pkg." gives "pkg.a.pkg.b", and a name without the
  // text comes back unchanged.
  for (std::size_t found = name.find(from); found != std::string::npos;
       found = name.find(from, at)) {
    result.append(name, at, found - at);
    result += to;
    at = found + from.size();
  }
  // Appends whatever follows the last occurrence, or the whole name when there was none.
  result.append(name, at, std::string::npos);
  return result;
}

// The source is the first message argument and the target the second, giving messages such as
// Cannot rename "<source>" to "<target>".
void ReportTwoPaths(std::uint32_t status, const char* text, const FileNameC& source,
                    const FileNameC& target) {
  ArgListC arguments;
  arguments.AddStringArg(source.GetText());
  arguments.AddStringArg(target.GetText());
  ReportError(status, text, arguments);
}

}  // namespace

// Checks "pkg.osd", "base.osd" and "stg.osd" in that order, so the result holds zero to three
// paths; a path that IsLinkPath reports as a link is left out even if it is a regular file.
std::vector<FileNameC> CommittedDescriptions(const FileNameC& directory) {
  std::vector<FileNameC> found;
  FileServiceI* files = GetFileService();
  for (const char* prefix : {"pkg.", "base.", kStagedPrefix}) {
    FileNameC file = InDirectory(directory, std::string(prefix) + kDescriptionName);
    if (files->IsRegularFile(&file) && !IsLinkPath(file, plat::INVALID_FILE_ATTRIBUTES)) {
      found.push_back(std::move(file));
    }
  }
  return found;
}

// Returns last components, not full paths, of the regular files directly in the directory;
// directories and links are passed over, and a directory that cannot be listed gives an empty list
// instead of a failure.
std::vector<std::string> FileNamesWithPrefix(const FileNameC& directory, const char* prefix) {
  std::vector<std::string> names;
  FileListerI* lister = GetFileService()->CreateLister(&directory, 0);
  if (lister == nullptr) return names;
  std::unique_ptr<FileNameC> path;
  bool is_directory = false;
  while (lister->NextEntry(&path, &is_directory) == 0) {
    if (path == nullptr || is_directory) continue;
    if (IsLinkPath(*path, plat::INVALID_FILE_ATTRIBUTES)) continue;
    const std::string name = ToSystem8(path->GetLastComponent());
    if (StartsWith(name, prefix)) names.push_back(name);
  }
  return names;
}

// Paths are gathered first and deleted after the listing ends, so the directory does not change
// under the lister; the match is on the name alone, and a failed delete is neither reported nor
// retried.
void lod_PkgCacheC::DeleteFilesWithPrefix(const FileNameC& directory, const char* prefix) {
  FileServiceI* files = GetFileService();
  std::vector<FileNameC> doomed;
  FileListerI* lister = files->CreateLister(&directory, 0);
  if (lister == nullptr) return;
  std::unique_ptr<FileNameC> path;
  bool is_directory = false;
  while (lister->NextEntry(&path, &is_directory) == 0) {
    if (path == nullptr || is_directory) continue;
    if (StartsWith(ToSystem8(path->GetLastComponent()), prefix)) doomed.push_back(*path);
  }
  for (const FileNameC& file : doomed) (void)files->Delete(&file, false, false);
}

bool lod_PkgCacheC::CreateEntry(const char* name, const char* catalog_name,
                                std::string* directory) {
  // Needs the index loaded by OpenIndex; on a closed cache it fails before touching the output
  // string.
  if (!open_ || !document_ || name == nullptr) return false;
  directory->clear();
  // Every number held: by an entry, wherever it stands, and by an entry set aside.
  std::set<std::int64_t> used;
  for (std::uint32_t i = 0; i < document_->EntryCount(); ++i) {
    used.insert(PkgDirectoryNumber(ToSystem8(document_->Entry(i)->Get(kPkgDirectory))));
  }
  for (std::uint32_t i = 0; i < document_->WithheldCount(); ++i) {
    used.insert(PkgDirectoryNumber(ToSystem8(document_->WithheldEntry(i)->Get(kPkgDirectory))));
  }
  // Finds where the new entry goes in file order: the first entry whose number is more than one
  // past the previous, counting from zero. For pkg00001, pkg00002, pkg00005 the walk stops at
  // pkg00005 with last 2, so place is 2; with no gap, place stays at the end and last is the final
  // number.
  std::int64_t last = 0;
  std::uint32_t place = document_->EntryCount();
  for (std::uint32_t i = 0; i < document_->EntryCount(); ++i) {
    const std::int64_t n = PkgDirectoryNumber(ToSystem8(document_->Entry(i)->Get(kPkgDirectory)));
    if (n > last + 1) {
      place = i;
      break;
    }
    last = n;
  }
  // Past the numbers in use, and past a directory left without an entry (a removal or a
  // preparation cut short), whose files belong to no package.
  FileServiceI* files = GetFileService();
  // Starts after last and skips numbers in used or whose directory already exists. Entries
  // pkg00003, pkg00001 stop the walk at once with last 0; 1 is used, so the entry gets 2 and goes
  // first in the file.
  std::int64_t number = last + 1;
  for (;; ++number) {
    if (used.count(number) != 0) continue;
    const FileNameC application =
        FileNameC::FromParentAndChild(&directory_, PkgDirectoryName(number));
    if (!files->Exists(&application)) break;
  }
  const StringC directory_text = PkgDirectoryName(number);
  auto entry = std::make_unique<lod_XmlPkgC>();
  entry->Set(kPkgName, FromSystem8(name));
  entry->Set(kPkgDirectory, directory_text);
  const std::string catalog = catalog_name != nullptr ? catalog_name : "";
  // Stored only when it differs from the package name beyond ASCII case, so "EDITOR" for "Editor"
  // adds nothing; a null catalog name is compared as an empty one.
  if (!EqualsAsciiNoCase(catalog, name)) entry->Set(kPkgCatalogName, FromSystem8(catalog.c_str()));
  // Marks the entry with this process until Commit or KeepPreparedEntry clears it through
  // ClearInstallingProcess; only a new entry gets this mark.
  entry->Set(kPkgInstallingProcess,
             FromSystem8(std::to_string(plat::GetCurrentProcessId()).c_str()));
  // The document takes the entry before the result is known; on failure modified_ and the output
  // string stay as they were.
  if (document_->InsertChild(place, entry.release()) != 0) return false;
  modified_ = true;
  *directory = ToSystem8(directory_text);
  return true;
}

// FindDirectory failing ends the call, while success with an empty directory means no entry has
// the name, and only then is one created. The result is relative to the cache, such as "pkg00001",
// and empty on any failure, including a directory that cannot be made, in which case an entry just
// added stays in the index.
std::string lod_PkgCacheC::GetOrCreateDirectory(const char* name, const char* catalog_name) {
  if (!open_ || !document_) return std::string();
  std::string directory;
  if (!FindDirectory(name, &directory)) return std::string();
  if (directory.empty() && !CreateEntry(name, catalog_name, &directory)) return std::string();
  if (directory.empty()) return std::string();
  const FileNameC application = InDirectory(directory_, directory);
  FileServiceI* files = GetFileService();
  if (!files->CreateDirectory(&application, true) || !files->IsDirectory(&application)) {
    return std::string();
  }
  return directory;
}

bool lod_PkgCacheC::UpdateEntryFromRequest(LaunchRequestC* request) {
  if (!open_ || !document_) return false;
  // A negative index means no entry has the name; the tests show the match ignores case, so
  // "eDiToR" finds "Editor".
  const std::int64_t at = FindEntry(request->GetName());
  if (at < 0) {
    const StringC text = FromSystem8(request->GetName());
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheFinalizeNotFound,
                                kPkgCacheFinalizeNotFoundText, &text);
    return false;
  }
  lod_XmlPkgC* entry = document_->Entry(static_cast<std::uint32_t>(at));
  const StringC install_date = request->GetInstallDate();
  const LaunchPolicyT& policy = request->GetPolicy();
  // Every attribute is written even when the request leaves it empty, so an old value such as a
  // previous PolicyName goes, and the three flags always appear as text.
  entry->Set(kPkgInstallDate, install_date);
  entry->Set(kPkgPolicyName, policy.policy_name);
  entry->Set(kPkgPolicyGuid, policy.policy_guid);
  entry->Set(kPkgPolicyVersion, policy.policy_version);
  entry->Set(kPkgPolicyType, policy.policy_type);
  entry->Set(kPkgPackageObjectId, policy.package_object_id);
  entry->Set(kPkgInstallType, policy.install_type);
  entry->Set(kPkgPostponedVersion, policy.postponed_version);
  entry->Set(kPkgPostponePeriodStart, policy.postpone_period_start);
  entry->Set(kPkgPostponePeriodEnd, policy.postpone_period_end);
  entry->Set(kPkgSecurityPatchName, policy.security_patch_name);
  entry->Set(kPkgExclusive, BoolToText(policy.exclusive));
  entry->Set(kPkgRemovable, BoolToText(policy.removable));
  entry->Set(kPkgPolicyInstalled, BoolToText(policy.policy_installed));
  modified_ = true;
  return true;
}

bool lod_PkgCacheC::UpdateEntryWithPolicy(LaunchRequestC* request) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  auto value = [&preferences](const char* name) {
    return preferences.GetValueByName(FromSystem8(name));
  };
  // Without a PolicyGuid preference the request's own policy is used and every other policy
  // preference is ignored.
  if (value("PolicyGuid").IsEmpty()) return UpdateEntryFromRequest(request);
  // A copy takes the preference values, so the caller's request keeps its policy; the install date
  // and the postponement fields have no preference here and stay as the request gave them, while a
  // missing preference becomes an empty value.
  LaunchRequestC applied(*request);
  LaunchPolicyT& policy = applied.GetPolicy();
  policy.policy_name = value("PolicyName");
  policy.policy_guid = value("PolicyGuid");
  policy.policy_version = value("PolicyVersion");
  policy.policy_type = value("PolicyType");
  policy.package_object_id = value("PackageObjectId");
  policy.security_patch_name = value("SecurityPatchName");
  policy.install_type = value("Install");
  // Text that ParseBoolText cannot read counts as false: in the tests "YES" gives true, while "no"
  // and "maybe" give false.
  policy.exclusive = ParseBoolText(value("Exclusive"), false);
  policy.removable = ParseBoolText(value("Removable"), false);
  policy.policy_installed = ParseBoolText(value("PolicyInstalled"), false);
  return UpdateEntryFromRequest(&applied);
}

namespace {

// Writes the description's text to the file, with the reports of a failure; false when the
// description is not written.
bool WriteDescription(osd_DocumentI* description, const FileNameC& application,
                      const FileNameC& file) {
  const std::int32_t result = description->SaveRawText(ToSystem8(file.GetText()).c_str());
  // A result of 1 is reported as a directory not created, named by its last component, and 2 as no
  // write permission on the file; any other nonzero result fails without a report of its own.
  if (result == 1) {
    ArgListC arguments;
    arguments.AddStringArg(application.GetLastComponent());
    ReportError(kPkgCacheEntryDirectoryNotCreated, kPkgCacheEntryDirectoryNotCreatedText,
                arguments);
  } else if (result == 2) {
    ArgListC arguments;
    arguments.AddStringArg(file.GetText());
    ReportError(kPkgCacheNoWritePermission, kPkgCacheNoWritePermissionText, arguments);
  }
  return result == 0;
}

}  // namespace

bool lod_PkgCacheC::PrepareDescription(osd_DocumentI* description, LaunchRequestC* request) {
  // The cache must be closed on entry because this call opens and closes the index itself; an open
  // cache gets false with nothing changed.
  if (open_ || description == nullptr || request == nullptr) return false;
  if (!OpenIndex()) return false;
  bool done = false;
  const char* name = nullptr;
  if (!description->GetName(&name) || name == nullptr || name[0] == '\0') {
    ReportErrorNoArgs(kPkgCacheNoName, kPkgCacheNoNameText);
    ShowReportedErrors();
  } else {
    const std::string package = name;
    const char* source = nullptr;
    // The description's source path becomes the catalog name, but only of a new entry; an existing
    // entry keeps its own.
    const std::string catalog =
        description->GetSourcePath(&source) && source != nullptr ? source : "";
    const std::string directory = GetOrCreateDirectory(package.c_str(), catalog.c_str());
    if (!directory.empty()) {
      const char* prefix = TemporaryPrefix();
      const FileNameC application = InDirectory(directory_, directory);
      const FileNameC file = InDirectory(application, std::string(prefix) + kDescriptionName);
      // Temporary files of the current run kind left by an earlier preparation go first, so
      // afterwards the only temporary file of this kind is the new description.
      DeleteFilesWithPrefix(application, prefix);
      if (WriteDescription(description, application, file)) {
        // The request is filled only on success, with the full application path, the cache's
        // profile and an empty policy; on failure the caller's request is left as it was.
        const std::string application_text = ToSystem8(application.GetText());
        *request = LaunchRequestC::FromRecord(package.c_str(), application_text.c_str(), profile_,
                                              catalog.empty() ? nullptr : catalog.c_str(),
                                              LaunchPolicyT(), false, false);
        done = true;
      } else {
        ShowReportedErrors();
      }
    }
  }
  // Reached on every path after a successful OpenIndex, failures included, so the index is closed
  // again.
  CloseIndex();
  return done;
}

bool lod_PkgCacheC::CopyCommittedToTemporary(osd_DocumentI* description, LaunchRequestC* request) {
  // Works on the request's application directory alone and neither opens nor needs the index.
  if (description == nullptr || request == nullptr) return false;
  const char* directory = request->GetApplicationDirectory();
  // No directory, no files: nothing is touched.
  if (directory == nullptr || directory[0] == '\0') return false;
  const FileNameC application(FromSystem8(directory));
  const std::string source = CommittedPrefix();
  const std::string target = TemporaryPrefix();
  // Stale temporary files go first, so the temporary set ends up as copies of the committed files
  // plus the new description.
  DeleteFilesWithPrefix(application, target.c_str());
  bool done = true;
  // A copy failure is reported and the loop goes on, so each failing copy gets its own report and
  // the result is false.
  for (const std::string& name : FileNamesWithPrefix(application, source.c_str())) {
    const FileNameC from = InDirectory(application, name);
    const FileNameC to = InDirectory(application, ReplacedName(name, source, target));
    if (GetFileService()->Copy(&from, &to, nullptr, nullptr) != 0) {
      ReportTwoPaths(kPkgCacheCannotCopy, kPkgCacheCannotCopyText, from, to);
      ShowReportedErrors();
      done = false;
    }
  }
  // Written after the copies, so it overwrites the temporary description copied from the committed
  // one.
  const FileNameC file = InDirectory(application, target + kDescriptionName);
  if (!WriteDescription(description, application, file)) {
    ShowReportedErrors();
    done = false;
  }
  return done;
}

bool lod_PkgCacheC::Commit(LaunchRequestC* request) {
  if (open_ || request == nullptr) return false;
  const char* directory = request->GetApplicationDirectory();
  if (directory == nullptr || directory[0] == '\0') return false;
  if (!OpenIndex()) return false;
  const FileNameC application(FromSystem8(directory));
  const bool base = BaseMode();
  const bool staging = StagingRun();
  const std::string source = TemporaryPrefix();
  // Base mode wins when both flags are set; a staging run turns "tmp.osd" into "stg.osd" and
  // leaves "pkg.osd" as it is.
  const std::string target = base ? "base." : staging ? kStagedPrefix : "pkg.";

  // Each temporary file replaces its committed file in one step, so that every committed file
  // is, at any moment, either its old or its new copy. Whoever reads a committed file keeps it
  // and cannot stop its replacement.
  FileServiceI* files = GetFileService();
  // Holds the committed names that got a new copy in this call; a failed rename is reported and
  // left out, and its temporary file stays.
  std::set<std::string> replaced;
  bool done = true;
  for (const std::string& name : FileNamesWithPrefix(application, source.c_str())) {
    const std::string committed = ReplacedName(name, source, target);
    const FileNameC from = InDirectory(application, name);
    const FileNameC to = InDirectory(application, committed);
    if (files->ReplaceByRename(&from, &to) != 0) {
      ReportTwoPaths(kPkgCacheCannotRename, kPkgCacheCannotRenameText, from, to);
      ShowReportedErrors();
      done = false;
      continue;
    }
    replaced.insert(committed);
  }
  // The old committed files that got no new copy go only when the new copy is complete.
  if (done) {
    // Example: with pkg.osd, pkg.gone, tmp.osd and tmp.dat, the renames give pkg.osd and pkg.dat,
    // and pkg.gone goes here; after any failed rename pkg.gone stays.
    for (const std::string& name : FileNamesWithPrefix(application, target.c_str())) {
      if (replaced.count(name) != 0) continue;
      const FileNameC old = InDirectory(application, name);
      (void)files->Delete(&old, false, false);
    }
  }
  // A base commit leaves the policy attributes alone; the entry update and the clearing of the
  // mark happen even after a failed rename, and their results do not change what Commit returns.
  if (!base) (void)UpdateEntryWithPolicy(request);
  (void)ClearInstallingProcess(request->GetName());
  // The staged copy gives way to a complete ordinary commit only.
  if (!staging && done) DeleteFilesWithPrefix(application, kStagedPrefix);
  CloseIndex();
  return done;
}

bool lod_PkgCacheC::ClearInstallingProcess(const char* name) {
  const std::int64_t at = FindEntry(name);
  // Expects the index to be open; the callers here call it between OpenIndex and CloseIndex.
  if (at < 0) return false;
  lod_XmlPkgC* entry = document_->Entry(static_cast<std::uint32_t>(at));
  // modified_ is set only when a mark is removed; an entry without one still gives true.
  if (!entry->Get(kPkgInstallingProcess).IsEmpty()) {
    entry->Set(kPkgInstallingProcess, StringC());
    modified_ = true;
  }
  return true;
}

// Clears the installing mark without a commit and fails for a name with no entry.
bool lod_PkgCacheC::KeepPreparedEntry(LaunchRequestC* request) {
  if (open_ || request == nullptr) return false;
  if (!OpenIndex()) return false;
  const bool kept = ClearInstallingProcess(request->GetName());
  CloseIndex();
  return kept;
}

bool lod_PkgCacheC::DiscardTemporary(LaunchRequestC* request) {
  if (open_ || request == nullptr) return false;
  const char* directory = request->GetApplicationDirectory();
  if (directory == nullptr || directory[0] == '\0') return false;
  if (!OpenIndex()) return false;
  // Only the current run kind's temporary files go; the entry and the committed files stay.
  DeleteFilesWithPrefix(FileNameC(FromSystem8(directory)), TemporaryPrefix());
  CloseIndex();
  return true;
}

bool lod_PkgCacheC::RemovePackage(const char* name) {
  if (open_) return false;
  // The index is closed even though opening it failed, and the failure is reported as a denied
  // lock.
  if (!OpenIndex()) {
    ReportErrorNoArgs(kPkgCacheLockDenied, kPkgCacheLockDeniedText);
    ShowReportedErrors();
    CloseIndex();
    return false;
  }
  std::string directory;
  bool removed = false;
  if (FindDirectory(name, &directory) && !directory.empty()) {
    // The entry goes first: a removal cut short leaves a directory without an entry (which no
    // new entry takes), never an entry without its directory. Its descriptions go before the
    // entry, so that such a directory is one that the next open removes (see the top of
    // pkg_cache.h).
    const FileNameC application = InDirectory(directory_, directory);
    // A directory name that IsPkgDirectoryName rejects, such as "pkg00001\..", or a link keeps its
    // files, while its entry can still be removed.
    if (IsPkgDirectoryName(directory) && !IsLinkPath(application, plat::INVALID_FILE_ATTRIBUTES)) {
      for (const FileNameC& description : CommittedDescriptions(application)) {
        (void)GetFileService()->Delete(&description, false, true);
      }
    }
    removed = RemoveEntry(name);
    if (removed && !SaveIndex()) {
      // The index keeps the entry, so the directory stays too.
      Abandon();
      return false;
    }
    // Only an application directory of this cache is ever deleted.
    if (removed && IsPkgDirectoryName(directory) &&
        !IsLinkPath(application, plat::INVALID_FILE_ATTRIBUTES)) {
      (void)GetFileService()->Delete(&application, true, true);
    }
  }
  CloseIndex();
  return removed;
}

bool lod_PkgCacheC::RemoveDescribedPackage(osd_DocumentI* description) {
  const char* name = nullptr;
  // A null description or one without a name is reported as having no name and removes nothing.
  if (description != nullptr && description->GetName(&name) && name != nullptr && name[0] != '\0') {
    return RemovePackage(name);
  }
  ReportErrorNoArgs(kPkgCacheNoName, kPkgCacheNoNameText);
  ShowReportedErrors();
  return false;
}

// Unlike Commit this applies only the request's own policy, never the policy preferences, and
// moves no files.
bool lod_PkgCacheC::FinalizeEntry(LaunchRequestC* request) {
  if (open_ || request == nullptr) return false;
  if (!OpenIndex()) return false;
  const bool updated = UpdateEntryFromRequest(request);
  CloseIndex();
  return updated;
}
