/*
 * Implements LaunchRequestC and the rule that picks the base name of a package's files. A request
 * built by FromRecord owns a description reader. LoadDocument builds <directory>\<base name>.osd,
 * reads it through that reader, and keeps it only when its NAME matches the request's. GetDocument
 * and the version, title and property accessors read on demand through LoadDocument. Assign gives
 * the held description back to its own reader before copying the other's fields and reader, so
 * every description returns to the reader that made it. File paths are built from the application
 * directory and the run's base name and checked through the file service.
 */
#include "agent/install/records/launch_request.h"

#include <cstdint>

#include "agent/describe/lines/self_update.h"
#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/image_spec.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/c_text.h"
#include "common/runtime/iso_date_time.h"

namespace {

// Equal texts when letter case is ignored, compared as the system's strings compare them.
bool EqualsNoCase(const char* a, const char* b) {
  const StringC left = FromSystem8(a);
  const StringC right = FromSystem8(b);
  // The length test comes first, so "MyPkg2" and "mypkg" are unequal even before the case-blind
  // comparison.
  return left.Length() == right.Length() && left.CompareIgnoreCase(right) == 0;
}

// The time as local date and time, YYYYMMDDTHHMMSS; empty when it cannot be written.
StringC LocalDateText(IsoDateTimeC* time) {
  // Converts the caller's time in place; both callers pass a local value made just for this.
  time->ConvertToZone(kZoneKindLocal);
  StringC text;
  if (time->ToString(&text, false) != 0) return StringC();
  return text;
}

// The text an accessor of the description gives, "" when it gives none.
QVTStringC DocumentText(const osd_DocumentI* document,
                        bool (osd_DocumentI::*get)(const char**) const) {
  const char* text = nullptr;
  // A null description and an accessor that reports no value both read as "".
  if (document == nullptr || !(document->*get)(&text)) return QVTStringC::FromText("");
  return QVTStringC::FromText(text);
}

}  // namespace

LaunchRequestC::LaunchRequestC() : package_type_(QVTStringC::FromText("Application")) {}

LaunchRequestC LaunchRequestC::FromRecord(const char* name, const char* application_directory,
                                          const QVTStringC& install_profile, const char* alias,
                                          const LaunchPolicyT& policy, bool self_update,
                                          bool self_patch) {
  LaunchRequestC request;
  // Only the default constructor sets "Application"; a request built from values starts with an
  // empty package type.
  request.package_type_.Clear();
  request.factory_ = std::make_unique<osd_DocumentFactoryC>();
  request.name_ = OptionalText(name);
  request.application_directory_ = OptionalText(application_directory);
  request.alias_ = OptionalText(alias);
  request.SetInstallProfile(install_profile);
  request.policy_ = policy;
  request.self_update_ = self_update;
  request.self_patch_ = self_patch;
  return request;
}

LaunchRequestC::LaunchRequestC(const LaunchRequestC& other) { Assign(other); }

LaunchRequestC::~LaunchRequestC() { ReleaseDocument(); }

LaunchRequestC& LaunchRequestC::Assign(const LaunchRequestC& other) {
  if (&other == this) return *this;
  // The held description goes back while factory_ is still the reader that made it. Replacing
  // factory_ first would hand it to a different reader or to none.
  ReleaseDocument();
  description_path_.Clear();
  application_directory_ = other.application_directory_;
  name_ = other.name_;
  alias_ = other.alias_;
  image_ = other.image_ ? std::make_unique<ImageSpecC>(*other.image_) : nullptr;
  // Each copy gets a reader copied from other's, never shared, so neither side can give a
  // description back to the other's reader.
  factory_ = other.factory_ ? std::make_unique<osd_DocumentFactoryC>(*other.factory_) : nullptr;
  install_profile_ = other.install_profile_;
  policy_ = other.policy_;
  self_update_ = other.self_update_;
  self_patch_ = other.self_patch_;
  return *this;
}

