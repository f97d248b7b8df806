// The request dispatcher: carries out what the command line asked for, holding the instance
// lock, after the run's installer exists. It shows the tray icon, decides whether the main window
// stays visible, makes sure the target's location is trusted, and works through the phases: -d
// uninstall, the restart position, -r, -a, the local file and -p, then the follow-up (upgrade
// agent, agent restart, or reboot or launch), the completion details and the callout actions.
#pragma once

#include <cstdint>

class ngi_ProgressInteractionI;
class ngi_StringManagerI;
class zud_CommandLineProcessorC;

// Messages of the dispatch (default texts in dispatcher.cpp).
inline constexpr std::uint32_t kApplicationNotFoundLog = 0xE00200A4;
inline constexpr std::uint32_t kCannotFindToUninstall = 0xE07A000A;
inline constexpr std::uint32_t kRestartPositionLog = 0xE0020008;
inline constexpr std::uint32_t kRetrieving = 0xE07A0001;
inline constexpr std::uint32_t kReading = 0xE07A0003;
inline constexpr std::uint32_t kNoDownloadLocation = 0xE07A0031;
inline constexpr std::uint32_t kNotInstalled = 0xE07A0035;
inline constexpr std::uint32_t kApplicationNotFoundTitle = 0xE07A0034;

// The exit status (0 or 1). With an outcome address, the last package outcome is stored there
// (1 at the start).
int DispatchRequest(zud_CommandLineProcessorC* processor, std::int32_t count,
                    const char* const* vector, int* outcome);

// Fills step list 0 with "Initializing", "Prepare to install" and "Install" and selects the
// first.
void ShowInstallSteps(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings);
