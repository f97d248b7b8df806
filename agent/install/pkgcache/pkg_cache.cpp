#include "agent/install/pkgcache/pkg_cache.h"

#include <set>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_factory.h"
#include "agent/install/pkgcache/running_process.h"
#include "agent/install/records/install_text.h"
#include "common/appprefs/prefs_file.h"
#include "common/files/file_lister.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/runtime/error_report.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_reader.h"
#include "platform/sysinfo.h"

namespace {

// The section of a symbol file and the keys that a rebuilt entry takes from it.
constexpr char kSymbolsSection[] = "Symbols";
constexpr PkgEntryFieldT kSymbolFields[] = {kPkgPackageObjectId, kPkgPolicyName,     kPkgPolicyGuid,
                                            kPkgPolicyVersion,   kPkgPolicyType,     kPkgExclusive,
                                            kPkgRemovable,       kPkgPolicyInstalled};
constexpr char kSymbolFile[] = "pkg.sym";
// An application directory that the rebuild reads: "pkg" and at least this many digits.
constexpr std::size_t kRebuildDigits = 5;

FileNameC InDirectory(const FileNameC& directory, const char* name) {
  return FileNameC::FromParentAndChild(&directory, FromSystem8(name));
}

// The text in the system code page, as ToSystem8 gives it; an ASCII text, which every system code
// page writes with the same bytes, is taken as it is without a conversion (GetCurrent makes three
// texts for every entry an iteration visits).
std::string SystemBytes(const StringC& text) {
  const char* bytes = text.GetUTF8Buffer();
  const std::uint32_t length = text.UTF8Length();
  bool ascii = bytes != nullptr;
  for (std::uint32_t i = 0; ascii && i < length; ++i) {
    ascii = static_cast<unsigned char>(bytes[i]) < 0x80 && bytes[i] != '\0';
  }
  std::string result = ascii ? std::string(bytes, length) : std::string();
  text.ReleaseUTF8Buffer(bytes);
  return ascii ? result : ToSystem8(text);
}

// A status of the file layer (0x8007xxxx): the file could not be opened or read, as opposed to
// one that was read and did not parse.
bool IsReadFailure(std::uint32_t status) { return (status & 0xFFFF0000u) == 0x80070000u; }

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::char_traits<char>::length(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The entries of a directory (one level, in the file service's order): its sub-directories, or
// its files. Links are left out: nothing is read through one.
std::vector<FileNameC> ListDirectory(const FileNameC& directory, bool directories) {
  std::vector<FileNameC> found;
  FileListerI* lister = GetFileService()->CreateLister(&directory, 0);
  if (lister == nullptr) return found;
  std::unique_ptr<FileNameC> path;
  bool is_directory = false;
  while (lister->NextEntry(&path, &is_directory) == 0) {
    if (path == nullptr || is_directory != directories) continue;
    if (IsLinkPath(*path, plat::INVALID_FILE_ATTRIBUTES)) continue;
    found.push_back(*path);
  }
  return found;
}

// The NAME of the first description of the directory that has one; empty when none has.
std::string DescribedName(const FileNameC& directory, osd_DocumentFactoryC* factory) {
  for (const FileNameC& file : ListDirectory(directory, false)) {
    const std::string path = ToSystem8(file.GetText());
    if (!EndsWith(path, kDescriptionSuffix)) continue;
    osd_DocumentI* document = factory->LoadDocument(path.c_str(), nullptr);
    if (document == nullptr) continue;
    const char* name = nullptr;
    std::string found;
    if (document->GetName(&name) && name != nullptr) found = name;
    factory->ReleaseDocument(document);
    if (!found.empty()) return found;
  }
  return std::string();
}

// Copies the policy keys of the directory's symbol file into the entry.
void TakeSymbols(const FileNameC& directory, lod_XmlPkgC* entry) {
  const FileNameC path = InDirectory(directory, kSymbolFile);
  FileServiceI* files = GetFileService();
  if (!files->IsRegularFile(&path) || IsLinkPath(path, plat::INVALID_FILE_ATTRIBUTES)) return;
  PrefsC symbols;
  if (!symbols.ReadFile(ToSystem8(path.GetText()).c_str(), false, false)) return;
  for (PkgEntryFieldT field : kSymbolFields) {
    const char* value = symbols.GetValue(kSymbolsSection, kPkgEntryAttributes[field], nullptr);
    if (value != nullptr) entry->Set(field, FromSystem8(value));
  }
}

}  // namespace

lod_PkgCacheC::lod_PkgCacheC(const char* directory, ngi_InformInteractionI* inform,
                             ngi_StringManagerI* string_manager, const QVTStringC& profile)
    : inform_(inform),
      string_manager_(string_manager),
      directory_(FromSystem8(directory)),
      index_path_(InDirectory(directory_, kPkgIndexFile)),
      has_directory_(directory != nullptr && directory[0] != '\0'),
      profile_(profile) {
  std::string name = ToSystem8(index_path_.GetText());
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  lock_name_ = FromSystem8(name.c_str());
  // An application directory's path is this and its Directory, which is "pkg" and digits.
  const std::string joined = ToSystem8(InDirectory(directory_, "pkg").GetText());
  application_prefix_ = joined.substr(0, joined.size() - 3);
}

lod_PkgCacheC::~lod_PkgCacheC() { CloseIndex(); }

void lod_PkgCacheC::ShowReportedErrors() const {
  if (inform_ != nullptr) inform_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
}

void lod_PkgCacheC::Abandon() {
  if (lock_) lock_->Release();
  lock_.reset();
  open_ = false;
  document_.reset();
  modified_ = false;
  converted_ = false;
  current_ = nullptr;
  at_end_ = true;
  cursor_ = 0;
}

bool lod_PkgCacheC::OpenIndex() {
  if (open_) return true;
  if (!lock_) lock_ = CreateSimpleSemaphore(lock_name_, 0, 1);
  if (!lock_ || !lock_->Acquire()) {
    Abandon();
    return false;
  }
  open_ = true;

  lod_PackageTypeHandlerC handler;
  XmlDocumentI* read = nullptr;
  const std::uint32_t status = ReadXmlFile(&index_path_, &handler, true, &read, nullptr, nullptr);
  if (status == 0 && read != nullptr) {
    document_.reset(static_cast<lod_PkgXmlDocC*>(read));
    modified_ = false;
    WithholdStrayEntries();
    if (!swept_) {
      swept_ = true;
      RemoveAbandonedEntries();
    }
    return true;
  }
  delete read;

  FileServiceI* files = GetFileService();
  document_ = std::make_unique<lod_PkgXmlDocC>();
  modified_ = true;
  if (!files->IsDirectory(&directory_)) {
    // Whatever stands where the directory belongs goes; the empty index is written at the close.
    (void)files->Delete(&directory_, false, true);
    if (files->CreateDirectory(&directory_, true) && files->IsDirectory(&directory_)) return true;
    const StringC directory_text = directory_.GetText();
    ArgListC arguments;
    arguments.AddStringArg(directory_text);
    ReportError(kPkgCacheDirectoryNotCreated, kPkgCacheDirectoryNotCreatedText, arguments);
    ShowReportedErrors();
    Abandon();
    return false;
  }

  const bool index_exists = files->Exists(&index_path_);
  if (index_exists && IsReadFailure(status)) {
    // Held by another process, or not ours to read: neither damaged nor to be replaced.
    ArgListC arguments;
    arguments.AddStringArg(index_path_.GetText());
    ReportError(kPkgCacheMapUnreadable, kPkgCacheMapUnreadableText, arguments);
    ShowReportedErrors();
    Abandon();
    return false;
  }

  const FileNameC legacy = InDirectory(directory_, kPkgLegacyIndexFile);
  if (!index_exists && files->Exists(&legacy)) {
    const StringC legacy_text = legacy.GetText();
    const StringC index_text = index_path_.GetText();
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheConverting,
                                kPkgCacheConvertingText, &legacy_text, &index_text);
    if (!ConvertLegacyIndex(legacy, document_.get())) {
      // An empty index saved now would hide the legacy entries for good.
      ArgListC arguments;
      arguments.AddStringArg(legacy_text);
      ReportError(kPkgCacheMapUnreadable, kPkgCacheMapUnreadableText, arguments);
      ShowReportedErrors();
      Abandon();
      return false;
    }
    converted_ = true;
    return true;
  }

  if (!Repair(index_exists)) {
    Abandon();
    return false;
  }
  return true;
}

bool lod_PkgCacheC::Repair(bool index_exists) {
  FileServiceI* files = GetFileService();
  if (index_exists) {
    // The damaged file stays beside the index; the index itself is replaced only at the close,
    // so that an open that ends early leaves it to be repaired again.
    const FileNameC damaged = InDirectory(directory_, kPkgDamagedIndexFile);
    if (files->Copy(&index_path_, &damaged, nullptr, nullptr) != 0) {
      const StringC index_text = index_path_.GetText();
      const StringC damaged_text = damaged.GetText();
      ArgListC arguments;
      arguments.AddStringArg(index_text);
      arguments.AddStringArg(damaged_text);
      ReportError(kPkgCacheCannotCopy, kPkgCacheCannotCopyText, arguments);
      ShowReportedErrors();
      return false;
    }
    (void)SalvageIndexEntries(index_path_, document_.get());
    WithholdStrayEntries();
    // An entry is kept for a directory that still exists.
    for (std::uint32_t i = 0; i < document_->EntryCount();) {
      const FileNameC application =
          FileNameC::FromParentAndChild(&directory_, document_->Entry(i)->Get(kPkgDirectory));
      if (files->IsDirectory(&application) &&
          !IsLinkPath(application, plat::INVALID_FILE_ATTRIBUTES)) {
        ++i;
      } else {
        (void)document_->RemoveChild(i);
      }
    }
  }
  const bool added = RebuildEntries();
  if (index_exists || added) {
    const StringC directory_text = directory_.GetText();
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheSelfHealing,
                                kPkgCacheSelfHealingText, &directory_text);
  }
  return true;
}

