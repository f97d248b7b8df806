// The restart handler of an interrupted install: before the machine restarts, it records in the
// suite's run-once key the command that starts this program again with its arguments and
// "-x position=<state>", so that the restarted agent resumes where the install stopped.
#pragma once

#include <cstdint>

#include "common/interact_api/interaction_manager.h"

// Reported when the resume entry cannot be written.
inline constexpr std::uint32_t kResumeEntryNotWritten = 0xE07A0081;

class zud_MSWRebootHandlerC : public ngi_HandlerC {
 public:
  // Writes the resume entry: 1 when this call wrote it. Nothing (0) unless the resume switch is
  // on, ShutdownState is set and no entry was written by this process yet; nothing for a run
  // that such an entry started. The entry goes under HKEY_LOCAL_MACHINE when the user the run
  // works for is LocalSystem, else under HKEY_CURRENT_USER (the requester's hive in a worker
  // run); its name is the MD5 of the command line's UTF-8 bytes in lower-case hexadecimal. A
  // registry failure is logged and reported (kResumeEntryNotWritten): 0.
  int Handle() override;
};

// Forgets that an entry was written, as at process start (tests start afresh).
// Kept: the mark is the process's, as each restart makes a handler of its own.
void ResetResumeEntryForTesting();
