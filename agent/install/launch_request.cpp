/*
 * Implements LaunchRequestC and the run's description base name. Only the default constructor and
 * Reset set the package type to "Application". FromRecord clears it, the copy constructor leaves
 * it empty, and assignment keeps the target's own type while emptying the cached description path.
 * SetName also derives the self-update flag. The description path is built lazily, a file counts
 * only when it has bytes, and the app-cache name comes from the environment preference chosen by
 * the profile. GetDescriptionBaseName reads the current context's run flags.
 */
#include "agent/install/launch_request.h"

#include <cstdint>

#include "agent/describe/lines/self_update.h"
#include "agent/describe/lines/web_line.h"
#include "agent/install/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {}  // namespace

// The only constructor that sets the type; the copy constructor skips this initializer, so its
// type stays empty.
LaunchRequestC::LaunchRequestC() : package_type_(QVTStringC::FromText("Application")) {}

LaunchRequestC LaunchRequestC::FromRecord(const char* name, const char* application_directory,
                                          const QVTStringC& install_profile, const char* alias,
                                          const LaunchPolicyT& policy, bool self_update,
                                          bool self_patch) {
  LaunchRequestC request;
  // Empties the type the default constructor just set.
  request.package_type_.Clear();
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

LaunchRequestC& LaunchRequestC::Assign(const LaunchRequestC& other) {
  // Self-assignment returns at once, so the cached description path survives it.
  if (&other == this) return *this;
  // Emptied rather than copied, so the next GetDescriptionFilePath rebuilds from this request's
  // directory; package_type_ is left as it was.
  description_path_.Clear();
  application_directory_ = other.application_directory_;
  name_ = other.name_;
  alias_ = other.alias_;
  install_profile_ = other.install_profile_;
  policy_ = other.policy_;
  self_update_ = other.self_update_;
  self_patch_ = other.self_patch_;
  return *this;
}

void LaunchRequestC::Reset() {
  Assign(LaunchRequestC());
  // Assign never touches the package type, so it is restored here.
  package_type_ = QVTStringC::FromText("Application");
}

void LaunchRequestC::SetName(const char* name) {
  name_ = OptionalText(name);
  // Recomputed on every call; a null name clears the flag.
  self_update_ = name != nullptr && EqualsAsciiNoCase(name, kSelfUpdatePackageId);
}

void LaunchRequestC::SetApplicationDirectory(const char* directory) {
  application_directory_ = OptionalText(directory);
}

void LaunchRequestC::SetAlias(const char* alias) { alias_ = OptionalText(alias); }

const QVTStringC& LaunchRequestC::GetDescriptionFilePath(const char* file_name) {
  // Built only while the cache is empty and a directory is set, so "a.osd" then "b.osd" both
  // return C:\cache\pkg00001\a.osd until Assign clears the cache.
  if (description_path_.IsEmpty() && application_directory_) {
    const FileNameC path =
        FileNameC::FromTwoTexts(SystemText(GetApplicationDirectory()), SystemText(file_name));
    description_path_ = QVTStringC::FromStringC(path.GetText());
  }
  return description_path_;
}

bool LaunchRequestC::HasFile(const char* suffix) const {
  // The name is not part of the path, but both values are required; the file checked is, for
  // example, C:\cache\pkg00001\pkg.krc.
  if (!name_ || !application_directory_) return false;
  const StringC file = GetDescriptionBaseName() + SystemText(suffix);
  const FileNameC path = FileNameC::FromTwoTexts(SystemText(GetApplicationDirectory()), file);
  // Only a size above 0 counts, so an empty file is treated as absent.
  return GetFileService()->GetSize(&path, nullptr) > 0;
}

QVTStringC LaunchRequestC::GetAppCacheName() const {
  const char* name = "PublicAppCache";
  // Exact comparison: "callout" or any other profile, empty included, uses PublicAppCache.
  if (install_profile_.Equals(QVTStringC::FromText("Callout"))) {
    name = "CalloutAppCache";
  } else if (install_profile_.Equals(QVTStringC::FromText("Private"))) {
    name = "PrivateAppCache";
  }
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC value = preferences.GetValueByName(SystemText(name));
  // Only the last component of the preference's value is kept; for example, $(Root)\Common gives
  // "Common".
  return QVTStringC::FromStringC(FileNameC(value).GetLastComponent());
}

StringC GetDescriptionBaseName() {
  // "base" is tested first, so 0x51 gives "base"; 0x41 gives "stg"; 0x43 gives "pkg" because the
  // install bit is set.
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  const char* base = "pkg";
  if ((flags & KRContextC::kRunFlagBasePackage) != 0) {
    base = "base";
  } else if ((flags & (KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall |
                       KRContextC::kRunFlagBaseNameRule)) ==
             (KRContextC::kRunFlagStage | KRContextC::kRunFlagBaseNameRule)) {
    base = "stg";
  }
  return SystemText(base);
}
