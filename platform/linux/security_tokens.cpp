// Tokens as handles, SIDs in their binary form, token information and security descriptors.
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/security_internal.h"
#include "platform/linux/session_internal.h"
#include "platform/process.h"
#include "platform/security.h"

namespace plat {
namespace {

// The process token's pseudo-handle: a tag in the high bits and the uid below, far from the
// handle table's values.
constexpr std::uintptr_t kTokenTag = std::uintptr_t{0x70CE} << 48;
// Selects the top 16 bits of a handle value, so IdentityOfToken can tell a process-token
// pseudo-handle (tag in those bits, uid in the low 32) from a handle-table value.
constexpr std::uintptr_t kTokenTagMask = std::uintptr_t{0xFFFF} << 48;

// The calling thread's pseudo-handle, as Windows has it.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// A binary SID here is byte 0 the revision (always 1), byte 1 the sub-authority count, bytes 2 to
// 7 the authority in big-endian order, then 4 bytes per sub-authority.
constexpr std::size_t kSidHeaderSize = 8;  // revision, count, 6-byte authority
// SidBytesOfText and SidLength both reject more sub-authorities than this, so the longest SID is 8
// + 4 * 15 = 68 bytes.
constexpr std::uint8_t kMaxSubAuthorities = 15;

// Sets the thread's last error and yields FALSE, so a caller can write return Fail(code) in one
// step.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The binary SID of a SID text of the form "S-1-<authority>-<sub>...".
bool SidBytesOfText(const std::string& text, std::vector<std::uint8_t>* out) {
  // Only revision 1 is accepted; a text without the exact "S-1-" prefix fails.
  if (text.size() < 4 || text.compare(0, 4, "S-1-") != 0) return false;
  std::vector<std::uint64_t> numbers;
  std::uint64_t value = 0;
  bool digits = false;
  // The loop runs one past the end so that the end of the text closes the last number the same way
  // a dash does; an empty field, as in "S-1--5" or a trailing dash, fails.
  for (std::size_t i = 4; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      if (!digits) return false;
      numbers.push_back(value);
      value = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9' && value < (std::uint64_t{1} << 48)) {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      digits = true;
    } else {
      return false;
    }
  }
  // numbers is never empty here, because "S-1-" alone fails inside the loop. For "S-1-5-32-544"
  // numbers is {5, 32, 544}, so count is 2 and the SID takes 8 + 8 = 16 bytes.
  const std::size_t count = numbers.size() - 1;
  if (count > kMaxSubAuthorities || numbers[0] >= (std::uint64_t{1} << 48)) return false;
  out->assign(kSidHeaderSize + 4 * count, 0);
  (*out)[0] = 1;
  (*out)[1] = static_cast<std::uint8_t>(count);
  // The authority is written big-endian: authority 5 gives bytes 0,0,0,0,0,5 at offsets 2 to 7.
  for (int byte = 0; byte < 6; ++byte) {
    (*out)[2 + byte] = static_cast<std::uint8_t>(numbers[0] >> (8 * (5 - byte)));
  }
  // Sub-authorities are copied in host byte order, the same order SidTextOfSid reads them back. A
  // value above 32 bits fails after out has been partly filled.
  for (std::size_t i = 0; i < count; ++i) {
    if (numbers[i + 1] > 0xFFFFFFFFu) return false;
    const auto sub = static_cast<std::uint32_t>(numbers[i + 1]);
    std::memcpy(out->data() + kSidHeaderSize + 4 * i, &sub, 4);
  }
  return true;
}

// The length of a valid binary SID, 0 for anything else.
std::size_t SidLength(const void* sid) {
  // Only the revision and count bytes are checked, so the pointer must reach at least those two
  // bytes and then the whole length returned.
  if (!sid) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  if (bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) return 0;
  // For example, a count byte of 2 gives 8 + 8 = 16 bytes.
  return kSidHeaderSize + 4u * bytes[1];
}

}  // namespace

// ---- Identities ---------------------------------------------------------------------------------

TokenIdentity IdentityOfUser(UserId uid) {
  // The gid defaults to the uid and groups stays empty; both are kept as they are when the user
  // cannot be looked up.
  TokenIdentity who;
  who.uid = uid;
  who.gid = uid;
  std::string name;
  if (!LookUpUser(uid, &name, &who.gid)) return who;
  // getgrouplist fails when the buffer is too small and may report the size it needs in count. The
  // loop starts with 32 slots and tries at most 8 times.
  int count = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    who.groups.assign(static_cast<std::size_t>(count), 0);
    const int wanted = count;
    if (::getgrouplist(name.c_str(), who.gid, who.groups.data(), &count) >= 0) {
      who.groups.resize(static_cast<std::size_t>(count));
      return who;
    }
    // If no larger size was reported, the buffer doubles: 32, 64, 128 and so on. Otherwise the
    // next attempt uses the reported count.
    if (count <= wanted) count = wanted * 2;
  }
  // After 8 failed attempts the group list falls back to the primary gid alone.
  who.groups.assign(1, who.gid);
  return who;
}