void LaunchRequestC::Reset() {
  // Assigning a default request drops the reader, image, names and policy. Assign leaves the
  // package type alone, so it is set again on the next line.
  Assign(LaunchRequestC());
  package_type_ = QVTStringC::FromText("Application");
}

void LaunchRequestC::SetName(const char* name) {
  name_ = OptionalText(name);
  // Recomputed on each call, so renaming away from the reserved name, or to null, clears the flag.
  self_update_ = name != nullptr && EqualsAsciiNoCase(name, kSelfUpdatePackageId);
}

void LaunchRequestC::SetApplicationDirectory(const char* directory) {
  application_directory_ = OptionalText(directory);
}

void LaunchRequestC::SetAlias(const char* alias) { alias_ = OptionalText(alias); }

void LaunchRequestC::SetImage(std::unique_ptr<ImageSpecC> image) { image_ = std::move(image); }

void LaunchRequestC::StampInstallDate() {
  IsoDateTimeC now;
  // The current time is taken in UTC, and LocalDateText then converts it to local time.
  now.SetNow(kZoneKindUtc);
  policy_.install_date = LocalDateText(&now);
}

StringC LaunchRequestC::GetInstallDate() {
  // Filled at most once. The date found is stored in the policy, so later calls return it even if
  // the directory's creation time changes.
  if (policy_.install_date.IsEmpty() && application_directory_) {
    const FileNameC directory(FromSystem8(GetApplicationDirectory()));
    const std::int64_t created = GetFileService()->GetCreatedTime(&directory);
    // A creation time of 0 is taken as unknown and leaves the date empty.
    if (created != 0) {
      IsoDateTimeC time;
      time.FromTimeT(created);
      policy_.install_date = LocalDateText(&time);
    }
  }
  return policy_.install_date;
}

bool LaunchRequestC::LoadDocument() {
  // Without a name, a directory or a reader, nothing is read or released; the answer is only
  // whether a description is already held.
  if (!name_ || !application_directory_ || !factory_) return document_ != nullptr;
  const FileNameC path =
      FileNameC::FromTwoTexts(FromSystem8(GetApplicationDirectory()),
                              GetDescriptionBaseName() + FromSystem8(kDescriptionSuffix));
  const Sys8StringBufC path_text(path.GetText());
  // A description read before goes back first: the reader hands out a new one each time.
  ReleaseDocument();
  document_ = factory_->LoadDocument(path_text.Text(), nullptr);
  if (document_ == nullptr) return false;
  const char* document_name = nullptr;
  // A description with no NAME, or a different one (such as "Other" for "mypkg"), is given back,
  // and the self-update and self-patch flags keep their earlier values.
  if (document_->GetName(&document_name) && document_name != nullptr &&
      EqualsNoCase(document_name, GetName())) {
    self_update_ = document_->IsSelfUpdate();
    self_patch_ = document_->IsSelfPatch();
  } else {
    ReleaseDocument();
  }
  return document_ != nullptr;
}

bool LaunchRequestC::ReleaseDocument() {
  if (document_ != nullptr && factory_) factory_->ReleaseDocument(document_);
  document_ = nullptr;
  return true;
}

bool LaunchRequestC::ReturnDocument(osd_DocumentI* /*document*/) { return ReleaseDocument(); }

osd_DocumentI* LaunchRequestC::GetDocument(std::unique_ptr<char[]>* error_text,
                                           ngi_InteractionManagerI* manager) {
  // Cleared up front, so the caller sees a report only after a failed read below.
  if (error_text != nullptr) error_text->reset();
  // Reads only when no description is held. A report is made only when that read fails, the
  // request has a reader, and the caller asked for the text.
  if (document_ == nullptr && !LoadDocument() && factory_ && error_text != nullptr) {
    const char* reader_text = nullptr;
    factory_->GetLastError(&reader_text);
    if (reader_text == nullptr) reader_text = "";
    if (manager != nullptr) {
      ngi_OutputStringC report;
      FormatMessageById(manager->GetStringManager(), &report, 0, kCannotOpenCatalog,
                        kCannotOpenCatalogText, reader_text);
      manager->ReleaseStringManager();
      *error_text = DuplicateText(report.GetText());
    } else {
      *error_text = DuplicateText(reader_text);
    }
  }
  return document_;
}

