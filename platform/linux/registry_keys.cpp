// Opening, creating, closing, deleting and flushing keys; connecting to a machine's registry;
// publishing the machine hive's copy.
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/registry_copy.h"
#include "platform/linux/registry_internal.h"
#include "platform/sysinfo.h"

namespace plat::registry_internal {
namespace {

// A copy lags its database by this at most, plus the time to make it: the writes of that long
// go into one copy.
constexpr auto kPublishDebounce = std::chrono::milliseconds(250);
// How long the publishing thread waits for another process that publishes the same copy (it
// tries again later), and how long making a copy waits for the database's writers (as long as any
// call does). A publication that must be done when it returns (at a flush, at the exit) waits for
// the other process as long, too: a copy left stale then would stay so until the next write.
constexpr auto kPublishLockWait = std::chrono::seconds(5);
constexpr int kPublishBusyTimeoutMs = 30000;
constexpr auto kPublishNowLockWait = std::chrono::milliseconds(kPublishBusyTimeoutMs);

struct PendingCopy {
  PublishTarget target;
  std::chrono::steady_clock::time_point due;
};

// The thread of this process that publishes copies, and what it has to publish.
struct Publisher {
  std::mutex lock;  // guards the fields below
  std::condition_variable wake;
  std::map<std::string, PendingCopy> pending;  // by copy
  std::thread* thread = nullptr;
  bool stopping = false;
  // Held while a copy is made, so that a fork waits until SQLite's own locks are free: the child
  // has no publishing thread and may open databases at once.
  std::mutex working;
};

// Replaced in a forked child (see RegisterPublisherHandlers); used until exit.
std::atomic<Publisher*> g_publisher{nullptr};

Publisher& ThePublisher() {
  Publisher* publisher = g_publisher.load();
  if (!publisher) {
    auto* made = new Publisher;
    if (g_publisher.compare_exchange_strong(publisher, made)) return *made;
    delete made;
  }
  return *publisher;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A descriptor of the database file for reading its bytes, kept open for the rest of the process.
// Closing any descriptor of a file ends every POSIX lock the process holds on it, SQLite's
// included: another process would then take this one's connections for gone, and could remove
// the write-ahead log and its index from under them. A database whose name leads to another file
// since gets a descriptor of its own; the old one stays open as well.
int DatabaseDescriptor(const std::string& database) {
  static std::mutex lock;
  static auto* open_files = new std::map<std::string, int>;
  std::lock_guard guard(lock);
  struct stat named;
  if (::stat(database.c_str(), &named) != 0) return -1;
  auto it = open_files->find(database);
  struct stat held;
  if (it != open_files->end() && ::fstat(it->second, &held) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    return it->second;
  }
  const int fd = ::open(database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) (*open_files)[database] = fd;
  return fd;
}

// The bytes of the database file into a new private file (0600, refused when the name is taken).
bool CopyFileBytes(const std::string& database, const std::string& temporary) {
  const int from = DatabaseDescriptor(database);
  if (from < 0) return false;
  const int to =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  bool copied = to >= 0 && ::fstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 100;
  off_t left = copied ? st.st_size : 0;
  // At offsets of its own: the descriptor is shared.
  loff_t at = 0;
  while (copied && left > 0) {
    const ssize_t done = ::copy_file_range(from, &at, to, nullptr, static_cast<size_t>(left), 0);
    if (done > 0) {
      left -= done;
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else {
      copied = false;  // an error, or a file that shrank meanwhile
    }
  }
  if (to >= 0) ::close(to);
  return copied;
}

// The database file as it stands, copied to the temporary file, when the file holds every commit:
// the write lock is taken so that no commit comes meanwhile, and a checkpoint from a second
// connection moves what the write-ahead log holds into the file. false when a reader of an
// older state keeps the log from being moved (or anything fails): the caller then copies through
// SQLite. Copying the file's bytes costs a fraction of rebuilding the database, which grows
// with the hive.
bool CopyCheckpointedFile(const std::string& database, const std::string& temporary) {
  sqlite3* writer = nullptr;
  sqlite3* checkpointer = nullptr;
  bool copied = false;
  if (sqlite3_open_v2(database.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      "unix") == SQLITE_OK &&
      sqlite3_open_v2(database.c_str(), &checkpointer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      "unix") == SQLITE_OK) {
    sqlite3_busy_timeout(writer, kPublishBusyTimeoutMs);
    sqlite3_busy_timeout(checkpointer, kPublishBusyTimeoutMs);
    if (sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      // The checkpointer reads the database first: a connection that has not opened it yet does
      // not know it has a log, and its checkpoint would do nothing (counting -1 frames both ways).
      int frames = -1;
      int moved = -1;
      if (sqlite3_exec(checkpointer, "PRAGMA schema_version", nullptr, nullptr, nullptr) ==
              SQLITE_OK &&
          sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_PASSIVE, &frames,
                                    &moved) == SQLITE_OK &&
          frames >= 0 && frames == moved) {
        copied = CopyFileBytes(database, temporary);
      }
      sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close(checkpointer);
  sqlite3_close(writer);
  if (!copied) ::unlink(temporary.c_str());
  return copied;
}

// Puts the new copy, complete under its name (a temporary one, or the spare's), in place of the
// copy in one step, and keeps the copy it replaces as the spare. The two names are swapped rather
// than the new copy renamed over the old: a rename that replaces a file makes some file systems
// (ext4) start writing the renamed file's data at once, and the database's own syncs would queue
// behind that, while a copy that is soon replaced need never be written at all. For the same
// reason an older spare is removed before the replaced copy takes its name. A copy not there yet
// is renamed.
bool ReplaceCopy(const std::string& fresh, const std::string& copy, const std::string& spare) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, copy.c_str(), RENAME_EXCHANGE) == 0) {
    if (fresh != spare) {
      ::unlink(spare.c_str());
      if (::rename(fresh.c_str(), spare.c_str()) != 0) ::unlink(fresh.c_str());
    }
    return true;
  }
  return ::rename(fresh.c_str(), copy.c_str()) == 0;
}

// A spare is brought up to date only with fewer changed rows than this, for a database of this
// many bytes: past it, copying the database's bytes costs less.
std::int64_t MostChangedRows(off_t database_bytes) { return database_bytes / 4096 / 8 + 256; }

// The statements that bring the spare (main) up to date from the database (live): the rows the
// log names past the spare's serial (?1) are removed where the database has them no more (or
// has a value the copy leaves out under that id: value ids are reused), and else written as the
// database has them (replacing the spare's row); then the serial (?2).
// Applied in any order the rows end as the database's: two rows of the result never conflict
// (the database's own constraints), and a row the log does not name is as the database has it.
constexpr const char* kSpareUpdates[] = {
    "DELETE FROM main.keys WHERE id IN (SELECT c.row FROM live.changes c WHERE c.serial > ?1 "
    "AND c.tbl = 0 AND NOT EXISTS (SELECT 1 FROM live.keys k WHERE k.id = c.row))",
    "DELETE FROM main.vals WHERE id IN (SELECT c.row FROM live.changes c WHERE c.serial > ?1 "
    "AND c.tbl = 1 AND NOT EXISTS (SELECT 1 FROM live.vals v WHERE v.id = c.row "
    "AND NOT unpublished(v.name)))",
    "INSERT OR REPLACE INTO main.keys(id, parent, name, fold, class, written) "
    "SELECT id, parent, name, fold, class, written FROM live.keys WHERE id IN "
    "(SELECT row FROM live.changes WHERE serial > ?1 AND tbl = 0)",
    "INSERT OR REPLACE INTO main.vals(id, key, name, fold, type, data) "
    "SELECT id, key, name, fold, type, data FROM live.vals WHERE id IN "
    "(SELECT row FROM live.changes WHERE serial > ?1 AND tbl = 1) AND NOT unpublished(name)",
    "UPDATE main.meta SET serial = ?2 WHERE id = 1",
};

// Runs a statement with the two numbers bound (where it has them); the first column of its
// first row, 0 when it has none, or -1 on a failure.
std::int64_t RunBound(sqlite3* db, const char* sql, std::int64_t first, std::int64_t second) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  const int parameters = sqlite3_bind_parameter_count(statement);
  if (parameters >= 1) sqlite3_bind_int64(statement, 1, first);
  if (parameters >= 2) sqlite3_bind_int64(statement, 2, second);
  std::int64_t result = -1;
  const int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    result =
        sqlite3_column_type(statement, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(statement, 0);
  } else if (step == SQLITE_DONE) {
    result = 0;
  }
  sqlite3_finalize(statement);
  return result;
}

// Brings the spare, open at fd and locked, up to date with the database, through its change log
// (see registry_store.cpp): true when the spare then holds what the database holds. The spare
// must be a copy of this database sealed in this boot (it is written without syncs: a crash
// leaves a file of an earlier boot). A publisher killed meanwhile leaves the spare's rollback
// journal, from which SQLite restores it at its next opening; nothing reads the spare before it
// is complete. Its triggers stay off: the spare keeps no log of its own.
bool UpdateSpare(const PublishTarget& target, int fd, off_t database_bytes) {
  sqlite3* db = nullptr;
  bool updated = false;
  if (sqlite3_open_v2(target.spare.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      "unix") == SQLITE_OK) {
    sqlite3_busy_timeout(db, kPublishBusyTimeoutMs);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_stmt* attach = nullptr;
    const bool filters = InstallUnpublishedFunction(db);
    const std::string live = "file:" + target.database + "?mode=ro";
    bool ready =
        filters &&
        sqlite3_exec(db,
                     "PRAGMA secure_delete = ON; PRAGMA journal_mode = DELETE; "
                     "PRAGMA synchronous = OFF",
                     nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS live", -1, &attach, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(attach, 1, live.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(attach) == SQLITE_DONE;
    sqlite3_finalize(attach);
    // One read of the database for all of it: the serial and the rows are of one state.
    ready = ready && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The first read of the spare restores it from a journal a killed publisher left.
    const std::int64_t from = ready ? RunBound(db, "SELECT serial FROM main.meta", 0, 0) : -1;
    const std::int64_t to = from >= 0 ? RunBound(db, "SELECT serial FROM live.meta", 0, 0) : -1;
    const std::int64_t token =
        to >= 0 ? RunBound(db, "SELECT row FROM live.changes WHERE tbl = -1", 0, 0) : -1;
    bool go = token > 0 && from <= to && ReadCopyHeader(fd).this_boot &&
              RunBound(db, "SELECT row FROM main.changes WHERE tbl = -1", 0, 0) == token &&
              RunBound(db, "SELECT count(*) FROM main.changes WHERE tbl = ?1", kWithheldMarkTable,
                       0) == 1;
    if (go && from < to) {
      // The log goes back to the spare's serial, and it is short enough.
      go = RunBound(db, "SELECT count(*) FROM live.changes WHERE serial = ?1 AND tbl = 2", from + 1,
                    0) == 1 &&
           RunBound(db,
                    "SELECT count(*) FROM (SELECT DISTINCT tbl, row FROM live.changes "
                    "WHERE serial > ?1 AND tbl IN (0, 1) LIMIT ?2)",
                    from, MostChangedRows(database_bytes) + 1) <= MostChangedRows(database_bytes);
      for (const char* sql : kSpareUpdates) {
        if (go) go = RunBound(db, sql, from, to) == 0;
      }
    }
    updated = go && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!updated) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return updated;
}

// The spare brought up to date when it can be (see UpdateSpare), locked against readers meanwhile
// (see LockCopy): a spare that a reader still reads is left as it is.
bool BringSpareUpToDate(const PublishTarget& target, off_t database_bytes) {
  const int fd = ::open(target.spare.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool updated = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_nlink == 1 && LockCopy(fd, true)) {
    updated = UpdateSpare(target, fd, database_bytes);
    UnlockCopy(fd);
  }
  ::close(fd);
  return updated;
}

// Cuts the database's change log below what the copies need: the spare's serial and older.
// Skipped when a writer holds the database for more than a moment (the next publication cuts it).
void CutChangeLog(const std::string& database, std::int64_t spare_serial) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, "unix") ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, 100);
    if (sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON", nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
      RunBound(db, "DELETE FROM changes WHERE serial > 0 AND serial <= ?1", spare_serial, 0);
    }
  }
  sqlite3_close(db);
}

