#include "platform/linux/registry_store.h"

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/linux/fault_internal.h"
#include "platform/linux/registry_copy.h"
#include "platform/linux/registry_view.h"
#include "platform/linux/security_internal.h"
#include "platform/registry.h"

namespace plat::registry_internal {
namespace {

// How long a call waits for another process's write transaction before it gives up.
constexpr int kBusyTimeoutMs = 30000;
// The write-ahead log: a passive checkpoint after every commit that leaves this many frames (of a
// page each) in it, as SQLite does by default. Passive checkpoints never empty a log that writers
// keep adding to while readers read, so past the second count a checkpoint that also empties the
// log file waits a little for readers and writers to step aside, and is tried again after the
// third count of frames when it had to give up. Past the fourth count, the writer that commits
// tries until it succeeds (for the busy time-out at most): readers and writers hold their locks
// for one call, and only one checkpoint runs at a time. A log that was emptied is cut back to the
// size limit (bytes) when it starts again.
constexpr int kCheckpointFrames = 1000;
constexpr int kTruncateFrames = 2048;
constexpr int kTruncateWaitMs = 100;
constexpr int kTruncateRetryFrames = 512;
constexpr int kTruncateNowFrames = 4096;
constexpr char kJournalSizeLimit[] = "PRAGMA journal_size_limit = 4194304";

// Counts the forks this process came out of, so that a connection made before a fork is known
// without a system call per use.
std::atomic<unsigned> g_fork_generation{0};

unsigned ForkGeneration() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
    return true;
  }();
  (void)registered;
  return g_fork_generation.load(std::memory_order_relaxed);
}

// The upper-case form of every unit of the Basic Multilingual Plane, from the C.UTF-8 locale's
// simple mappings (surrogates and unmapped units map to themselves; ASCII only without it).
const std::vector<char16_t>& UpperTable() {
  static const std::vector<char16_t>* table = [] {
    auto* units = new std::vector<char16_t>(0x10000);
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
      std::uint32_t upper = c;
      if (c >= 'a' && c <= 'z') {
        upper = c - 'a' + 'A';
      } else if (utf8 && c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
        wint_t mapped = ::towupper_l(static_cast<wint_t>(c), utf8);
        if (mapped < 0x10000) upper = static_cast<std::uint32_t>(mapped);
      }
      (*units)[c] = static_cast<char16_t>(upper);
    }
    if (utf8) ::freelocale(utf8);
    return units;
  }();
  return *table;
}

// A path for a SQLite URI: every byte but the unreserved ones and '/' percent-encoded.
std::string UriPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Resets a prepared statement and its bindings when the scope ends.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementScope() {
    if (statement_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

// Both bind empty values as such, not as NULL (which a null pointer would give).
void BindText16(sqlite3_stmt* statement, int index, std::u16string_view text) {
  sqlite3_bind_text16(statement, index, text.empty() ? u"" : text.data(),
                      static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::u16string ColumnText16(sqlite3_stmt* statement, int column) {
  const void* text = sqlite3_column_text16(statement, column);
  int bytes = sqlite3_column_bytes16(statement, column);
  if (!text || bytes <= 0) return std::u16string();
  return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / 2);
}

std::vector<std::uint8_t> ColumnBlob(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  int bytes = sqlite3_column_bytes(statement, column);
  if (!data || bytes <= 0) return {};
  const auto* first = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(first, first + bytes);
}

// Runs one statement of plain SQL, retrying while another process holds a lock that the busy
// handler does not wait for (switching the journal mode).
int ExecWithRetry(sqlite3* db, const char* sql) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline) {
      return rc;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The one integer a query gives, or -1.
std::int64_t QueryNumber(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  std::int64_t number = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) number = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return number;
}

constexpr char kSerialQuery[] = "SELECT serial FROM meta WHERE id = 1";
// The serial of a published copy that leaves out what it must (see registry_copy.h); none for a
// copy made before copies did: it is not current, whatever its serial.
constexpr char kPublishedSerialQuery[] =
    "SELECT serial FROM meta WHERE id = 1 AND EXISTS (SELECT 1 FROM changes WHERE tbl = -2)";
static_assert(kWithheldMarkTable == -2);

const char* const kStatementText[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2",
    "SELECT 1 FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, fold, class, written) VALUES(?1, ?2, ?3, ?4, ?5)",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT id FROM keys WHERE parent = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "DELETE FROM vals WHERE key = ?1",
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 ORDER BY fold "
    "LIMIT 1 OFFSET ?2",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold "
    "LIMIT 1",
    "SELECT name, type, data, id FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name, type, data, id FROM vals WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT 1",
    "SELECT class, written, parent FROM keys WHERE id = ?1",
    "SELECT count(*), max(length(CAST(name AS BLOB))), max(length(CAST(class AS BLOB))) "
    "FROM keys WHERE parent = ?1",
    "SELECT count(*), max(length(CAST(name AS BLOB))), max(length(data)) FROM vals "
    "WHERE key = ?1",
    "UPDATE meta SET serial = serial + 1 WHERE id = 1",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 ORDER BY fold "
    "LIMIT ?3 OFFSET ?2",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold "
    "LIMIT ?3",
    "SELECT name, type, data, id FROM vals WHERE key = ?1 ORDER BY id LIMIT ?3 OFFSET ?2",
    "SELECT name, type, data, id FROM vals WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
};

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  class TEXT,"
    "  written INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key);"
    "CREATE TABLE IF NOT EXISTS meta("
    "  id INTEGER PRIMARY KEY CHECK(id = 1),"
    "  serial INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta(id, serial) VALUES(1, 0);";

// What a hive with a published copy keeps besides: the log of the rows that each write changed
// (table 0: keys, 1: vals; by the write's serial, which the triggers read before the write counts
// itself), a row for each counted write (table 2), so that the log shows it holds every write from
// its oldest serial on, and a random token (table -1, serial 0) that tells this database from any
// other. A copy at serial s is brought up to date with the rows of the log past s, when the log
// goes back that far and the copy carries the same token. The publisher cuts the log below what
// the copies still need.
const char kChangeLogSchema[] =
    "CREATE TABLE IF NOT EXISTS changes("
    "  serial INTEGER NOT NULL,"
    "  tbl INTEGER NOT NULL,"
    "  row INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS changes_by_serial ON changes(serial);"
    "INSERT INTO changes(serial, tbl, row) SELECT 0, -1, abs(random()) "
    "  WHERE NOT EXISTS (SELECT 1 FROM changes WHERE tbl = -1);"
    "CREATE TRIGGER IF NOT EXISTS keys_inserted AFTER INSERT ON keys BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 0, new.id FROM meta WHERE id = 1;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS keys_updated AFTER UPDATE ON keys BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 0, new.id FROM meta WHERE id = 1"
    "    UNION ALL SELECT serial + 1, 0, old.id FROM meta WHERE id = 1 AND old.id <> new.id;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS keys_deleted AFTER DELETE ON keys BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 0, old.id FROM meta WHERE id = 1;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS vals_inserted AFTER INSERT ON vals BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 1, new.id FROM meta WHERE id = 1;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS vals_updated AFTER UPDATE ON vals BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 1, new.id FROM meta WHERE id = 1"
    "    UNION ALL SELECT serial + 1, 1, old.id FROM meta WHERE id = 1 AND old.id <> new.id;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS vals_deleted AFTER DELETE ON vals BEGIN"
    "  INSERT INTO changes(serial, tbl, row) SELECT serial + 1, 1, old.id FROM meta WHERE id = 1;"
    "  END;"
    "CREATE TRIGGER IF NOT EXISTS writes_counted AFTER UPDATE OF serial ON meta BEGIN"
    "  INSERT INTO changes(serial, tbl, row) VALUES(new.serial, 2, 0);"
    "  END;";
// The log's objects, as EnsureSchema looks for them.
constexpr char kChangeLogCount[] =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('changes', 'changes_by_serial', "
    "'keys_inserted', 'keys_updated', 'keys_deleted', 'vals_inserted', 'vals_updated', "
    "'vals_deleted', 'writes_counted')";
constexpr std::int64_t kChangeLogObjects = 9;

// The components of an initial key's path.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find(u'\\');
    parts.push_back(path.substr(0, slash));
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  }
  return parts;
}

}  // namespace

