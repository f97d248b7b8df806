// Windows paths on the Linux file system: parsing, drive mapping both ways and lookup without
// regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::fs {
namespace {

constexpr std::size_t kMaxLongPath = 32767;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

// Characters Windows refuses in names.
bool IsForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|';
}

DWORD CheckName(std::u16string_view name, bool wildcards, NameCheck check) {
  if (check == NameCheck::kNone) return 0;
  for (char16_t c : name) {
    if (IsForbidden(c)) return ERROR_INVALID_NAME;
    if ((c == u'*' || c == u'?') && !wildcards) return ERROR_INVALID_NAME;
  }
  return 0;
}

// Appends the components of text (split at either separator) to parsed->parts.
DWORD AppendComponents(std::u16string_view text, NameCheck check, ParsedPath* parsed) {
  std::size_t pos = 0;
  parsed->trailing_separator = false;
  while (pos < text.size()) {
    while (pos < text.size() && IsSeparator(text[pos])) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string_view part = text.substr(pos, end - pos);
    bool last =
        end >= text.size() || text.find_first_not_of(u"\\/", end) == std::u16string_view::npos;
    pos = end;
    if (part == u".") continue;
    if (part == u"..") {
      // Never above the root: "C:\..\x" is "C:\x".
      if (!parsed->parts.empty()) parsed->parts.pop_back();
      continue;
    }
    bool wildcard = part.find_first_of(u"*?") != std::u16string_view::npos;
    if (!parsed->long_prefix && !(last && wildcard)) {
      // Windows drops trailing dots and spaces of a name ("a.txt." is "a.txt").
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
      if (part.empty()) continue;
    }
    if (DWORD error = CheckName(part, last && check == NameCheck::kWildcardLast, check)) {
      return error;
    }
    parsed->parts.emplace_back(part);
  }
  parsed->trailing_separator = !parsed->parts.empty() && !text.empty() && IsSeparator(text.back());
  return 0;
}

// Takes "server\share" from the front of text; returns the rest.
DWORD TakeServerShare(std::u16string_view text, NameCheck check, ParsedPath* parsed,
                      std::u16string_view* rest) {
  std::size_t server_end = 0;
  while (server_end < text.size() && !IsSeparator(text[server_end])) ++server_end;
  std::size_t share_start = server_end;
  while (share_start < text.size() && IsSeparator(text[share_start])) ++share_start;
  std::size_t share_end = share_start;
  while (share_end < text.size() && !IsSeparator(text[share_end])) ++share_end;
  std::u16string_view server = text.substr(0, server_end);
  std::u16string_view share = text.substr(share_start, share_end - share_start);
  if (server.empty() || share.empty() || server == u"." || server == u".." || share == u"." ||
      share == u"..") {
    return ERROR_PATH_NOT_FOUND;
  }
  NameCheck strict = check == NameCheck::kNone ? NameCheck::kNone : NameCheck::kStrict;
  if (DWORD error = CheckName(server, false, strict)) return error;
  if (DWORD error = CheckName(share, false, strict)) return error;
  parsed->kind = ParsedPath::Kind::kUnc;
  parsed->server = std::u16string(server);
  parsed->share = std::u16string(share);
  *rest = text.substr(share_end);
  return 0;
}

// ---- Lookup -----------------------------------------------------------------------------------

// The on-disk name in the folder open (for reading) at listed that equals name without regard to
// case; empty when none. Where several spellings exist, the smallest in byte order wins, so the
// answer is stable.
std::string FindNoCaseIn(const UniqueFd& listed, const std::string& name) {
  if (listed.get() < 0) return std::string();
  // A name of ASCII characters that are no letters (digits, punctuation) is spelt one way only:
  // no character folds to any of them. Its one spelling is looked up, not the whole folder.
  const bool one_spelling = std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    const auto lower = static_cast<unsigned char>(byte | 0x20);
    return byte >= 0x80 || (lower >= 'a' && lower <= 'z');
  });
  if (one_spelling) {
    struct stat st;
    const bool there = ::fstatat(listed.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return there && name != "." && name != ".." ? name : std::string();
  }
  std::string best;
  ForEachEntry(listed.get(), [&](const char* entry) {
    std::string_view candidate(entry);
    if (candidate == "." || candidate == "..") return;
    if (NamesEqualNoCase(candidate, name) && (best.empty() || candidate < best)) {
      best = std::string(candidate);
    }
  });
  return best;
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string FindNoCase(const std::string& dir, const std::string& name) {
  return FindNoCaseIn(UniqueFd(::open(dir.empty() ? "/" : dir.c_str(), kListFlags)), name);
}

}  // namespace

std::string FindNoCaseAt(int folder, const std::string& name) {
  return FindNoCaseIn(UniqueFd(::openat(folder, ".", kListFlags)), name);
}

