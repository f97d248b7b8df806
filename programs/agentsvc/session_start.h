// The start of a worker in the requesting user's logon session: the service's own token, copied
// into a primary token whose session is the requester's, starts the process, so that the worker
// keeps the service's rights but runs where the user sits.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/process.h"

class OsVersionC;

// The results of a start, and the service's message ids for them (the catalogue's texts).
inline constexpr std::uint32_t kSessionStartOk = 0;
inline constexpr std::uint32_t kMsgLowOnMemory = 0xE07C0001;
inline constexpr std::uint32_t kMsgCannotCreateWorker = 0xE07C0002;
inline constexpr std::uint32_t kMsgOutOfMemoryCaption = 0xE07C0003;
inline constexpr std::uint32_t kMsgServiceErrorCaption = 0xE07C0004;
inline constexpr std::uint32_t kMsgCannotSetSession = 0xE07C0005;
inline constexpr std::uint32_t kMsgCannotAdjustPrivileges = 0xE07C0006;
inline constexpr std::uint32_t kMsgCannotDuplicateToken = 0xE07C0007;
inline constexpr std::uint32_t kMsgCannotGetPrivilege = 0xE07C0008;
inline constexpr std::uint32_t kMsgCannotOpenToken = 0xE07C0009;

// Starts the command line in the session (on systems that have sessions: NT 5 and later; before
// them in the service's own session) under a copy of the process's token with SeTcbPrivilege
// enabled. 0 when the process was created (the caller closes its handles), else one of the codes
// above: the failing step's. Nothing is logged and no error is recorded here.
std::uint32_t StartProcessInSession(plat::DWORD session, const StringC& command_line,
                                    const plat::STARTUPINFOW& startup,
                                    plat::PROCESS_INFORMATION* process);
// The same, deciding from the version given rather than the process's.
std::uint32_t StartProcessInSessionOn(const OsVersionC& version, plat::DWORD session,
                                      const StringC& command_line,
                                      const plat::STARTUPINFOW& startup,
                                      plat::PROCESS_INFORMATION* process);

// The default text of one of the service's message ids above; the text of kMsgCannotCreateWorker
// for any other id.
const char* ServiceMessageDefaultText(std::uint32_t id);