// Makes the copy from the database as it is now, unless the copy is current and may be read: the
// spare brought up to date with what it misses (BringSpareUpToDate), which costs what the writes
// since changed; else the whole database file copied (CopyCheckpointedFile) or VACUUM INTO, into a
// temporary file in the copy's folder, sealed as a database without a write-ahead log and with
// this boot's stamp, readable by all. Either is put in place of the copy (ReplaceCopy), and the
// copy replaced becomes the spare. The copy is not synced (see
// registry_copy.h): a crash leaves nothing a reader uses, and the copy is made again. Another
// process's publication of the same copy is waited for up to lock_wait (the lock file, which only
// root's processes can open); past it, ERROR_SHARING_VIOLATION.
DWORD PublishLocked(const PublishTarget& target, std::chrono::milliseconds lock_wait) {
  const int lock = ::open(target.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return ErrorFromErrno(errno);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  while (::fcntl(lock, F_OFD_SETLK, &whole) != 0) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      ::close(lock);
      return ERROR_REGISTRY_IO_FAILED;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock);
      return ERROR_SHARING_VIOLATION;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sqlite3* db = nullptr;
  DWORD rc = ErrorFromSqlite(sqlite3_open_v2(target.database.c_str(), &db,
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, "unix"));
  std::int64_t serial = -1;
  if (rc == ERROR_SUCCESS) {
    sqlite3_busy_timeout(db, kPublishBusyTimeoutMs);
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT serial FROM meta WHERE id = 1", -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      serial = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
  }
  const std::string folder = FolderOf(target.copy);
  const std::string name = target.copy.substr(folder.size() + 1);
  std::string temporary;
  const std::int64_t published = ReadSerial(target.copy);
  // Whether the log holds rows the copies need no more.
  const bool log_to_cut =
      rc == ERROR_SUCCESS && published > 0 &&
      RunBound(db, "SELECT EXISTS (SELECT 1 FROM changes WHERE serial > 0 AND serial <= ?1)",
               published, 0) == 1;
  struct stat database_st = {};
  bool spare_updated = false;
  if (rc == ERROR_SUCCESS && (serial < 0 || serial != published)) {
    spare_updated = serial >= 0 && ::stat(target.database.c_str(), &database_st) == 0 &&
                    BringSpareUpToDate(target, database_st.st_size);
  }
  if (rc == ERROR_SUCCESS && !spare_updated && (serial < 0 || serial != published)) {
    OwnerFolder copies;
    copies.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    copies.path = folder;
    if (copies.fd >= 0) RemoveDeadLeftovers(copies, ".new-" + name + ".");
    temporary = folder + "/.new-" + name + "." + std::to_string(::getpid()) + "." + RandomName();
    if (!CopyCheckpointedFile(target.database, temporary)) {
      sqlite3_stmt* vacuum = nullptr;
      int step = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &vacuum, nullptr);
      if (step == SQLITE_OK) {
        sqlite3_bind_text(vacuum, 1, temporary.c_str(), -1, SQLITE_TRANSIENT);
        step = sqlite3_step(vacuum);
      }
      sqlite3_finalize(vacuum);
      rc = step == SQLITE_DONE || step == SQLITE_OK ? ERROR_SUCCESS : ErrorFromSqlite(step);
    }
  }
  sqlite3_close(db);
  if (spare_updated && !ReplaceCopy(target.spare, target.copy, target.spare)) {
    rc = ErrorFromErrno(errno);
  }
  if (rc == ERROR_SUCCESS && !temporary.empty()) {
    // Where the boot cannot be told, nothing would tell a torn copy after a crash: such a copy is
    // on disk before its name is.
    const std::uint64_t stamp = BootStamp();
    errno = 0;  // a short write sets none
    const int fd = ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !SealCopy(fd, stamp) || !WithholdUnpublished(temporary) ||
        (stamp == 0 && ::fsync(fd) != 0) || ::fchmod(fd, 0644) != 0 ||
        !ReplaceCopy(temporary, target.copy, target.spare)) {
      rc = ErrorFromErrno(errno);
    }
    if (fd >= 0) ::close(fd);
    const int sync = stamp == 0 ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (sync >= 0) {
      ::fsync(sync);
      ::close(sync);
    }
  }
  if (rc != ERROR_SUCCESS && !temporary.empty()) {
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
  }
  // The copy replaced is the spare now, at the serial it was published with.
  if (rc == ERROR_SUCCESS && log_to_cut && (spare_updated || !temporary.empty())) {
    CutChangeLog(target.database, published);
  }
  ::close(lock);
  return rc;
}

