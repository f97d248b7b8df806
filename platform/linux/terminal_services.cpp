// Terminal Services sessions from machine.conf, or the console's owner.
#include "platform/terminal_services.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/security_internal.h"
#include "platform/linux/session_internal.h"
#include "platform/machine.h"

namespace plat {
namespace {

// user stays empty when the entry names no account or the account cannot be resolved. The session
// is still listed in that case.
struct Session {
  DWORD id = 0;
  WTS_CONNECTSTATE_CLASS state = WTSConnected;
  std::optional<UserId> user;
};

// Sets the last error and returns FALSE, so each check can fail in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// ParseSession casts a name's position to WTS_CONNECTSTATE_CLASS, so this order decides the state
// each name stands for.
constexpr const char* kStateNames[] = {"active",       "connected", "connectquery", "shadow",
                                       "disconnected", "idle",      "listen",       "reset",
                                       "down",         "init"};

std::optional<UserId> UserOfAccount(const std::string& account) {
  if (account.empty()) return std::nullopt;
  // A decimal text shorter than 10 digits is taken as a uid directly, without a lookup. Any other
  // text is looked up as an account name.
  if (account.find_first_not_of("0123456789") == std::string::npos && account.size() < 10) {
    return static_cast<UserId>(std::stoul(account));
  }
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // A lookup error and an unknown name both leave the user empty.
  if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      !result) {
    return std::nullopt;
  }
  return result->pw_uid;
}

// One "id:state[:user]" entry; nothing when it is malformed (it is skipped).
std::optional<Session> ParseSession(const std::string& entry) {
  // For "3:active:alice", first is 1, second is 8, the state text is "active" and the account is
  // "alice". "3:active" has no second colon and no user.
  const std::size_t first = entry.find(':');
  if (first == 0 || first == std::string::npos) return std::nullopt;
  const std::string id = entry.substr(0, first);
  // At most nine digits, so stoul stays within a DWORD. An empty id was already rejected by first
  // == 0.
  if (id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9) {
    return std::nullopt;
  }
  const std::size_t second = entry.find(':', first + 1);
  const std::string state =
      entry.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  Session session;
  session.id = static_cast<DWORD>(std::stoul(id));
  bool known = false;
  for (int i = 0; i < static_cast<int>(std::size(kStateNames)); ++i) {
    // State names match without regard to case. An unknown state drops the whole entry.
    if (fs::NamesEqualNoCase(state, kStateNames[i])) {
      session.state = static_cast<WTS_CONNECTSTATE_CLASS>(i);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  if (second != std::string::npos) session.user = UserOfAccount(entry.substr(second + 1));
  return session;
}

// The owner of the foreground virtual terminal, when that is not root.
std::optional<UserId> ConsoleOwner() {
  std::ifstream active("/sys/class/tty/tty0/active");
  std::string terminal;
  // The sysfs file holds a terminal name such as "tty2". A name containing a slash is refused, so
  // the stat below stays inside /dev.
  if (!(active >> terminal) || terminal.find('/') != std::string::npos) return std::nullopt;
  struct stat status;
  if (::stat(("/dev/" + terminal).c_str(), &status) != 0 || status.st_uid == 0) {
    return std::nullopt;
  }
  return status.st_uid;
}

std::vector<Session> Sessions() {
  std::vector<Session> sessions;
  const std::optional<std::string> listed = MachineConfValue("sessions");
  if (!listed) {
    // Without a "sessions" key, there is one session, id 0. It is active when a non-root user owns
    // the foreground terminal, and connected otherwise.
    Session console;
    console.user = ConsoleOwner();
    console.state = console.user ? WTSActive : WTSConnected;
    sessions.push_back(console);
    return sessions;
  }
  std::string entry;
  // Commas, spaces and tabs all separate entries. The extra pass at i == size acts as a final
  // comma to flush the last entry. Empty entries such as those between ", " fail ParseSession and
  // are skipped.
  for (std::size_t i = 0; i <= listed->size(); ++i) {
    const char c = i < listed->size() ? (*listed)[i] : ',';
    if (c == ',' || c == ' ' || c == '\t') {
      if (std::optional<Session> session = ParseSession(entry)) sessions.push_back(*session);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return sessions;
}

DWORD ConsoleSessionId(const std::vector<Session>& sessions) {
  const std::optional<std::string> value = MachineConfValue("console_session");
  // Without the key, the first listed session is the console, or WTS_CURRENT_SESSION when the list
  // is empty. A key whose value is not a decimal number means no console session.
  if (!value) return sessions.empty() ? WTS_CURRENT_SESSION : sessions.front().id;
  if (value->empty() || value->find_first_not_of("0123456789") != std::string::npos ||
      value->size() > 9) {
    return WTS_CURRENT_SESSION;  // "none"
  }
  return static_cast<DWORD>(std::stoul(*value));
}

// The session asked for, WTS_CURRENT_SESSION resolved; nothing when it does not exist.
std::optional<Session> FindSession(const std::vector<Session>& sessions, DWORD id) {
  // The caller's own session is resolved from its mark and effective uid, as CurrentProcessSession
  // does.
  if (id == WTS_CURRENT_SESSION) id = session::CurrentProcessSession();
  for (const Session& session : sessions) {
    if (session.id == id) return session;
  }
  return std::nullopt;
}

std::u16string Wide(const std::string& text) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so size + 1 units always hold the
  // result. The count returned includes the NUL, hence the - 1. A failed conversion gives an empty
  // text.
  std::u16string wide(text.size() + 1, u'\0');
  const int written =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(written > 0 ? static_cast<std::size_t>(written) - 1 : 0);
  return wide;
}

std::u16string StationName(const Session& session, DWORD console) {
  // Session 2 that is not the console gives "RDP-Tcp#2".
  if (session.id == console) return u"Console";
  return Wide("RDP-Tcp#" + std::to_string(session.id));
}

// A buffer of malloc, freed by WTSFreeMemory.
void* Copy(const void* data, std::size_t bytes) {
  // A zero-byte request still allocates one byte, so success always yields a pointer the caller
  // can pass to WTSFreeMemory.
  void* buffer = std::malloc(bytes ? bytes : 1);
  if (buffer && bytes) std::memcpy(buffer, data, bytes);
  return buffer;
}

// The session number of a mark's text; nothing for anything but a decimal number.
std::optional<DWORD> ParseMark(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  return static_cast<DWORD>(std::stoul(std::string(text)));
}

// The mark in a process's start-up environment (/proc/<pid>/environ, NUL-separated entries).
// False when the kernel does not let the caller read it.
bool ReadMarkOf(pid_t pid, std::optional<DWORD>* mark) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return false;
  std::string entry;
  const std::string prefix = std::string(kSessionVariable) + "=";
  while (std::getline(in, entry, '\0')) {
    // The last matching entry wins. mark is left unchanged when no entry matches, and set to empty
    // when the value is not a number.
    if (entry.compare(0, prefix.size(), prefix) == 0)
      *mark = ParseMark(entry.substr(prefix.size()));
  }
  return !in.bad();
}

// The effective uid of a running process; nothing when it does not exist or has ended.
std::optional<UserId> EffectiveUidOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::optional<UserId> uid;
  bool zombie = false;
  while (std::getline(in, line)) {
    // A State line containing 'Z' marks a process that has ended but not been reaped, so it counts
    // as gone.
    if (line.compare(0, 6, "State:") == 0) zombie = line.find('Z') != std::string::npos;
    if (line.compare(0, 4, "Uid:") == 0) {
      unsigned long real = 0, effective = 0;
      // The Uid line lists real, effective, saved and filesystem ids, and only the second is kept.
      // A missing status file yields no lines and therefore no uid.
      if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) == 2) {
        uid = static_cast<UserId>(effective);
      }
    }
  }
  if (zombie) return std::nullopt;
  return uid;
}

}  // namespace

