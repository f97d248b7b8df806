// The current instance lock: the machine-wide named mutex that lets one agent run (per package,
// where several instances are allowed) work at a time. The single-instance run creates it and
// holds it until it returns; the early exits of the process give it back on their way out.
// Only the thread that runs the agent touches it.
#pragma once

#include <memory>

#include "common/runtime/named_sync.h"

// The lock of this run, null while none is held.
SimpleSemaphoreC* GetCurrentInstanceLock();

// Makes the lock the current one (null clears it). A previous lock is released and deleted
// first, so that the process never holds a lock it has lost track of.
void SetCurrentInstanceLock(std::unique_ptr<SimpleSemaphoreC> lock);

// Releases the current lock, deletes it and clears the pointer; nothing when there is none.
void ReleaseCurrentInstanceLock();
