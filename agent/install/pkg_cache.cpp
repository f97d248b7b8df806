/*
 * Manages the XML index of one package cache directory under a named semaphore derived from the
 * index path. OpenIndex takes the lock and loads the index, or else starts an empty document after
 * creating the directory or converting a legacy index. CloseIndex writes a modified document back,
 * and Abandon drops the lock and all state. First, Next and GetCurrent walk the entries as
 * LaunchRequestC values, and the find and remove methods need the index open. Open refuses an
 * index that is already open. RemovePackage refuses one too, then opens, deletes and closes in a
 * single call.
 */
#include "agent/install/pkg_cache.h"

#include "agent/describe/lines/web_line.h"
#include "agent/install/install_text.h"
#include "common/files/file_service.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/runtime/error_report.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_reader.h"

namespace {

FileNameC InDirectory(const FileNameC& directory, const char* name) {
  return FileNameC::FromParentAndChild(&directory, SystemText(name));
}

std::string Text(const StringC& text) { return Sys8StringBufC(text).Text(); }

}  // namespace

// has_directory_ is false for a null or empty text, though directory_ and index_path_ are still
// built from it.
lod_PkgCacheC::lod_PkgCacheC(const char* directory, ngi_InformInteractionI* inform,
                             ngi_StringManagerI* string_manager, const QVTStringC& profile)
    : inform_(inform),
      string_manager_(string_manager),
      directory_(SystemText(directory)),
      index_path_(InDirectory(directory_, kPkgIndexFile)),
      has_directory_(directory != nullptr && directory[0] != '\0'),
      profile_(profile) {
  // The lock name is the index path with each backslash turned into a forward slash, for example
  // C:\cache\x becomes C:/cache/x.
  std::string name = Text(index_path_.GetText());
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  lock_name_ = SystemText(name.c_str());
}

// Closing on destruction writes any pending changes and releases the lock.
lod_PkgCacheC::~lod_PkgCacheC() { CloseIndex(); }

void lod_PkgCacheC::ShowReportedErrors() const {
  // With no inform interaction, reported errors are not shown.
  if (inform_ != nullptr) inform_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
}

// Releases the lock before dropping it and discards the document without writing, so changes not
// yet saved are lost; the next OpenIndex makes a new semaphore.
void lod_PkgCacheC::Abandon() {
  if (lock_) lock_->Release();
  lock_.reset();
  open_ = false;
  document_.reset();
  modified_ = false;
  current_ = nullptr;
}

bool lod_PkgCacheC::OpenIndex() {
  if (open_) return true;
  // The semaphore is made once and kept; open_ holds only when it exists and Acquire succeeds.
  if (!lock_) lock_ = CreateSimpleSemaphore(lock_name_, 0, 1);
  open_ = lock_ && lock_->Acquire();
  if (!open_) return false;

  lod_PackageTypeHandlerC handler;
  XmlDocumentI* read = nullptr;
  // A successfully parsed index becomes the document, unmodified, so closing without changes
  // writes nothing.
  if (ReadXmlFile(&index_path_, &handler, true, &read, nullptr, nullptr) == 0 && read != nullptr) {
    document_.reset(static_cast<lod_PkgXmlDocC*>(read));
    modified_ = false;
    return true;
  }
  // Deletes whatever a failed read left.
  delete read;

  FileServiceI* files = GetFileService();
  // From here on the document starts empty and marked modified, so close writes it unless a later
  // branch clears the flag.
  document_ = std::make_unique<lod_PkgXmlDocC>();
  modified_ = true;
  if (!files->IsDirectory(&directory_)) {
    // Whatever stands where the directory belongs goes.
    (void)files->Delete(&directory_, false, true);
    // A new directory gets the empty index written on close; if creation fails, the error names
    // the directory, the lock is released and the open fails.
    if (files->CreateDirectory(&directory_, true) && files->IsDirectory(&directory_)) return true;
    const StringC directory_text = directory_.GetText();
    ArgListC arguments;
    arguments.AddStringArg(directory_text);
    ReportError(kPkgCacheDirectoryNotCreated, kPkgCacheDirectoryNotCreatedText, arguments);
    ShowReportedErrors();
    Abandon();
    return false;
  }
  const FileNameC legacy = InDirectory(directory_, kPkgLegacyIndexFile);
  // Converts only when the new index is missing and the legacy one exists; the conversion result
  // is ignored, and the document is written on close.
  if (!files->Exists(&index_path_) && files->Exists(&legacy)) {
    const StringC legacy_text = legacy.GetText();
    const StringC index_text = index_path_.GetText();
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheConverting,
                                kPkgCacheConvertingText, &legacy_text, &index_text);
    (void)ConvertLegacyIndex(legacy, document_.get());
    return true;
  }
  // An index that exists but failed to read is left untouched: the open fails and nothing is
  // written over it.
  if (files->Exists(&index_path_)) {
    Abandon();
    return false;
  }
  // No index in an existing directory: what the descriptions there would give is not known, so
  // the empty index is not saved unless an entry operation changes it.
  modified_ = false;
  return true;
}

void lod_PkgCacheC::CloseIndex() {
  if (!open_) return;
  // A failed write is reported and shown, but Abandon still runs, so the lock is released and the
  // changes are lost.
  if (modified_ && document_ && WriteXmlFile(&index_path_, document_.get()) != 0) {
    ReportErrorNoArgs(kPkgCacheMapNotUpdated, kPkgCacheMapNotUpdatedText);
    ShowReportedErrors();
  }
  Abandon();
}