namespace session {

DWORD DefaultSessionOfUser(UserId uid) {
  // Root and users without a listed session both fall into session 0. Otherwise the first session
  // listing the user is used.
  if (uid == 0) return 0;
  for (const Session& entry : Sessions()) {
    if (entry.user == uid) return entry.id;
  }
  return 0;
}

DWORD SessionOfProcess(UserId uid, std::optional<DWORD> mark) {
  // Root may name any session with its mark. Other users keep a marked session only when that
  // session lists them as its user, and otherwise get their default session.
  if (mark) {
    if (uid == 0) return *mark;
    for (const Session& entry : Sessions()) {
      if (entry.id == *mark && entry.user == uid) return *mark;
    }
  }
  return DefaultSessionOfUser(uid);
}

DWORD CurrentProcessSession() {
  const char* value = std::getenv(std::string(kSessionVariable).c_str());
  return SessionOfProcess(::geteuid(), value ? ParseMark(value) : std::nullopt);
}

}  // namespace session

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session) {
  if (!session) return Fail(ERROR_INVALID_PARAMETER);
  const auto pid = static_cast<pid_t>(process_id);
  if (process_id == 0 || pid < 0) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's own process is answered from its own environment, not from /proc.
  if (pid == ::getpid()) {
    *session = session::CurrentProcessSession();
    return 1;
  }
  const std::optional<UserId> uid = EffectiveUidOf(pid);
  if (!uid) return Fail(ERROR_INVALID_PARAMETER);
  // A non-root caller may only ask about processes that run with its own effective uid.
  if (::geteuid() != 0 && *uid != ::geteuid()) return Fail(ERROR_ACCESS_DENIED);
  std::optional<DWORD> mark;
  // Reading the status a second time tells a process that has exited since the first read (invalid
  // parameter) from one whose environment cannot be read (access denied).
  if (!ReadMarkOf(pid, &mark)) {
    // Gone meanwhile, or not ours to read.
    return Fail(EffectiveUidOf(pid) ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
  }
  *session = session::SessionOfProcess(*uid, mark);
  return 1;
}

DWORD WTSGetActiveConsoleSessionId() { return ConsoleSessionId(Sessions()); }

BOOL WTSQueryUserToken(DWORD session_id, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only a caller whose token has uid 0 may obtain another user's token.
  if (CurrentTokenUid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
  const std::optional<Session> session = FindSession(Sessions(), session_id);
  if (!session) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
  if (!session->user) return Fail(ERROR_NO_TOKEN);
  TokenIdentity who = IdentityOfUser(*session->user);
  // The token carries the resolved session id, not WTS_CURRENT_SESSION.
  who.session = session->id;
  *token = fs::AddHandle(std::make_shared<TokenObject>(std::move(who)));
  return 1;
}

BOOL WTSQuerySessionInformationW(HANDLE server, DWORD session_id, WTS_INFO_CLASS info_class,
                                 WCHAR** buffer, DWORD* bytes) {
  if (!buffer || !bytes) return Fail(ERROR_INVALID_PARAMETER);
  *buffer = nullptr;
  *bytes = 0;
  if (server != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
  const std::vector<Session> sessions = Sessions();
  const std::optional<Session> session = FindSession(sessions, session_id);
  if (!session) return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
  std::u16string text;
  DWORD number = 0;
  bool is_text = true;
  switch (info_class) {
    case WTSSessionId:
      number = session->id;
      is_text = false;
      break;
    case WTSConnectState:
      number = static_cast<DWORD>(session->state);
      is_text = false;
      break;
    case WTSUserName:
      if (session->user) text = Wide(AccountNameOfUid(*session->user));
      break;
    case WTSWinStationName:
      text = StationName(*session, ConsoleSessionId(sessions));
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // Numbers are returned as a 4-byte DWORD, and text as UTF-16 including the NUL. A user "bob"
  // gives (3 + 1) * 2 = 8 bytes, and a session with no user gives an empty name of 2 bytes.
  const std::size_t size = is_text ? (text.size() + 1) * sizeof(WCHAR) : sizeof(DWORD);
  void* copy = is_text ? Copy(text.c_str(), size) : Copy(&number, size);
  if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *buffer = static_cast<WCHAR*>(copy);
  *bytes = static_cast<DWORD>(size);
  return 1;
}

BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** list,
                           DWORD* count) {
  if (!list || !count || reserved != 0 || version != 1) return Fail(ERROR_INVALID_PARAMETER);
  *list = nullptr;
  *count = 0;
  if (server != WTS_CURRENT_SERVER_HANDLE) return Fail(ERROR_INVALID_HANDLE);
  const std::vector<Session> sessions = Sessions();
  const DWORD console = ConsoleSessionId(sessions);
  // The records, then the station names.
  std::vector<std::u16string> names;
  // Everything lives in one block, with the records first and the names after them, so a single
  // WTSFreeMemory releases it all. Two sessions with names "Console" and "RDP-Tcp#2" need two
  // records plus 16 and 20 bytes of text.
  std::size_t size = sessions.size() * sizeof(WTS_SESSION_INFOW);
  for (const Session& session : sessions) {
    names.push_back(StationName(session, console));
    size += (names.back().size() + 1) * sizeof(WCHAR);
  }
  // With no sessions, a 1-byte block is returned with a count of 0.
  auto* block = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + sessions.size() * sizeof(WTS_SESSION_INFOW));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    records[i].SessionId = sessions[i].id;
    records[i].State = sessions[i].state;
    // Each record points at its own name, stored later in the same block.
    records[i].pWinStationName = text;
    std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
    text += names[i].size() + 1;
  }
  *list = records;
  *count = static_cast<DWORD>(sessions.size());
  return 1;
}

// Frees both the buffers made by Copy and the block from WTSEnumerateSessionsW, since both come
// from malloc.
void WTSFreeMemory(void* memory) { std::free(memory); }

}  // namespace plat
