// Two endings of a request: the prompt that tells the user a package was installed, staged,
// found up to date or removed, and the exit of a user who may not install the software.
#pragma once

#include <cstdint>
#include <string>

class ngi_StringManagerI;

// Display flags of the completion message: always 0x800; 0x40 more when the "Auto" variant of
// the completion preference asked for it.
inline constexpr std::uint32_t kCompletionPromptFlags = 0x800;
inline constexpr std::uint32_t kAutoCompletionPromptFlags = 0x840;

// How an install ended, as the prompt and the completion screen tell it: the message with the
// package's name (already up to date while PkgChanged is false, else installed, or staged when
// the run-flag word lacks the install bit; by PkgType) and its title.
struct CompletionTextsT {
  std::string text;
  std::string title;
};
CompletionTextsT InstallCompletionTexts(ngi_StringManagerI* strings, const char* name);

// Tells the user how the request for the package ended, when the completion preferences ask for
// it: PromptOnInstallCompletion / PromptOnUninstallCompletion, or their "Auto" variants when
// UserInteractionLevel is exactly "Auto". An install reports an unchanged package (PkgChanged
// false) as already up to date, else installed or, when the run flags lack the install bit,
// staged; the texts follow PkgType.
void PromptOnCompletion(const char* package_name, bool install);

// Tells the user they are not authorised to install the software, gives back the instance lock,
// removes the run's temporary cache folder, writes the exit line and closes the log, deletes the
// interaction manager and ends the process with exit code 1. In a worker run the requester is told
// the exit code first, as at the end of every worker run.
[[noreturn]] void ExitNotAuthorised();

// In a worker run, sends the requester the run's exit code (the exit-code record); false outside
// one or when it could not be sent.
bool NotifyRequesterOfExitCode(std::int32_t exit_code);
