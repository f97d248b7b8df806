// One hive of the registry in a SQLite database.
//
// Tables: keys (id, parent, name, fold, class, written), vals (id, key, name, fold, type, data) and
// meta (serial). The hive's top key has id 1 and parent 0. fold is the name upper-cased unit by
// unit, stored as UTF-16 big-endian so that its byte order is the order of the units: the unique
// index on (parent, fold) finds names without regard to case and gives the sorted enumeration.
// Key ids are never reused (AUTOINCREMENT), so an open handle of a deleted key cannot reach a new
// one, and a copy of the database keeps them. Value ids grow with each new value, which gives the
// insertion order. written is the key's last write time as a FILETIME count. Names and classes
// are TEXT in a UTF-16LE database, bound and read as UTF-16 so no conversion touches them. serial
// counts the writes of a hive whose copy is published, so that a stale copy is known.
//
// Every call runs in one transaction (writes BEGIN IMMEDIATE) under the hive's mutex; other
// processes are waited for up to the busy time-out. The connection is made again in a process
// that was forked from the one that made it. A hive with a write-ahead log answers reads from
// what earlier reads found while no commit has come since (see registry_view.h).
//
// Who opens what (see platform/README.md, "The registry"): a database is opened only by processes
// of its owner, and by root acting as that owner. Root's own hives (the machine hive,
// LocalSystem's) keep a write-ahead log; every other user's hive keeps a rollback journal, so that
// root, acting for that user, never maps a file the user can change under it. The machine hive's
// published copy is opened read-only and immutable: no lock, no journal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat::registry_internal {

class HiveView;

using KeyId = std::int64_t;
inline constexpr KeyId kTopKeyId = 1;

// A name as its components, split at backslashes.
using KeyPath = std::vector<std::u16string_view>;

struct SubKeyRecord {
  std::u16string name;
  std::u16string class_text;
  std::uint64_t written = 0;
};

struct ValueRecord {
  std::u16string name;
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

struct KeyInfoRecord {
  std::u16string class_text;
  DWORD sub_keys = 0;
  DWORD max_sub_key_name = 0;  // characters
  DWORD max_class = 0;         // characters
  DWORD values = 0;
  DWORD max_value_name = 0;  // characters
  DWORD max_value_data = 0;  // bytes
  std::uint64_t written = 0;
};

// The case-folded form of a name (see above).
std::string FoldName(std::u16string_view name);

// Now as a FILETIME count.
std::uint64_t FileTimeNow();

// The folder that holds a hive's database, held open (O_PATH) since it was checked, so that the
// name can no longer lead elsewhere. When root acts for another user, every file in it is made,
// opened and removed through the descriptor with that user's file-system identity (setfsuid):
// the user cannot point root at a file the user could not reach, nor leave root a file it would
// block on, and what root makes belongs to the user.
struct OwnerFolder {
  int fd = -1;       // O_PATH descriptor of the folder
  std::string path;  // its canonical path, which SQLite is given
  uid_t uid = 0;     // the hive's owner
  gid_t gid = 0;
  bool act_as_owner = false;  // root working on another user's hive

  OwnerFolder() = default;
  ~OwnerFolder();
  OwnerFolder(const OwnerFolder&) = delete;
  OwnerFolder& operator=(const OwnerFolder&) = delete;
};

// Takes the folder's owner's file-system identity for the life of the object when the folder
// says so (the calling thread only); errno survives the switch back.
class OwnerIdentity {
 public:
  OwnerIdentity(uid_t uid, gid_t gid, bool active);
  explicit OwnerIdentity(const OwnerFolder& folder)
      : OwnerIdentity(folder.uid, folder.gid, folder.act_as_owner) {}
  ~OwnerIdentity();
  OwnerIdentity(const OwnerIdentity&) = delete;
  OwnerIdentity& operator=(const OwnerIdentity&) = delete;

