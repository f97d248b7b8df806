// Users, their SIDs and the calling thread's token.
//
// A user is a uid. Its SID text is "S-1-5-21-" + three numbers taken from the machine id
// (/etc/machine-id) + "-" + the uid, so that every user of this machine shares one domain part
// as on Windows; LocalSystem is uid 0 with the SID "S-1-5-18". An administrator is uid 0 or a
// member (primary or supplementary) of one of the groups sudo, wheel or adm.
//
// The token of a thread is the process's effective uid unless the thread acts as another user
// (ThreadTokenOverride). Tests run as root; an override lets them act as a user without
// administrator rights, and the layer's own checks (registry writes to HKLM) follow the token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

using UserId = std::uint32_t;

// The well-known SID of LocalSystem (uid 0).
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

// The three decimal numbers of this machine's SIDs, joined with '-' (e.g. "1029836231-...").
// Read once from /etc/machine-id (else /var/lib/dbus/machine-id): its first 24 hexadecimal digits
// as three 32-bit numbers. Without a readable machine id the numbers are 0-0-0.
const std::string& MachineSidDomain();

// The SID text of a uid: kLocalSystemSid for 0, else "S-1-5-21-<domain>-<uid>".
std::string SidTextOfUid(UserId uid);

// The uid behind a SID text of this machine (letter case of the "S" ignored): 0 for
// "S-1-5-18", the last number for "S-1-5-21-<this machine's domain>-<uid>" (uid 0 excepted, whose
// SID is LocalSystem's). Nothing for any other text.
std::optional<UserId> UidOfSidText(std::string_view sid);

// True when the uid has an entry in the user database.
bool UserExists(UserId uid);

// True for uid 0 and for members of the groups sudo, wheel or adm. Membership is read once per
// uid and process, as a Windows token's groups are fixed when it is made.
bool IsAdministrator(UserId uid);

// The calling thread's token: its override, else the process's effective uid.
UserId CurrentTokenUid();
std::string CurrentTokenSidText();
bool IsCurrentTokenAdministrator();

// Makes the calling thread act as uid for the life of the object ("run this thread as uid N"):
// CurrentTokenUid and every check of the layer follow it. Overrides nest; the destructor puts
// the previous token back. The process's real credentials do not change.
class ThreadTokenOverride {
 public:
  explicit ThreadTokenOverride(UserId uid);
  ~ThreadTokenOverride();
  ThreadTokenOverride(const ThreadTokenOverride&) = delete;
  ThreadTokenOverride& operator=(const ThreadTokenOverride&) = delete;

 private:
  std::optional<UserId> previous_;
};

}  // namespace plat