enum HiveStore::Statement : int {
  kBegin,
  kBeginImmediate,
  kCommit,
  kRollback,
  kFindChild,
  kKeyExists,
  kInsertKey,
  kTouchKey,
  kHasChild,
  kChildren,
  kDeleteKey,
  kDeleteKeyValues,
  kQueryValue,
  kUpsertValue,
  kDeleteValue,
  kEnumKey,
  kEnumKeyAfter,
  kEnumValue,
  kEnumValueAfter,
  kKeyClass,
  kSubKeyStats,
  kValueStats,
  kCountWrite,
  kEnumKeyBatch,
  kEnumKeyBatchAfter,
  kEnumValueBatch,
  kEnumValueBatchAfter,
  kStatementCount,
};

// ---- Statements and transactions ----------------------------------------------------------------

// Names the hive's folder to the file calls above while a call of the store runs, when root works
// on another user's hive. The store's files are reached as the process (a thread that
// impersonates a user works on them as the service it is; the layer's checks decide what the
// user may do).
// A published copy that the call read is let go of when the call ends.
class HiveStore::FolderScope {
 public:
  explicit FolderScope(HiveStore& store) : store_(store) {
    const OwnerFolder* folder = store.spec_.folder.get();
    previous_ = SetThreadFolder(folder && folder->act_as_owner ? folder : nullptr);
  }
  ~FolderScope() {
    store_.ReleaseCopy();
    SetThreadFolder(previous_);
  }
  FolderScope(const FolderScope&) = delete;
  FolderScope& operator=(const FolderScope&) = delete;

 private:
  HiveStore& store_;
  ProcessFileIdentity as_process_;
  const OwnerFolder* previous_ = nullptr;
};

// A transaction on the hive's connection; rolled back unless committed. The hive's mutex must be
// held for its life.
class HiveStore::Transaction {
 public:
  Transaction(HiveStore* store, bool write) : store_(store), write_(write) {
    status_ = store_->EnsureConnected();
    if (status_ != ERROR_SUCCESS) return;
    status_ = Step(write ? kBeginImmediate : kBegin);
    open_ = status_ == ERROR_SUCCESS;
  }
  ~Transaction() {
    if (open_) Step(kRollback);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  DWORD status() const { return status_; }

  DWORD Commit() {
    if (!open_) return status_;
    // A fault a test armed fails the commit as the disk would; the change is rolled back.
    if (write_) {
      const int error = fault::Fail(fault::SiteE::kRegistryCommit, store_->spec_.path);
      if (error != 0) return ErrorFromErrno(error);
    }
    DWORD rc = Step(kCommit);
    if (rc == ERROR_SUCCESS) open_ = false;
    return rc;
  }

 private:
  DWORD Step(Statement which) {
    sqlite3_stmt* statement = store_->Prepared(which);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    int rc = sqlite3_step(statement);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : ErrorFromSqlite(rc);
  }

  HiveStore* store_;
  bool write_ = false;
  DWORD status_ = ERROR_SUCCESS;
  bool open_ = false;
};

std::string FoldName(std::u16string_view name) {
  const std::vector<char16_t>& upper = UpperTable();
  std::string folded;
  folded.resize(name.size() * 2);
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t unit = upper[name[i]];
    folded[2 * i] = static_cast<char>(unit >> 8);
    folded[2 * i + 1] = static_cast<char>(unit & 0xFF);
  }
  return folded;
}

std::uint64_t FileTimeNow() {
  using namespace std::chrono;
  auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(since_unix / 100) +
         static_cast<std::uint64_t>(kFileTimeUnixEpochSeconds) * 10000000ULL;
}

DWORD ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_ALREADY_EXISTS;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file under path is the one open at fd.
bool StillUnder(const std::string& path, int fd) {
  struct stat named;
  struct stat held;
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && SameFile(named, held);
}

}  // namespace

std::int64_t ReadSerial(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  std::int64_t serial = -1;
  // Held so that the copy is not brought up to date under the read (see LockCopy).
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockCopy(fd, false)) {
    if (CopyTrusted(fd)) {
      sqlite3* db = nullptr;
      const std::string uri = "file:" + UriPath(path) + "?immutable=1";
      if (sqlite3_open_v2(uri.c_str(), &db,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                          "unix") == SQLITE_OK) {
        serial = QueryNumber(db, kPublishedSerialQuery);
      }
      sqlite3_close(db);
      // What SQLite opened by name is the file checked only when the name still leads to it.
      if (!StillUnder(path, fd)) serial = -1;
    }
    UnlockCopy(fd);
  }
  ::close(fd);
  return serial;
}

// ---- Opening --------------------------------------------------------------------------------

HiveStore::HiveStore(HiveSpec spec) : spec_(std::move(spec)), view_(std::make_unique<HiveView>()) {}

HiveStore::~HiveStore() {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  if (fork_generation_ == ForkGeneration()) Disconnect();
}

