#include "agent/install/installer/install_results.h"

#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/paths.h"

namespace {

constexpr char kStagePrefix[] = "tmp";
constexpr char kBaseStagePrefix[] = "basetmp";

// A setup program that leaves the summary alone counts as installed, and so does a compressed
// archive, which is not run at all. File kind 6, which no path produces today, starts as a setup
// program does.
constexpr std::int32_t kOutcomeInstalled = 1;
constexpr std::int32_t kOutcomeFailedStep = 7;
constexpr std::int32_t kUnusedFileKind = 6;

EnvPreferencesC CurrentPreferences() {
  return EnvPreferencesC(GetCurrentContext()->GetEnvironment());
}

// The extension of a package base name: from its last '.' to the end, or empty without a '.'.
// A '.' before the last path separator belongs to a folder's name, not to the file: such a text
// is no extension (and so can never lead the stage file out of the application directory).
std::string BaseNameExtension(const char* base_name) {
  const std::string name = base_name != nullptr ? base_name : "";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  if (name.find_first_of("\\/:", dot) != std::string::npos) return std::string();
  return name.substr(dot);
}

// The directory joined with the name as JoinPath joins them.
std::string JoinedPath(const char* directory, const char* name) {
  std::vector<char> joined(std::char_traits<char>::length(directory) +
                           std::char_traits<char>::length(name) + 2);
  std::vector<char> source(directory, directory + std::char_traits<char>::length(directory) + 1);
  if (JoinPath(source.data(), name, joined.data(), joined.size()) == nullptr) return std::string();
  return joined.data();
}

bool IsTrueOrFalse(const StringC& value) {
  return StringEqualsIgnoreCase(value, FromSystem8("True")) ||
         StringEqualsIgnoreCase(value, FromSystem8("False"));
}

// Whether a PROPERTY child of the description has the name (letter case ignored).
bool HasProperty(const osd_DocumentI* document, const StringC& name) {
  if (document == nullptr) return false;
  osd_IteratorC it;
  osd_IteratorC end;
  document->End(&end);
  for (document->Begin(&it); it.NotEquals(end); it.Next()) {
    const osd_BaseI* child = it.Current();
    if (!osd_IsA<osd_PropertyC>(child)) continue;
    if (StringEqualsIgnoreCase(static_cast<const osd_PropertyC*>(child)->GetName(), name)) {
      return true;
    }
  }
  return false;
}

// A SelfHeal that is neither "True" nor "False" names the property whose presence decides
// whether the package heals itself; it becomes the decision.
void SettleSelfHeal(const osd_DocumentI* document, EnvPreferencesC& preferences) {
  const StringC value = preferences.GetValueByName(FromSystem8("SelfHeal"));
  if (IsTrueOrFalse(value)) return;
  const bool found = HasProperty(document, value);
  preferences.SetValueByName(FromSystem8("SelfHeal"), FromSystem8(found ? "True" : "False"));
  GetLogManager()->LogMessage(
      kLogCategoryGeneral, 0, found ? kSelfHealTargetFound : kSelfHealTargetNotFound,
      found ? kSelfHealTargetFoundText : kSelfHealTargetNotFoundText, &value);
}

struct ArchiveRunT {
  LaunchRequestC* request;
  std::string stage_path;
  std::string stage_extension;
  const QVTStringC* package_base_name;
  PkgSummaryC* summary;
  const char* digest;
  const StringC* installed_digest;
  bool source_from_cache;
  std::int32_t start_outcome;
  // Set when the package cache's copy is the stage file itself: it must survive the run.
  bool* stage_is_cached_copy;
};

// Copies the package cache's staged copy of the contents to the stage path; false when the copy
// fails. A copy that already lies at the stage path (StagedPrefix naming the stage prefix) is
// used where it lies: copying a file onto itself would only fail.
bool CopyFromCache(const ArchiveRunT& run) {
  EnvPreferencesC preferences = CurrentPreferences();
  const std::string file_name =
      ToSystem8(preferences.GetValueByName(FromSystem8("StagedPrefix"))) + run.stage_extension;
  const StringC source = FromSystem8(run.request->GetDescriptionFilePath(file_name.c_str()).CStr());
  GetLogManager()->LogMessage(kLogCategoryGeneral, 5, kReadingCachedFile, kReadingCachedFileText,
                              &source);
  const StringC stage = FromSystem8(run.stage_path.c_str());
  const FileNameC from(source);
  const FileNameC to(stage);
  if (StringEqualsIgnoreCase(source, stage)) {
    *run.stage_is_cached_copy = true;
    return GetFileService()->Exists(&to);
  }
  return GetFileService()->Copy(&from, &to, nullptr, nullptr) == 0;
}

// Builds the archive component, lets it stage and install the contents and returns the outcome
// of the flag word it leaves.
std::int32_t RunArchive(const ArchiveRunT& run) {
  ArchiveLauncherI* launcher = CreateDescriptionLauncher();
  std::int32_t outcome = run.start_outcome;
  {
    KrlArchiveC archive(run.summary, launcher, GetRunContext());
    archive.AddRef();
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(run.stage_path.c_str()));
    std::uint32_t flags = kPkgSucceeded;
    if (run.source_from_cache) {
      if (!CopyFromCache(run)) flags = kPkgFailed;
    } else {
      QVTStringC base_name = *run.package_base_name;
      archive.SetAttribute(FromSystem8("href"), StringC::FromWideText(base_name.ToBSTR()));
    }
    if (run.digest != nullptr) archive.SetAttribute(FromSystem8("MD5"), FromSystem8(run.digest));
    if (!run.installed_digest->IsEmpty()) {
      archive.SetAttribute(FromSystem8("PlatformMD5"), *run.installed_digest);
    }
    if ((flags & kPkgSucceeded) != 0) {
      const plat::HRESULT status = archive.Install();
      flags = archive.Summary()->GetFlags();
      // A package whose file no launcher took was not installed, whatever the summary held
      // before.
      if (status == kNoLauncherRan) flags = kPkgFailed;
    }
    outcome = TranslateSummaryFlags(flags, run.start_outcome);
  }
  if (launcher != nullptr) launcher->Release();
  return outcome;
}

}  // namespace