void PublishLoop() {
  Publisher& publisher = ThePublisher();
  std::unique_lock guard(publisher.lock);
  while (!publisher.stopping) {
    if (publisher.pending.empty()) {
      publisher.wake.wait(guard);
      continue;
    }
    auto due = publisher.pending.begin()->second.due;
    for (const auto& [copy, pending] : publisher.pending) due = std::min(due, pending.due);
    if (std::chrono::steady_clock::now() < due) {
      publisher.wake.wait_until(guard, due);
      continue;
    }
    std::vector<PublishTarget> now;
    for (auto it = publisher.pending.begin(); it != publisher.pending.end();) {
      if (it->second.due <= std::chrono::steady_clock::now()) {
        now.push_back(it->second.target);
        it = publisher.pending.erase(it);
      } else {
        ++it;
      }
    }
    guard.unlock();
    std::vector<PublishTarget> again;
    {
      std::lock_guard working(publisher.working);
      for (const PublishTarget& target : now) {
        // A copy that another process kept busy is tried again; any other failure (a machine
        // root removed, say) waits for the next write.
        if (PublishLocked(target, kPublishLockWait) == ERROR_SHARING_VIOLATION) {
          again.push_back(target);
        }
      }
    }
    guard.lock();
    for (const PublishTarget& target : again) {
      publisher.pending.try_emplace(
          target.copy, PendingCopy{target, std::chrono::steady_clock::now() + kPublishDebounce});
    }
  }
}

