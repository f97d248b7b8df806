// The Terminal Services session of processes and users, for the token and process areas. Only
// platform/linux/ includes this.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/security.h"

namespace plat::session {

// The session of a user's processes that carry no session of their own: 0 for root (the services'
// session), else the first session machine.conf lists with that user, else 0.
DWORD DefaultSessionOfUser(UserId uid);

// The session of a process of the user whose environment holds the mark (kSessionVariable's
// value, or nothing): the mark when root's process carries it (only root sets another session on
// a process) or when it names a session that machine.conf lists with that user; otherwise the
// user's default session. A user cannot put a process of its own into another user's session.
DWORD SessionOfProcess(UserId uid, std::optional<DWORD> mark);

// The calling process's session (its effective uid and its own environment).
DWORD CurrentProcessSession();

}  // namespace plat::session