namespace {

// What LookUp gives for a link that may not be followed (MayFollowLink).
constexpr int kRefusedLink = -1;

// The stat of an entry of the folder, following a link only where MayFollowLink allows: 0, an
// errno, or kRefusedLink with the link's own stat. A link's own stat also goes to link_st. The
// entry is a path, or a name in the folder open at folder_fd.
int LookUp(const std::string& path, const struct stat& folder, struct stat* st,
           struct stat* link_st = nullptr, int folder_fd = AT_FDCWD) {
  if (::fstatat(folder_fd, path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(st->st_mode)) return 0;
  if (link_st != nullptr) *link_st = *st;
  if (!MayFollowLink(folder, *st)) return kRefusedLink;
  return ::fstatat(folder_fd, path.c_str(), st, 0) == 0 ? 0 : errno;
}

// Resolve's lookup of the components below the root (names, on-disk UTF-8) where every folder
// above the last is there under its exact name and no link is on the way: one lookup opens the
// folder that holds the last component (kept in resolved->walked), and the last is looked up in
// it as Resolve's walk would. The outcome is the one of that walk; false (nothing filled in) when
// the folders cannot be reached so, and the walk must decide.
bool ResolveWithoutLinks(const std::vector<std::string>& names, bool wildcard_last,
                         ResolvedPath* resolved) {
  std::string folder = resolved->root;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    folder += '/';
    folder += names[i];
  }
  WalkedPath& walked = resolved->walked;
  walked.folder.reset(OpenFolderWithoutLinks(AT_FDCWD, folder.empty() ? "/" : folder));
  if (walked.folder.get() < 0 || ::fstat(walked.folder.get(), &walked.folder_st) != 0) {
    walked.folder.reset();
    return false;
  }
  std::string name = names.back();
  bool found = !wildcard_last;
  struct stat st;
  if (found) {
    const int at = walked.folder.get();
    struct stat link_st {};
    int looked = LookUp(name, walked.folder_st, &st, &link_st, at);
    if (looked == ENOENT && !S_ISLNK(link_st.st_mode)) {
      std::string other = FindNoCaseAt(at, name);
      if (!other.empty() &&
          ((looked = LookUp(other, walked.folder_st, &st, &link_st, at)) != ENOENT ||
           S_ISLNK(link_st.st_mode))) {
        name = other;
      }
    }
    if (S_ISLNK(link_st.st_mode)) {
      resolved->is_link = true;
      resolved->link_st = link_st;
    }
    // A link that is not followed is there as itself (and opens as nothing).
    if (looked != 0 && looked != kRefusedLink) found = false;
  }
  resolved->parent_exists = true;
  resolved->linux_parts.assign(names.begin(), names.end() - 1);
  resolved->linux_parts.push_back(name);
  resolved->linux_path = folder + "/" + name;
  resolved->exists = found;
  if (found) resolved->st = st;
  walked.name = std::move(name);
  return true;
}

std::string NormaliseLinux(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;  // "" is "/"
}

}  // namespace

// ---- Parsing ----------------------------------------------------------------------------------

DWORD ParseWindowsPath(std::u16string_view path, NameCheck check, ParsedPath* parsed) {
  *parsed = ParsedPath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (path.size() > kMaxLongPath) return ERROR_FILENAME_EXCED_RANGE;
  if (path.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_NAME;
  std::u16string_view rest;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3])) {
    std::u16string_view body = path.substr(4);
    bool literal = path[2] == u'?';
    if (body.size() >= 2 && IsLetter(body[0]) && body[1] == u':' &&
        (body.size() == 2 || IsSeparator(body[2]))) {
      parsed->long_prefix = literal;
      parsed->drive = Upper(body[0]);
      rest = body.substr(2);
    } else if (literal && StartsWithNoCase(body, u"UNC") && body.size() > 3 &&
               IsSeparator(body[3])) {
      parsed->long_prefix = true;
      if (DWORD error = TakeServerShare(body.substr(4), check, parsed, &rest)) return error;
    } else if (!literal && !body.empty()) {
      parsed->kind = ParsedPath::Kind::kDevice;
      parsed->device = std::u16string(body);
      return 0;
    } else {
      return ERROR_PATH_NOT_FOUND;
    }
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (DWORD error = TakeServerShare(path.substr(2), check, parsed, &rest)) return error;
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
    parsed->drive = Upper(path[0]);
    rest = path.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "D:name": relative to the drive's own current directory, as the C run-time keeps one
      // for each drive.
      ParsedPath current;
      ParseWindowsPath(DriveCurrentDirectory(parsed->drive), NameCheck::kNone, &current);
      if (current.kind == ParsedPath::Kind::kDrive && current.drive == parsed->drive) {
        current.trailing_separator = false;
        *parsed = current;
      }
    }
  } else {
    ParsedPath current;
    DWORD error = ParseWindowsPath(CurrentDirectory(), NameCheck::kNone, &current);
    if (error) return error;
    current.trailing_separator = false;
    if (IsSeparator(path[0])) current.parts.clear();  // "\x": the root of the current drive
    *parsed = current;
    rest = path;
  }
  return AppendComponents(rest, check, parsed);
}