// Ends the publishing thread and publishes what is pending; with final set nothing is published
// any more afterwards, else the next write starts a thread again.
void StopAndPublishPending(bool final) {
  Publisher& publisher = ThePublisher();
  std::thread* thread = nullptr;
  {
    std::lock_guard guard(publisher.lock);
    publisher.stopping = true;
    thread = publisher.thread;
    publisher.thread = nullptr;
  }
  publisher.wake.notify_all();
  if (thread) {
    thread->join();
    delete thread;
  }
  std::map<std::string, PendingCopy> pending;
  {
    std::lock_guard guard(publisher.lock);
    pending.swap(publisher.pending);
    if (!final) publisher.stopping = false;
  }
  std::lock_guard working(publisher.working);
  for (const auto& [copy, entry] : pending) PublishLocked(entry.target, kPublishNowLockWait);
}

// At a normal exit: whatever is pending is published before the process ends.
void PublishAtExit() { StopAndPublishPending(true); }

void RegisterPublisherHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::pthread_atfork(
        [] {
          ThePublisher().working.lock();
          ThePublisher().lock.lock();
        },
        [] {
          ThePublisher().lock.unlock();
          ThePublisher().working.unlock();
        },
        [] {
          // The thread is the parent's: the child has none, and what was pending is the parent's
          // to publish. The child starts afresh: the parent's condition variable may still count
          // the parent's waiting thread, and would wait for it forever.
          g_publisher.store(new Publisher);
        });
    std::atexit(&PublishAtExit);
  });
}

}  // namespace

