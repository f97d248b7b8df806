// LaunchRequestC: the working record of one package while the agent handles it: its application
// directory, name and alias, the package cache (install profile) it belongs to, the policy
// attributes the package cache index records for it, and the package description once it has
// been read.
//
// A request built from values owns a description reader (factory) of its own, and the
// description it holds always comes from that reader and goes back to it. Copies never share a
// reader or a description: a copy gets a reader of its own and reads the description again when
// it needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/runtime/com_string.h"

class ImageSpecC;
class ngi_InteractionManagerI;
class osd_DocumentFactoryC;
class osd_DocumentI;
class StringMapC;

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

// A description that cannot be read ("%1$s" the reader's error text).
inline constexpr std::uint32_t kCannotOpenCatalog = 0xE07500C8;
inline constexpr char kCannotOpenCatalogText[] = "\1\1e\1Cannot open the catalog\n\"%1$s\"";

// The description's suffix and its base names by run (see GetDescriptionBaseName).
inline constexpr char kDescriptionSuffix[] = ".osd";

class LaunchRequestC {
 public:
  // No image, reader or description; no names, empty profile and description path, package
  // type "Application", flags false.
  LaunchRequestC();
  // A request from values (texts copied; null stays null) with a reader of its own: the package
  // type stays empty.
  static LaunchRequestC FromRecord(const char* name, const char* application_directory,
                                   const QVTStringC& install_profile, const char* alias,
                                   const LaunchPolicyT& policy, bool self_update, bool self_patch);
  // An empty request (package type empty) assigned from the other.
  LaunchRequestC(const LaunchRequestC& other);
  LaunchRequestC& operator=(const LaunchRequestC& other) { return Assign(other); }
  // Nothing when other is this request. Otherwise gives back the description, then copies the
  // names, the image, the profile, the policy attributes and the flags, and takes a reader of its
  // own copied from other's (with its last error) when other has one, none otherwise. The
  // package type stays, the cached description path is emptied, and no description is held.
  LaunchRequestC& Assign(const LaunchRequestC& other);
  // Back to the state of a default request (package type "Application").
  void Reset();
  // Gives the description back to the reader first.
  ~LaunchRequestC();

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

  // The image reference the request carries; null when none. The request keeps its own copy.
  const ImageSpecC* GetImage() const { return image_.get(); }
  void SetImage(std::unique_ptr<ImageSpecC> image);
  // Whether the request has a description reader (every request built from values has one).
  bool HasFactory() const { return factory_ != nullptr; }

  // Sets InstallDate to the current local date and time (YYYYMMDDTHHMMSS).
  void StampInstallDate();
  // InstallDate; when it is empty, first the creation time of the application directory as
  // local date and time, when the file service knows it.
  StringC GetInstallDate();

  // ---- The description ----

  // Reads <application directory>\<base name>.osd through the request's reader, giving back a
  // description held before. A description whose NAME is not the request's name (letter case
  // ignored) is given back at once; one that is kept sets the self-update and self-patch flags.
  // Nothing is read without a name, a directory or a reader. True when a description is held
  // afterwards.
  bool LoadDocument();
  // Gives the description back to the reader; harmless when none is held. Always true.
  bool ReleaseDocument();
  // The same as ReleaseDocument: the request's own description goes back whatever is passed.
  bool ReturnDocument(osd_DocumentI* document);
  // The description, read when none is held; null when it cannot be read. Then, when the request
  // has a reader and error_text is not null, *error_text is the report for the user: with an
  // interaction manager, "Cannot open the catalog" and the reader's last error text in quotes,
  // formatted through the manager's string manager; without one, the reader's last error text.
  // *error_text is null in every other case.
  osd_DocumentI* GetDocument(std::unique_ptr<char[]>* error_text, ngi_InteractionManagerI* manager);
  // The description's VERSION and TITLE, read on demand; "" without a description or a value.
  QVTStringC GetPackageVersion();
  QVTStringC GetPackageTitle();
  // The description's properties by name (letter case ignored), read on demand; null without a
  // description.
  std::unique_ptr<StringMapC> GetPropertyMap();

  // ---- The package's files ----

  // The path of the file name in the application directory; empty without a directory or a
  // file name. The result stays valid until the next call.
  const QVTStringC& GetDescriptionFilePath(const char* file_name);
  // True when the file <application directory>\<base name><suffix> has a size above 0; false
  // without a name or a directory, and for a directory of that name.
  bool HasFile(const char* suffix) const;
  bool HasDescriptionFile() const { return HasFile(kDescriptionSuffix); }
  // <application directory>\<base name><suffix> when the file service reports that it exists;
  // "" when it does not, or without a directory.
  QVTStringC GetExistingFilePath(const char* suffix) const;
  // The last path component of the application-cache preference of the request's profile
  // (CalloutAppCache, PrivateAppCache, else PublicAppCache), expanded.
  QVTStringC GetAppCacheName() const;

 private:
  std::unique_ptr<ImageSpecC> image_;
  std::unique_ptr<osd_DocumentFactoryC> factory_;
  osd_DocumentI* document_ = nullptr;  // from factory_, given back through it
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
