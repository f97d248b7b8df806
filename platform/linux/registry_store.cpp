#include "platform/linux/registry_store.h"

#include <locale.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/registry.h"

namespace plat::registry_internal {
namespace {

// How long a call waits for another process's write transaction before it gives up.
constexpr int kBusyTimeoutMs = 30000;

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

bool MakeDirectories(const std::string& path) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string ParentDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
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
// handler does not wait for (switching to WAL mode).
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
    "CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key);";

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
  kStatementCount,
};

// A transaction on the hive's connection; rolled back unless committed. The hive's mutex must be
// held for its life.
class HiveStore::Transaction {
 public:
  Transaction(HiveStore* store, bool write) : store_(store) {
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

HiveStore::HiveStore(std::string path) : path_(std::move(path)) {}

HiveStore::~HiveStore() {
  std::lock_guard guard(lock_);
  if (fork_generation_ == ForkGeneration()) Disconnect();
}

DWORD HiveStore::Open(const std::string& path, bool create, std::int64_t owner,
                      const std::vector<std::u16string>& initial_keys,
                      std::shared_ptr<HiveStore>* out) {
  std::shared_ptr<HiveStore> store(new HiveStore(path));
  std::lock_guard guard(store->lock_);
  DWORD rc = store->Connect(create, owner, initial_keys);
  if (rc != ERROR_SUCCESS) return rc;
  *out = std::move(store);
  return ERROR_SUCCESS;
}

void HiveStore::Disconnect() {
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

DWORD HiveStore::Connect(bool create, std::int64_t owner,
                         const std::vector<std::u16string>& initial_keys) {
  struct stat st;
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!MakeDirectories(ParentDirectory(path_))) {
      return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    int error = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    if (error == EACCES || error == EPERM) return ERROR_ACCESS_DENIED;
    if (error == ENOENT) return ERROR_FILE_NOT_FOUND;
    return ErrorFromSqlite(rc);
  }
  db_ = db;
  fork_generation_ = ForkGeneration();
  statements_.assign(kStatementCount, nullptr);
  // A hive made for another user belongs to that user (SQLite gives its -wal and -shm files the
  // database's owner when it runs as root). Should that fail, root still uses the hive.
  if (!exists && owner >= 0 && ::geteuid() == 0) {
    [[maybe_unused]] int ignored =
        ::chown(path_.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(-1));
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  rc = ExecWithRetry(db_, "PRAGMA encoding = 'UTF-16le'");
  if (rc == SQLITE_OK) rc = ExecWithRetry(db_, "PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = ExecWithRetry(db_, "PRAGMA synchronous = NORMAL");
  if (rc == SQLITE_OK) rc = ExecWithRetry(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    DWORD error = ErrorFromSqlite(rc);
    Disconnect();
    return error;
  }
  rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  bool fresh = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db_,
                      "INSERT OR IGNORE INTO keys(id, parent, name, fold, written) "
                      "VALUES(1, 0, '', x'', 0)",
                      nullptr, nullptr, nullptr);
    fresh = rc == SQLITE_OK && sqlite3_changes(db_) == 1;
  }
  DWORD status = ErrorFromSqlite(rc);
  if (fresh) {
    if (sqlite3_stmt* touch = Prepared(kTouchKey)) {
      StatementScope scope(touch);
      sqlite3_bind_int64(touch, 1, kTopKeyId);
      sqlite3_bind_int64(touch, 2, static_cast<sqlite3_int64>(FileTimeNow()));
      sqlite3_step(touch);
    }
    for (const std::u16string& key : initial_keys) {
      KeyId parent = kTopKeyId;
      std::u16string_view rest = key;
      while (status == ERROR_SUCCESS && !rest.empty()) {
        std::size_t slash = rest.find(u'\\');
        std::u16string_view component = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        KeyId child = 0;
        status = LookupChild(parent, component, &child);
        if (status == ERROR_FILE_NOT_FOUND) status = InsertChild(parent, component, u"", &child);
        parent = child;
      }
    }
  }
  if (status == ERROR_SUCCESS) {
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    status = ErrorFromSqlite(rc);
  }
  if (status != ERROR_SUCCESS) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    Disconnect();
  }
  return status;
}

DWORD HiveStore::EnsureConnected() {
  if (db_ && fork_generation_ == ForkGeneration()) return ERROR_SUCCESS;
  if (db_) {
    // Made by the parent of a fork: SQLite forbids using it here, and closing it could disturb
    // the parent's locks, so it is left as it is.
    db_ = nullptr;
    statements_.clear();
  }
  return Connect(false, -1, {});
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
  sqlite3_stmt* statement = Prepared(kFindChild);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, parent);
  BindBlob(statement, 2, FoldName(name));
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

DWORD HiveStore::KeyExists(KeyId key) {
  std::lock_guard guard(lock_);
  DWORD rc = EnsureConnected();
  return rc != ERROR_SUCCESS ? rc : ExistsLocked(key);
}

DWORD HiveStore::FindKey(KeyId base, const KeyPath& path, KeyId* out) {
  std::lock_guard guard(lock_);
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(base);
  KeyId key = base;
  for (std::size_t i = 0; rc == ERROR_SUCCESS && i < path.size(); ++i) {
    rc = LookupChild(key, path[i], &key);
  }
  if (rc != ERROR_SUCCESS) return rc;
  *out = key;
  return transaction.Commit();
}

DWORD HiveStore::CreateKey(KeyId base, const KeyPath& path, std::u16string_view class_text,
                           bool create_under_base, bool create_below, KeyId* out, bool* created) {
  std::lock_guard guard(lock_);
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
    rc = InsertChild(parent, path[i], i + 1 == path.size() ? class_text : u"", &key);
    // Only the first key made is new to a key that existed before.
    if (rc == ERROR_SUCCESS && !made) rc = TouchKey(parent);
    made = true;
  }
  if (rc == ERROR_SUCCESS) rc = transaction.Commit();
  if (rc != ERROR_SUCCESS) return rc;
  *out = key;
  *created = made;
  return ERROR_SUCCESS;
}

DWORD HiveStore::DeleteKey(KeyId key) {
  if (key == kTopKeyId) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(lock_);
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
  {
    sqlite3_stmt* statement = Prepared(kHasChild);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  }
  for (Statement which : {kDeleteKeyValues, kDeleteKey}) {
    sqlite3_stmt* statement = Prepared(which);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    int step = sqlite3_step(statement);
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  }
  DWORD rc = TouchKey(parent);
  return rc == ERROR_SUCCESS ? transaction.Commit() : rc;
}

DWORD HiveStore::QueryValue(KeyId key, std::u16string_view name, DWORD* type,
                            std::vector<std::uint8_t>* data) {
  std::lock_guard guard(lock_);
  DWORD rc = EnsureConnected();
  if (rc != ERROR_SUCCESS) return rc;
  sqlite3_stmt* statement = Prepared(kQueryValue);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
  sqlite3_bind_int64(statement, 1, key);
  BindBlob(statement, 2, FoldName(name));
  int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    *type = static_cast<DWORD>(sqlite3_column_int64(statement, 0));
    *data = ColumnBlob(statement, 1);
    return ERROR_SUCCESS;
  }
  if (step != SQLITE_DONE) return ErrorFromSqlite(step);
  // Missing: tell a deleted key from a missing value.
  rc = ExistsLocked(key);
  return rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
}

