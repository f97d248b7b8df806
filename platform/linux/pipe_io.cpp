// Pipe clients and the calls that read, write, peek and flush either end of a pipe.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/pipe_internal.h"

namespace plat::pipe {
namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// A client's end: its connection lives as long as the handle.
class ClientEnd : public PipeEnd {
 public:
  explicit ClientEnd(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<Connection> Current(DWORD* /*error*/) const override { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
};

// The connection of a pipe handle for a call, or null with the last error set. The handle's
// object is let go at once, so that closing the handle meanwhile ends a call that waits.
std::shared_ptr<Connection> ConnectionOfHandle(HANDLE handle, bool read, bool write) {
  std::shared_ptr<PipeEnd> end = PipeEndOfHandle(handle);
  if (!end) return nullptr;
  if ((read && !end->can_read) || (write && !end->can_write)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  DWORD error = ERROR_INVALID_HANDLE;
  std::shared_ptr<Connection> connection = end->Current(&error);
  if (!connection) SetLastError(error);
  return connection;
}

// Connects to the socket file of a pipe, through a descriptor of the file itself so that no
// link is followed; then greets the server and waits for its answer. 0 or an error code.
DWORD ConnectToPipe(int folder, const std::string& file, fs::UniqueFd* out) {
  fs::UniqueFd target(::openat(folder, file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return ERROR_FILE_NOT_FOUND;
  }
  struct sockaddr_un address;
  socklen_t length;
  if (!AddressIn(target.get(), std::string(), &address, &length)) return ERROR_FILE_NOT_FOUND;
  fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return fs::ErrorFromErrno(errno);
  // A full queue is the server process's thread being behind with accepting, not a server
  // without a free instance: the connect is tried again while the thread catches up, for as long
  // as a greeting may take.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingTimeoutMs);
  int connected = 0;
  while ((connected = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length)) !=
             0 &&
         errno == EAGAIN && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (connected != 0) {
    switch (errno) {
      case ENOENT:
      case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;  // the socket of a server that is gone
      case EAGAIN:
        return ERROR_PIPE_BUSY;  // more clients wait than its process greets
      case EACCES:
      case EPERM:
        return ERROR_ACCESS_DENIED;
      default:
        return fs::ErrorFromErrno(errno);
    }
  }
  const char hello = kHello;
  if (::send(socket.get(), &hello, 1, MSG_NOSIGNAL) != 1) return ERROR_PIPE_BUSY;
  struct pollfd polled = {socket.get(), POLLIN, 0};
  char answer = 0;
  if (::poll(&polled, 1, kGreetingTimeoutMs) != 1 || ::recv(socket.get(), &answer, 1, 0) != 1 ||
      answer != kAccepted) {
    return ERROR_PIPE_BUSY;
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fs::ErrorFromErrno(errno);
  }
  *out = std::move(socket);
  return 0;
}

}  // namespace

bool PipeEnd::IsSignalled(std::uint32_t) {
  DWORD error = 0;
  std::shared_ptr<Connection> connection = Current(&error);
  if (!connection) return true;
  pollfd ready{connection->fd.get(), POLLIN, 0};
  return ::poll(&ready, 1, 0) != 0;
}

sync::Take PipeEnd::TryTake(std::uint32_t thread_id) {
  return IsSignalled(thread_id) ? sync::Take::kTaken : sync::Take::kNotSignalled;
}

sync::WakeSource PipeEnd::GetWakeSource() {
  sync::WakeSource source;
  DWORD error = 0;
  // The descriptor is readable while the end is signalled. A connection that ends meanwhile is
  // seen at the next look, at most kPipeWaitLookMs later.
  if (std::shared_ptr<Connection> connection = Current(&error)) source.fd = connection->fd.get();
  source.max_sleep_ms = kPipeWaitLookMs;
  return source;
}

std::shared_ptr<PipeEnd> PipeEndOfHandle(HANDLE handle) {
  auto end = std::dynamic_pointer_cast<PipeEnd>(fs::LookUpHandle(handle));
  if (!end) SetLastError(ERROR_INVALID_HANDLE);
  return end;
}

HANDLE OpenDevice(std::u16string_view device, DWORD access, bool /*inherit*/) {
  std::u16string name;
  if (!PipeNameOfPath(u"\\\\.\\" + std::u16string(device), &name)) {
    return FailOpen(ERROR_FILE_NOT_FOUND);
  }
  fs::UniqueFd folder;
  if (OpenPipeFolder(false, &folder) != 0) return FailOpen(ERROR_FILE_NOT_FOUND);
  fs::UniqueFd socket;
  if (DWORD error = ConnectToPipe(folder.get(), SocketFileName(name), &socket)) {
    return FailOpen(error);
  }
  auto connection = std::make_shared<Connection>(socket.release());
  ReadPeerCredentials(connection.get());
  auto end = std::make_shared<ClientEnd>(std::move(connection));
  end->can_read = (access & kReadRights) != 0;
  end->can_write = (access & kWriteRights) != 0;
  SetLastError(ERROR_SUCCESS);
  return fs::AddHandle(std::move(end));
}

BOOL ReadPipe(HANDLE handle, void* buffer, DWORD count, DWORD* bytes_read, OVERLAPPED* overlapped) {
  if (bytes_read) *bytes_read = 0;
  std::shared_ptr<Connection> connection = ConnectionOfHandle(handle, true, false);
  if (!connection) return 0;
  if (overlapped || (!buffer && count)) return Fail(ERROR_INVALID_PARAMETER);
  if (count == 0) return 1;
  ssize_t n;
  do {
    n = connection->is_pipe ? ::read(connection->fd.get(), buffer, count)
                            : ::recv(connection->fd.get(), buffer, count, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) {
    return Fail(ERROR_BROKEN_PIPE);
  }
  if (n < 0) return Fail(fs::ErrorFromErrno(errno));
  if (bytes_read) *bytes_read = static_cast<DWORD>(n);
  return 1;
}

BOOL WritePipe(HANDLE handle, const void* buffer, DWORD count, DWORD* bytes_written,
               OVERLAPPED* overlapped) {
  if (bytes_written) *bytes_written = 0;
  std::shared_ptr<Connection> connection = ConnectionOfHandle(handle, false, true);
  if (!connection) return 0;
  if (overlapped || (!buffer && count)) return Fail(ERROR_INVALID_PARAMETER);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    const ssize_t n = connection->is_pipe
                          ? WriteWithoutSigpipe(connection->fd.get(), bytes + done, count - done)
                          : ::send(connection->fd.get(), bytes + done, count - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (bytes_written) *bytes_written = done;
      return Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA
                                                        : fs::ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (bytes_written) *bytes_written = done;
  return 1;
}

BOOL FlushPipe(HANDLE handle) {
  std::shared_ptr<Connection> connection = ConnectionOfHandle(handle, false, false);
  if (!connection) return 0;
  // What this end sent stays charged to its socket until the other end has read it; a pipe
  // holds it until then.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeFlushBoundMs);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int unread = 0;
    if (::ioctl(connection->fd.get(), connection->is_pipe ? FIONREAD : SIOCOUTQ, &unread) != 0) {
      return Fail(fs::ErrorFromErrno(errno));
    }
    if (unread == 0) return 1;
    if (std::chrono::steady_clock::now() >= deadline) return Fail(ERROR_SEM_TIMEOUT);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

ssize_t WriteWithoutSigpipe(int fd, const void* buffer, std::size_t count) {
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  // The signal this write raised is taken back before the thread's mask is restored.
  if (n < 0 && error == EPIPE && !was_pending) {
    const struct timespec at_once = {0, 0};
    ::sigtimedwait(&pipe_signal, nullptr, &at_once);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

namespace {

// Copies up to size bytes of what waits in a pipe without taking them: tee(2) into a pipe of its
// own, read from there. The bytes copied, or -1.
ssize_t PeekPipe(int fd, void* buffer, std::size_t size) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  fs::UniqueFd copy_read(copy[0]), copy_write(copy[1]);
  const ssize_t teed = ::tee(fd, copy_write.get(), size, SPLICE_F_NONBLOCK);
  if (teed <= 0) return teed;
  return ::read(copy_read.get(), buffer, static_cast<std::size_t>(teed));
}

}  // namespace

}  // namespace plat::pipe

namespace plat {

BOOL PeekNamedPipe(HANDLE handle, void* buffer, DWORD size, DWORD* bytes_read,
                   DWORD* total_bytes_available, DWORD* bytes_left_this_message) {
  if (bytes_read) *bytes_read = 0;
  if (total_bytes_available) *total_bytes_available = 0;
  if (bytes_left_this_message) *bytes_left_this_message = 0;
  std::shared_ptr<pipe::Connection> connection = pipe::ConnectionOfHandle(handle, false, false);
  if (!connection) return 0;
  const int fd = connection->fd.get();
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return pipe::Fail(fs::ErrorFromErrno(errno));
  if (available == 0) {
    struct pollfd polled = {fd, POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
      return pipe::Fail(ERROR_BROKEN_PIPE);
    }
  }
  if (buffer && size && available > 0) {
    const std::size_t wanted = std::min<std::size_t>(size, available);
    const ssize_t n = connection->is_pipe ? pipe::PeekPipe(fd, buffer, wanted)
                                          : ::recv(fd, buffer, wanted, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 && bytes_read) *bytes_read = static_cast<DWORD>(n);
  }
  if (total_bytes_available) *total_bytes_available = static_cast<DWORD>(available);
  return 1;
}

namespace {

// The server's process and user of a client's handle, as the kernel told them at the connect.
std::shared_ptr<pipe::Connection> ServerConnectionOfHandle(HANDLE handle) {
  auto client = std::dynamic_pointer_cast<pipe::ClientEnd>(fs::LookUpHandle(handle));
  if (!client) {
    SetLastError(pipe::PipeEndOfHandle(handle) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DWORD error = ERROR_INVALID_HANDLE;
  std::shared_ptr<pipe::Connection> connection = client->Current(&error);
  if (!connection || connection->is_pipe || connection->pid == 0) {
    SetLastError(connection ? ERROR_INVALID_FUNCTION : error);
    return nullptr;
  }
  return connection;
}

}  // namespace

BOOL GetNamedPipeServerProcessId(HANDLE handle, ULONG* process_id) {
  if (!process_id) return pipe::Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<pipe::Connection> connection = ServerConnectionOfHandle(handle);
  if (!connection) return 0;
  *process_id = static_cast<ULONG>(connection->pid);
  return 1;
}

BOOL GetNamedPipeServerUserSid(HANDLE handle, std::string* sid) {
  if (!sid) return pipe::Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<pipe::Connection> connection = ServerConnectionOfHandle(handle);
  if (!connection) return 0;
  *sid = SidTextOfUid(connection->uid);
  return 1;
}

}  // namespace plat
