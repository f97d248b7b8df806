// What other areas of the layer need to know of users, groups and tokens in Linux terms. Only
// platform/linux/ includes this.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/security.h"

namespace plat {

// The Linux group whose members are administrators (machine.conf's administrators_group), or
// nothing when machine.conf names none or no such group exists.
std::optional<gid_t> AdministratorsGroupId();

// Whether the security attributes carry a descriptor with a present but null DACL (every user may
// open the object).
bool HasNullDacl(const SECURITY_ATTRIBUTES* security);

// Whether a system name stands for this machine: null, empty, or the computer's name (with or
// without a leading "\\\\").
bool IsLocalComputerName(const WCHAR* system_name);

// The user database's entry of a uid: its name and primary group. False when it has none.
bool LookUpUser(UserId uid, std::string* name, gid_t* primary_group);

// Who a token is: a user, its primary group and its supplementary groups.
struct TokenIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  // SID texts of the well-known groups held only for deny (CreateRestrictedToken).
  std::vector<std::string> deny_only;
  // The Terminal Services session the token carries (the process's own for its token, the one
  // SetTokenInformation set); nothing for a user's token that names none: its user's session.
  std::optional<DWORD> session;
};

// The process's own identity (effective uid and gid, its groups), also while the calling thread
// impersonates someone.
TokenIdentity ProcessIdentity();
// A user's identity from the user database (primary group and the groups that list the user);
// a uid without an entry has its uid as group and no others.
TokenIdentity IdentityOfUser(UserId uid);

// A token behind a handle of the handle table (OpenThreadToken, DuplicateTokenEx).
class TokenObject : public fs::HandleObject {
 public:
  explicit TokenObject(TokenIdentity who) : identity(std::move(who)) {}
  TokenIdentity identity;
};

// The identity of a token handle: the process's pseudo-handle, a token object, or null for the
// calling thread's token. Nothing for any other handle.
std::optional<TokenIdentity> IdentityOfToken(HANDLE token);

// Makes the calling thread impersonate who (see security.h): 0, ERROR_PRIVILEGE_NOT_HELD when
// the process may not become that user, or the error of a switch that failed (the thread is then
// left as it was before the call).
DWORD ImpersonateIdentity(const TokenIdentity& who);
// Whom the calling thread impersonates, if anyone.
std::optional<TokenIdentity> ImpersonatedIdentity();
std::optional<UserId> ImpersonatedUid();
// The calling thread's ThreadTokenOverride, if any.
std::optional<UserId> TokenOverrideUid();

// For the life of the object the calling thread has the process's own file-system identity and
// groups again, when it impersonates someone; the impersonation comes back at the end. The layer
// works on its own stores (the registry's databases) this way: what the impersonated user may do
// there is decided by the layer's checks on the token, not by the kernel's on the files.
class ProcessFileIdentity {
 public:
  ProcessFileIdentity();
  ~ProcessFileIdentity();
  ProcessFileIdentity(const ProcessFileIdentity&) = delete;
  ProcessFileIdentity& operator=(const ProcessFileIdentity&) = delete;

 private:
  bool counted_ = false;
};

}  // namespace plat