void SchedulePublish(const PublishTarget& target, bool at_once) {
  RegisterPublisherHandlers();
  Publisher& publisher = ThePublisher();
  {
    std::lock_guard guard(publisher.lock);
    const auto due = std::chrono::steady_clock::now() +
                     (at_once ? std::chrono::milliseconds(0) : kPublishDebounce);
    auto [it, added] = publisher.pending.try_emplace(target.copy, PendingCopy{target, due});
    // An earlier due time stays: the copy lags the first unpublished write by the debounce, not
    // the last one.
    if (!added && due < it->second.due) it->second.due = due;
    // While the thread stops, what comes is published with what was pending (see
    // StopAndPublishPending), not dropped.
    if (!publisher.thread && !publisher.stopping) publisher.thread = new std::thread(&PublishLoop);
  }
  publisher.wake.notify_all();
}

void SettlePublications() {
  RegisterPublisherHandlers();
  StopAndPublishPending(false);
}

DWORD PublishNow(const PublishTarget& target) {
  RegisterPublisherHandlers();
  Publisher& publisher = ThePublisher();
  {
    std::lock_guard guard(publisher.lock);
    publisher.pending.erase(target.copy);
  }
  DWORD rc;
  {
    std::lock_guard working(publisher.working);
    rc = PublishLocked(target, kPublishNowLockWait);
  }
  // The writes stay to be published: by the thread, and at the latest when the process exits.
  if (rc != ERROR_SUCCESS) SchedulePublish(target, false);
  return rc;
}

}  // namespace plat::registry_internal

