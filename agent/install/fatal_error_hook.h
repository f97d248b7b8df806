// The installer's handler of fatal errors, which the user-interface set-up installs: the errors
// the calling thread recorded are shown through the inform interaction of the current manager.
#pragma once

// Takes the current kit context's interaction manager (nothing without one), has its inform
// interaction report the thread's recorded errors (no title), gives the interaction back; true.
bool FatalErrorHook();