DWORD HiveStore::Open(HiveSpec spec, bool create, std::shared_ptr<HiveStore>* out) {
  std::shared_ptr<HiveStore> store(new HiveStore(std::move(spec)));
  std::lock_guard guard(store->lock_);
  FolderScope scope(*store);
  DWORD rc = store->Connect();
  if (rc == ERROR_FILE_NOT_FOUND && create && store->writable() && store->spec_.folder) {
    const std::string& path = store->spec_.path;
    rc = Build(*store->spec_.folder, path.substr(path.rfind('/') + 1),
               store->spec_.access == HiveAccess::kOwnWal, store->spec_.initial_keys,
               store->spec_.initial_values);
    if (rc == ERROR_ALREADY_EXISTS) rc = ERROR_SUCCESS;
    if (rc == ERROR_SUCCESS) rc = store->Connect();
  }
  if (rc != ERROR_SUCCESS) return rc;
  *out = std::move(store);
  return ERROR_SUCCESS;
}

DWORD HiveStore::Build(const OwnerFolder& folder, const std::string& name, bool wal,
                       const std::vector<std::u16string>& initial_keys,
                       const std::vector<InitialValue>& initial_values) {
  if (folder.act_as_owner && !InstallFolderCalls()) return ERROR_ACCESS_DENIED;
  const std::string prefix = ".new-" + name + ".";
  RemoveDeadLeftovers(folder, prefix);
  const std::string temporary = prefix + std::to_string(::getpid()) + "." + RandomName();
  {
    OwnerIdentity as_owner(folder);
    const int fd = ::openat(folder.fd, temporary.c_str(),
                            O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    ::close(fd);
  }
  HiveSpec spec;
  spec.path = folder.path + "/" + temporary;
  spec.access = wal ? HiveAccess::kOwnWal : HiveAccess::kOwnRollback;
  // The folder outlives this call; the store only borrows it.
  spec.folder = std::shared_ptr<const OwnerFolder>(std::shared_ptr<void>(), &folder);
  spec.initial_keys = initial_keys;
  spec.initial_values = initial_values;
  DWORD rc;
  {
    HiveStore building(std::move(spec));
    std::lock_guard guard(building.lock_);
    FolderScope scope(building);
    rc = building.Connect();
    building.Disconnect();
  }
  OwnerIdentity as_owner(folder);
  // A rollback journal stays behind, empty, after the last commit.
  ::unlinkat(folder.fd, (temporary + "-journal").c_str(), 0);
  if (rc == ERROR_SUCCESS &&
      ::renameat2(folder.fd, temporary.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) != 0) {
    rc = ErrorFromErrno(errno);
  }
  if (rc != ERROR_SUCCESS) {
    ::unlinkat(folder.fd, temporary.c_str(), 0);
    return rc;
  }
  const int sync = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync >= 0) {
    ::fsync(sync);
    ::close(sync);
  }
  return ERROR_SUCCESS;
}

void HiveStore::Disconnect() {
  view_->Detach();
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  ReleaseCopy();
  if (copy_fd_ >= 0) ::close(copy_fd_);
  copy_fd_ = -1;
  protected_keys_.clear();
  key_cursor_ = EnumCursor();
  value_cursor_ = EnumCursor();
}

DWORD HiveStore::OpenConnection(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, "unix");
  if (rc != SQLITE_OK) {
    const int error = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    if (error == EACCES || error == EPERM || error == ELOOP) return ERROR_ACCESS_DENIED;
    if (error == ENOENT) return ERROR_FILE_NOT_FOUND;
    return ErrorFromSqlite(rc);
  }
  db_ = db;
  fork_generation_ = ForkGeneration();
  statements_.assign(kStatementCount, nullptr);
  return ERROR_SUCCESS;
}

DWORD HiveStore::Connect() {
  connecting_ = true;
  const DWORD rc = spec_.access == HiveAccess::kPublishedCopy ? ConnectCopy() : ConnectLive();
  connecting_ = false;
  return rc;
}