 private:
  bool active_;
  int old_uid_ = 0;
  int old_gid_ = 0;
};

// SQLite opens files by name. While a call works on another user's hive, the calling thread names
// that hive's folder (SetThreadFolder), and the unix VFS's open, unlink, access and stat (replaced
// once by InstallFolderCalls) take a name in that folder through the folder's descriptor, as the
// folder's owner, and refuse any other name. They refuse the write-ahead log and its shared memory
// too (such a hive keeps a rollback journal; a mapping of a file its owner can shorten would end
// the process with SIGBUS), and any file that is not a regular file (a FIFO would block a read
// forever). With no folder named, they are SQLite's own. False when SQLite does not let them be
// replaced.
bool InstallFolderCalls();
// Names the folder for the calling thread (null: none); gives the one named before.
const OwnerFolder* SetThreadFolder(const OwnerFolder* folder);

// The canonical path of an open descriptor; empty when unknown.
std::string DescriptorPath(int fd);

// Whether the process with this id still runs (a process of another user counts).
bool ProcessRuns(pid_t pid);

// Sixteen random hexadecimal digits, for temporary names.
std::string RandomName();

// Removes the names in the folder (a descriptor) that start with prefix and end with a dead
// process's leftovers: "<prefix><pid>.<anything>" whose pid no longer runs. Folders among them
// are emptied first (one level: they hold only files). Runs with the folder's owner's identity.
void RemoveDeadLeftovers(const OwnerFolder& folder, const std::string& prefix);

// How a process reaches a hive.
enum class HiveAccess {
  kOwnWal,         // root's own hive: write-ahead log, shared by root's processes
  kOwnRollback,    // another user's hive, by its owner or root acting as it: rollback journal
  kPublishedCopy,  // the machine hive's published copy: read-only, immutable
};

// A value that a new hive holds, with its key (a backslash-separated path).
struct InitialValue {
  std::u16string key;
  std::u16string name;
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

struct HiveSpec {
  std::string path;  // the database file
  HiveAccess access = HiveAccess::kOwnWal;
  // The folder of path (not for a published copy).
  std::shared_ptr<const OwnerFolder> folder;
  // Keys that a new hive holds (backslash-separated paths).
  std::vector<std::u16string> initial_keys;
  // The initial keys and their parents stand for predefined roots: never deleted.
  bool protect_initial_keys = false;
  // Values written only when the hive is made: a user may change or delete them later.
  std::vector<InitialValue> initial_values;
  // The copy to publish after writes (the machine hive in a process that writes it); empty: none.
  std::string published_path;
};

// The copy of a hive that other users read, the lock file that lets one process at a time
// replace it, and the copy it replaced last (the spare, in the database's own folder, where no
// other user reaches it): the next publication brings the spare up to date with the changes it
// misses and puts it in the copy's place, rather than copying the whole database.
struct PublishTarget {
  std::string database;
  std::string copy;
  std::string lock;
  std::string spare;
};

// Has the copy brought up to date within the debounce (at once: as soon as possible) by a thread
// of this process, and at the latest when the process exits normally.
void SchedulePublish(const PublishTarget& target, bool at_once);
// Brings the copy up to date now, unless it is current already.
DWORD PublishNow(const PublishTarget& target);
// Publishes what is pending now and ends the publishing thread (the next write starts one
// again). A process that forks calls it first: a thread busy at the fork may hold a lock (the
// memory allocator's under the address sanitizer) that the child then waits for forever.
void SettlePublications();

// The write count stored in a hive's published copy, opened immutable; -1 when unreadable or not
// to be read (see registry_copy.h).
std::int64_t ReadSerial(const std::string& path);

class HiveStore {
 public:
  // Opens the hive's database. When it does not exist it is made only with create (else
  // ERROR_FILE_NOT_FOUND). A published copy that is missing reads as a new hive (the initial
  // keys, nothing else) until it appears.
  static DWORD Open(HiveSpec spec, bool create, std::shared_ptr<HiveStore>* out);
  // Makes a complete new database under name in the folder: written under a temporary name and
  // renamed into place, so that a process killed meanwhile leaves nothing under name.
  // ERROR_ALREADY_EXISTS when another process made it first.
  static DWORD Build(const OwnerFolder& folder, const std::string& name, bool wal,
                     const std::vector<std::u16string>& initial_keys,
                     const std::vector<InitialValue>& initial_values = {});
  ~HiveStore();
  HiveStore(const HiveStore&) = delete;
  HiveStore& operator=(const HiveStore&) = delete;

  const std::string& path() const { return spec_.path; }

  // The key below base at path (empty: base). ERROR_KEY_DELETED when base is gone,
  // ERROR_FILE_NOT_FOUND when a component is missing.
  DWORD FindKey(KeyId base, const KeyPath& path, KeyId* out);

  // Makes the missing components of path below base (in one transaction) and gives the last.
  // The class goes with the last component when it is made. Making a key directly under base
  // needs create_under_base, deeper ones create_below (else ERROR_ACCESS_DENIED, nothing made).
  // base lies base_depth levels below the hive's top; a key deeper than kMaxKeyDepth is not made
  // (ERROR_FILENAME_EXCED_RANGE, nothing made).
  DWORD CreateKey(KeyId base, std::size_t base_depth, const KeyPath& path,
                  std::u16string_view class_text, bool create_under_base, bool create_below,
                  KeyId* out, bool* created);

  // Deletes a key that has no sub-keys, with its values (ERROR_ACCESS_DENIED when it has
  // sub-keys, is the top key or stands for a root).
  DWORD DeleteKey(KeyId key);
  // Deletes every key below key with their values, and key itself unless keep_key (then its
  // values go), in one transaction. ERROR_ACCESS_DENIED, nothing deleted, when a key that would
  // go is the top key or stands for a root.
  DWORD DeleteTree(KeyId key, bool keep_key);

  DWORD KeyExists(KeyId key);  // 0 or ERROR_KEY_DELETED

  DWORD QueryValue(KeyId key, std::u16string_view name, DWORD* type,
                   std::vector<std::uint8_t>* data);
  DWORD SetValue(KeyId key, std::u16string_view name, DWORD type, const std::uint8_t* data,
                 std::size_t size);
  DWORD DeleteValue(KeyId key, std::u16string_view name);

