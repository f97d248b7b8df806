// One hive of the registry in a SQLite database.
//
// Tables: keys (id, parent, name, fold, class, written) and vals (id, key, name, fold, type, data).
// The hive's top key has id 1 and parent 0. fold is the name upper-cased unit by unit, stored as
// UTF-16 big-endian so that its byte order is the order of the units: the unique index on
// (parent, fold) finds names without regard to case and gives the sorted enumeration. Key ids
// are never reused (AUTOINCREMENT), so an open handle of a deleted key cannot reach a new one.
// Value ids grow with each new value, which gives the insertion order. written is the key's last
// write time as a FILETIME count. Names and classes are TEXT in a UTF-16LE database, bound and
// read as UTF-16 so no conversion touches them.
//
// Every call runs in one transaction (writes BEGIN IMMEDIATE) under the hive's mutex; other
// processes are waited for up to the busy time-out. The connection is made again in a process
// that was forked from the one that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat::registry_internal {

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

class HiveStore {
 public:
  // Opens the database at path. When it does not exist it is made only with create (else
  // ERROR_FILE_NOT_FOUND), given to owner (a uid, when the process may) and filled with the
  // keys named in initial_keys (backslash-separated paths).
  static DWORD Open(const std::string& path, bool create, std::int64_t owner,
                    const std::vector<std::u16string>& initial_keys,
                    std::shared_ptr<HiveStore>* out);
  ~HiveStore();
  HiveStore(const HiveStore&) = delete;
  HiveStore& operator=(const HiveStore&) = delete;

  const std::string& path() const { return path_; }

  // The key below base at path (empty: base). ERROR_KEY_DELETED when base is gone,
  // ERROR_FILE_NOT_FOUND when a component is missing.
  DWORD FindKey(KeyId base, const KeyPath& path, KeyId* out);

  // Makes the missing components of path below base (in one transaction) and gives the last.
  // The class goes with the last component when it is made. Making a key directly under base
  // needs create_under_base, deeper ones create_below (else ERROR_ACCESS_DENIED, nothing made).
  DWORD CreateKey(KeyId base, const KeyPath& path, std::u16string_view class_text,
                  bool create_under_base, bool create_below, KeyId* out, bool* created);

  // Deletes a key that has no sub-keys, with its values (ERROR_ACCESS_DENIED when it has
  // sub-keys or is the top key).
  DWORD DeleteKey(KeyId key);

  DWORD KeyExists(KeyId key);  // 0 or ERROR_KEY_DELETED

  DWORD QueryValue(KeyId key, std::u16string_view name, DWORD* type,
                   std::vector<std::uint8_t>* data);
  DWORD SetValue(KeyId key, std::u16string_view name, DWORD type, const std::uint8_t* data,
                 std::size_t size);
  DWORD DeleteValue(KeyId key, std::u16string_view name);

  DWORD EnumSubKey(KeyId key, DWORD index, SubKeyRecord* out);
  DWORD EnumValue(KeyId key, DWORD index, ValueRecord* out);
  DWORD QueryInfo(KeyId key, KeyInfoRecord* out);

  // Copies the write-ahead log into the database and syncs it.
  DWORD Flush();

 private:
  class Transaction;
  enum Statement : int;

  explicit HiveStore(std::string path);
  DWORD Connect(bool create, std::int64_t owner, const std::vector<std::u16string>& initial);
  DWORD EnsureConnected();
  sqlite3_stmt* Prepared(Statement which);
  DWORD ExistsLocked(KeyId key);
  DWORD LookupChild(KeyId parent, std::u16string_view name, KeyId* out);
  DWORD InsertChild(KeyId parent, std::u16string_view name, std::u16string_view class_text,
                    KeyId* out);
  DWORD TouchKey(KeyId key);
  // Changes with every commit to the database, this connection's too.
  std::int64_t DataVersion();
  void Disconnect();

  std::string path_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  unsigned fork_generation_ = 0;  // ForkGeneration() when db_ was made
  std::vector<sqlite3_stmt*> statements_;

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
};

// The Win32 result for a SQLite result code.
DWORD ErrorFromSqlite(int rc);

}  // namespace plat::registry_internal