DWORD HiveStore::ConnectLive() {
  // Without the registry's own file calls, SQLite would reach the user's files as root.
  if (spec_.folder && spec_.folder->act_as_owner && !InstallFolderCalls()) {
    return ERROR_ACCESS_DENIED;
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (spec_.folder && spec_.folder->act_as_owner) flags |= SQLITE_OPEN_NOFOLLOW;
  DWORD rc = OpenConnection(spec_.path, flags);
  if (rc != ERROR_SUCCESS) return rc;
  rc = Configure();
  if (rc == ERROR_SUCCESS) rc = EnsureSchema();
  if (rc == ERROR_SUCCESS) rc = FindProtectedKeys();
  if (rc != ERROR_SUCCESS) {
    Disconnect();
    return rc;
  }
  if (spec_.access == HiveAccess::kOwnWal) view_->Attach(db_);
  // A copy left behind by a writer that was killed before it published is published now. A hive
  // never written reads the same as the stand-in of a missing copy: nothing to publish.
  if (!spec_.published_path.empty()) {
    const std::int64_t serial = QueryNumber(db_, kSerialQuery);
    const std::int64_t published = ReadSerial(spec_.published_path);
    if (serial != published && !(serial == 0 && published < 0)) {
      SchedulePublish(publish_target(), true);
    }
  }
  return ERROR_SUCCESS;
}

namespace {

// How often a reader opens the copy anew when the file it opened was being brought up to date
// (it was replaced meanwhile: the next one opened is the copy).
constexpr int kCopyOpenAttempts = 100;

}  // namespace

DWORD HiveStore::ConnectCopy() {
  for (int attempt = 0;; ++attempt) {
    if (attempt == kCopyOpenAttempts) return ERROR_SHARING_VIOLATION;
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CopyIdentity identity;
    const int fd = ::open(spec_.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool trusted = false;
    CopyHeader header;
    if (fd >= 0) {
      struct stat st;
      const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      if (!regular) {
        ::close(fd);
        return ERROR_BADDB;
      }
      identity = {st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
      if (!LockCopy(fd, false)) {
        // Being brought up to date: no longer the copy. Look again.
        ::close(fd);
        continue;
      }
      header = ReadCopyHeader(fd);
      trusted = header.trusted;
      if (!trusted) {
        UnlockCopy(fd);
        ::close(fd);
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return ErrorFromErrno(errno);
    }
    if (trusted) {
      copy_fd_ = fd;
      copy_locked_ = true;
      copy_changes_ = header.changes;
      copy_identity_ = identity;
      const std::string uri = "file:" + UriPath(spec_.path) + "?immutable=1";
      DWORD rc = OpenConnection(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
      // SQLite opened the name anew. A file comes back under the name only after the publisher
      // brought it up to date, which the lock held keeps from happening: while the name leads to
      // the file locked, SQLite opened that file.
      if (rc == ERROR_SUCCESS && !StillUnder(spec_.path, fd)) {
        Disconnect();
        continue;
      }
      if (rc == ERROR_SUCCESS) rc = FindProtectedKeys();
      if (rc != ERROR_SUCCESS) {
        Disconnect();
        return rc;
      }
      return ERROR_SUCCESS;
    }
    // Nothing published yet, or a copy that a crash may have torn (see registry_copy.h): the
    // machine hive as it is made, until a copy appears that may be read. The identity is the
    // untrusted copy's, so that only a new one is opened.
    DWORD rc = OpenConnection(":memory:",
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    copy_identity_ = identity;
    if (rc == ERROR_SUCCESS) {
      rc = ErrorFromSqlite(
          sqlite3_exec(db_, "PRAGMA encoding = 'UTF-16le'", nullptr, nullptr, nullptr));
    }
    if (rc == ERROR_SUCCESS) rc = EnsureSchema();
    if (rc == ERROR_SUCCESS) rc = FindProtectedKeys();
    if (rc == ERROR_SUCCESS) {
      rc = ErrorFromSqlite(sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr));
    }
    if (rc != ERROR_SUCCESS) {
      Disconnect();
      return rc;
    }
    return ERROR_SUCCESS;
  }
}

bool HiveStore::HoldCopy(const CopyIdentity& now) {
  if (now.device != copy_identity_.device || now.inode != copy_identity_.inode) return false;
  if (copy_locked_) return true;
  if (!LockCopy(copy_fd_, false)) return false;
  const CopyHeader header = ReadCopyHeader(copy_fd_);
  if (!header.trusted || header.changes != copy_changes_) {
    UnlockCopy(copy_fd_);
    return false;
  }
  copy_locked_ = true;
  return true;
}

void HiveStore::ReleaseCopy() {
  if (!copy_locked_) return;
  UnlockCopy(copy_fd_);
  copy_locked_ = false;
}

// A checkpoint after the commits that leave a long log (see kCheckpointFrames). The store's
// mutex is held: the hook runs inside a write call.
int HiveStore::WalHook(void* context, sqlite3* db, const char* name, int frames) {
  int& next_try = *static_cast<int*>(context);
  if (frames < kTruncateFrames) next_try = kTruncateFrames;
  if (frames < kCheckpointFrames) return SQLITE_OK;
  if (frames >= next_try) {
    sqlite3_busy_timeout(db, kTruncateWaitMs);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc;
    while ((rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                           nullptr)) == SQLITE_BUSY &&
           frames >= kTruncateNowFrames && std::chrono::steady_clock::now() < deadline) {
      // Another checkpoint runs (its lock is not waited for): let it finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (rc == SQLITE_OK) {
      next_try = kTruncateFrames;
      return SQLITE_OK;
    }
    next_try = frames + kTruncateRetryFrames;
  }
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

DWORD HiveStore::Configure() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (spec_.folder && spec_.folder->act_as_owner) {
    // The owner can write anything into its database: nothing in it may run with more than
    // reading and writing that database.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  }
  const bool wal = spec_.access == HiveAccess::kOwnWal;
  const char* const wal_settings[] = {"PRAGMA encoding = 'UTF-16le'", "PRAGMA journal_mode = WAL",
                                      "PRAGMA synchronous = NORMAL", kJournalSizeLimit};
  // FULL: a rollback journal with NORMAL could leave a damaged database after a power loss.
  const char* const rollback_settings[] = {"PRAGMA encoding = 'UTF-16le'",
                                           "PRAGMA journal_mode = TRUNCATE",
                                           "PRAGMA synchronous = FULL", "PRAGMA mmap_size = 0"};
  for (const char* sql : wal ? wal_settings : rollback_settings) {
    const int rc = ExecWithRetry(db_, sql);
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
  }
  // The published copy is this database file as it stands: what a write replaced or removed must
  // not stay in it, in a page's free space or a free page, for every user to read.
  if (!spec_.published_path.empty()) {
    const int rc = ExecWithRetry(db_, "PRAGMA secure_delete = ON");
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
  }
  if (wal) {
    next_log_truncation_ = kTruncateFrames;
    sqlite3_wal_hook(db_, &HiveStore::WalHook, &next_log_truncation_);
  }
  return ERROR_SUCCESS;
}

// Checks in a read transaction that the tables, the top key and the initial keys are there (the
// usual case: nothing to write), and makes what is missing in a write transaction.
DWORD HiveStore::EnsureSchema() {
  bool complete = false;
  {
    Transaction reading(this, false);
    if (reading.status() != ERROR_SUCCESS) return reading.status();
    complete =
        QueryNumber(db_,
                    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                    "name IN ('keys', 'vals', 'meta')") == 3 &&
        QueryNumber(db_, kSerialQuery) >= 0 && ExistsLocked(kTopKeyId) == ERROR_SUCCESS &&
        (spec_.published_path.empty() || QueryNumber(db_, kChangeLogCount) == kChangeLogObjects);
    for (std::size_t i = 0; complete && i < spec_.initial_keys.size(); ++i) {
      KeyId key = kTopKeyId;
      for (std::u16string_view component : Components(spec_.initial_keys[i])) {
        if (LookupChild(key, component, &key) != ERROR_SUCCESS) {
          complete = false;
          break;
        }
      }
    }
    const DWORD rc = reading.Commit();
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (complete) return ERROR_SUCCESS;
  Transaction writing(this, true);
  if (writing.status() != ERROR_SUCCESS) return writing.status();
  DWORD status = ErrorFromSqlite(sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr));
  if (status == ERROR_SUCCESS && !spec_.published_path.empty()) {
    status = ErrorFromSqlite(sqlite3_exec(db_, kChangeLogSchema, nullptr, nullptr, nullptr));
  }
  bool made = false;  // the hive is new: its top key is made now
  if (status == ERROR_SUCCESS) {
    status = ErrorFromSqlite(sqlite3_exec(db_,
                                          "INSERT OR IGNORE INTO keys(id, parent, name, fold, "
                                          "written) VALUES(1, 0, '', x'', 0)",
                                          nullptr, nullptr, nullptr));
    made = status == ERROR_SUCCESS && sqlite3_changes(db_) == 1;
    if (made) status = TouchKey(kTopKeyId);
  }
  for (std::size_t i = 0; status == ERROR_SUCCESS && i < spec_.initial_keys.size(); ++i) {
    KeyId key = 0;
    status = MakePathLocked(spec_.initial_keys[i], &key);
  }
  if (status == ERROR_SUCCESS && made) status = WriteInitialValues();
  if (status == ERROR_SUCCESS) status = CountWrite();
  return status == ERROR_SUCCESS ? writing.Commit() : status;
}

DWORD HiveStore::MakePathLocked(std::u16string_view path, KeyId* out) {
  KeyId parent = kTopKeyId;
  for (std::u16string_view component : Components(path)) {
    KeyId child = 0;
    DWORD status = LookupChild(parent, component, &child);
    if (status == ERROR_FILE_NOT_FOUND) status = InsertChild(parent, component, u"", &child);
    if (status != ERROR_SUCCESS) return status;
    parent = child;
  }
  *out = parent;
  return ERROR_SUCCESS;
}

DWORD HiveStore::WriteInitialValues() {
  for (const InitialValue& value : spec_.initial_values) {
    KeyId key = 0;
    DWORD status = MakePathLocked(value.key, &key);
    if (status == ERROR_SUCCESS) {
      status = UpsertValueLocked(key, value.name, value.type, value.data.data(), value.data.size());
    }
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

DWORD HiveStore::FindProtectedKeys() {
  protected_keys_.clear();
  protected_keys_.insert(kTopKeyId);
  if (!spec_.protect_initial_keys) return ERROR_SUCCESS;
  Transaction reading(this, false);
  if (reading.status() != ERROR_SUCCESS) return reading.status();
  for (const std::u16string& path : spec_.initial_keys) {
    KeyId key = kTopKeyId;
    for (std::u16string_view component : Components(path)) {
      if (LookupChild(key, component, &key) != ERROR_SUCCESS) break;
      protected_keys_.insert(key);
    }
  }
  return reading.Commit();
}

DWORD HiveStore::EnsureConnected() {
  if (db_ && fork_generation_ == ForkGeneration()) {
    if (spec_.access != HiveAccess::kPublishedCopy || connecting_) return ERROR_SUCCESS;
    // A copy is replaced as a whole: a new one is opened anew, an old one read to its end.
    struct stat st;
    CopyIdentity now;
    if (::stat(spec_.path.c_str(), &st) == 0) {
      now = {st.st_dev, st.st_ino, st.st_size,
             static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    } else if (errno != ENOENT) {
      return ERROR_SUCCESS;
    }
    if (copy_fd_ >= 0 ? HoldCopy(now) : now == copy_identity_) return ERROR_SUCCESS;
    Disconnect();
  } else if (db_) {
    // Made by the parent of a fork: SQLite forbids using it here, and closing it could disturb
    // the parent's locks, so it is left as it is. The copy's descriptor shares its lock with the
    // parent's: it is closed without letting go of it, which is the parent's to do.
    view_->Detach();
    db_ = nullptr;
    statements_.clear();
    protected_keys_.clear();
    if (copy_fd_ >= 0) ::close(copy_fd_);
    copy_fd_ = -1;
    copy_locked_ = false;
  }
  return Connect();
}

sqlite3_stmt* HiveStore::Prepared(Statement which) {
  static_assert(sizeof(kStatementText) / sizeof(kStatementText[0]) == kStatementCount);
  sqlite3_stmt*& statement = statements_[which];
  if (!statement) {
    if (sqlite3_prepare_v3(db_, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      statement = nullptr;
    }
  }
  return statement;
}

// ---- Keys
// ----------------------------------------------------------------------------------------

DWORD HiveStore::ExistsLocked(KeyId key) {
  sqlite3_stmt* statement = Prepared(kKeyExists);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(rc);
}

DWORD HiveStore::LookupChild(KeyId parent, std::u16string_view name, KeyId* out) {
  return LookupFolded(parent, FoldName(name), out);
}

DWORD HiveStore::LookupFolded(KeyId parent, const std::string& fold, KeyId* out) {
  sqlite3_stmt* statement = Prepared(kFindChild);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, parent);
  BindBlob(statement, 2, fold);
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    *out = sqlite3_column_int64(statement, 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorFromSqlite(rc);
}

DWORD HiveStore::InsertChild(KeyId parent, std::u16string_view name, std::u16string_view class_text,
                             KeyId* out) {
  sqlite3_stmt* statement = Prepared(kInsertKey);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, parent);
  BindText16(statement, 2, name);
  BindBlob(statement, 3, FoldName(name));
  if (class_text.empty()) {
    sqlite3_bind_null(statement, 4);
  } else {
    BindText16(statement, 4, class_text);
  }
  sqlite3_bind_int64(statement, 5, static_cast<sqlite3_int64>(FileTimeNow()));
  int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
  *out = sqlite3_last_insert_rowid(db_);
  return ERROR_SUCCESS;
}

DWORD HiveStore::TouchKey(KeyId key) {
  sqlite3_stmt* statement = Prepared(kTouchKey);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(FileTimeNow()));
  int rc = sqlite3_step(statement);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

// Runs a statement that takes a key id and gives no rows.
DWORD HiveStore::StepKey(Statement which, KeyId key) {
  sqlite3_stmt* statement = Prepared(which);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  const int rc = sqlite3_step(statement);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

DWORD HiveStore::CountWrite() {
  if (spec_.published_path.empty()) return ERROR_SUCCESS;
  sqlite3_stmt* statement = Prepared(kCountWrite);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  const int rc = sqlite3_step(statement);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(rc);
}

void HiveStore::Written() {
  if (spec_.published_path.empty()) return;
  SchedulePublish(publish_target(), false);
}

PublishTarget HiveStore::publish_target() const {
  return {spec_.path, spec_.published_path, spec_.folder->path + "/publish.lock",
          spec_.path + ".spare"};
}

DWORD HiveStore::KeyExists(KeyId key) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  DWORD rc = EnsureConnected();
  if (rc != ERROR_SUCCESS) return rc;
  const bool viewing = view_->Refresh();
  if (viewing && view_->KnownExists(key, &rc)) return rc;
  rc = ExistsLocked(key);
  if (viewing && (rc == ERROR_SUCCESS || rc == ERROR_KEY_DELETED) && view_->Unchanged()) {
    view_->KeepExists(key, rc);
  }
  return rc;
}

bool HiveStore::FindKeyInView(KeyId base, const KeyPath& path, KeyId* out, DWORD* rc) {
  if (!view_->KnownExists(base, rc)) return false;
  KeyId key = base;
  for (std::size_t i = 0; *rc == ERROR_SUCCESS && i < path.size(); ++i) {
    if (!view_->KnownChild(key, FoldName(path[i]), rc, &key)) return false;
  }
  if (*rc == ERROR_SUCCESS) *out = key;
  return true;
}

DWORD HiveStore::FindKey(KeyId base, const KeyPath& path, KeyId* out) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  DWORD rc = EnsureConnected();
  if (rc != ERROR_SUCCESS) return rc;
  const bool viewing = view_->Refresh();
  if (viewing && FindKeyInView(base, path, out, &rc)) return rc;
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  const DWORD exists = ExistsLocked(base);
  rc = exists;
  // The steps taken, for the view: parent, fold, outcome, child.
  struct Step {
    KeyId parent;
    std::string fold;
    DWORD rc;
    KeyId child;
  };
  std::vector<Step> steps;
  KeyId key = base;
  for (std::size_t i = 0; rc == ERROR_SUCCESS && i < path.size(); ++i) {
    Step step{key, FoldName(path[i]), ERROR_SUCCESS, 0};
    rc = LookupFolded(key, step.fold, &key);
    step.rc = rc;
    step.child = rc == ERROR_SUCCESS ? key : 0;
    if (viewing && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)) {
      steps.push_back(std::move(step));
    }
  }
  if (viewing && (exists == ERROR_SUCCESS || exists == ERROR_KEY_DELETED) && view_->Unchanged()) {
    view_->KeepExists(base, exists);
    for (const Step& step : steps) {
      view_->KeepChild(step.parent, step.fold, step.rc, step.child);
      if (step.rc == ERROR_SUCCESS) view_->KeepExists(step.child, ERROR_SUCCESS);
    }
  }
  if (rc != ERROR_SUCCESS) return rc;
  *out = key;
  return transaction.Commit();
}

DWORD HiveStore::CreateKey(KeyId base, std::size_t base_depth, const KeyPath& path,
                           std::u16string_view class_text, bool create_under_base,
                           bool create_below, KeyId* out, bool* created) {
  if (!writable()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(base);
  KeyId key = base;
  bool made = false;
  for (std::size_t i = 0; rc == ERROR_SUCCESS && i < path.size(); ++i) {
    KeyId parent = key;
    rc = LookupChild(parent, path[i], &key);
    if (rc != ERROR_FILE_NOT_FOUND) continue;
    if (!(i == 0 ? create_under_base : create_below)) return ERROR_ACCESS_DENIED;
    if (!made && base_depth + path.size() > kMaxKeyDepth) return ERROR_FILENAME_EXCED_RANGE;
    rc = InsertChild(parent, path[i], i + 1 == path.size() ? class_text : u"", &key);
    // Only the first key made is new to a key that existed before.
    if (rc == ERROR_SUCCESS && !made) rc = TouchKey(parent);
    made = true;
  }
  if (rc == ERROR_SUCCESS && made) rc = CountWrite();
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc != ERROR_SUCCESS) return rc;
  if (made) Written();
  *out = key;
  *created = made;
  return ERROR_SUCCESS;
}

DWORD HiveStore::DeleteKey(KeyId key) {
  if (!writable()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  if (protected_keys_.count(key)) return ERROR_ACCESS_DENIED;
  KeyId parent = 0;
  {
    sqlite3_stmt* statement = Prepared(kKeyClass);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (step != SQLITE_ROW) return ErrorFromSqlite(step);
    parent = sqlite3_column_int64(statement, 2);
  }
  {
    sqlite3_stmt* statement = Prepared(kHasChild);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  }
  DWORD rc = StepKey(kDeleteKeyValues, key);
  if (rc == ERROR_SUCCESS) rc = StepKey(kDeleteKey, key);
  if (rc == ERROR_SUCCESS) rc = TouchKey(parent);
  if (rc == ERROR_SUCCESS) rc = CountWrite();
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc == ERROR_SUCCESS) Written();
  return rc;
}

// The keys of the tree are gathered breadth first, each from the index on its parent, so a tree of
// any depth costs time and memory in proportion to its keys.
DWORD HiveStore::DeleteTree(KeyId key, bool keep_key) {
  if (!writable()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  KeyId parent = 0;
  {
    sqlite3_stmt* statement = Prepared(kKeyClass);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (step != SQLITE_ROW) return ErrorFromSqlite(step);
    parent = sqlite3_column_int64(statement, 2);
  }
  if (!keep_key && protected_keys_.count(key)) return ERROR_ACCESS_DENIED;
  std::vector<KeyId> tree = {key};
  sqlite3_stmt* children = Prepared(kChildren);
  if (!children) return ERROR_REGISTRY_IO_FAILED;
  for (std::size_t next = 0; next < tree.size(); ++next) {
    StatementScope scope(children);
    sqlite3_bind_int64(children, 1, tree[next]);
    int step;
    while ((step = sqlite3_step(children)) == SQLITE_ROW) {
      const KeyId child = sqlite3_column_int64(children, 0);
      if (protected_keys_.count(child)) return ERROR_ACCESS_DENIED;
      tree.push_back(child);
    }
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  }
  DWORD rc = ERROR_SUCCESS;
  for (std::size_t i = 0; rc == ERROR_SUCCESS && i < tree.size(); ++i) {
    rc = StepKey(kDeleteKeyValues, tree[i]);
    if (rc == ERROR_SUCCESS && !(keep_key && i == 0)) rc = StepKey(kDeleteKey, tree[i]);
  }
  if (rc == ERROR_SUCCESS) rc = TouchKey(keep_key ? key : parent);
  if (rc == ERROR_SUCCESS) rc = CountWrite();
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc == ERROR_SUCCESS) Written();
  return rc;
}

// ---- Values
// --------------------------------------------------------------------------------------

DWORD HiveStore::QueryValue(KeyId key, std::u16string_view name, DWORD* type,
                            std::vector<std::uint8_t>* data) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  DWORD rc = EnsureConnected();
  if (rc != ERROR_SUCCESS) return rc;
  const std::string fold = FoldName(name);
  const bool viewing = view_->Refresh();
  if (viewing) {
    if (const HiveView::ValueAnswer* known = view_->KnownValue(key, fold)) {
      if (known->rc == ERROR_SUCCESS) {
        *type = known->type;
        *data = known->data;
      }
      return known->rc;
    }
  }
  HiveView::ValueAnswer answer;
  {
    sqlite3_stmt* statement = Prepared(kQueryValue);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    BindBlob(statement, 2, fold);
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      answer.type = static_cast<DWORD>(sqlite3_column_int64(statement, 0));
      answer.data = ColumnBlob(statement, 1);
    } else if (step != SQLITE_DONE) {
      return ErrorFromSqlite(step);
    } else {
      // Missing: tell a deleted key from a missing value.
      rc = ExistsLocked(key);
      if (rc != ERROR_SUCCESS && rc != ERROR_KEY_DELETED) return rc;
      answer.rc = rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
    }
  }
  if (answer.rc == ERROR_SUCCESS) {
    *type = answer.type;
    *data = answer.data;
  }
  rc = answer.rc;
  if (viewing && view_->Unchanged()) view_->KeepValue(key, fold, std::move(answer));
  return rc;
}

DWORD HiveStore::UpsertValueLocked(KeyId key, std::u16string_view name, DWORD type,
                                   const std::uint8_t* data, std::size_t size) {
  {
    sqlite3_stmt* statement = Prepared(kUpsertValue);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    BindText16(statement, 2, name);
    BindBlob(statement, 3, FoldName(name));
    sqlite3_bind_int64(statement, 4, type);
    // A zero-length blob needs a non-null pointer, else SQLite stores NULL.
    static const std::uint8_t kEmpty = 0;
    int step = sqlite3_bind_blob(statement, 5, size ? data : &kEmpty, static_cast<int>(size),
                                 SQLITE_STATIC);
    if (step != SQLITE_OK) return ErrorFromSqlite(step);  // larger than the store takes
    step = sqlite3_step(statement);
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  }
  return TouchKey(key);
}

DWORD HiveStore::SetValue(KeyId key, std::u16string_view name, DWORD type, const std::uint8_t* data,
                          std::size_t size) {
  if (!writable()) return ERROR_ACCESS_DENIED;
  if (size > 0x7FFFFFFF) return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = UpsertValueLocked(key, name, type, data, size);
  if (rc == ERROR_SUCCESS) rc = CountWrite();
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc == ERROR_SUCCESS) Written();
  return rc;
}

DWORD HiveStore::DeleteValue(KeyId key, std::u16string_view name) {
  if (!writable()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  {
    sqlite3_stmt* statement = Prepared(kDeleteValue);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    BindBlob(statement, 2, FoldName(name));
    int step = sqlite3_step(statement);
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
    if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  }
  rc = TouchKey(key);
  if (rc == ERROR_SUCCESS) rc = CountWrite();
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc == ERROR_SUCCESS) Written();
  return rc;
}

// ---- Enumeration and description
// -----------------------------------------------------------------

std::int64_t HiveStore::DataVersion() {
  unsigned version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return -1;
  }
  return version;
}

namespace {

// The rows an enumeration through the view reads at once: a few for a key met first, then twice
// as many as the read before for each read that goes on where the last one stopped, up to the
// most; a batch also ends after about a mebibyte of names and data.
constexpr std::size_t kFirstBatch = 16;
constexpr std::size_t kLongestBatch = 1024;
constexpr std::size_t kBatchBytes = 1u << 20;
// Rough cost of a kept row besides its texts and data.
constexpr std::size_t kRowBytes = 64;

std::size_t NextBatch(std::size_t kept, bool follow) {
  return follow ? std::min(std::max(kept, kFirstBatch) * 2, kLongestBatch) : kFirstBatch;
}

// Answers an enumeration from the rows the view holds of the key (sub-keys or values): true, with
// *out and *rc, when the rows decide the answer.
template <typename RunT, typename RecordT>
bool AnswerFromRun(const RunT* run, DWORD index, RecordT* out, DWORD* rc) {
  if (!run || index < run->first) return false;
  const std::size_t at = index - run->first;
  if (at < run->rows.size()) {
    *out = run->rows[at];
    *rc = ERROR_SUCCESS;
    return true;
  }
  if (!run->complete) return false;
  *rc = ERROR_NO_MORE_ITEMS;
  return true;
}

// Whether the index is the one right after the rows held, so that a batch read goes on from them.
template <typename RunT>
bool FollowsRun(const RunT* run, DWORD index) {
  return run && !run->rows.empty() && index >= run->first && index - run->first == run->rows.size();
}

}  // namespace

bool HiveStore::EnumSubKeyInView(KeyId key, DWORD index, SubKeyRecord* out, DWORD* rc) {
  DWORD exists = ERROR_SUCCESS;
  if (view_->KnownExists(key, &exists) && exists != ERROR_SUCCESS) {
    *rc = exists;
    return true;
  }
  const HiveView::SubKeyRun* run = view_->SubKeys(key);
  if (AnswerFromRun(run, index, out, rc)) return true;
  const bool follow = FollowsRun(run, index);
  const std::size_t batch = NextBatch(run ? run->rows.size() : 0, follow);
  const std::string after = follow ? run->folds.back() : std::string();
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) {
    *rc = transaction.status();
    return true;
  }
  exists = ExistsLocked(key);
  if (exists != ERROR_SUCCESS) {
    if (exists == ERROR_KEY_DELETED && view_->Unchanged()) view_->KeepExists(key, exists);
    *rc = exists;
    return true;
  }
  std::vector<SubKeyRecord> rows;
  std::vector<std::string> folds;
  std::size_t bytes = 0;
  bool complete = false;
  {
    sqlite3_stmt* statement = Prepared(follow ? kEnumKeyBatchAfter : kEnumKeyBatch);
    if (!statement) {
      *rc = ERROR_REGISTRY_IO_FAILED;
      return true;
    }
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    if (follow) {
      BindBlob(statement, 2, after);
    } else {
      sqlite3_bind_int64(statement, 2, index);
    }
    sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(batch));
    int step = SQLITE_DONE;
    while (bytes < kBatchBytes && (step = sqlite3_step(statement)) == SQLITE_ROW) {
      SubKeyRecord row;
      row.name = ColumnText16(statement, 0);
      row.class_text = ColumnText16(statement, 1);
      row.written = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2));
      const auto* fold = static_cast<const char*>(sqlite3_column_blob(statement, 3));
      folds.emplace_back(fold ? fold : "", sqlite3_column_bytes(statement, 3));
      bytes += kRowBytes + 2 * (row.name.size() + row.class_text.size()) + folds.back().size();
      rows.push_back(std::move(row));
    }
    if (bytes < kBatchBytes) {
      if (step != SQLITE_DONE) {
        *rc = ErrorFromSqlite(step);
        return true;
      }
      complete = rows.size() < batch;
    }
  }
  // Rows read after a commit that came since the view was checked may not continue its run.
  if (!view_->Unchanged()) return false;
  *rc = transaction.Commit();
  if (*rc != ERROR_SUCCESS) return true;
  view_->KeepExists(key, ERROR_SUCCESS);
  HiveView::SubKeyRun* kept = follow ? view_->SubKeys(key) : nullptr;
  if (!kept) kept = view_->NewSubKeys(key, index);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kept->rows.push_back(std::move(rows[i]));
    kept->folds.push_back(std::move(folds[i]));
  }
  kept->complete = complete;
  const std::size_t at = index - kept->first;
  if (at < kept->rows.size()) {
    *out = kept->rows[at];
    *rc = ERROR_SUCCESS;
  } else {
    *rc = ERROR_NO_MORE_ITEMS;
  }
  view_->Grew(bytes);
  return true;
}

