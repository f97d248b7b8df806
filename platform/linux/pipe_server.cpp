// Server instances of named pipes: the socket a name is bound to, the thread that greets its
// clients and hands each to a listening instance, and the calls on an instance (connect,
// disconnect, impersonate the client).
//
// One Listener per pipe name and machine root in a process owns the socket; its instances share
// it. The listener goes, and removes its socket, when its last instance is closed.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/pipe_internal.h"
#include "platform/linux/security_internal.h"
#include "platform/machine.h"

namespace plat::pipe {
namespace {

// Connections the kernel queues for the listener thread to accept: as many as it allows, so that
// one user's burst of connections (accepted, and closed past that user's share of the pending
// places, as fast as the thread runs) does not fill the queue before another user connects.
constexpr int kBacklog = SOMAXCONN;
// Connections accepted but not yet greeted, at most, in all and of one user; more are closed at
// once. The cap per user keeps one user's connections that never greet from taking every place
// while another user's client waits for its greeting to be read.
constexpr std::size_t kMaxPending = 256;
constexpr std::size_t kMaxPendingPerUser = 8;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

enum class State { kListening, kConnected, kDisconnected };

class Listener;

// A server instance. Its fields are guarded by its listener's lock.
struct Instance {
  std::shared_ptr<Listener> listener;
  State state = State::kListening;
  std::shared_ptr<Connection> connection;
  bool closed = false;
};

class Listener {
 public:
  // Binds the socket of a file name in the pipe folder and starts greeting clients. The first
  // instance is the listener's before the name appears, so that a client that connects at once
  // finds it listening rather than busy.
  static DWORD Create(const std::string& file, mode_t mode, DWORD max_instances, Instance* first,
                      std::shared_ptr<Listener>* out);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Instance*> instances;  // open instances, in the order they were made
  DWORD max_instances = 1;

 private:
  Listener() = default;
  DWORD Bind(const std::string& file, mode_t mode);
  void Run();
  void Admit(fs::UniqueFd socket);