bool lod_PkgCacheC::Open() {
  // Unlike OpenIndex, a second Open returns false; a successful one positions at the first entry.
  if (open_) return false;
  const bool opened = OpenIndex();
  if (opened) First();
  return opened;
}

void lod_PkgCacheC::Close() { CloseIndex(); }

void lod_PkgCacheC::First() {
  if (!open_ || !document_) return;
  at_end_ = false;
  cursor_ = 0;
  Next();
}

void lod_PkgCacheC::Next() {
  if (!open_ || !document_ || at_end_) return;
  // With two entries, First gives entry 0, Next gives entry 1, and the next Next sets at_end_ and
  // clears current_.
  if (cursor_ >= document_->EntryCount()) {
    at_end_ = true;
    current_ = nullptr;
    return;
  }
  current_ = document_->Entry(cursor_++);
}

bool lod_PkgCacheC::AtEnd() const { return !open_ || !document_ || at_end_; }

LaunchRequestC* lod_PkgCacheC::GetCurrent(LaunchRequestC* request) const {
  if (AtEnd() || current_ == nullptr) {
    // With no current entry the request becomes a default one, whose type is "Application".
    request->Reset();
    return request;
  }
  const lod_XmlPkgC& entry = *current_;
  const FileNameC application =
      FileNameC::FromParentAndChild(&directory_, entry.Get(kPkgDirectory));
  const std::string name = Text(entry.Get(kPkgName));
  const std::string directory = Text(application.GetText());
  // An empty catalog name becomes a null alias, so GetAliasOrName falls back to the name.
  const std::string alias = Text(entry.Get(kPkgCatalogName));
  LaunchPolicyT policy;
  policy.install_date = entry.Get(kPkgInstallDate);
  policy.policy_name = entry.Get(kPkgPolicyName);
  policy.policy_guid = entry.Get(kPkgPolicyGuid);
  policy.policy_version = entry.Get(kPkgPolicyVersion);
  policy.policy_type = entry.Get(kPkgPolicyType);
  policy.package_object_id = entry.Get(kPkgPackageObjectId);
  policy.install_type = entry.Get(kPkgInstallType);
  policy.postponed_version = entry.Get(kPkgPostponedVersion);
  policy.postpone_period_start = entry.Get(kPkgPostponePeriodStart);
  policy.postpone_period_end = entry.Get(kPkgPostponePeriodEnd);
  policy.exclusive = entry.GetFlag(kPkgExclusive);
  policy.security_patch_name = entry.Get(kPkgSecurityPatchName);
  policy.removable = entry.GetFlag(kPkgRemovable);
  policy.policy_installed = entry.GetFlag(kPkgPolicyInstalled);
  *request =
      LaunchRequestC::FromRecord(name.c_str(), directory.c_str(), profile_,
                                 alias.empty() ? nullptr : alias.c_str(), policy, false, false);
  // Rebuilt from the entry's values: like every request built so, without a package type.
  request->SetPackageType(QVTStringC());
  return request;
}

std::int64_t lod_PkgCacheC::FindEntry(const char* name) const {
  // Returns the entry's index, or -1 for a closed index, a null name or no match; the comparison
  // ignores letter case, and the signed 64-bit result keeps -1 apart from any 32-bit index.
  if (!open_ || !document_ || name == nullptr) return -1;
  for (std::uint32_t i = 0; i < document_->EntryCount(); ++i) {
    if (EqualsAsciiNoCase(Text(document_->Entry(i)->Get(kPkgName)), name)) return i;
  }
  return -1;
}

bool lod_PkgCacheC::FindDirectory(const char* name, std::string* directory) const {
  // True whenever the index is open, even with no match; the empty directory then tells the caller
  // nothing was found.
  if (!open_ || !document_) return false;
  directory->clear();
  const std::int64_t at = FindEntry(name);
  if (at >= 0) {
    *directory = Text(document_->Entry(static_cast<std::uint32_t>(at))->Get(kPkgDirectory));
  }
  return true;
}

bool lod_PkgCacheC::RemoveEntry(const char* name) {
  if (!open_ || !document_) return false;
  const std::int64_t at = FindEntry(name);
  if (at >= 0) {
    // current_ is cleared when it is the removed entry; cursor_ is not moved.
    if (current_ == document_->Entry(static_cast<std::uint32_t>(at))) current_ = nullptr;
    (void)document_->RemoveChild(static_cast<std::uint32_t>(at));
    modified_ = true;
    return true;
  }
  const StringC text = SystemText(name);
  // A name that is not found is logged and returns false, and the index stays unmodified.
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheRemoveNotFound,
                              kPkgCacheRemoveNotFoundText, &text);
  return false;
}

bool lod_PkgCacheC::RemovePackage(const char* name) {
  // Refuses while the index is open, so it never closes an index the caller opened.
  if (open_) return false;
  if (!OpenIndex()) {
    ReportErrorNoArgs(kPkgCacheLockDenied, kPkgCacheLockDeniedText);
    ShowReportedErrors();
    CloseIndex();
    return false;
  }
  std::string directory;
  bool removed = false;
  if (FindDirectory(name, &directory) && !directory.empty()) {
    const FileNameC application = InDirectory(directory_, directory.c_str());
    // The tree goes whatever stands in it; an entry whose directory is gone still goes.
    (void)GetFileService()->Delete(&application, true, true);
    removed = RemoveEntry(name);
  }
  // Writes the index when an entry was removed, then releases the lock.
  CloseIndex();
  return removed;
}

QVTStringC lod_PkgCacheC::GetDirectoryText() const {
  // Empty for a cache constructed with a null or empty directory.
  if (!has_directory_) return QVTStringC();
  return QVTStringC::FromStringC(directory_.GetText());
}
