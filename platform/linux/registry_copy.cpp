#include "platform/linux/registry_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::registry_internal {
namespace {

// A random identifier the kernel draws at each boot, readable by every user.
constexpr char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";

// The database header: its first 100 bytes, which start with this text and its NUL.
constexpr char kMagic[16] = "SQLite format 3";
constexpr std::size_t kHeaderBytes = 100;
// The write and read format versions: 1 and 1 for a database without a write-ahead log.
constexpr off_t kFormatAt = 18;
// SQLite's file change counter (big-endian).
constexpr off_t kChangesAt = 24;
// Where the stamp's high and low halves go (big-endian): the user version, the application id.
constexpr off_t kHighStampAt = 60;
constexpr off_t kLowStampAt = 68;

// SQLite locks the bytes from 1 GiB on (the pending byte, then the reserved and shared ones).
constexpr off_t kSqliteLockBytes = 0x40000000;

// The boot identifier's 32 hexadecimal digits (dashes between them) folded into 64 bits.
std::uint64_t ReadBootStamp() {
  const int fd = ::open(kBootIdFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  std::uint64_t halves[2] = {0, 0};
  int digits = 0;
  for (ssize_t i = 0; i < got; ++i) {
    const char c = text[i];
    unsigned value = 0;
    if (c >= '0' && c <= '9') {
      value = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value = static_cast<unsigned>(c - 'A' + 10);
    } else {
      continue;
    }
    if (digits == 32) return 0;
    halves[digits / 16] = halves[digits / 16] << 4 | value;
    ++digits;
  }
  if (digits != 32) return 0;
  const std::uint64_t stamp = halves[0] ^ halves[1];
  return stamp != 0 ? stamp : 1;
}

void PutBig32(unsigned char* at, std::uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = static_cast<unsigned char>(value);
}

std::uint32_t GetBig32(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

}  // namespace

std::uint64_t BootStamp() {
  static const std::uint64_t stamp = ReadBootStamp();
  return stamp;
}

bool SealCopy(int fd, std::uint64_t stamp) {
  static constexpr unsigned char kRollbackFormat[2] = {1, 1};
  unsigned char high[4];
  unsigned char low[4];
  PutBig32(high, static_cast<std::uint32_t>(stamp >> 32));
  PutBig32(low, static_cast<std::uint32_t>(stamp));
  return ::pwrite(fd, kRollbackFormat, sizeof kRollbackFormat, kFormatAt) == 2 &&
         ::pwrite(fd, high, sizeof high, kHighStampAt) == 4 &&
         ::pwrite(fd, low, sizeof low, kLowStampAt) == 4;
}

CopyHeader ReadCopyHeader(int fd) {
  CopyHeader state;
  unsigned char header[kHeaderBytes];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return state;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return state;
  const std::uint64_t stamp =
      std::uint64_t{GetBig32(header + kHighStampAt)} << 32 | GetBig32(header + kLowStampAt);
  state.this_boot = stamp != 0 && stamp == BootStamp();
  state.trusted = stamp == 0 || state.this_boot;
  state.changes = GetBig32(header + kChangesAt);
  return state;
}

bool CopyTrusted(int fd) { return ReadCopyHeader(fd).trusted; }

bool LockCopy(int fd, bool exclusive) {
  struct flock range = {};
  range.l_type = exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = kSqliteLockBytes;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void UnlockCopy(int fd) {
  struct flock range = {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = kSqliteLockBytes;
  ::fcntl(fd, F_OFD_SETLK, &range);
}

}  // namespace plat::registry_internal