  fs::UniqueFd folder_;
  fs::UniqueFd socket_;
  fs::UniqueFd stop_;
  std::string file_;
  struct stat bound_ {};
  std::thread thread_;
};

// Whether a server listens on the socket file: a connection is refused only where none does.
// A probe that connects closes before its greeting, and the server drops it.
bool SomeoneListens(int folder, const std::string& file) {
  fs::UniqueFd target(::openat(folder, file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0) return false;
  struct sockaddr_un address;
  socklen_t length;
  fs::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0 || !AddressIn(target.get(), std::string(), &address, &length)) return true;
  if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  return errno != ECONNREFUSED && errno != ENOENT;
}

DWORD Listener::Bind(const std::string& file, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  struct sockaddr_un address;
  socklen_t length;
  if (!AddressIn(folder_.get(), temporary, &address, &length)) return ERROR_FILENAME_EXCED_RANGE;
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket_.get() < 0) return fs::ErrorFromErrno(errno);
  ::unlinkat(folder_.get(), temporary.c_str(), 0);  // left by a killed process of this pid
  if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return fs::ErrorFromErrno(errno);
  }
  // The name is the caller's in a sticky folder: nobody else can replace it meanwhile.
  DWORD error = 0;
  if (::fchmodat(folder_.get(), temporary.c_str(), mode, 0) != 0 ||
      ::fstatat(folder_.get(), temporary.c_str(), &bound_, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(socket_.get(), kBacklog) != 0) {
    error = fs::ErrorFromErrno(errno);
  }
  for (int attempt = 0; !error && attempt < 3; ++attempt) {
    if (::renameat2(folder_.get(), temporary.c_str(), folder_.get(), file.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      error = fs::ErrorFromErrno(errno);
      break;
    }
    struct stat there;
    if (::fstatat(folder_.get(), file.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // An administrator's server takes the name from a user who is not one, whatever the user put
    // there: no user can keep the name of the service's pipe or a worker's from them.
    const bool takes_over =
        IsMachineAdministrator(::geteuid()) && !IsMachineAdministrator(there.st_uid);
    if (S_ISDIR(there.st_mode)) {
      // A folder cannot be renamed over: the user's goes aside, under a name that no pipe's
      // file has (a leading '.'), and the name is tried again.
      static std::atomic<unsigned> moved{0};
      const std::string aside =
          ".moved-" + std::to_string(::getpid()) + "-" + std::to_string(moved.fetch_add(1));
      if (takes_over && ::renameat2(folder_.get(), file.c_str(), folder_.get(), aside.c_str(),
                                    RENAME_NOREPLACE) == 0) {
        continue;
      }
      error = ERROR_ACCESS_DENIED;
      break;
    }
    // A live server keeps its name, unless an administrator's takes it from a user's.
    if (S_ISSOCK(there.st_mode) && SomeoneListens(folder_.get(), file) && !takes_over) {
      error = ERROR_ACCESS_DENIED;
      break;
    }
    if (::renameat(folder_.get(), temporary.c_str(), folder_.get(), file.c_str()) == 0) return 0;
    error = errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : fs::ErrorFromErrno(errno);
  }
  if (!error) error = ERROR_ACCESS_DENIED;
  ::unlinkat(folder_.get(), temporary.c_str(), 0);
  return error;
}

DWORD Listener::Create(const std::string& file, mode_t mode, DWORD max_instances, Instance* first,
                       std::shared_ptr<Listener>* out) {
  std::shared_ptr<Listener> listener(new Listener);
  listener->max_instances = max_instances;
  listener->file_ = file;
  first->listener = listener;
  listener->instances.push_back(first);
  if (DWORD error = OpenPipeFolder(true, &listener->folder_)) return error;
  listener->stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (listener->stop_.get() < 0) return fs::ErrorFromErrno(errno);
  if (DWORD error = listener->Bind(file, mode)) {
    listener->socket_.reset();
    return error;
  }
  listener->thread_ = std::thread([raw = listener.get()] { raw->Run(); });
  *out = std::move(listener);
  return 0;
}

Listener::~Listener() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  // The socket goes unless something else took its name meanwhile.
  struct stat now;
  if (socket_.get() >= 0 &&
      ::fstatat(folder_.get(), file_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == bound_.st_dev && now.st_ino == bound_.st_ino) {
    ::unlinkat(folder_.get(), file_.c_str(), 0);
  }
}

void Listener::Run() {
  struct Pending {
    fs::UniqueFd socket;
    std::uint64_t deadline;
    uid_t uid;
  };
  std::vector<Pending> pending;
  std::map<uid_t, std::size_t> pending_of_user;
  std::vector<struct pollfd> polled;
  for (;;) {
    polled.assign({{stop_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}});
    std::uint64_t first_deadline = UINT64_MAX;
    for (const Pending& waiting : pending) {
      polled.push_back({waiting.socket.get(), POLLIN, 0});
      first_deadline = std::min(first_deadline, waiting.deadline);
    }
    const std::uint64_t now = NowMs();
    const int timeout =
        pending.empty() ? -1
                        : static_cast<int>(std::min<std::uint64_t>(
                              first_deadline > now ? first_deadline - now : 0, kGreetingTimeoutMs));
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents) return;
    // The greetings that came, in the order of the connections.
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& waiting = pending[i];
      bool done = waiting.deadline <= NowMs();
      if (polled[i + 2].revents) {
        char greeting = 0;
        const ssize_t n = ::recv(waiting.socket.get(), &greeting, 1, MSG_DONTWAIT);
        if (n == 1 && greeting == kHello) Admit(std::move(waiting.socket));
        if (n == 1 || n == 0 || (errno != EAGAIN && errno != EINTR)) done = true;
      }
      if (!done) {
        still.push_back(std::move(waiting));
      } else if (--pending_of_user[waiting.uid] == 0) {
        pending_of_user.erase(waiting.uid);
      }
    }
    pending = std::move(still);
    if (polled[1].revents & POLLIN) {
      for (;;) {
        fs::UniqueFd client(
            ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.get() < 0) break;
        // The kernel tells the client's user at once, before it has sent anything.
        struct ucred credentials {};
        socklen_t size = sizeof credentials;
        if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
          continue;
        }
        std::size_t& of_user = pending_of_user[credentials.uid];
        if (pending.size() < kMaxPending && of_user < kMaxPendingPerUser) {
          ++of_user;
          pending.push_back({std::move(client), NowMs() + kGreetingTimeoutMs, credentials.uid});
        } else if (of_user == 0) {
          pending_of_user.erase(credentials.uid);
        }
      }
    }
  }
}

void Listener::Admit(fs::UniqueFd socket) {
  auto connection = std::make_shared<Connection>(socket.release());
  if (!ReadPeerCredentials(connection.get())) return;
  const int fd = connection->fd.get();
  std::lock_guard guard(lock);
  for (Instance* instance : instances) {
    if (instance->closed || instance->state != State::kListening) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    const char accepted = kAccepted;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::send(fd, &accepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      return;
    }
    instance->connection = std::move(connection);
    instance->state = State::kConnected;
    changed.notify_all();
    return;
  }
  const char busy = kBusy;
  (void)!::send(fd, &busy, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Ends an instance's connection: its readers and writers, in this process and the client's,
// see the end at once.
void DropConnection(Instance* instance) {
  if (instance->connection) ::shutdown(instance->connection->fd.get(), SHUT_RDWR);
  instance->connection.reset();
}

// The server end of an instance behind a handle; closing the handle closes the instance.
class ServerEnd : public PipeEnd {
 public:
  explicit ServerEnd(std::shared_ptr<Instance> instance) : instance_(std::move(instance)) {}
  ~ServerEnd() override {
    Listener& listener = *instance_->listener;
    std::lock_guard guard(listener.lock);
    instance_->closed = true;
    DropConnection(instance_.get());
    auto& all = listener.instances;
    all.erase(std::remove(all.begin(), all.end(), instance_.get()), all.end());
    listener.changed.notify_all();
  }

  std::shared_ptr<Connection> Current(DWORD* error) const override {
    std::lock_guard guard(instance_->listener->lock);
    switch (instance_->state) {
      case State::kConnected:
        return instance_->connection;
      case State::kListening:
        *error = ERROR_PIPE_LISTENING;
        return nullptr;
      case State::kDisconnected:
        break;
    }
    *error = ERROR_PIPE_NOT_CONNECTED;
    return nullptr;
  }

  const std::shared_ptr<Instance>& instance() const { return instance_; }

 private:
  std::shared_ptr<Instance> instance_;
};

// The instance of a server's handle (last error set when there is none).
std::shared_ptr<Instance> InstanceOfHandle(HANDLE handle) {
  std::shared_ptr<PipeEnd> end = PipeEndOfHandle(handle);
  if (!end) return nullptr;
  auto server = std::dynamic_pointer_cast<ServerEnd>(end);
  if (!server) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return server->instance();
}

// Whether the client of a connection has closed its end.
bool ClientGone(const Connection& connection) {
  struct pollfd polled = {connection.fd.get(), POLLRDHUP, 0};
  return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// The process's listeners, by process id, machine root and file name.
struct ListenerTable {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Listener>> by_name;
};

ListenerTable& Listeners() {
  static auto* table = new ListenerTable;  // lives until exit
  return *table;
}

}  // namespace

}  // namespace plat::pipe

namespace plat {

using pipe::Instance;
using pipe::Listener;
using pipe::State;

HANDLE CreateNamedPipeW(const WCHAR* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD /*out_buffer_size*/, DWORD /*in_buffer_size*/,
                        DWORD /*default_timeout_ms*/, const SECURITY_ATTRIBUTES* security) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  std::u16string pipe_name;
  if (!name || !pipe::PipeNameOfPath(std::u16string_view(name, fs::WideLength(name)), &pipe_name)) {
    return fail(ERROR_INVALID_NAME);
  }
  const DWORD access = open_mode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || (pipe_mode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) ||
      max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const std::string file = pipe::SocketFileName(pipe_name);
  pipe::ListenerTable& table = pipe::Listeners();
  std::lock_guard table_guard(table.lock);
  std::erase_if(table.by_name, [](const auto& named) { return named.second.expired(); });
  // A forked child starts without its parent's listeners (their threads stayed behind).
  std::weak_ptr<Listener>& entry =
      table.by_name[std::to_string(::getpid()) + "\n" + MachineRoot() + "\n" + file];
  std::shared_ptr<Listener> listener = entry.lock();
  auto instance = std::make_shared<Instance>();
  if (!listener) {
    if (DWORD error = Listener::Create(file, HasNullDacl(security) ? 0666 : 0600,
                                       max_instances, instance.get(), &listener)) {
      return fail(error);
    }
    entry = listener;
  } else if (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) {
    return fail(ERROR_ACCESS_DENIED);
  } else {
    instance->listener = listener;
    std::lock_guard guard(listener->lock);
    if (listener->instances.size() >= listener->max_instances) return fail(ERROR_PIPE_BUSY);
    listener->instances.push_back(instance.get());
  }
  auto end = std::make_shared<pipe::ServerEnd>(std::move(instance));
  end->can_read = (access & PIPE_ACCESS_INBOUND) != 0;
  end->can_write = (access & PIPE_ACCESS_OUTBOUND) != 0;
  return fs::AddHandle(std::move(end));
}

HANDLE CreateNamedPipeA(const char* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout_ms,
                        const SECURITY_ATTRIBUTES* security) {
  std::u16string wide;
  if (!name || !fs::AnsiToWide(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNamedPipeW(wide.c_str(), open_mode, pipe_mode, max_instances, out_buffer_size,
                          in_buffer_size, default_timeout_ms, security);
}

BOOL ConnectNamedPipe(HANDLE handle, OVERLAPPED* overlapped) {
  std::shared_ptr<Instance> instance = pipe::InstanceOfHandle(handle);
  if (!instance) return 0;
  if (overlapped) return pipe::Fail(ERROR_INVALID_PARAMETER);
  Listener& listener = *instance->listener;
  std::unique_lock guard(listener.lock);
  if (instance->state == State::kConnected) {
    return pipe::Fail(pipe::ClientGone(*instance->connection) ? ERROR_NO_DATA
                                                              : ERROR_PIPE_CONNECTED);
  }
  instance->state = State::kListening;
  listener.changed.wait(guard,
                        [&] { return instance->closed || instance->state != State::kListening; });
  return instance->closed ? pipe::Fail(ERROR_BROKEN_PIPE) : 1;
}

BOOL DisconnectNamedPipe(HANDLE handle) {
  std::shared_ptr<Instance> instance = pipe::InstanceOfHandle(handle);
  if (!instance) return 0;
  std::lock_guard guard(instance->listener->lock);
  switch (instance->state) {
    case State::kListening:
      return pipe::Fail(ERROR_PIPE_LISTENING);
    case State::kDisconnected:
      return pipe::Fail(ERROR_PIPE_NOT_CONNECTED);
    case State::kConnected:
      break;
  }
  pipe::DropConnection(instance.get());
  instance->state = State::kDisconnected;
  return 1;
}

BOOL ImpersonateNamedPipeClient(HANDLE handle) {
  std::shared_ptr<Instance> instance = pipe::InstanceOfHandle(handle);
  if (!instance) return 0;
  TokenIdentity client;
  {
    std::lock_guard guard(instance->listener->lock);
    if (instance->state != State::kConnected) {
      return pipe::Fail(instance->state == State::kListening ? ERROR_PIPE_LISTENING
                                                             : ERROR_PIPE_NOT_CONNECTED);
    }
    client.uid = instance->connection->uid;
    client.gid = instance->connection->gid;
    client.groups = instance->connection->groups;
  }
  const DWORD error = ImpersonateIdentity(client);
  return error ? pipe::Fail(error) : 1;
}

BOOL GetNamedPipeClientProcessId(HANDLE handle, ULONG* process_id) {
  if (!process_id) return pipe::Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Instance> instance = pipe::InstanceOfHandle(handle);
  if (!instance) return 0;
  std::lock_guard guard(instance->listener->lock);
  if (instance->state != State::kConnected) {
    return pipe::Fail(instance->state == State::kListening ? ERROR_PIPE_LISTENING
                                                           : ERROR_PIPE_NOT_CONNECTED);
  }
  *process_id = static_cast<ULONG>(instance->connection->pid);
  return 1;
}

}  // namespace plat
