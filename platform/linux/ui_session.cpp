// The user's graphical session from logind's state files.
#include "platform/linux/ui_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace plat::ui_session {
namespace {

// The folder used when machine.conf names none, or names an empty one; a configured folder goes
// through Folder, which strips its trailing slashes.
constexpr char kDefaultFolder[] = "/run/systemd";
// The size cap is checked twice in ReadStateFile: first against the size fstat reports, then
// against the bytes actually read, because the file can grow between the two.
constexpr std::size_t kMaxStateFile = 64 * 1024;
constexpr std::size_t kMaxSessionId = 64;
constexpr std::size_t kMaxDisplayName = 255;

// '\n' is left out because ParseStateFile splits lines at '\n' first. A '\r' before it is then
// trimmed here, so CRLF files parse the same as LF ones.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The characters of a state-file key. Session ids add '-' to these, and display hosts add '.' and
// '-'.
bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A value as it stands, or unquoted: "..." with backslash escapes, '...' as written. A quote
// that is not closed leaves the value as it stands.
std::string Unquote(std::string_view value) {
  // Single quotes are only stripped, so backslashes inside them stay as written.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // A backslash takes the next character literally: "a\"b" gives a"b and "a\\b" gives a\b. A
      // backslash that is the last inner character has no next one and is kept.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out.push_back(inner[i]);
    }
    return out;
  }
  return std::string(value);
}

// Only letters, digits, '_' and '-' are allowed. With no '/' or '.', the path GraphicalSessionOf
// builds from an id always names one entry directly inside sessions/.
bool IsSessionId(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionId) return false;
  for (const char c : id) {
    if (!IsKeyChar(c) && c != '-') return false;
  }
  return true;
}

// A missing key gives nothing, which Qualify and IsTrue read as not set. An empty value is present
// and comes back as "".
std::optional<std::string> Value(const StateRecord& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  return found->second;
}

bool IsTrue(const std::optional<std::string>& value) {
  // The match is exact and case-sensitive, so "Yes" or "on" read as false, as a missing value
  // does.
  return value && (*value == "1" || *value == "yes" || *value == "true");
}

std::optional<UserId> ParseUid(const std::optional<std::string>& value) {
  // At most 10 digits, so the value (at most 9999999999) fits in uint64 before the range check.
  // Leading zeros are accepted ("0100" is 100); signs and blanks are not.
  if (!value || value->empty() || value->size() > 10) return std::nullopt;
  std::uint64_t uid = 0;
  for (const char c : *value) {
    if (!IsDigit(c)) return std::nullopt;
    uid = uid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (uid > 0xFFFFFFFEu) return std::nullopt;  // (uid_t)-1 is nobody's
  return static_cast<UserId>(uid);
}

std::optional<GraphicalSession> Qualify(UserId uid, const std::string& id,
                                        const StateRecord& session) {
  // An absent or unparsable UID gives nothing, which compares unequal to uid, so such a session
  // never qualifies.
  if (ParseUid(Value(session, "UID")) != uid) return std::nullopt;
  const std::optional<std::string> type = Value(session, "TYPE");
  if (!type || (*type != "x11" && *type != "wayland")) return std::nullopt;
  const std::optional<std::string> display = Value(session, "DISPLAY");
  if (!display || !IsDisplayName(*display)) return std::nullopt;
  if (!IsTrue(Value(session, "ACTIVE"))) return std::nullopt;
  // A missing STATE passes; only the exact value "closing" rejects the session.
  if (Value(session, "STATE") == "closing") return std::nullopt;
  GraphicalSession found;
  found.id = id;
  found.display = *display;
  // A missing LOCKED_HINT leaves locked false.
  found.locked = IsTrue(Value(session, "LOCKED_HINT"));
  return found;
}

std::string Folder() {
  std::optional<std::string> folder = MachineConfValue("logind_folder");
  if (!folder || folder->empty()) return kDefaultFolder;
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  return *folder;
}

// The file's assignments, when it is a regular file of root's or the user's that nobody else may
// write and not larger than kMaxStateFile.
std::optional<StateRecord> ReadStateFile(const std::string& path, UserId uid) {
  // O_NOFOLLOW makes the open fail when the last component is a symlink. O_NONBLOCK keeps the open
  // of a FIFO from waiting for a writer; fstat then rejects anything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<StateRecord> record;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      (status.st_uid == 0 || status.st_uid == uid) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      static_cast<std::size_t>(status.st_size) <= kMaxStateFile) {
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A read interrupted by a signal is retried rather than treated as an error.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > kMaxStateFile) ok = false;
      if (!ok) break;
    }
    // A read error or an oversized file gives nothing instead of a partial record. An empty file
    // gives an empty record.
    if (ok) record = ParseStateFile(text);
  }
  ::close(fd);
  return record;
}

}  // namespace

