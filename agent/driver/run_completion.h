// The closing steps of a dispatch when the package outcome asks neither for the upgrade agent nor
// for a restart of the agent: restart the machine when a reboot is wanted, else run the installed
// package; then the version details of a successful run and the completion prompt.
#pragma once

struct DispatchStateC;

// Details line of a successful run: "Version " and the version.
inline constexpr unsigned kVersionDetailsMessage = 0xE07500BA;

// A reboot when the summary wants one, or RequestReboot or RequestSecurityPluginReboot is true;
// otherwise the installed package is run (through the installer when a launch is wanted, else
// from its cache entry). Sets the exit status to 1 when the run fails.
void RebootOrLaunch(DispatchStateC* state);

// The version details and the install completion prompt, only after a successful run that was
// handled and that neither hands over to the upgrade agent nor restarts anything (-d not given).
void ShowCompletion(const DispatchStateC& state, bool uninstall_given);
