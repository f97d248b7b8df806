// LaunchRequestC: the working record of one package while the agent handles it: its application
// directory, name and alias, the package cache (install profile) it belongs to and the policy
// attributes the package cache index records for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/runtime/com_string.h"

// The texts and flags a package cache index records for a package, under these names.
struct LaunchPolicyT {
  StringC install_date;  // YYYYMMDDTHHMMSS, local time
  StringC policy_name;
  StringC policy_guid;
  StringC policy_version;
  StringC policy_type;
  StringC package_object_id;
  StringC install_type;
  StringC postponed_version;
  StringC postpone_period_start;
  StringC postpone_period_end;
  bool exclusive = false;
  StringC security_patch_name;
  bool removable = false;
  bool policy_installed = false;
};

// The description's suffix and its base names by run (see GetDescriptionBaseName).
inline constexpr char kDescriptionSuffix[] = ".osd";

class LaunchRequestC {
 public:
  // No names, empty profile and description path, package type "Application", flags false.
  LaunchRequestC();
  // A request from values (texts copied; null stays null): the package type stays empty.
  static LaunchRequestC FromRecord(const char* name, const char* application_directory,
                                   const QVTStringC& install_profile, const char* alias,
                                   const LaunchPolicyT& policy, bool self_update, bool self_patch);
  // An empty request (package type empty) assigned from the other.
  LaunchRequestC(const LaunchRequestC& other);
  // Copies everything but the package type and the cached description path (which is emptied).
  LaunchRequestC& operator=(const LaunchRequestC& other) { return Assign(other); }
  LaunchRequestC& Assign(const LaunchRequestC& other);
  // Back to the state of a default request (package type "Application").
  void Reset();
  ~LaunchRequestC() = default;

  // Null when not set.
  const char* GetName() const { return name_ ? name_->c_str() : nullptr; }
  const char* GetApplicationDirectory() const {
    return application_directory_ ? application_directory_->c_str() : nullptr;
  }
  const char* GetAlias() const { return alias_ ? alias_->c_str() : nullptr; }
  // The alias when it is set, else the name.
  const char* GetAliasOrName() const { return alias_ ? GetAlias() : GetName(); }
  // Replaces the name; the request is the self-update package when the name is its reserved
  // name (letter case ignored).
  void SetName(const char* name);
  void SetApplicationDirectory(const char* directory);
  void SetAlias(const char* alias);

  // "Public", "Private", "Callout", "Launcher", or empty while the package is in no cache.
  const QVTStringC& GetInstallProfile() const { return install_profile_; }
  void SetInstallProfile(const QVTStringC& profile) { install_profile_ = profile; }
  const QVTStringC& GetPackageType() const { return package_type_; }
  void SetPackageType(const QVTStringC& type) { package_type_ = type; }

  bool IsSelfUpdate() const { return self_update_; }
  bool IsSelfPatch() const { return self_patch_; }
  void SetSelfPatch(bool self_patch) { self_patch_ = self_patch; }
  const LaunchPolicyT& GetPolicy() const { return policy_; }
  LaunchPolicyT& GetPolicy() { return policy_; }

  // The path of the file name in the application directory, made on the first call with a
  // directory and returned unchanged afterwards whatever name is passed; empty without a
  // directory.
  const QVTStringC& GetDescriptionFilePath(const char* file_name);
  // True when <application directory>\<base name><suffix> has a size above 0; false without a
  // name or a directory.
  bool HasFile(const char* suffix) const;
  bool HasDescriptionFile() const { return HasFile(kDescriptionSuffix); }
  // The last path component of the application-cache preference of the request's profile
  // (CalloutAppCache, PrivateAppCache, else PublicAppCache), expanded.
  QVTStringC GetAppCacheName() const;

 private:
  std::optional<std::string> application_directory_;
  std::optional<std::string> name_;
  std::optional<std::string> alias_;
  QVTStringC install_profile_;
  QVTStringC description_path_;
  QVTStringC package_type_;
  LaunchPolicyT policy_;
  bool self_update_ = false;
  bool self_patch_ = false;
};

// The base name of the description, symbol and contents files of the current run, from the run
// flags of the current context: "base" with 0x10, "stg" when of 0x01, 0x02 and 0x40 exactly 0x01
// and 0x40 are set, else "pkg".
StringC GetDescriptionBaseName();