std::int32_t TranslateSummaryFlags(std::uint32_t flags, std::int32_t start_outcome) {
  std::int32_t outcome = start_outcome;
  if ((flags & kPkgSucceeded) != 0) {
    outcome = 1;
    if ((flags & kSummaryRebootLater) != 0) outcome = 2;
    if ((flags & kSummaryFlag20) != 0) outcome = 3;
    if ((flags & kSummaryDoneOther) != 0) {
      outcome = 4;
    } else if ((flags & kPkgRebootWanted) != 0) {
      outcome = 8;
    }
    if ((flags & kSummaryFlag80) != 0) outcome = 5;
    if ((flags & kSummaryNotApplicable) != 0) outcome = 11;
  }
  if ((flags & kPkgFailed) != 0) outcome = kOutcomeFailedStep;
  if ((flags & kPkgCancelled) != 0) outcome = 0;
  return outcome;
}

std::int32_t InstallResultOfOutcome(std::int32_t outcome) {
  switch (outcome) {
    case 0:
      return kInstallFailed;
    case 1:
      return kInstallDone;
    case 2:
      return kInstallDoneOnReboot;
    case 3:
      return kInstallFlagged20;
    case 4:
      return kInstallDoneOther;
    case 5:
      return kInstallFlagged80;
    case kOutcomeFailedStep:
      return kInstallFailed;
    case 8:
      return kInstallDoneOnRebootOther;
    case 11:
      return kInstallNotApplicable;
    default:
      return kInstallDone;
  }
}

