#include "platform/linux/registry_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/registry_store.h"
#include "platform/registry.h"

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

namespace {

// The names of the values that hold saved passwords.
constexpr std::u16string_view kUnpublishedValueNames[] = {
    u"ServerAuthentication",
};

constexpr std::u16string_view kBlanks = u" \t\r\n\v\f";

void UnpublishedFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const void* text = sqlite3_value_text16(arguments[0]);
  const int bytes = sqlite3_value_bytes16(arguments[0]);
  const std::u16string_view name =
      text ? std::u16string_view(static_cast<const char16_t*>(text),
                                 static_cast<std::size_t>(bytes) / sizeof(char16_t))
           : std::u16string_view();
  sqlite3_result_int(context, IsUnpublishedValueName(name) ? 1 : 0);
}

}  // namespace

bool InstallUnpublishedFunction(sqlite3* db) {
  return sqlite3_create_function(db, "unpublished", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                 &UnpublishedFunction, nullptr, nullptr) == SQLITE_OK;
}

bool WithholdUnpublished(const std::string& path) {
  sqlite3* db = nullptr;
  bool done = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, "unix") ==
      SQLITE_OK) {
    // The copy's own triggers would log the deletions as writes of the hive. The file is new and
    // nobody else's yet: a crash leaves a temporary file that is never published, so the journal
    // stays in memory.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    const std::string mark = std::to_string(kWithheldMarkTable);
    const std::string sql =
        "PRAGMA secure_delete = ON; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; "
        "BEGIN; DELETE FROM vals WHERE unpublished(name); "
        "INSERT INTO changes(serial, tbl, row) SELECT 0, " +
        mark + ", 0 WHERE NOT EXISTS (SELECT 1 FROM changes WHERE tbl = " + mark + "); COMMIT";
    done = InstallUnpublishedFunction(db) &&
           sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return done;
}

}  // namespace plat::registry_internal

namespace plat {

bool IsUnpublishedValueName(std::u16string_view name) {
  const std::size_t first = name.find_first_not_of(registry_internal::kBlanks);
  if (first == std::u16string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(registry_internal::kBlanks) - first + 1);
  const std::string folded = registry_internal::FoldName(name);
  for (const std::u16string_view unpublished : registry_internal::kUnpublishedValueNames) {
    if (unpublished.size() == name.size() && registry_internal::FoldName(unpublished) == folded) {
      return true;
    }
  }
  return false;
}

}  // namespace plat