// ---- Token handles ------------------------------------------------------------------------------

HANDLE GetCurrentThread() { return kCurrentThread; }

// The access mask is ignored. Only the current-process pseudo-handle is accepted, and the result
// is a tagged value, not a handle-table entry.
BOOL OpenProcessToken(HANDLE process, DWORD /*access*/, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  if (process != GetCurrentProcess()) return Fail(ERROR_ACCESS_DENIED);
  // The process's token is its effective uid, whatever the calling thread acts as.
  *token = reinterpret_cast<HANDLE>(kTokenTag | ::geteuid());
  return 1;
}

// A null token means the calling thread's effective identity. It is tried in this order: the
// impersonated identity, then the override uid, then the process identity with its current
// session.
std::optional<TokenIdentity> IdentityOfToken(HANDLE token) {
  if (!token) {
    if (std::optional<TokenIdentity> who = ImpersonatedIdentity()) return who;
    if (std::optional<UserId> uid = TokenOverrideUid()) return IdentityOfUser(*uid);
    TokenIdentity self = ProcessIdentity();
    self.session = session::CurrentProcessSession();
    return self;
  }
  const auto value = reinterpret_cast<std::uintptr_t>(token);
  // A value whose top 16 bits equal the tag is a process-token pseudo-handle; any other non-null
  // value is looked up in the handle table.
  if ((value & kTokenTagMask) == kTokenTag) {
    TokenIdentity self = ProcessIdentity();
    // A pseudo-handle made before the process changed its user still names the old one.
    const auto uid = static_cast<UserId>(value & 0xFFFFFFFFu);
    // An identity rebuilt from another uid carries no session, so GetTokenInformation falls back
    // to that user's default session.
    if (uid != self.uid) return IdentityOfUser(uid);
    self.session = session::CurrentProcessSession();
    return self;
  }
  // Unknown handles, and handles to objects that are not tokens, yield nullopt.
  auto object = std::dynamic_pointer_cast<TokenObject>(fs::LookUpHandle(token));
  if (!object) return std::nullopt;
  return object->identity;
}

// A null token goes straight to CurrentTokenUid without building a whole identity.
std::optional<UserId> UidOfToken(HANDLE token) {
  if (!token) return CurrentTokenUid();
  std::optional<TokenIdentity> who = IdentityOfToken(token);
  if (!who) return std::nullopt;
  return who->uid;
}

