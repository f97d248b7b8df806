// The plain baseline of the record pipes' benchmarks: whole reads and writes of a descriptor,
// and a socketpair whose other end echoes every record until it is shut.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

inline bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, data + have, size - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

inline bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Records of record_size bytes written to fd() come back whole from it.
class SocketpairEchoC {
 public:
  explicit SocketpairEchoC(std::size_t record_size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    peer_ = std::thread([fd = fds_[1], record_size] {
      std::vector<std::uint8_t> buffer(record_size);
      while (ReadAll(fd, buffer.data(), buffer.size()) &&
             WriteAll(fd, buffer.data(), buffer.size())) {
      }
    });
  }
  ~SocketpairEchoC() {
    if (fds_[0] < 0) return;
    ::shutdown(fds_[0], SHUT_RDWR);
    peer_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  SocketpairEchoC(const SocketpairEchoC&) = delete;
  SocketpairEchoC& operator=(const SocketpairEchoC&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread peer_;
};

}  // namespace bench