void lod_PkgCacheC::WithholdStrayEntries() {
  for (std::uint32_t i = 0; i < document_->EntryCount();) {
    const lod_XmlPkgC* entry = document_->Entry(i);
    if (IsPkgDirectoryName(entry->Get(kPkgDirectory))) {
      ++i;
      continue;
    }
    const StringC name = entry->Get(kPkgName);
    const StringC directory = entry->Get(kPkgDirectory);
    const StringC directory_text = directory_.GetText();
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheEntrySkipped,
                                kPkgCacheEntrySkippedText, &name, &directory_text, &directory);
    document_->WithholdEntry(i);
  }
}

void lod_PkgCacheC::RemoveAbandonedEntries() {
  const std::uint32_t self = plat::GetCurrentProcessId();
  // The numbers that entries hold, those set aside included (as CreateEntry counts them).
  std::set<std::int64_t> used;
  for (std::uint32_t i = 0; i < document_->WithheldCount(); ++i) {
    used.insert(PkgDirectoryNumber(ToUtf8(document_->WithheldEntry(i)->Get(kPkgDirectory))));
  }
  for (std::uint32_t i = 0; i < document_->EntryCount();) {
    const lod_XmlPkgC* entry = document_->Entry(i);
    std::uint32_t run = 0;
    // A run killed in its commit has put the committed description in place: the entry is its
    // package's, and the next install finishes it.
    const FileNameC application =
        FileNameC::FromParentAndChild(&directory_, entry->Get(kPkgDirectory));
    if (!entry->Get(kPkgInstallDate).IsEmpty() || !CommittedDescriptions(application).empty() ||
        !ParseProcessId(ToUtf8(entry->Get(kPkgInstallingProcess)), &run) || run == self ||
        ProcessIsRunning(run)) {
      used.insert(PkgDirectoryNumber(ToUtf8(entry->Get(kPkgDirectory))));
      ++i;
      continue;
    }
    const StringC name = entry->Get(kPkgName);
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheAbandonedEntry,
                                kPkgCacheAbandonedEntryText, &name);
    (void)document_->RemoveChild(i);
    modified_ = true;
  }
  // A directory goes only once no saved entry names it.
  if (modified_ && !SaveIndex()) return;
  FileServiceI* files = GetFileService();
  for (const FileNameC& application : ListDirectory(directory_, true)) {
    const std::string key = ToUtf8(application.GetLastComponent());
    if (IsPkgDirectoryName(key, kRebuildDigits) && used.count(PkgDirectoryNumber(key)) == 0 &&
        CommittedDescriptions(application).empty()) {
      (void)files->Delete(&application, true, true);
    }
  }
}

