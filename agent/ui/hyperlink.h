// The links of the windowed interface: the "&Web site..." button of a dialog and the hyperlinks of
// an image. A link is opened only when it is a web address (http or https), and only through the
// desktop's opener, started as the user who asked for the run: in a worker run the requester
// starts it in its own session; otherwise the agent's own user does, unless that user is
// LocalSystem, who never opens a browser. Anything else is refused and logged; no link text is
// ever run as a command.
#pragma once

#include <cstdint>
#include <string>

// The program that opens a web address in the user's browser.
inline constexpr char kLinkOpenerProgram[] = "xdg-open";

// The status of a refused link, as RunProgram's launch kinds give a refusal.
inline constexpr std::int32_t kLinkRefused = 7;  // kLaunchAccessDenied

// True for "http://" or "https://" (the scheme in any case) followed by a host, with nothing but
// the printable ASCII characters of an address: no blank, control character, quote, backslash,
// angle bracket or character above 0x7E.
bool IsWebLink(const char* link);

// The command line that opens the link ("xdg-open" and the link in quotes); empty for a link
// that IsWebLink refuses.
std::string LinkOpenerCommandLine(const char* link);

// Opens the link as described above, without waiting for the browser. The answer is a launch
// kind (0 started); a refused link gives kLinkRefused and a log line naming it.
std::int32_t OpenHyperlink(const char* link);