bool lod_PkgInstallerC::IsContinuingResult(std::int32_t result) {
  switch (result) {
    case kInstallDone:
    case kInstallDoneOnReboot:
    case kInstallFlagged80:
    case kInstallNothingDone:
    case kInstallNotApplicable:
    case kInstallDoneOnRebootOther:
      return true;
    default:
      return false;
  }
}

bool lod_PkgInstallerC::IsCompletedResult(std::int32_t result) {
  return IsContinuingResult(result) || result == kInstallDoneOther;
}

std::int32_t lod_PkgInstallerC::ResultRank(std::int32_t result, bool flag) {
  switch (result) {
    case kInstallDone:
      return flag ? 3 : 2;
    case kInstallDoneOnReboot:
      return 5;
    case kInstallNothingDone:
      return 1;
    case kInstallNotApplicable:
      return flag ? 2 : 3;
    case kInstallDoneOnRebootOther:
      return 4;
    default:
      return 0;
  }
}

std::int32_t lod_PkgInstallerC::CombineResults(std::int32_t previous, std::int32_t next,
                                               bool flag) {
  if (!IsContinuingResult(next)) return next;
  return ResultRank(next, flag) > ResultRank(previous, flag) ? next : previous;
}

std::int32_t lod_PkgInstallerC::RunContentsArchive(
    LaunchRequestC* request, const osd_DocumentI* document, std::int32_t file_kind,
    QVTStringC package_base_name, PkgSummaryC* summary, const char* /*version*/,
    const SymbolSetC* symbols, const char* digest, StringC installed_digest) {
  const char* directory = request != nullptr ? request->GetApplicationDirectory() : nullptr;
  if (directory == nullptr || directory[0] == '\0') return kInstallFailed;

  const bool base_run = (GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagBasePackage) != 0;
  const QVTStringC own_extension =
      QVTStringC::FromText(BaseNameExtension(package_base_name.CStr()).c_str());
  const std::string stage_extension = PackageFileExtension(file_kind, own_extension).CStr();
  const std::string stage_path =
      JoinedPath(directory, base_run ? kBaseStagePrefix : kStagePrefix) + stage_extension;

  EnvPreferencesC preferences = CurrentPreferences();
  const StringC os_version = preferences.GetValueByName(FromSystem8("OSVERSION"));
  SettleSelfHeal(document, preferences);

  std::int32_t outcome = 0;
  switch (file_kind) {
    case kPackageKindImplementation: {
      ngi_OutputStringC text;
      FormatMessageById(string_manager_, &text, 0, kImplementationArchive,
                        kImplementationArchiveText);
      if (log_interaction_ != nullptr) log_interaction_->Log(&text);
      const char* os = symbols != nullptr ? symbols->GetOs() : nullptr;
      if (os != nullptr && os[0] != '\0') {
        preferences.SetValueByName(FromSystem8("OS"), FromSystem8(os));
        preferences.SetValueByName(FromSystem8("OSVERSION"), FromSystem8(symbols->GetOsVersion()));
      } else {
        preferences.SetValueByName(FromSystem8("OSVERSION"), FromSystem8(""));
      }
      break;
    }
    case kPackageKindZip:
    case kPackageKindSetup:
    case kUnusedFileKind:
      outcome = kOutcomeInstalled;
      break;
    default:
      break;
  }

  bool stage_is_cached_copy = false;
  if (file_kind != kPackageKindZip) {
    outcome = RunArchive({request, stage_path, stage_extension, &package_base_name, summary, digest,
                          &installed_digest, source_from_cache_, outcome, &stage_is_cached_copy});
  }

  if (file_kind == kPackageKindImplementation) {
    preferences.SetValueByName(FromSystem8("OSVERSION"), os_version);
    preferences.SetValueByName(FromSystem8("InstallerSetUserDomain"), FromSystem8("True"));
  } else if (file_kind == kPackageKindCabinet && !stage_is_cached_copy) {
    const FileNameC stage(FromSystem8(stage_path.c_str()));
    GetFileService()->Delete(&stage, false, false);
  }
  return InstallResultOfOutcome(outcome);
}