bool HiveStore::EnumValueInView(KeyId key, DWORD index, ValueRecord* out, DWORD* rc) {
  DWORD exists = ERROR_SUCCESS;
  if (view_->KnownExists(key, &exists) && exists != ERROR_SUCCESS) {
    *rc = exists;
    return true;
  }
  const HiveView::ValueRun* run = view_->Values(key);
  if (AnswerFromRun(run, index, out, rc)) return true;
  const bool follow = FollowsRun(run, index);
  const std::size_t batch = NextBatch(run ? run->rows.size() : 0, follow);
  const std::int64_t after = follow ? run->last_row : 0;
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) {
    *rc = transaction.status();
    return true;
  }
  exists = ExistsLocked(key);
  if (exists != ERROR_SUCCESS) {
    if (exists == ERROR_KEY_DELETED && view_->Unchanged()) view_->KeepExists(key, exists);
    *rc = exists;
    return true;
  }
  std::vector<ValueRecord> rows;
  std::int64_t last_row = after;
  std::size_t bytes = 0;
  bool complete = false;
  {
    sqlite3_stmt* statement = Prepared(follow ? kEnumValueBatchAfter : kEnumValueBatch);
    if (!statement) {
      *rc = ERROR_REGISTRY_IO_FAILED;
      return true;
    }
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    sqlite3_bind_int64(statement, 2, follow ? after : static_cast<sqlite3_int64>(index));
    sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(batch));
    int step = SQLITE_DONE;
    while (bytes < kBatchBytes && (step = sqlite3_step(statement)) == SQLITE_ROW) {
      ValueRecord row;
      row.name = ColumnText16(statement, 0);
      row.type = static_cast<DWORD>(sqlite3_column_int64(statement, 1));
      row.data = ColumnBlob(statement, 2);
      last_row = sqlite3_column_int64(statement, 3);
      bytes += kRowBytes + 2 * row.name.size() + row.data.size();
      rows.push_back(std::move(row));
    }
    if (bytes < kBatchBytes) {
      if (step != SQLITE_DONE) {
        *rc = ErrorFromSqlite(step);
        return true;
      }
      complete = rows.size() < batch;
    }
  }
  if (!view_->Unchanged()) return false;
  *rc = transaction.Commit();
  if (*rc != ERROR_SUCCESS) return true;
  view_->KeepExists(key, ERROR_SUCCESS);
  HiveView::ValueRun* kept = follow ? view_->Values(key) : nullptr;
  if (!kept) kept = view_->NewValues(key, index);
  for (ValueRecord& row : rows) kept->rows.push_back(std::move(row));
  if (!rows.empty()) kept->last_row = last_row;
  kept->complete = complete;
  const std::size_t at = index - kept->first;
  if (at < kept->rows.size()) {
    *out = kept->rows[at];
    *rc = ERROR_SUCCESS;
  } else {
    *rc = ERROR_NO_MORE_ITEMS;
  }
  view_->Grew(bytes);
  return true;
}

