// Impersonation: the calling thread's file-system identity and groups switched to a user's.
//
// setfsuid and setfsgid change only the calling thread's credentials. So does the raw setgroups
// system call; glibc's setgroups wrapper would change every thread of the process, so the system
// call is made directly. When root's thread takes a user's file-system uid, the kernel drops the
// thread's file capabilities (reading and writing any file, changing any owner) and gives them
// back with the uid 0; CAP_SETUID and CAP_SETGID stay, so the thread can always switch back.
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/security_internal.h"

namespace plat {
namespace {

struct ImpersonationState {
  bool active = false;
  TokenIdentity who;   // whom the thread impersonates
  TokenIdentity self;  // the thread's own, as it was before
  int as_process = 0;  // ProcessFileIdentity scopes open on the thread
};

thread_local ImpersonationState t_impersonation;

std::vector<gid_t> ThreadGroups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return groups;
}

// Switches the calling thread's file-system identity and groups; 0 or an errno. The groups are
// left alone when they are already the wanted ones (a process that is not root may not set
// them, even to what they are).
int SwitchThreadTo(const TokenIdentity& who, const std::vector<gid_t>& current_groups) {
  if (who.groups != current_groups &&
      ::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) {
    return errno;
  }
  // Each call answers the previous id; a second call tells whether the first took effect.
  ::setfsgid(who.gid);
  ::setfsuid(who.uid);
  if (static_cast<gid_t>(::setfsgid(who.gid)) != who.gid ||
      static_cast<uid_t>(::setfsuid(who.uid)) != who.uid) {
    return EPERM;
  }
  return 0;
}

}  // namespace

TokenIdentity ProcessIdentity() {
  if (t_impersonation.active) return t_impersonation.self;
  TokenIdentity self;
  self.uid = ::geteuid();
  self.gid = ::getegid();
  self.groups = ThreadGroups();
  return self;
}

std::optional<TokenIdentity> ImpersonatedIdentity() {
  if (!t_impersonation.active) return std::nullopt;
  return t_impersonation.who;
}

std::optional<UserId> ImpersonatedUid() {
  if (!t_impersonation.active) return std::nullopt;
  return t_impersonation.who.uid;
}

DWORD ImpersonateIdentity(const TokenIdentity& who) {
  ImpersonationState& state = t_impersonation;
  const TokenIdentity self = ProcessIdentity();
  if (self.uid != 0 && who.uid != self.uid) return ERROR_PRIVILEGE_NOT_HELD;
  // The process's own user keeps the process's groups where it may not set others.
  TokenIdentity target = who;
  if (self.uid != 0 && who.uid == self.uid) target.groups = self.groups;
  const std::vector<gid_t> current = state.active ? state.who.groups : self.groups;
  if (const int error = SwitchThreadTo(target, current)) {
    const TokenIdentity& before = state.active ? state.who : self;
    SwitchThreadTo(before, ThreadGroups());
    return error == EPERM ? ERROR_PRIVILEGE_NOT_HELD : fs::ErrorFromErrno(error);
  }
  state.self = self;
  state.who = std::move(target);
  state.active = true;
  return 0;
}

BOOL RevertToSelf() {
  ImpersonationState& state = t_impersonation;
  if (!state.active) return 1;
  // The uid first: root's thread needs its capabilities back to set the groups.
  const TokenIdentity self = state.self;
  ::setfsuid(self.uid);
  ::setfsgid(self.gid);
  const int error = SwitchThreadTo(self, state.who.groups);
  state.active = false;
  if (error) {
    SetLastError(fs::ErrorFromErrno(error));
    return 0;
  }
  return 1;
}

ProcessFileIdentity::ProcessFileIdentity() {
  ImpersonationState& state = t_impersonation;
  if (!state.active) return;
  counted_ = true;
  if (state.as_process++ > 0) return;  // an outer scope has switched already
  const int saved = errno;
  ::setfsuid(state.self.uid);
  SwitchThreadTo(state.self, state.who.groups);
  errno = saved;
}

ProcessFileIdentity::~ProcessFileIdentity() {
  ImpersonationState& state = t_impersonation;
  if (!counted_ || --state.as_process > 0) return;
  const int saved = errno;
  SwitchThreadTo(state.who, state.self.groups);
  errno = saved;
}

}  // namespace plat
