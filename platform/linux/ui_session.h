// The user's graphical session, as the login manager (systemd-logind) records it: which X display
// the user's windows go to and whether the workstation is in use, locked or unattended. Read from
// logind's state files, "KEY=value" text: users/<uid> names the user's display session (DISPLAY)
// and its sessions (SESSIONS); sessions/<id> gives each one's owner (UID), TYPE, DISPLAY, ACTIVE,
// STATE and, where it is written, LOCKED_HINT. The folder is /run/systemd, or the one machine.conf
// names ("logind_folder"). Only platform/linux/ includes this.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security.h"

namespace plat::ui_session {

// One state file's assignments: "KEY=value" lines, blanks around both trimmed, a value in double
// quotes (with backslash escapes) or single quotes unquoted; empty lines and lines starting with
// '#' or ';' are passed over, as are lines without '=' and keys that are not made of letters,
// digits and '_'. The last line naming a key wins.
using StateRecord = std::map<std::string, std::string>;
StateRecord ParseStateFile(std::string_view text);

// Whether the text names an X display: [host]:number[.screen], the host made of letters, digits,
// '.', '-' and '_', at most 255 bytes.
bool IsDisplayName(std::string_view text);

struct GraphicalSession {
  std::string id;
  std::string display;  // the X display name
  bool locked = false;  // LOCKED_HINT
};

// The user's graphical session from the user's record and a reader of session records (nothing
// for an id that has none): the user's display session (DISPLAY) first, then the others in the
// order of SESSIONS. A session counts when its owner is the user, its type is "x11" or "wayland",
// it names an X display, it is active (ACTIVE=1) and its state is not "closing". Session ids are
// letters, digits, '_' and '-'; others are not read.
std::optional<GraphicalSession> ChooseSession(
    UserId uid, const StateRecord& user,
    const std::function<std::optional<StateRecord>(const std::string& id)>& session_of);

// The same from the files of the logind folder, for the user. A file that is not a regular file
// owned by root or by the user, or that others may write, or that is larger than 64 KiB, is not
// read.
std::optional<GraphicalSession> GraphicalSessionOf(UserId uid);

// The workstation as the calling process's user's session shows it.
enum class Workstation { kNoUser, kActive, kLocked };
Workstation SessionWorkstation();

// The display the process shows its windows on: machine.conf's "display" when it names one,
// else the display of the process's user's graphical session; nothing without either.
std::optional<std::string> DesktopDisplayName();

}  // namespace plat::ui_session
