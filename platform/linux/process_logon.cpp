// Logons: LogonUserW against the shadow password database, CreateProcessWithLogonW, and the
// profile folders of LoadUserProfileW.
#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/process_internal.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"

namespace plat::process {
namespace {

// A text that is wiped when it goes: passwords and the password database's contents.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { Wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  std::string& text() { return text_; }
  // explicit_bzero overwrites the bytes in a way that is not dropped as a dead store, then the
  // text is emptied. The destructor calls this, and copying is deleted so the secret exists only
  // once.
  void Wipe() {
    if (!text_.empty()) ::explicit_bzero(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

// Compares byte by byte, ignoring case. Each char goes through unsigned char because passing
// std::tolower a negative value is undefined.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether a logon's domain is this machine's: none, ".", the computer's name, or the domain the
// machine is joined to.
bool IsOwnDomain(std::string_view domain) {
  // An empty domain or "." is accepted without asking the system.
  if (domain.empty() || domain == ".") return true;
  char computer[256];
  DWORD size = sizeof computer;
  if (GetComputerNameA(computer, &size) && EqualsIgnoringCase(domain, computer)) return true;
  // A domain name counts only when the machine is joined. Either the NT name or the DNS name
  // matches.
  const MachineDomainInfo info = GetMachineDomainInfo();
  return info.joined && (EqualsIgnoringCase(domain, info.nt_domain) ||
                         EqualsIgnoringCase(domain, info.dns_domain));
}

// The password hash of an account in the shadow database (the field after "name:"). 0, or
// ERROR_LOGON_FAILURE when the account has no entry, ERROR_ACCESS_DENIED for a database another
// user could have written.
DWORD ReadPasswordHash(const std::string& account, SecretText* hash) {
  // The database path can be set in the machine configuration and falls back to /etc/shadow.
  const std::string path = MachineConfValue("shadow_file").value_or("/etc/shadow");
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link. Any failure to open
  // reads as a failed logon.
  fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return ERROR_LOGON_FAILURE;
  // The file must be a regular file owned by root, with no group or other write bit (mask 022).
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  SecretText contents;
  char buffer[4096];
  // The read is retried when interrupted. It stops at end of file or at any other error, and what
  // was read so far is kept.
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    contents.text().append(buffer, static_cast<std::size_t>(n));
  }
  ::explicit_bzero(buffer, sizeof buffer);
  const std::optional<std::string_view> found = ShadowHashOf(contents.text(), account);
  if (!found) return ERROR_LOGON_FAILURE;
  // found is a view into contents, which is wiped when it goes. The hash is therefore copied out
  // before returning.
  hash->text().assign(*found);
  return 0;
}

// Whether the password matches the hash (crypt(3)); an empty or locked hash matches nothing.
bool PasswordMatches(const std::string& password, const std::string& hash) {
  // A hash starting with '!' or '*' marks a locked account.
  if (hash.empty() || hash[0] == '!' || hash[0] == '*') return false;
  auto data = std::make_unique<crypt_data>();
  const char* result = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  bool same = false;
  // A hash is only compared when the lengths agree. The differences of all bytes are ORed together
  // instead of stopping at the first mismatch.
  if (result && std::strlen(result) == hash.size()) {
    unsigned char difference = 0;
    for (std::size_t i = 0; i < hash.size(); ++i) {
      difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
    }
    same = difference == 0;
  }
  ::explicit_bzero(data.get(), sizeof *data);
  return same;
}

// The buffer size comes from sysconf, with 16384 when it gives no limit. Both a lookup error and a
// missing account return false.
bool LookUpAccount(const std::string& name, uid_t* uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  *uid = found->pw_uid;
  return true;
}

// Makes the user's profile folder below C:\Users as root, refusing anything that is not a folder
// there; 0 or an error code.
DWORD MakeProfileFolder(const TokenIdentity& who) {
  fs::EnsureDriveLayout();
  std::string users;
  if (!WindowsPathToLinux(u"C:\\Users", &users)) return GetLastError();
  // The Users folder is held open with O_PATH so that each later *at call works in that same
  // folder.
  fs::UniqueFd folder(::open(users.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat users_st;
  if (folder.get() < 0 || ::fstat(folder.get(), &users_st) != 0) {
    return fs::ErrorFromErrno(errno);
  }
  const std::string name = AccountNameOfUid(who.uid);
  // A new folder is created 0700, then handed to the user and given the mode derived from the
  // Users folder. A failure of either step is returned, and the folder stays.
  if (::mkdirat(folder.get(), name.c_str(), 0700) == 0) {
    if (::fchownat(folder.get(), name.c_str(), who.uid, who.gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fchmodat(folder.get(), name.c_str(), fs::InheritedFolderMode(users_st), 0) != 0) {
      return fs::ErrorFromErrno(errno);
    }
    return 0;
  }
  // An existing entry is accepted only if it is a real directory. fstatat with AT_SYMLINK_NOFOLLOW
  // rejects a symbolic link.
  if (errno != EEXIST) return fs::ErrorFromErrno(errno);
  struct stat st;
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// Makes the folders below the profile as the user. 0 or an error code.
DWORD MakeFoldersAsUser(const TokenIdentity& who, const std::u16string& profile) {
  // The thread's current impersonation is saved here so it can be restored afterwards.
  const std::optional<TokenIdentity> before = ImpersonatedIdentity();
  if (DWORD error = ImpersonateIdentity(who)) return error;
  DWORD error = 0;
  // Parents are listed before their children, so each path's parent already exists when it is
  // created.
  for (const char16_t* folder : {u"\\AppData", u"\\AppData\\Local", u"\\AppData\\Local\\Temp",
                                 u"\\AppData\\Roaming", u"\\Desktop", u"\\Documents"}) {
    const std::u16string path = profile + folder;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = GetLastError();
      break;
    }
  }
  // Runs on the error path too: the earlier identity comes back, or with none the thread reverts
  // to itself.
  if (before) {
    ImpersonateIdentity(*before);
  } else {
    RevertToSelf();
  }
  return error;
}

}  // namespace

// Works line by line; the last line may lack a newline. A line matches only when the account is
// followed directly by ':', so "root" does not match "rootkit:...". From "root:abc:1::" the result
// is "abc", a view into the database.
std::optional<std::string_view> ShadowHashOf(std::string_view database, std::string_view account) {
  for (std::size_t start = 0; start < database.size();) {
    std::size_t end = database.find('\n', start);
    if (end == std::string_view::npos) end = database.size();
    const std::string_view line = database.substr(start, end - start);
    start = end + 1;
    if (line.size() > account.size() && line.compare(0, account.size(), account) == 0 &&
        line[account.size()] == ':') {
      const std::string_view rest = line.substr(account.size() + 1);
      return rest.substr(0, rest.find(':'));
    }
  }
  return std::nullopt;
}

}  // namespace plat::process

namespace plat {

BOOL LogonUserW(const WCHAR* user_name, const WCHAR* domain, const WCHAR* password,
                DWORD logon_type, DWORD logon_provider, HANDLE* token) {
  // The token is set to null first, so every later failure leaves it null.
  if (!token) return fs::Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  // Only the logon types in the interactive-to-service range and the default provider are
  // accepted.
  if (!user_name || !password || logon_type < LOGON32_LOGON_INTERACTIVE ||
      logon_type > LOGON32_LOGON_SERVICE || logon_provider != LOGON32_PROVIDER_DEFAULT) {
    return fs::Fail(ERROR_INVALID_PARAMETER);
  }
  // Checking the shadow database needs root, so other callers are refused before any lookup.
  if (::geteuid() != 0) return fs::Fail(ERROR_PRIVILEGE_NOT_HELD);
  std::string account = fs::ToUtf8(user_name);
  std::string realm = domain ? fs::ToUtf8(domain) : std::string();
  // Without a domain, "name@realm" is split at its last '@'. With a domain given, the user name is
  // taken whole.
  if (!domain) {
    const std::size_t at = account.rfind('@');
    if (at != std::string::npos) {
      realm = account.substr(at + 1);
      account.erase(at);
    }
  }
  uid_t uid = 0;
  // The account must be in the password database and in this machine's domain. Both failures give
  // the same error.
  if (account.empty() || !process::IsOwnDomain(realm) || !process::LookUpAccount(account, &uid)) {
    return fs::Fail(ERROR_LOGON_FAILURE);
  }
  process::SecretText hash;
  if (DWORD error = process::ReadPasswordHash(account, &hash)) return fs::Fail(error);
  process::SecretText phrase;
  // The password's UTF-8 copy is kept in a SecretText so it is wiped on every return path.
  phrase.text() = fs::ToUtf8(password);
  if (!process::PasswordMatches(phrase.text(), hash.text())) {
    return fs::Fail(ERROR_LOGON_FAILURE);
  }
  *token = fs::AddHandle(std::make_shared<TokenObject>(IdentityOfUser(uid)));
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL LoadUserProfileW(HANDLE token, PROFILEINFOW* profile) {
  // dwSize must match exactly. The folder name comes from the token's uid, not from lpUserName.
  if (!profile || profile->dwSize != sizeof(PROFILEINFOW) || !profile->lpUserName) {
    return fs::Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<TokenIdentity> who = token ? IdentityOfToken(token) : std::nullopt;
  if (!who) return fs::Fail(ERROR_INVALID_HANDLE);
  // A caller that is not root may load only its own profile.
  if (::geteuid() != 0 && who->uid != ::geteuid()) return fs::Fail(ERROR_PRIVILEGE_NOT_HELD);
  const std::u16string folder = u"C:\\Users\\" + fs::FromUtf8(AccountNameOfUid(who->uid));
  if (DWORD error = process::MakeProfileFolder(*who)) return fs::Fail(error);
  if (DWORD error = process::MakeFoldersAsUser(*who, folder)) return fs::Fail(error);
  profile->hProfile = nullptr;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL CreateProcessWithLogonW(const WCHAR* user_name, const WCHAR* domain, const WCHAR* password,
                             DWORD logon_flags, const WCHAR* application_name, WCHAR* command_line,
                             DWORD creation_flags, void* environment,
                             const WCHAR* current_directory, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* information) {
  if (!information) return fs::Fail(ERROR_INVALID_PARAMETER);
  if (::geteuid() != 0) return fs::Fail(ERROR_PRIVILEGE_NOT_HELD);
  HANDLE token = nullptr;
  if (!LogonUserW(user_name, domain, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                  &token)) {
    return 0;
  }
  // Closes the logon token on every return, including a failed profile load.
  struct TokenCloser {
    HANDLE token;
    ~TokenCloser() { CloseHandle(token); }
  } closer{token};
  if (logon_flags & LOGON_WITH_PROFILE) {
    // lpUserName is a non-const pointer, so the name is copied into a writable string.
    std::u16string name(user_name);
    PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    profile.lpUserName = name.data();
    if (!LoadUserProfileW(token, &profile)) return 0;
  }
  // The process is started without security attributes and without inheriting handles.
  return CreateProcessAsUserW(token, application_name, command_line, nullptr, nullptr, 0,
                              creation_flags, environment, current_directory, startup, information);
}

}  // namespace plat