DWORD HiveStore::SetValue(KeyId key, std::u16string_view name, DWORD type, const std::uint8_t* data,
                          std::size_t size) {
  if (size > 0x7FFFFFFF) return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard guard(lock_);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  {
    sqlite3_stmt* statement = Prepared(kUpsertValue);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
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
  rc = TouchKey(key);
  return rc == ERROR_SUCCESS ? transaction.Commit() : rc;
}

DWORD HiveStore::DeleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard guard(lock_);
  Transaction transaction(this, true);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  {
    sqlite3_stmt* statement = Prepared(kDeleteValue);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
    sqlite3_bind_int64(statement, 1, key);
    BindBlob(statement, 2, FoldName(name));
    int step = sqlite3_step(statement);
    if (step != SQLITE_DONE) return ErrorFromSqlite(step);
    if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  }
  rc = TouchKey(key);
  return rc == ERROR_SUCCESS ? transaction.Commit() : rc;
}

std::int64_t HiveStore::DataVersion() {
  unsigned version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return -1;
  }
  return version;
}

// Walking by index would skip index rows for every call (quadratic over a key); the cursor of
// the previous call goes on from the row it found while nothing has changed since.
DWORD HiveStore::EnumSubKey(KeyId key, DWORD index, SubKeyRecord* out) {
  std::lock_guard guard(lock_);
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  const std::int64_t version = DataVersion();
  const bool follow = version >= 0 && key_cursor_.key == key && key_cursor_.version == version &&
                      key_cursor_.index + 1 == index;
  sqlite3_stmt* statement = Prepared(follow ? kEnumKeyAfter : kEnumKey);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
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
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  DWORD rc = ExistsLocked(key);
  if (rc != ERROR_SUCCESS) return rc;
  const std::int64_t version = DataVersion();
  const bool follow = version >= 0 && value_cursor_.key == key &&
                      value_cursor_.version == version && value_cursor_.index + 1 == index;
  sqlite3_stmt* statement = Prepared(follow ? kEnumValueAfter : kEnumValue);
  if (!statement) return ERROR_REGISTRY_IO_FAILED;
  StatementScope scope(statement);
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
  Transaction transaction(this, false);
  if (transaction.status() != ERROR_SUCCESS) return transaction.status();
  {
    sqlite3_stmt* statement = Prepared(kKeyClass);
    if (!statement) return ERROR_REGISTRY_IO_FAILED;
    StatementScope scope(statement);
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
    StatementScope scope(statement);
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
  std::lock_guard guard(lock_);
  DWORD rc = EnsureConnected();
  if (rc != ERROR_SUCCESS) return rc;
  // A passive checkpoint syncs the log before it copies it, so every commit so far is on disk
  // even when readers keep the checkpoint from finishing.
  int step = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return step == SQLITE_OK || step == SQLITE_BUSY ? ERROR_SUCCESS : ErrorFromSqlite(step);
}

}  // namespace plat::registry_internal