QVTStringC LaunchRequestC::GetPackageVersion() {
  return DocumentText(GetDocument(nullptr, nullptr), &osd_DocumentI::GetVersion);
}

QVTStringC LaunchRequestC::GetPackageTitle() {
  return DocumentText(GetDocument(nullptr, nullptr), &osd_DocumentI::GetTitle);
}

std::unique_ptr<StringMapC> LaunchRequestC::GetPropertyMap() {
  const osd_DocumentI* document = GetDocument(nullptr, nullptr);
  if (document == nullptr) return nullptr;
  return BuildPropertyMap(document);
}

const QVTStringC& LaunchRequestC::GetDescriptionFilePath(const char* file_name) {
  // Made for every call: the same request asks for the paths of several files.
  description_path_.Clear();
  if (application_directory_ && file_name != nullptr && file_name[0] != '\0') {
    const FileNameC path =
        FileNameC::FromTwoTexts(FromSystem8(GetApplicationDirectory()), FromSystem8(file_name));
    description_path_ = QVTStringC::FromStringC(path.GetText());
  }
  return description_path_;
}

bool LaunchRequestC::HasFile(const char* suffix) const {
  if (!name_ || !application_directory_) return false;
  const StringC file = GetDescriptionBaseName() + FromSystem8(suffix);
  const FileNameC path = FileNameC::FromTwoTexts(FromSystem8(GetApplicationDirectory()), file);
  // The size query adds up a directory's files; only a file of that name counts.
  std::int32_t file_count = 0;
  // Both tests must pass. A size above 0 rules out an empty file such as a zero-byte pkg.osd, and
  // a count of -1 rules out a directory of that name.
  return GetFileService()->GetSize(&path, &file_count) > 0 && file_count == -1;
}

QVTStringC LaunchRequestC::GetExistingFilePath(const char* suffix) const {
  // Unlike HasFile, no name is needed, and a file of size 0 still counts as existing.
  if (!application_directory_) return QVTStringC::FromText("");
  const StringC file = GetDescriptionBaseName() + FromSystem8(suffix);
  const FileNameC path = FileNameC::FromTwoTexts(FromSystem8(GetApplicationDirectory()), file);
  if (!GetFileService()->Exists(&path)) return QVTStringC::FromText("");
  return QVTStringC::FromStringC(path.GetText());
}

QVTStringC LaunchRequestC::GetAppCacheName() const {
  const char* name = "PublicAppCache";
  // The profile comparison is case-sensitive, so "callout" falls through to PublicAppCache.
  if (install_profile_.Equals(QVTStringC::FromText("Callout"))) {
    name = "CalloutAppCache";
  } else if (install_profile_.Equals(QVTStringC::FromText("Private"))) {
    name = "PrivateAppCache";
  }
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // Read with references expanded. For example, "$(Root)\Common" with Root "C:\apps" gives
  // "C:\apps\Common", whose last component is "Common".
  const StringC value = preferences.GetValueByName(FromSystem8(name));
  return QVTStringC::FromStringC(FileNameC(value).GetLastComponent());
}

StringC GetDescriptionBaseName() {
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  const char* base = "pkg";
  // The base-package flag is checked first and wins over all the others.
  if ((flags & KRContextC::kRunFlagBasePackage) != 0) {
    base = "base";
  } else if ((flags & (KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall |
                       KRContextC::kRunFlagBaseNameRule)) ==
             (KRContextC::kRunFlagStage | KRContextC::kRunFlagBaseNameRule)) {
    base = "stg";
  }
  return FromSystem8(base);
}