bool lod_PkgCacheC::RebuildEntries() {
  // What the descriptions' parser reports about files it cannot read is nobody's error here.
  const ErrBufMarkC mark;
  std::set<std::string> named;
  for (std::uint32_t i = 0; i < document_->EntryCount(); ++i) {
    named.insert(ToUtf8(document_->Entry(i)->Get(kPkgDirectory)));
  }
  std::unique_ptr<osd_DocumentFactoryC> factory;
  bool added = false;
  for (const FileNameC& application : ListDirectory(directory_, true)) {
    const StringC directory_name = application.GetLastComponent();
    const std::string key = ToUtf8(directory_name);
    if (!IsPkgDirectoryName(key, kRebuildDigits) || named.count(key) != 0) continue;
    if (!factory) factory = std::make_unique<osd_DocumentFactoryC>();
    const std::string name = DescribedName(application, factory.get());
    if (name.empty()) continue;
    auto entry = std::make_unique<lod_XmlPkgC>();
    entry->Set(kPkgName, FromSystem8(name.c_str()));
    entry->Set(kPkgDirectory, directory_name);
    TakeSymbols(application, entry.get());
    (void)document_->AddChild(entry.release());
    named.insert(key);
    added = true;
  }
  return added;
}

bool lod_PkgCacheC::SaveIndex() {
  if (!open_ || !document_) return false;
  if (!modified_) return true;
  if (WriteXmlFile(&index_path_, document_.get()) != 0) {
    ReportErrorNoArgs(kPkgCacheMapNotUpdated, kPkgCacheMapNotUpdatedText);
    ShowReportedErrors();
    return false;
  }
  modified_ = false;
  if (converted_) {
    const FileNameC legacy = InDirectory(directory_, kPkgLegacyIndexFile);
    (void)GetFileService()->Delete(&legacy, false, false);
    converted_ = false;
  }
  return true;
}

