// Where pipes live: the checked folder run/pipe, the sockets' file names and addresses, and the
// credentials of the other end of a connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/pipe_internal.h"
#include "platform/machine.h"
#include "platform/security.h"

namespace plat::pipe {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
constexpr std::size_t kMaxPlainFileName = 64;
constexpr mode_t kPipeFolderMode = 01777;

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// FNV-1a over the bytes, from a seed.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

bool OwnsMachineRoot(uid_t uid) {
  struct stat st;
  return ::stat(MachineRoot().c_str(), &st) == 0 && st.st_uid == uid;
}

}  // namespace

bool IsMachineAdministrator(uid_t uid) {
  return uid == 0 || IsAdministrator(uid) || OwnsMachineRoot(uid);
}

bool PipeNameOfPath(std::u16string_view path, std::u16string* name) {
  if (path.size() <= kPipePrefix.size()) return false;
  for (std::size_t i = 0; i < kPipePrefix.size(); ++i) {
    if (FoldAscii(path[i]) != kPipePrefix[i]) return false;
  }
  *name = std::u16string(path.substr(kPipePrefix.size()));
  return true;
}

std::string SocketFileName(std::u16string_view name) {
  std::u16string folded;
  folded.reserve(name.size());
  for (char16_t c : name) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    folded.push_back(surrogate ? c : static_cast<char16_t>(fs::FoldCase(c)));
  }
  const std::string utf8 = fs::ToUtf8(folded);
  std::string file;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '%' || c == '/' || c == '\\' || c == '#' || (c == '.' && i == 0)) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      file += escaped;
    } else {
      file += c;
    }
  }
  if (file.size() <= kMaxPlainFileName) return file;
  char hashed[40];
  std::snprintf(hashed, sizeof hashed, "#%016llx%016llx",
                static_cast<unsigned long long>(Fnv1a(utf8, 0xCBF29CE484222325ull)),
                static_cast<unsigned long long>(Fnv1a(utf8, 0x84222325CBF29CE4ull)));
  return hashed;
}

DWORD OpenPipeFolder(bool create, fs::UniqueFd* folder) {
  const std::string run = MachinePath("run");
  const std::string path = run + "/pipe";
  const uid_t self = ::geteuid();
  const bool make = create && IsMachineAdministrator(self);
  if (make && fs::MakeFolderWithMode(run, 0755) != 0) return ERROR_ACCESS_DENIED;
  struct stat st;
  if (::lstat(run.c_str(), &st) != 0) return make ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  if (!S_ISDIR(st.st_mode) || !IsMachineAdministrator(st.st_uid) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    return ERROR_ACCESS_DENIED;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (make) {
      // Made private under a name of its own, opened up, then put in place: nobody can use it
      // before it is sticky, and nobody finds it before it is open to all (a client that came
      // in between would be refused where it should wait for the pipe).
      static std::atomic<unsigned> counter{0};
      const std::string temporary =
          run + "/.pipe-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
      if (::mkdir(temporary.c_str(), 0700) == 0) {
        fs::UniqueFd made(::open(temporary.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const bool ready = made.get() >= 0 && fs::ChangeModeOf(made.get(), kPipeFolderMode) == 0;
        // Another process may have put its folder in place meanwhile: that one is used.
        if (!ready || ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                                  RENAME_NOREPLACE) != 0) {
          ::rmdir(temporary.c_str());
          if (!ready) return ERROR_ACCESS_DENIED;
        }
      }
    }
    fs::UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT && make) continue;
      if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
      // A file or a link where the folder belongs: only the machine's administrator could have
      // put it into run/, and it goes.
      if ((errno == ENOTDIR || errno == ELOOP) && make && ::unlink(path.c_str()) == 0) continue;
      return ERROR_ACCESS_DENIED;
    }
    if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
    if (IsMachineAdministrator(st.st_uid) && (st.st_mode & 07777) == kPipeFolderMode) {
      *folder = std::move(fd);
      return 0;
    }
    // The caller's own folder with another mode gets the right one.
    if (!make || st.st_uid != self || fs::ChangeModeOf(fd.get(), kPipeFolderMode) != 0) {
      return ERROR_ACCESS_DENIED;
    }
  }
  return ERROR_ACCESS_DENIED;
}

bool AddressIn(int folder_fd, const std::string& file, struct sockaddr_un* address,
               socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const int written = file.empty() ? std::snprintf(address->sun_path, sizeof address->sun_path,
                                                   "/proc/self/fd/%d", folder_fd)
                                   : std::snprintf(address->sun_path, sizeof address->sun_path,
                                                   "/proc/self/fd/%d/%s", folder_fd, file.c_str());
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof address->sun_path) return false;
  *length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + written + 1);
  return true;
}

bool ReadPeerCredentials(Connection* connection) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection->fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return false;
  }
  connection->pid = credentials.pid;
  connection->uid = credentials.uid;
  connection->gid = credentials.gid;
  std::vector<gid_t> groups(16);
  for (int attempt = 0; attempt < 8; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(connection->fd.get(), SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      connection->groups = std::move(groups);
      return true;
    }
    if (errno != ERANGE) return false;
    groups.resize(std::max<std::size_t>(bytes / sizeof(gid_t), groups.size() * 2));
  }
  return false;
}

}  // namespace plat::pipe
