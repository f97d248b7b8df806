// Anonymous pipes (CreatePipe over pipe2) and the inheritance of handles (SetHandleInformation).
// A pipe's ends are pipe ends of the pipe area, so ReadFile, WriteFile, PeekNamedPipe and the waits
// take them as they take a named pipe's.
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/pipe_internal.h"
#include "platform/linux/process_internal.h"

namespace plat::process {
namespace {

// One end of an anonymous pipe: its connection is the pipe's descriptor for the handle's life.
class AnonymousEnd : public pipe::PipeEnd {
 public:
  AnonymousEnd(int fd, bool reads) : connection_(std::make_shared<pipe::Connection>(fd)) {
    connection_->is_pipe = true;
    can_read = reads;
    can_write = !reads;
  }
  std::shared_ptr<pipe::Connection> Current(DWORD* /*error*/) const override { return connection_; }

 private:
  std::shared_ptr<pipe::Connection> connection_;
};

}  // namespace
}  // namespace plat::process

namespace plat {

BOOL CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe, const SECURITY_ATTRIBUTES* attributes,
                DWORD /*size*/) {
  if (!read_pipe || !write_pipe) return fs::Fail(ERROR_INVALID_PARAMETER);
  *read_pipe = *write_pipe = nullptr;
  const bool inherit = attributes && attributes->bInheritHandle;
  int ends[2];
  if (::pipe2(ends, inherit ? 0 : O_CLOEXEC) != 0) return fs::Fail(fs::ErrorFromErrno(errno));
  *read_pipe = fs::AddHandle(std::make_shared<process::AnonymousEnd>(ends[0], true));
  *write_pipe = fs::AddHandle(std::make_shared<process::AnonymousEnd>(ends[1], false));
  return 1;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  std::shared_ptr<fs::HandleObject> object = fs::LookUpHandle(handle);
  if (!object) return fs::Fail(ERROR_INVALID_HANDLE);
  if (mask & ~HANDLE_FLAG_INHERIT) return fs::Fail(ERROR_INVALID_PARAMETER);
  if (!(mask & HANDLE_FLAG_INHERIT)) return 1;
  // The descriptor that a child would get in the handle's place.
  int fd = -1;
  std::shared_ptr<pipe::Connection> connection;
  if (auto file = std::dynamic_pointer_cast<fs::FileObject>(object)) {
    fd = file->fd;
  } else if (auto end = std::dynamic_pointer_cast<pipe::PipeEnd>(object)) {
    DWORD error = ERROR_INVALID_HANDLE;
    connection = end->Current(&error);
    if (!connection) return fs::Fail(error);
    fd = connection->fd.get();
  }
  if (fd < 0) return fs::Fail(ERROR_NOT_SUPPORTED);
  if (::fcntl(fd, F_SETFD, (flags & HANDLE_FLAG_INHERIT) ? 0 : FD_CLOEXEC) != 0) {
    return fs::Fail(fs::ErrorFromErrno(errno));
  }
  return 1;
}

}  // namespace plat