std::u16string FormatWindowsPath(const ParsedPath& parsed) {
  std::u16string out;
  switch (parsed.kind) {
    case ParsedPath::Kind::kDevice:
      return u"\\\\.\\" + parsed.device;
    case ParsedPath::Kind::kUnc:
      out = parsed.long_prefix ? u"\\\\?\\UNC\\" : u"\\\\";
      out += parsed.server;
      out += u'\\';
      out += parsed.share;
      for (const std::u16string& part : parsed.parts) {
        out += u'\\';
        out += part;
      }
      break;
    case ParsedPath::Kind::kDrive:
      if (parsed.long_prefix) out = u"\\\\?\\";
      out += parsed.drive;
      out += u":\\";
      for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
        if (i) out += u'\\';
        out += parsed.parts[i];
      }
      break;
  }
  if (parsed.trailing_separator && !parsed.parts.empty()) out += u'\\';
  return out;
}

// ---- Drives -----------------------------------------------------------------------------------

namespace {

// A user named in machine.conf: a uid in decimal or an account name.
std::optional<UserId> UidOfUserText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 10) return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<UserId>(value);
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return static_cast<UserId>(found->pw_uid);
}

}  // namespace

bool DriveRoot(char16_t letter, std::string* root) {
  letter = Upper(letter);
  if (!IsLetter(letter)) return false;
  if (letter == u'C') {
    *root = MachinePath("drive_c");
    return true;
  }
  std::string key = "drive_";
  key += static_cast<char>(letter - u'A' + 'a');
  std::optional<std::string> value = MachineConfValue(key);
  if (value && !value->empty() && value->front() == '/') {
    // A drive mapped for one user, as a network drive in one logon session, is there only
    // while the thread acts as that user.
    if (std::optional<std::string> user = MachineConfValue(key + "_user")) {
      std::optional<UserId> uid = UidOfUserText(*user);
      if (!uid || *uid != CurrentTokenUid()) return false;
    }
    *root = NormaliseLinux(*value);
    return true;
  }
  if (letter == u'Z') {
    root->clear();
    return true;
  }
  return false;
}

// ---- Resolution -------------------------------------------------------------------------------

DWORD Resolve(std::u16string_view path, unsigned flags, ResolvedPath* resolved) {
  *resolved = ResolvedPath();
  NameCheck check = (flags & kResolveWildcards) ? NameCheck::kWildcardLast : NameCheck::kStrict;
  if (DWORD error = ParseWindowsPath(path, check, &resolved->parsed)) return error;
  const ParsedPath& parsed = resolved->parsed;
  if (parsed.kind == ParsedPath::Kind::kDevice) return ERROR_FILE_NOT_FOUND;
  resolved->full = FormatWindowsPath(parsed);

  // The components to look up: a share's server and share names come first and belong to the
  // root.
  std::vector<std::u16string> lookups;
  std::size_t root_parts = 0;
  if (parsed.kind == ParsedPath::Kind::kUnc) {
    resolved->root = MachinePath("unc");
    lookups = {parsed.server, parsed.share};
    root_parts = 2;
  } else {
    if (!DriveRoot(parsed.drive, &resolved->root)) return ERROR_PATH_NOT_FOUND;
    if (parsed.drive == u'C') EnsureDriveLayout();
  }
  lookups.insert(lookups.end(), parsed.parts.begin(), parsed.parts.end());
  resolved->is_root = parsed.parts.empty();

  std::vector<std::string> names;
  names.reserve(lookups.size());
  for (const std::u16string& lookup : lookups) {
    names.push_back(ToUtf8(lookup));
    if (names.back().empty()) return ERROR_INVALID_NAME;
  }
  const bool wildcard_last = (flags & kResolveWildcards) && !lookups.empty() &&
                             lookups.back().find_first_of(u"*?") != std::u16string::npos;
  if (parsed.kind == ParsedPath::Kind::kDrive && !names.empty() &&
      ResolveWithoutLinks(names, wildcard_last, resolved)) {
    return 0;
  }

  std::string linux_path = resolved->root;
  struct stat st;
  bool found =
      ::stat(linux_path.empty() ? "/" : linux_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  resolved->parent_exists = found;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    bool last = i + 1 == lookups.size();
    std::string name = names[i];
    if (last) resolved->parent_exists = found;
    bool wildcard_part = last && wildcard_last;
    if (found && !wildcard_part) {
      const struct stat folder = st;
      struct stat link_st {};
      int looked = LookUp(linux_path + "/" + name, folder, &st, &link_st);
      if (looked == ENOENT && !S_ISLNK(link_st.st_mode)) {
        std::string other = FindNoCase(linux_path, name);
        if (!other.empty() &&
            ((looked = LookUp(linux_path + "/" + other, folder, &st, &link_st)) != ENOENT ||
             S_ISLNK(link_st.st_mode))) {
          name = other;
        }
      }
      if (last && S_ISLNK(link_st.st_mode)) {
        resolved->is_link = true;
        resolved->link_st = link_st;
      }
      if (looked == kRefusedLink && !last) return ERROR_ACCESS_DENIED;
      // A link that is not followed is there as itself (and opens as nothing).
      if (looked != 0 && looked != kRefusedLink) found = false;
      if (found && !last && !S_ISDIR(st.st_mode)) found = false;
    } else {
      found = false;
    }
    linux_path += "/";
    linux_path += name;
    if (i >= root_parts) {
      resolved->linux_parts.push_back(name);
    } else if (i + 1 == root_parts) {
      resolved->root = linux_path;
    }
  }
  if (lookups.empty() || (parsed.kind == ParsedPath::Kind::kUnc && parsed.parts.empty())) {
    // A drive root or a share: its parent is whatever holds it.
    resolved->parent_exists = true;
  }
  resolved->linux_path = linux_path.empty() ? "/" : linux_path;
  resolved->exists = found;
  if (found) resolved->st = st;
  return 0;
}