void lod_PkgCacheC::CloseIndex() {
  if (!open_) return;
  (void)SaveIndex();
  Abandon();
}

bool lod_PkgCacheC::Open() {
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
    request->Reset();
    return request;
  }
  const lod_XmlPkgC& entry = *current_;
  const std::string name = SystemBytes(entry.Get(kPkgName));
  const std::string directory = application_prefix_ + SystemBytes(entry.Get(kPkgDirectory));
  const std::string alias = SystemBytes(entry.Get(kPkgCatalogName));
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
  if (!open_ || !document_ || name == nullptr) return -1;
  for (std::uint32_t i = 0; i < document_->EntryCount(); ++i) {
    if (EqualsAsciiNoCase(ToSystem8(document_->Entry(i)->Get(kPkgName)), name)) return i;
  }
  return -1;
}

bool lod_PkgCacheC::FindDirectory(const char* name, std::string* directory) const {
  if (!open_ || !document_) return false;
  directory->clear();
  const std::int64_t at = FindEntry(name);
  if (at >= 0) {
    *directory = ToSystem8(document_->Entry(static_cast<std::uint32_t>(at))->Get(kPkgDirectory));
  }
  return true;
}

bool lod_PkgCacheC::RemoveEntry(const char* name) {
  if (!open_ || !document_) return false;
  const std::int64_t at = FindEntry(name);
  if (at >= 0) {
    if (current_ == document_->Entry(static_cast<std::uint32_t>(at))) current_ = nullptr;
    (void)document_->RemoveChild(static_cast<std::uint32_t>(at));
    modified_ = true;
    return true;
  }
  const StringC text = FromSystem8(name);
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPkgCacheRemoveNotFound,
                              kPkgCacheRemoveNotFoundText, &text);
  return false;
}

QVTStringC lod_PkgCacheC::GetDirectoryText() const {
  if (!has_directory_) return QVTStringC();
  return QVTStringC::FromStringC(directory_.GetText());
}
