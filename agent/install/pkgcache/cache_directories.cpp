#include "agent/install/pkgcache/cache_directories.h"

#include <cstdint>
#include <string>
#include <vector>

#include "agent/driver_base/access_rights.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/system_path.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/kit/file_helpers.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/fs.h"
#include "platform/security.h"

namespace {

constexpr char kNoAccess[] = "NoAccess";

std::string Preference(EnvPreferencesC* preferences, const char* name, bool expand) {
  return Sys8StringBufC(preferences->GetValueByName(FromSystem8(name), expand)).Text();
}

void SetPreference(EnvPreferencesC* preferences, const char* name, const std::string& value) {
  preferences->SetValueByName(FromSystem8(name), FromSystem8(value.c_str()));
}

// A symbolic link where a cache directory belongs would take everything the agent later writes
// there, with its rights, to wherever the link leads: such a path never counts as the directory.
bool IsLink(const std::string& path) {
  return IsLinkPath(FileNameC(StringC::FromText(path.c_str(), kEncSystem8)),
                    plat::INVALID_FILE_ATTRIBUTES);
}

// True when the directory is there afterwards, as a directory of its own (no link).
bool EnsureDirectory(const std::string& path) {
  if (IsLink(path)) return false;
  if (!IsDirectoryName(path.c_str())) CreateDirectoryTree(path.c_str());
  return IsDirectoryName(path.c_str()) && !IsLink(path);
}

// Who the user's own directories are made for. In a worker run they are the requester's from
// the moment they exist, so that nothing the service writes there for the user is written with
// more rights than the user's own.
struct OwnDirectoryOwnerT {
  bool for_requester = false;
  std::vector<std::uint8_t> sid;  // empty: the requester could not be acted as
};

OwnDirectoryOwnerT OwnDirectoryOwner() {
  OwnDirectoryOwnerT owner;
  if (!HasRequester()) return owner;
  owner.for_requester = true;
  const RequesterIdentityC requester;
  if (!requester.Impersonating()) return owner;
  const plat::PSID sid = GetCurrentUserSid();
  if (sid == nullptr) return owner;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  owner.sid.assign(bytes, bytes + plat::GetLengthSid(sid));
  return owner;
}

// The user's own directory: made for the requester in a worker run, as the process's otherwise.
// One that is there already is left alone.
bool EnsureOwnDirectory(const std::string& path, const OwnDirectoryOwnerT& owner) {
  if (!owner.for_requester || IsLink(path) || IsDirectoryName(path.c_str())) {
    return EnsureDirectory(path);
  }
  if (owner.sid.empty()) return false;
  plat::SECURITY_DESCRIPTOR descriptor;
  std::vector<std::uint8_t> sid = owner.sid;
  if (!plat::InitializeSecurityDescriptor(&descriptor, plat::SECURITY_DESCRIPTOR_REVISION) ||
      !plat::SetSecurityDescriptorOwner(&descriptor, sid.data(), 0)) {
    return false;
  }
  const plat::SECURITY_ATTRIBUTES attributes{sizeof(plat::SECURITY_ATTRIBUTES), &descriptor, 0};
  (void)plat::CreateDirectoryW(
      GetSystemPathWide(FileNameC(StringC::FromText(path.c_str(), kEncSystem8))).c_str(),
      &attributes);
  return IsDirectoryName(path.c_str()) && !IsLink(path);
}

// Makes the directory and in it "Common", the account's own directory and "Callout", as far as
// the user may change their applications; every one is tried.
bool EnsureProfileDirectories(EnvPreferencesC* preferences, const std::string& directory,
                              const OwnDirectoryOwnerT& owner) {
  if (!EnsureDirectory(directory)) return false;
  bool made = true;
  if (CanModifyProfile("Public") && Preference(preferences, "PublicAppAccess", false) != kNoAccess)
    made = EnsureDirectory(directory + "\\Common") && made;
  if (CanModifyProfile("Private") &&
      Preference(preferences, "PrivateAppAccess", false) != kNoAccess) {
    const std::string account = Preference(preferences, "UserAccountName", false);
    made = IsPlainAccountName(account) && EnsureOwnDirectory(directory + "\\" + account, owner) &&
           made;
  }
  return EnsureDirectory(directory + "\\Callout") && made;
}

// <prefix>Callout, <prefix>Common and <prefix><account> (or the public value when the user may
// not change private applications) into the three preferences, raw.
void SetCachePreferences(EnvPreferencesC* preferences, const std::string& prefix,
                         const char* callout, const char* common, const char* personal) {
  SetPreference(preferences, callout, prefix + "Callout");
  SetPreference(preferences, common, prefix + "Common");
  SetPreference(preferences, personal,
                CanModifyProfile("Private")
                    ? prefix + Preference(preferences, "UserAccountName", false)
                    : Preference(preferences, common, false));
}

}  // namespace

bool PreparePackageCacheDirectories(bool create) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string root = Preference(&preferences, "PkgCacheDirectory", true);
  // No cache folder is no cache: "\Application" and the others would land in the root of
  // whatever drive is current.
  if (root.empty()) return false;
  if (create) {
    const OwnDirectoryOwnerT owner = OwnDirectoryOwner();
    for (const char* category : kPackageCategories) {
      if (!EnsureProfileDirectories(&preferences, root + "\\" + category, owner)) return false;
    }
  }
  SetCachePreferences(&preferences, root + "\\Application\\", "CalloutPkgCache", "PublicPkgCache",
                      "PrivatePkgCache");
  return true;
}

bool PrepareAppCacheDirectories() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string root = Preference(&preferences, "CacheDirectory", true);
  if (root.empty() || !EnsureProfileDirectories(&preferences, root, OwnDirectoryOwner())) {
    return false;
  }
  SetCachePreferences(&preferences, root + "\\", "CalloutAppCache", "PublicAppCache",
                      "PrivateAppCache");
  return true;
}
