/*
 * Maps Linux user ids to Windows-style SID texts and back, with a domain part built from the
 * machine-id file, and answers account and administrator questions from the passwd and group
 * databases. The calling thread's identity comes first from ImpersonatedUid, then from a
 * per-thread override set by ThreadTokenOverride, then from the effective uid. A user is an
 * administrator when the uid is 0 or the user belongs to the group that administrators_group names
 * in machine.conf; the answer is cached per group name and uid behind a mutex. The SID domain is
 * computed once and shared by conversions in both directions.
 */
#include "platform/security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/security_internal.h"
#include "platform/machine.h"

namespace plat {
namespace {

// Only ThreadTokenOverride sets and restores this. Being thread_local, one thread's override never
// changes another thread's CurrentTokenUid.
thread_local std::optional<UserId> t_token_override;

// The first 24 hexadecimal digits of a machine-id file, or nothing when it holds fewer.
std::optional<std::string> ReadMachineId(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::string digits;
  for (char c : line) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Reading stops at the first non-hex character, so the 24 digits must open the line; a
    // 32-digit id gives its first 24.
    if (!hex) break;
    digits += c;
    if (digits.size() == 24) return digits;
  }
  return std::nullopt;
}

std::string BuildDomain() {
  std::optional<std::string> id = ReadMachineId("/etc/machine-id");
  if (!id) id = ReadMachineId("/var/lib/dbus/machine-id");
  if (!id) return "0-0-0";
  std::string domain;
  // The 24 digits form three 8-digit hex groups, each printed in decimal, so a first group of
  // 0000000a becomes 10. Eight hex digits always fit 32 bits, so from_chars cannot overflow here.
  for (int part = 0; part < 3; ++part) {
    std::uint32_t number = 0;
    const char* first = id->data() + part * 8;
    std::from_chars(first, first + 8, number, 16);
    if (part > 0) domain += '-';
    domain += std::to_string(number);
  }
  return domain;
}

// A decimal number without sign or leading zeros that fits 32 bits.
std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
  // Rejecting a leading zero keeps one spelling per number: 0 passes and 007 does not. 4294967296
  // fails in from_chars as out of range.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Buffer size for the reentrant user and group database calls.
std::size_t DatabaseBufferSize(int name) {
  long size = ::sysconf(name);
  // sysconf returns -1 when the limit is indeterminate, hence the fallback.
  return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

// Runs a reentrant user or group database lookup, call(entry, buffer, size, &result), with a
// buffer grown until the entry fits (up to 1 MiB); the entry's texts live in *buffer. False when
// there is no such entry or the lookup fails.
template <typename Entry, typename Call>
bool ReadDatabaseEntry(int size_name, Call call, Entry* entry, std::vector<char>* buffer) {
  buffer->assign(DatabaseBufferSize(size_name), '\0');
  for (;;) {
    Entry* result = nullptr;
    const int rc = call(entry, buffer->data(), buffer->size(), &result);
    // Doubling from 16384 gives 32768, 65536 and so on; once the buffer reaches 1 MiB, an ERANGE
    // ends the loop as a failure.
    if (rc == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return rc == 0 && result != nullptr;
  }
}

bool IsGroupMember(const char* group, const std::string& user, gid_t primary_group) {
  struct group entry;
  std::vector<char> buffer;
  const auto call = [group](struct group* out, char* data, std::size_t size,
                            struct group** result) {
    return ::getgrnam_r(group, out, data, size, result);
  };
  if (!ReadDatabaseEntry(_SC_GETGR_R_SIZE_MAX, call, &entry, &buffer)) return false;
  // A user whose primary group is this group counts as a member even when the group's member list
  // does not name them.
  if (entry.gr_gid == primary_group) return true;
  for (char** member = entry.gr_mem; member && *member; ++member) {
    if (user == *member) return true;
  }
  return false;
}

}  // namespace

bool LookUpUser(UserId uid, std::string* name, gid_t* primary_group) {
  struct passwd entry;
  std::vector<char> buffer;
  const auto call = [uid](struct passwd* out, char* data, std::size_t size,
                          struct passwd** result) {
    return ::getpwuid_r(uid, out, data, size, result);
  };
  if (!ReadDatabaseEntry(_SC_GETPW_R_SIZE_MAX, call, &entry, &buffer)) return false;
  if (name) *name = entry.pw_name ? entry.pw_name : "";
  if (primary_group) *primary_group = entry.pw_gid;
  return true;
}

const std::string& MachineSidDomain() {
  // Built on the first call, once even if several threads make that call together, and never
  // freed, so it stays valid for callers during static destruction.
  static const std::string* domain = new std::string(BuildDomain());
  return *domain;
}

std::string SidTextOfUid(UserId uid) {
  if (uid == 0) return std::string(kLocalSystemSid);
  // With domain 10-20-30, uid 1000 gives S-1-5-21-10-20-30-1000; uid 0 maps to the local system
  // SID instead.
  return "S-1-5-21-" + MachineSidDomain() + "-" + std::to_string(uid);
}

std::optional<UserId> UidOfSidText(std::string_view sid) {
  // Only the leading S may be lower case; the rest is compared exactly.
  if (sid.empty() || (sid.front() != 'S' && sid.front() != 's')) return std::nullopt;
  std::string_view rest = sid.substr(1);
  if (rest == kLocalSystemSid.substr(1)) return 0;
  const std::string prefix = "-1-5-21-" + MachineSidDomain() + "-";
  if (rest.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::optional<std::uint32_t> uid = ParseDecimal(rest.substr(prefix.size()));
  // Uid 0 under the machine domain is refused, so 0 comes back only from the local system form;
  // trailing text or leading zeros in the number also fail.
  if (!uid || *uid == 0) return std::nullopt;
  return *uid;
}

bool UserExists(UserId uid) { return LookUpUser(uid, nullptr, nullptr); }

std::string AccountNameOfUid(UserId uid) {
  std::string name;
  if (LookUpUser(uid, &name, nullptr) && !name.empty()) return name;
  return "user" + std::to_string(uid);
}

std::optional<gid_t> AdministratorsGroupId() {
  const std::optional<std::string> name = MachineConfValue("administrators_group");
  if (!name || name->empty()) return std::nullopt;
  struct group entry;
  std::vector<char> buffer;
  const auto call = [&name](struct group* out, char* data, std::size_t size,
                            struct group** result) {
    return ::getgrnam_r(name->c_str(), out, data, size, result);
  };
  if (!ReadDatabaseEntry(_SC_GETGR_R_SIZE_MAX, call, &entry, &buffer)) return std::nullopt;
  return entry.gr_gid;
}

bool IsAdministrator(UserId uid) {
  if (uid == 0) return true;
  const std::optional<std::string> group = MachineConfValue("administrators_group");
  if (!group || group->empty()) return false;
  // Per group and uid: a test that names another group in machine.conf asks afresh.
  static std::mutex lock;
  // Entries are never removed, so once a pair is stored its answer ignores later changes to the
  // user and group databases.
  static auto* known = new std::map<std::pair<std::string, UserId>, bool>;
  const std::pair<std::string, UserId> key(*group, uid);
  {
    std::lock_guard guard(lock);
    auto it = known->find(key);
    if (it != known->end()) return it->second;
  }
  // The lock is not held during the lookups. If two threads race, emplace keeps whichever result
  // was stored first. A user that cannot be looked up is cached as not a member.
  bool member = false;
  std::string name;
  gid_t primary_group = 0;
  if (LookUpUser(uid, &name, &primary_group)) {
    member = IsGroupMember(group->c_str(), name, primary_group);
  }
  std::lock_guard guard(lock);
  known->emplace(key, member);
  return member;
}

// Returns only this thread's override and ignores impersonation.
std::optional<UserId> TokenOverrideUid() { return t_token_override; }

UserId CurrentTokenUid() {
  if (std::optional<UserId> impersonated = ImpersonatedUid()) return *impersonated;
  if (t_token_override) return *t_token_override;
  return ::geteuid();
}

std::string CurrentTokenSidText() { return SidTextOfUid(CurrentTokenUid()); }

bool IsCurrentTokenAdministrator() {
  // An impersonated token that lists the Administrators SID as deny-only is never treated as an
  // administrator, whatever its uid.
  if (std::optional<TokenIdentity> who = ImpersonatedIdentity()) {
    for (const std::string& sid : who->deny_only) {
      if (sid == kAdministratorsSid) return false;
    }
  }
  return IsAdministrator(CurrentTokenUid());
}

// Saving the previous value lets nested overrides unwind in reverse order of creation.
ThreadTokenOverride::ThreadTokenOverride(UserId uid) : previous_(t_token_override) {
  t_token_override = uid;
}

ThreadTokenOverride::~ThreadTokenOverride() { t_token_override = previous_; }

}  // namespace plat
