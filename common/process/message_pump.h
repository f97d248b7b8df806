// Pumping the calling thread's window messages while it waits for something else.
#pragma once

#include "platform/sync.h"

// Receives each pumped message instead of the default translation and dispatch.
using MessageFilterF = void (*)(const plat::MSG* message);

// Removes every queued message. A WM_QUIT is posted again (with its exit code) and ends the
// pumping, so that the caller's own loop still sees it. Each other message goes to the filter
// when there is one; otherwise it is translated and dispatched, except, with hold_user_input,
// mouse, keyboard, command, timer, scroll and menu messages (WM_NCHITTEST and 0xA0 to 0x20D),
// which are removed unhandled so that the user cannot act in the caller's windows meanwhile.
void PumpMessages(MessageFilterF filter, bool hold_user_input);