// Walking by index would skip index rows for every call (quadratic over a key); the cursor of
// the previous call goes on from the row it found while nothing has changed since.
DWORD HiveStore::EnumSubKey(KeyId key, DWORD index, SubKeyRecord* out) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  {
    DWORD rc = EnsureConnected();
    if (rc != ERROR_SUCCESS) return rc;
    if (view_->Refresh() && EnumSubKeyInView(key, index, out, &rc)) return rc;
  }
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  const std::int64_t version = DataVersion();
  const bool follow = version >= 0 && key_cursor_.key == key && key_cursor_.version == version &&
                      key_cursor_.index + 1 == index;
  sqlite3_stmt* statement = Prepared(follow ? kEnumKeyAfter : kEnumKey);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope statement_scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  if (follow) {
    BindBlob(statement, 2, key_cursor_.fold);
  } else {
    sqlite3_bind_int64(statement, 2, index);
  }
  int step = sqlite3_step(statement);
  key_cursor_ = EnumCursor();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return ErrorFromSqlite(step);
  out->name = ColumnText16(statement, 0);
  out->class_text = ColumnText16(statement, 1);
  out->written = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2));
  const auto* fold = static_cast<const char*>(sqlite3_column_blob(statement, 3));
  key_cursor_ = {key, index, version,
                 std::string(fold ? fold : "", sqlite3_column_bytes(statement, 3)), 0};
  return ERROR_SUCCESS;
}