DWORD ResolveArg(const WCHAR* path, unsigned flags, ResolvedPath* resolved) {
  if (!path) return ERROR_INVALID_PARAMETER;
  return Resolve(std::u16string_view(path, WideLength(path)), flags, resolved);
}

}  // namespace plat::fs

namespace plat {
using namespace fs;

// ---- Public calls -----------------------------------------------------------------------------

bool WindowsPathToLinux(std::u16string_view windows_path, std::string* linux_path) {
  ResolvedPath resolved;
  if (DWORD error = Resolve(windows_path, kResolveExact, &resolved)) {
    SetLastError(error);
    return false;
  }
  *linux_path = resolved.linux_path;
  return true;
}

bool LinuxPathToWindows(std::string_view linux_path, std::u16string* windows_path) {
  if (linux_path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string absolute;
  if (linux_path.front() != '/') {
    char buffer[4096];
    absolute = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
    absolute += '/';
  }
  absolute += linux_path;
  std::string path = NormaliseLinux(absolute);

  const auto contains = [&](const std::string& root) {
    return root.empty() || path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
            path[root.size()] == '/');
  };
  std::string best_root;
  char16_t best_letter = 0;
  std::string root;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!DriveRoot(letter, &root) || !contains(root)) continue;
    if (best_letter == 0 || root.size() > best_root.size()) {
      best_root = root;
      best_letter = letter;
    }
  }
  // A share folder <root>/unc/server/share is a longer match than any drive holding it.
  std::string unc = NormaliseLinux(MachinePath("unc"));
  if (contains(unc) && path.size() > unc.size() + 1) {
    std::string_view below = std::string_view(path).substr(unc.size() + 1);
    std::size_t slash = below.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < below.size()) {
      std::size_t share_end = below.find('/', slash + 1);
      std::string_view share_path = below.substr(0, share_end);
      if (unc.size() + 1 + share_path.size() > best_root.size() || best_letter == 0) {
        std::string rest(share_end == std::string_view::npos ? std::string_view()
                                                             : below.substr(share_end));
        std::replace(rest.begin(), rest.end(), '/', '\\');
        std::string text = "\\\\" + std::string(share_path);
        std::replace(text.begin(), text.end(), '/', '\\');
        *windows_path = FromUtf8(text + rest);
        return true;
      }
    }
  }
  if (best_letter == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string rest = path.substr(best_root.size());
  std::replace(rest.begin(), rest.end(), '/', '\\');
  if (rest.empty()) rest = "\\";
  std::u16string out(1, best_letter);
  out += u':';
  out += FromUtf8(rest);
  *windows_path = out;
  return true;
}

bool FullWindowsPath(std::u16string_view path, std::u16string* full_path) {
  ParsedPath parsed;
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (DWORD error = ParseWindowsPath(path, NameCheck::kNone, &parsed)) {
    SetLastError(error);
    return false;
  }
  *full_path = FormatWindowsPath(parsed);
  return true;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  std::string root;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (DriveRoot(letter, &root)) mask |= 1u << (letter - u'A');
  }
  return mask;
}

}  // namespace plat