namespace plat {

using registry_internal::KeyKind;
using registry_internal::KeyObject;
using registry_internal::KeyPath;

namespace {

constexpr REGSAM kDeleteRight = 0x00010000;

LONG OpenKey(HKEY key, std::u16string_view sub_key, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyObject target;
  rc = registry_internal::OpenTarget(base, path, &target);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  // Every token may read the machine hive (an administrator may do more): asking for no more
  // than reading, without MAXIMUM_ALLOWED, is granted as asked whoever asks, so the token is
  // not looked at (a burst of opens would ask it again for each key).
  const bool machine_read = target.kind == KeyKind::kHive && target.sid.empty() &&
                            !(desired & MAXIMUM_ALLOWED) &&
                            !(registry_internal::NormalizeAccess(desired, 0) & ~KEY_READ);
  const REGSAM max = machine_read ? KEY_READ : registry_internal::MaxAccess(target);
  const REGSAM access = registry_internal::NormalizeAccess(desired, max);
  if (max == 0 || (access & ~max)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  target.granted = access;
  *result = registry_internal::AddHandle(std::move(target));
  return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, std::u16string_view sub_key, std::u16string_view class_text, DWORD options,
               REGSAM desired, HKEY* result, DWORD* disposition) {
  if (!result) return static_cast<LONG>(ERROR_BADKEY);
  *result = nullptr;
  if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyObject target;
  bool created = false;
  rc = registry_internal::CreateTarget(base, path, class_text, desired, &target, &created);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  target.granted =
      registry_internal::NormalizeAccess(desired, registry_internal::MaxAccess(target));
  *result = registry_internal::AddHandle(std::move(target));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// The key that a delete names, opened; a root itself is refused before anything is looked at
// (deleting or emptying it would take a whole hive). *named_base is set when the sub-key is empty.
DWORD OpenDeleteTarget(HKEY key, std::u16string_view sub_key, KeyObject* target, bool* named_base) {
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return rc;
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return rc;
  if (path.empty() && base.predefined) return ERROR_ACCESS_DENIED;
  *named_base = path.empty();
  return registry_internal::OpenTarget(base, path, target);
}

LONG DeleteTree(HKEY key, std::u16string_view sub_key) {
  KeyObject target;
  bool keep_key = false;
  const DWORD rc = OpenDeleteTarget(key, sub_key, &target, &keep_key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (target.kind == KeyKind::kUsersRoot ||
      (!keep_key && target.id == registry_internal::kTopKeyId) ||
      !(registry_internal::MaxAccess(target) & kDeleteRight)) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  return static_cast<LONG>(target.hive->DeleteTree(target.id, keep_key));
}

LONG DeleteKey(HKEY key, std::u16string_view sub_key) {
  KeyObject target;
  bool named_base = false;
  const DWORD rc = OpenDeleteTarget(key, sub_key, &target, &named_base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  // A root is never deleted, nor a hive's top key.
  if (target.kind == KeyKind::kUsersRoot || target.id == registry_internal::kTopKeyId ||
      !(registry_internal::MaxAccess(target) & kDeleteRight)) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  return static_cast<LONG>(target.hive->DeleteKey(target.id));
}

// This machine's host name, its first label, and the same of a name asked for.
bool IsLocalMachine(std::u16string_view name) {
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  if (name.empty()) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return false;
  auto lower = [](std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
  };
  auto first_label = [](std::u16string_view text) { return text.substr(0, text.find(u'.')); };
  std::u16string host_name;
  for (const char* p = host; *p; ++p)
    host_name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  const std::u16string asked = lower(name);
  const std::u16string local = lower(host_name);
  if (asked == local || first_label(asked) == first_label(local)) return true;
  // The computer name as GetComputerNameW reports it (cut to a NetBIOS name) is this machine too.
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(computer, &size) && asked == lower(std::u16string_view(computer, size));
}

LONG ConnectRegistry(std::u16string_view machine, HKEY key, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const std::uint32_t root = registry_internal::PredefinedValue(key);
  if (root != 0x80000002u && root != 0x80000003u) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!IsLocalMachine(machine)) return static_cast<LONG>(ERROR_BAD_NETPATH);
  KeyObject target;
  DWORD rc = registry_internal::ResolveHandle(key, &target);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  *result = registry_internal::AddHandle(std::move(target));
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  return OpenKey(hKey, registry_internal::WideView(lpSubKey), samDesired, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  return OpenKey(hKey, registry_internal::AnsiToWide(lpSubKey), samDesired, phkResult);
}

LONG RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, const WCHAR* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES*, HKEY* phkResult,
                     DWORD* lpdwDisposition) {
  return CreateKey(hKey, registry_internal::WideView(lpSubKey),
                   registry_internal::WideView(lpClass), dwOptions, samDesired, phkResult,
                   lpdwDisposition);
}

LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, const char* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES*, HKEY* phkResult,
                     DWORD* lpdwDisposition) {
  return CreateKey(hKey, registry_internal::AnsiToWide(lpSubKey),
                   registry_internal::AnsiToWide(lpClass), dwOptions, samDesired, phkResult,
                   lpdwDisposition);
}

LONG RegCloseKey(HKEY hKey) { return static_cast<LONG>(registry_internal::CloseHandle(hKey)); }

LONG RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, registry_internal::WideView(lpSubKey));
}

LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, registry_internal::AnsiToWide(lpSubKey));
}

LONG RegDeleteTreeW(HKEY hKey, const WCHAR* lpSubKey) {
  return DeleteTree(hKey, registry_internal::WideView(lpSubKey));
}

LONG RegDeleteTreeA(HKEY hKey, const char* lpSubKey) {
  return DeleteTree(hKey, registry_internal::AnsiToWide(lpSubKey));
}

LONG RegFlushKey(HKEY hKey) {
  KeyObject key;
  DWORD rc = registry_internal::ResolveHandle(hKey, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (key.kind == KeyKind::kUsersRoot) return ERROR_SUCCESS;
  return static_cast<LONG>(key.hive->Flush());
}

LONG RegConnectRegistryW(const WCHAR* lpMachineName, HKEY hKey, HKEY* phkResult) {
  return ConnectRegistry(registry_internal::WideView(lpMachineName), hKey, phkResult);
}

LONG RegConnectRegistryA(const char* lpMachineName, HKEY hKey, HKEY* phkResult) {
  return ConnectRegistry(registry_internal::AnsiToWide(lpMachineName), hKey, phkResult);
}

}  // namespace plat