StateRecord ParseStateFile(std::string_view text) {
  StateRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // When no '\n' remains, the rest is taken as the last line and text becomes empty, which ends
    // the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    bool valid = true;
    for (const char c : key) valid = valid && IsKeyChar(c);
    if (!valid) continue;
    // The value is trimmed before it is unquoted, so blanks inside quotes survive: K = " x "
    // stores " x ".
    record[std::string(key)] = Unquote(Trim(line.substr(equals + 1)));
  }
  return record;
}

// Accepted: ":0", "host:10", "my-host.local:0.1". Rejected: ":", ":0.", "host:x", "a:b:0" (the
// host part "a:b" holds a ':').
bool IsDisplayName(std::string_view text) {
  if (text.empty() || text.size() > kMaxDisplayName) return false;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  for (const char c : text.substr(0, colon)) {
    if (!IsKeyChar(c) && c != '.' && c != '-') return false;
  }
  const std::string_view number = text.substr(colon + 1);
  const std::size_t dot = number.find('.');
  const std::string_view display = number.substr(0, dot);
  // The display number and the optional screen number are each 1 to 9 digits.
  if (display.empty() || display.size() > 9) return false;
  for (const char c : display) {
    if (!IsDigit(c)) return false;
  }
  if (dot != std::string_view::npos) {
    const std::string_view screen = number.substr(dot + 1);
    if (screen.empty() || screen.size() > 9) return false;
    for (const char c : screen) {
      if (!IsDigit(c)) return false;
    }
  }
  return true;
}

std::optional<GraphicalSession> ChooseSession(
    UserId uid, const StateRecord& user,
    const std::function<std::optional<StateRecord>(const std::string& id)>& session_of) {
  std::vector<std::string> ids;
  if (const std::optional<std::string> primary = Value(user, "DISPLAY")) ids.push_back(*primary);
  if (const std::optional<std::string> listed = Value(user, "SESSIONS")) {
    std::string_view rest(*listed);
    // SESSIONS is split at runs of blanks: "c1  c2\t3" yields c1, c2 and 3.
    while (!rest.empty()) {
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      std::size_t length = 0;
      while (length < rest.size() && !IsBlank(rest[length])) ++length;
      if (length > 0) ids.emplace_back(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
  // session_of is called only for ids that pass IsSessionId, in candidate order, and the loop
  // stops at the first session that qualifies.
  for (const std::string& id : ids) {
    if (!IsSessionId(id)) continue;
    const std::optional<StateRecord> session = session_of(id);
    if (!session) continue;
    if (std::optional<GraphicalSession> found = Qualify(uid, id, *session)) return found;
  }
  return std::nullopt;
}

std::optional<GraphicalSession> GraphicalSessionOf(UserId uid) {
  const std::string folder = Folder();
  const std::optional<StateRecord> user =
      ReadStateFile(folder + "/users/" + std::to_string(uid), uid);
  if (!user) return std::nullopt;
  return ChooseSession(uid, *user, [&](const std::string& id) {
    return ReadStateFile(folder + "/sessions/" + id, uid);
  });
}

Workstation SessionWorkstation() {
  // The effective uid is the one whose session is looked up.
  const std::optional<GraphicalSession> session = GraphicalSessionOf(::geteuid());
  if (!session) return Workstation::kNoUser;
  return session->locked ? Workstation::kLocked : Workstation::kActive;
}

std::optional<std::string> DesktopDisplayName() {
  std::optional<std::string> configured = MachineConfValue("display");
  // A configured value is taken as written; only an empty one counts as unset.
  if (configured && !configured->empty()) return configured;
  const std::optional<GraphicalSession> session = GraphicalSessionOf(::geteuid());
  if (!session) return std::nullopt;
  return session->display;
}

}  // namespace plat::ui_session