// *token is cleared before any check after the null test, so every failure leaves it null. The
// thread has a token only while it impersonates or a token override is set.
BOOL OpenThreadToken(HANDLE thread, DWORD /*access*/, BOOL /*open_as_self*/, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (thread != kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  if (!ImpersonatedUid() && !TokenOverrideUid()) return Fail(ERROR_NO_TOKEN);
  // IdentityOfToken(nullptr) returns a value on each of its paths. The new TokenObject holds its
  // own copy of the identity, and the caller owns the new handle.
  std::optional<TokenIdentity> who = IdentityOfToken(nullptr);
  *token = fs::AddHandle(std::make_shared<TokenObject>(std::move(*who)));
  return 1;
}

// level and type are only range-checked. The new handle carries the same identity whatever they
// are, and a null existing token counts as an invalid handle.
BOOL DuplicateTokenEx(HANDLE existing, DWORD /*access*/, const SECURITY_ATTRIBUTES* /*attributes*/,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* new_token) {
  if (!new_token || level < SecurityAnonymous || level > SecurityDelegation ||
      (type != TokenPrimary && type != TokenImpersonation)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *new_token = nullptr;
  std::optional<TokenIdentity> who = existing ? IdentityOfToken(existing) : std::nullopt;
  if (!who) return Fail(ERROR_INVALID_HANDLE);
  *new_token = fs::AddHandle(std::make_shared<TokenObject>(std::move(*who)));
  return 1;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  std::optional<TokenIdentity> who = token ? IdentityOfToken(token) : std::nullopt;
  if (!who) return Fail(ERROR_INVALID_HANDLE);
  // A nonzero error from ImpersonateIdentity becomes the last error, and the call returns FALSE.
  const DWORD error = ImpersonateIdentity(*who);
  return error ? Fail(error) : 1;
}

// ---- SIDs ---------------------------------------------------------------------------------------

namespace {

// The well-known groups of a token (security.h), with their attributes.
struct TokenGroup {
  // Text form of one of the well-known SID constants.
  std::string_view sid;
  // SE_GROUP_* flags reported through TOKEN_GROUPS.
  DWORD attributes;
};

// Everyone and Authenticated Users are always held; Users is held by any uid but 0, and
// Administrators when IsAdministrator says so. For root as an administrator that gives three
// groups.
std::vector<TokenGroup> GroupsOf(const TokenIdentity& who) {
  std::vector<std::string_view> held = {kEveryoneSid, kAuthenticatedUsersSid};
  if (who.uid != 0) held.push_back(kUsersSid);
  if (IsAdministrator(who.uid)) held.push_back(kAdministratorsSid);
  std::vector<TokenGroup> groups;
  for (std::string_view sid : held) {
    bool deny_only = false;
    // A group whose exact SID text was disabled by CreateRestrictedToken is reported as deny-only
    // instead of mandatory and enabled.
    for (const std::string& denied : who.deny_only) deny_only = deny_only || denied == sid;
    groups.push_back(
        {sid, deny_only ? SE_GROUP_USE_FOR_DENY_ONLY
                        : SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED});
  }
  return groups;
}

// Layout in the caller's buffer: the TOKEN_GROUPS header with its whole entry array, then the
// binary SIDs packed one after another. Each entry's Sid points into that same buffer.
BOOL AnswerGroups(const TokenIdentity& who, void* information, DWORD length, DWORD* return_length) {
  const std::vector<TokenGroup> groups = GroupsOf(who);
  std::vector<std::vector<std::uint8_t>> sids(groups.size());
  // The record with room for every entry, then the SIDs.
  std::size_t needed = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    SidBytesOfText(std::string(groups[i].sid), &sids[i]);
    needed += sids[i].size();
  }
  // The result is never smaller than TOKEN_GROUPS itself, which already holds one entry.
  needed = std::max(needed, sizeof(TOKEN_GROUPS));
  *return_length = static_cast<DWORD>(needed);
  // return_length is set before the size check, so a call with a null buffer reports the size
  // needed.
  if (!information || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* record = static_cast<TOKEN_GROUPS*>(information);
  auto* bytes = static_cast<std::uint8_t*>(information);
  // This starts at the same offset as the size computed above, right past the entry array.
  std::size_t offset = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
  record->GroupCount = static_cast<DWORD>(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::memcpy(bytes + offset, sids[i].data(), sids[i].size());
    record->Groups[i].Sid = bytes + offset;
    record->Groups[i].Attributes = groups[i].attributes;
    offset += sids[i].size();
  }
  return 1;
}

}  // namespace

// Only TokenUser, TokenGroups and TokenSessionId are answered. A null token answers for the
// calling thread's effective identity.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         DWORD length, DWORD* return_length) {
  if (!return_length || (information_class != TokenUser && information_class != TokenGroups &&
                         information_class != TokenSessionId)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<TokenIdentity> who = IdentityOfToken(token);
  if (!who) return Fail(ERROR_INVALID_HANDLE);
  if (information_class == TokenGroups) {
    return AnswerGroups(*who, information, length, return_length);
  }
  if (information_class == TokenSessionId) {
    *return_length = sizeof(DWORD);
    if (!information || length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // An identity without a session of its own reports its user's default session.
    const DWORD session = who->session.value_or(session::DefaultSessionOfUser(who->uid));
    std::memcpy(information, &session, sizeof session);
    return 1;
  }
  std::vector<std::uint8_t> sid;
  if (!SidBytesOfText(SidTextOfUid(who->uid), &sid)) return Fail(ERROR_INVALID_PARAMETER);
  // Layout: a TOKEN_USER with zero attributes whose User.Sid points just past the struct, where
  // the SID bytes are copied.
  const std::size_t needed = sizeof(TOKEN_USER) + sid.size();
  *return_length = static_cast<DWORD>(needed);
  if (!information || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* bytes = static_cast<std::uint8_t*>(information);
  std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
  TOKEN_USER user{};
  user.User.Sid = bytes + sizeof(TOKEN_USER);
  std::memcpy(bytes, &user, sizeof user);
  return 1;
}

// Only TokenSessionId with exactly 4 bytes is accepted, and only on real token objects;
// pseudo-handles and null give ERROR_INVALID_HANDLE.
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                         const void* information, DWORD length) {
  if (information_class != TokenSessionId || !information || length != sizeof(DWORD)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto object = token ? std::dynamic_pointer_cast<TokenObject>(fs::LookUpHandle(token)) : nullptr;
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // SeTcbPrivilege: the calling thread's token must be root's.
  if (CurrentTokenUid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  DWORD session = 0;
  std::memcpy(&session, information, sizeof session);
  // The session is stored in the shared TokenObject, so every later lookup of this handle sees it;
  // tokens duplicated earlier hold their own copy of the identity.
  object->identity.session = session;
  return 1;
}

// Either SID being invalid is an error; otherwise the last error is set to ERROR_SUCCESS so that
// FALSE plainly means "not equal".
BOOL EqualSid(PSID sid1, PSID sid2) {
  const std::size_t length = SidLength(sid1);
  if (length == 0 || SidLength(sid2) == 0) return Fail(ERROR_INVALID_PARAMETER);
  SetLastError(ERROR_SUCCESS);
  // SIDs with different sub-authority counts differ in length and compare unequal without a byte
  // compare.
  return length == SidLength(sid2) && std::memcmp(sid1, sid2, length) == 0;
}

// This is the inverse of SidBytesOfText. Bytes 1,2,0,0,0,0,0,5 followed by 32 and 544 give
// "S-1-5-32-544".
std::optional<std::string> SidTextOfSid(const void* sid) {
  if (SidLength(sid) == 0) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  std::uint64_t authority = 0;
  for (int byte = 0; byte < 6; ++byte) authority = (authority << 8) | bytes[2 + byte];
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t i = 0; i < bytes[1]; ++i) {
    std::uint32_t sub = 0;
    std::memcpy(&sub, bytes + kSidHeaderSize + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, std::uint8_t count,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
  if (!sid) return Fail(ERROR_INVALID_PARAMETER);
  *sid = nullptr;
  // Eight sub-authority parameters exist, so count must be 1 to 8; parameters past count are
  // ignored.
  if (!authority || count < 1 || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Allocated with new[], so the SID must be released with FreeSid.
  auto* bytes = new std::uint8_t[kSidHeaderSize + 4u * count];
  bytes[0] = 1;
  bytes[1] = count;
  std::memcpy(bytes + 2, authority->Value, 6);
  std::memcpy(bytes + kSidHeaderSize, subs, 4u * count);
  *sid = bytes;
  return 1;
}

void* FreeSid(PSID sid) {
  // Matches the new[] in AllocateAndInitializeSid; a null SID is a no-op.
  delete[] static_cast<std::uint8_t*>(sid);
  return nullptr;
}

BOOL CreateRestrictedToken(HANDLE existing, DWORD flags, DWORD disable_sid_count,
                           const SID_AND_ATTRIBUTES* sids_to_disable, DWORD delete_privilege_count,
                           const LUID_AND_ATTRIBUTES* /*privileges_to_delete*/,
                           DWORD restricted_sid_count, const SID_AND_ATTRIBUTES* /*restrict*/,
                           HANDLE* new_token) {
  // DISABLE_MAX_PRIVILEGE is the only flag accepted, and it changes nothing in the new token.
  if (!new_token || (flags & ~DISABLE_MAX_PRIVILEGE) != 0 ||
      (disable_sid_count > 0 && !sids_to_disable)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *new_token = nullptr;
  // Deleting privileges and adding restricting SIDs are refused; only disabling SIDs is carried
  // out.
  if (delete_privilege_count > 0 || restricted_sid_count > 0) return Fail(ERROR_NOT_SUPPORTED);
  std::optional<TokenIdentity> who = existing ? IdentityOfToken(existing) : std::nullopt;
  if (!who) return Fail(ERROR_INVALID_HANDLE);
  // Each disabled SID is kept as text in deny_only, where GroupsOf matches it. One invalid SID
  // fails the whole call, and no handle is created.
  for (DWORD i = 0; i < disable_sid_count; ++i) {
    std::optional<std::string> text = SidTextOfSid(sids_to_disable[i].Sid);
    if (!text) return Fail(ERROR_INVALID_PARAMETER);
    who->deny_only.push_back(std::move(*text));
  }
  *new_token = fs::AddHandle(std::make_shared<TokenObject>(std::move(*who)));
  return 1;
}

// ---- Security descriptors -----------------------------------------------------------------------

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *descriptor = SECURITY_DESCRIPTOR{};
  descriptor->Revision = static_cast<std::uint8_t>(revision);
  return 1;
}

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, void* dacl,
                               BOOL /*defaulted*/) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  // Only a null DACL can be set, so Dacl stays null and just the SE_DACL_PRESENT bit changes.
  if (present && dacl) return Fail(ERROR_NOT_SUPPORTED);
  descriptor->Dacl = nullptr;
  if (present) {
    descriptor->Control |= SE_DACL_PRESENT;
  } else {
    descriptor->Control &= static_cast<std::uint16_t>(~SE_DACL_PRESENT);
  }
  return 1;
}

BOOL SetSecurityDescriptorOwner(SECURITY_DESCRIPTOR* descriptor, PSID owner, BOOL /*defaulted*/) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  // The pointer itself is stored, so the owner SID must outlive the descriptor.
  descriptor->Owner = owner;
  return 1;
}

}  // namespace plat