  DWORD EnumSubKey(KeyId key, DWORD index, SubKeyRecord* out);
  DWORD EnumValue(KeyId key, DWORD index, ValueRecord* out);
  DWORD QueryInfo(KeyId key, KeyInfoRecord* out);

  // Makes every write so far durable: the write-ahead log is synced and copied into the database
  // (a rollback journal's hive is durable at each commit). A hive with a published copy publishes
  // it at once.
  DWORD Flush();

 private:
  class Transaction;
  class FolderScope;
  enum Statement : int;

  explicit HiveStore(HiveSpec spec);
  DWORD Connect();
  DWORD ConnectLive();
  DWORD ConnectCopy();
  DWORD OpenConnection(const std::string& name, int flags);
  DWORD Configure();
  DWORD EnsureSchema();
  DWORD FindProtectedKeys();
  DWORD EnsureConnected();
  sqlite3_stmt* Prepared(Statement which);
  DWORD ExistsLocked(KeyId key);
  DWORD LookupChild(KeyId parent, std::u16string_view name, KeyId* out);
  DWORD LookupFolded(KeyId parent, const std::string& fold, KeyId* out);
  // FindKey from the view alone; false when it does not know every step.
  bool FindKeyInView(KeyId base, const KeyPath& path, KeyId* out, DWORD* rc);
  // The enumerations served through the view: the rows from index on are read in a batch and
  // kept. False when the view could not keep them (a commit came meanwhile): the caller reads as
  // without a view.
  bool EnumSubKeyInView(KeyId key, DWORD index, SubKeyRecord* out, DWORD* rc);
  bool EnumValueInView(KeyId key, DWORD index, ValueRecord* out, DWORD* rc);
  DWORD InsertChild(KeyId parent, std::u16string_view name, std::u16string_view class_text,
                    KeyId* out);
  DWORD TouchKey(KeyId key);
  // Writes a value inside the caller's write transaction.
  DWORD UpsertValueLocked(KeyId key, std::u16string_view name, DWORD type, const std::uint8_t* data,
                          std::size_t size);
  // Finds or makes the keys of a backslash-separated path below the top key, inside the caller's
  // write transaction.
  DWORD MakePathLocked(std::u16string_view path, KeyId* out);
  // Makes the initial values of a new hive inside the caller's write transaction.
  DWORD WriteInitialValues();
  DWORD StepKey(Statement which, KeyId key);
  // Counts a write of a hive with a published copy (inside the write's transaction).
  DWORD CountWrite();
  // After a write's commit: the copy is to be published.
  void Written();
  PublishTarget publish_target() const;
  bool writable() const { return spec_.access != HiveAccess::kPublishedCopy; }
  // Changes with every commit to the database, this connection's too.
  std::int64_t DataVersion();
  void Disconnect();

  HiveSpec spec_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  unsigned fork_generation_ = 0;  // ForkGeneration() when db_ was made
  std::vector<sqlite3_stmt*> statements_;
  bool connecting_ = false;
  std::unordered_set<KeyId> protected_keys_;
  // The length of the write-ahead log (frames) at which this connection next tries to empty it.
  int next_log_truncation_ = 0;
  static int WalHook(void* context, sqlite3* db, const char* name, int frames);
  // The published copy that db_ reads: its device, inode, size and change time; all zero for the
  // stand-in of a missing copy.
  struct CopyIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changed = 0;
    bool operator==(const CopyIdentity&) const = default;
  };
  CopyIdentity copy_identity_;
  // A copy that is read (not the stand-in): a descriptor of the file db_ reads, its change count
  // when db_ was opened, and whether this call holds the reader's lock on it (see LockCopy). A
  // file that the publisher brought up to date since (the count moved) is opened anew.
  int copy_fd_ = -1;
  std::uint32_t copy_changes_ = 0;
  bool copy_locked_ = false;
  // Whether the copy db_ reads is still the one under the copy's name, as it was when opened;
  // takes the reader's lock for the rest of the call.
  bool HoldCopy(const CopyIdentity& now);
  // Ends the call's hold of the copy (when the call's FolderScope ends).
  void ReleaseCopy();

  // Where the last enumeration call of this process stopped, and the database's data version
  // then (see EnumSubKey).
  struct EnumCursor {
    KeyId key = 0;
    DWORD index = 0;
    std::int64_t version = -1;
    std::string fold;      // sub-keys: the fold of the row found
    std::int64_t row = 0;  // values: the id of the row found
  };
  EnumCursor key_cursor_;
  EnumCursor value_cursor_;
  // What reads found since the last commit (a hive with a write-ahead log only).
  std::unique_ptr<HiveView> view_;
};

// The Win32 result for a SQLite result code, and for an errno value of a file call.
DWORD ErrorFromSqlite(int rc);
DWORD ErrorFromErrno(int error);

}  // namespace plat::registry_internal
