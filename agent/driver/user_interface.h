// The user interface of a run: after the preference layers are built the entry sets up the
// process's interaction manager (always the windowed manager, and in front of it a quiet or a
// combined manager as UserInteractionLevel says), with the fatal-error hook, the kit context's
// manager, the tray icon's mouse handler and the bandwidth dialog's hold on the main window; at
// the end of the run the entry tears all of it down.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/ui.h"

class ngi_InteractionManagerI;

// The process's interaction manager: null before SetUpUserInterface and after
// TearDownUserInterface. Every part that creates interactions takes it from here or from the
// kit context.
ngi_InteractionManagerI* GetCurrentInteractionManager();

// Called once by the entry after BuildPreferenceLayers. By UserInteractionLevel, compared
// exactly: "Quiet" puts a quiet manager, "Auto" a combined manager with its quiet switch off,
// "Status" one with it on, in front of the windowed manager; "Full" and any other text leave the
// windowed manager alone. "Quiet", "Auto" and "Status" default an empty MsiUILevel to "/qn",
// "Full" to "/qb".
void SetUpUserInterface();

// Called once by the entry after the main run: deletes the current manager (and the managers it
// owns), clears it from the kit context and removes the fatal-error hook.
void TearDownUserInterface();

// The tray menu's commands.
inline constexpr plat::UINT kTrayShow = 1000;
inline constexpr plat::UINT kTrayHide = 1001;
inline constexpr plat::UINT kTrayBandwidth = 1002;

// The tray menu (a bar whose first pop-up holds "&Show", "&Hide" and "&Bandwidth Usage") as the
// manager's state makes it: with the main window shown, "&Hide" is the default, greyed unless the
// window may be hidden, and "&Show" is greyed; otherwise "&Show" is the default, greyed at a level
// without a window (0x1010), and "&Hide" is greyed; "&Bandwidth Usage" is greyed unless a
// bandwidth limit is offered. The caller destroys it.
plat::HMENU MakeTrayMenu(ngi_InteractionManagerI* manager);

// The tray icon's mouse handler: a left double click shows or hides the main window; a right
// click opens the tray menu at the pointer (nothing shows without a desktop) and carries out the
// command chosen; any other message is answered with its number.
std::int32_t TrayIconCallback(plat::HWND window, std::uintptr_t ignored, plat::UINT message);