DWORD HiveStore::EnumValue(KeyId key, DWORD index, ValueRecord* out) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  {
    DWORD rc = EnsureConnected();
    if (rc != ERROR_SUCCESS) return rc;
    if (view_->Refresh() && EnumValueInView(key, index, out, &rc)) return rc;
  }
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  const std::int64_t version = DataVersion();
  const bool follow = version >= 0 && value_cursor_.key == key &&
                      value_cursor_.version == version && value_cursor_.index + 1 == index;
  sqlite3_stmt* statement = Prepared(follow ? kEnumValueAfter : kEnumValue);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope statement_scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  sqlite3_bind_int64(statement, 2, follow ? value_cursor_.row : index);
  int step = sqlite3_step(statement);
  value_cursor_ = EnumCursor();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return ErrorFromSqlite(step);
  out->name = ColumnText16(statement, 0);
  out->type = static_cast<DWORD>(sqlite3_column_int64(statement, 1));
  out->data = ColumnBlob(statement, 2);
  value_cursor_ = {key, index, version, std::string(), sqlite3_column_int64(statement, 3)};
  return ERROR_SUCCESS;
}

DWORD HiveStore::QueryInfo(KeyId key, KeyInfoRecord* out) {
  std::lock_guard guard(lock_);
  FolderScope scope(*this);
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  {
    sqlite3_stmt* statement = Prepared(kKeyClass);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (step != SQLITE_ROW) return ErrorFromSqlite(step);
    out->class_text = ColumnText16(statement, 0);
    out->written = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1));
  }
  struct {
    Statement which;
    DWORD* count;
    DWORD* longest_name;
    DWORD* longest_other;
    bool other_in_units;
  } stats[] = {
      {kSubKeyStats, &out->sub_keys, &out->max_sub_key_name, &out->max_class, true},
      {kValueStats, &out->values, &out->max_value_name, &out->max_value_data, false},
  };
  for (const auto& entry : stats) {
    sqlite3_stmt* statement = Prepared(entry.which);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope statement_scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step != SQLITE_ROW) return ErrorFromSqlite(step);
    *entry.count = static_cast<DWORD>(sqlite3_column_int64(statement, 0));
    *entry.longest_name = static_cast<DWORD>(sqlite3_column_int64(statement, 1) / 2);
    std::int64_t other = sqlite3_column_int64(statement, 2);
    *entry.longest_other = static_cast<DWORD>(entry.other_in_units ? other / 2 : other);
  }
  return transaction.Commit();
}

DWORD HiveStore::Flush() {
  {
    std::lock_guard guard(lock_);
    FolderScope scope(*this);
    DWORD rc = EnsureConnected();
    if (rc != ERROR_SUCCESS) return rc;
    if (spec_.access == HiveAccess::kOwnWal) {
      // A passive checkpoint syncs the log before it copies it, so every commit so far is on disk
      // even when readers keep the checkpoint from finishing.
      int step =
          sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (step != SQLITE_OK && step != SQLITE_BUSY) return ErrorFromSqlite(step);
    }
  }
  if (spec_.published_path.empty()) return ERROR_SUCCESS;
  // Outside the hive's mutex: the copy is made on a connection of its own.
  return PublishNow(publish_target());
}

}  // namespace plat::registry_internal
