// Shared pieces of the pipe area: the folder and file names of the sockets, the connection of an
// end, the handle objects of both ends, and the calls the file-system area hands pipe handles to.
// Only platform/linux/ (and the layer's tests) include this.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/sync_internal.h"
#include "platform/pipe.h"

namespace plat::pipe {

// The greeting bytes of a connection (see pipe.h).
inline constexpr char kHello = 'P';
inline constexpr char kAccepted = 'A';
inline constexpr char kBusy = 'B';

// How long a client waits for the server process's answer, and a server for a new client's
// greeting.
inline constexpr int kGreetingTimeoutMs = 5000;
// How often a wait on a pipe end looks again at a connection that may have been replaced.
inline constexpr std::uint32_t kPipeWaitLookMs = 200;

// The pipe name of a "\\.\pipe\NAME" path (prefix without regard to case): NAME. False for any
// other path or an empty name.
bool PipeNameOfPath(std::u16string_view path, std::u16string* name);
// The socket's file name in run/pipe for a pipe name (see pipe.h).
std::string SocketFileName(std::u16string_view name);

// The pipe folder, opened (O_PATH) after its check: 0 or an error code. With create, an
// administrator of the machine makes it (and replaces what fails the check); others only find
// it: ERROR_FILE_NOT_FOUND when it is missing, ERROR_ACCESS_DENIED when it fails the check.
DWORD OpenPipeFolder(bool create, fs::UniqueFd* folder);
// The address of a file in a folder open as folder_fd, through /proc/self/fd, so that it is
// short whatever the folder's path; with an empty file name, of the file open (O_PATH) as
// folder_fd itself, which no link can redirect. False when it does not fit.
bool AddressIn(int folder_fd, const std::string& file, struct sockaddr_un* address,
               socklen_t* length);
// Whether an administrator of this machine: root, a member of the administrators' group, the
// owner of the machine root.
bool IsMachineAdministrator(uid_t uid);

// One connection between a client and a server instance. The descriptor closes with the last
// owner, so a call that reads or writes keeps it open while another thread disconnects.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  fs::UniqueFd fd;
  // An anonymous pipe's end (pipe2) rather than a socket: read and written as a pipe.
  bool is_pipe = false;
  // The other end's process and user, as the kernel saw them when the client connected.
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Fills pid, uid, gid and groups of a connection from its socket's peer; false when the kernel
// does not tell.
bool ReadPeerCredentials(Connection* connection);

// An end of a pipe behind a handle. The waits take it as signalled while a read would not wait:
// something has arrived, the other end is gone, or the end has no connection (see pipe.h).
class PipeEnd : public fs::HandleObject, public sync::Waitable {
 public:
  // The connection the end reads and writes now, or null with the error the call fails with.
  virtual std::shared_ptr<Connection> Current(DWORD* error) const = 0;
  bool can_read = true;
  bool can_write = true;

  sync::Take TryTake(std::uint32_t thread_id) override;
  bool IsSignalled(std::uint32_t thread_id) override;
  void Untake(std::uint32_t) override {}
  sync::WakeSource GetWakeSource() override;
};

// The pipe end of a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<PipeEnd> PipeEndOfHandle(HANDLE handle);

// CreateFileW of "\\.\<device>": a client of "pipe\NAME", ERROR_FILE_NOT_FOUND for any other
// device. Sets the last error.
HANDLE OpenDevice(std::u16string_view device, DWORD access, bool inherit);

// ReadFile, WriteFile and FlushFileBuffers of a handle that is not a file's: a pipe end's, else
// FALSE with ERROR_INVALID_HANDLE.
BOOL ReadPipe(HANDLE handle, void* buffer, DWORD count, DWORD* bytes_read, OVERLAPPED* overlapped);
BOOL WritePipe(HANDLE handle, const void* buffer, DWORD count, DWORD* bytes_written,
               OVERLAPPED* overlapped);
BOOL FlushPipe(HANDLE handle);

// write(2) that fails with EPIPE instead of raising SIGPIPE when the reading end is gone, for
// descriptors that are not sockets (no MSG_NOSIGNAL there). The bytes written, or -1 with errno.
ssize_t WriteWithoutSigpipe(int fd, const void* buffer, std::size_t count);

}  // namespace plat::pipe
