// What the reads of a hive found, kept for the reads that follow while the hive's database stays
// as it was, so that a burst of reads (a walk over every sub-key of a key, each opened and its
// values read) costs no transaction per call.
//
// A hive with a write-ahead log has an index beside it (the "-shm" file, shared by every
// connection of every process) whose header each commit rewrites: a transaction counter, the
// log's last frame and size, its salts and a checksum over them. SQLite's own readers compare the
// same header to learn whether what they hold is current. The view reads it, through the VFS's
// own mapping of the index, before every answer, and forgets everything when the header differs
// from the one it was filled under; a header in the middle of being rewritten (its two copies
// differ) or not yet set up keeps nothing and answers nothing. So a commit by this or any other
// process is seen by the next read, and only what a read found while the header stayed the same
// is kept. A hive without a log (a rollback journal, the published copy) has no view.
//
// Not thread-safe: the hive's mutex guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/registry_store.h"

struct sqlite3;

namespace plat::registry_internal {

class HiveView {
 public:
  // The sub-keys of a key from an index on, in enumeration order, as one read found them.
  struct SubKeyRun {
    DWORD first = 0;
    std::vector<SubKeyRecord> rows;
    std::vector<std::string> folds;  // of rows
    bool complete = false;           // the rows reach the last sub-key
  };
  // The values of a key from an index on, in enumeration order.
  struct ValueRun {
    DWORD first = 0;
    std::vector<ValueRecord> rows;
    std::int64_t last_row = 0;  // the row id of the last of rows
    bool complete = false;
  };
  // A value looked up by name: found (ERROR_SUCCESS) with its type and data, or the error.
  struct ValueAnswer {
    DWORD rc = ERROR_SUCCESS;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
  };

  // Most bytes kept before everything is let go.
  static constexpr std::size_t kBudget = 16u << 20;
  // Value data longer than this is read each time rather than kept.
  static constexpr std::size_t kLongestKeptData = 64u << 10;

  HiveView() = default;
  HiveView(const HiveView&) = delete;
  HiveView& operator=(const HiveView&) = delete;

  // Starts serving the hive of the connection, which keeps a write-ahead log.
  void Attach(sqlite3* db);
  // Stops serving (before the connection closes) and forgets everything.
  void Detach();

  // Reads the header. When it differs from the one the view was filled under, what is kept is
  // forgotten and the view starts again under the new one. False when the view is off or the
  // header cannot be read now: then nothing may be answered from the view or kept in it.
  bool Refresh();
  // Whether the header still equals the one Refresh saw: what a read found since then may be
  // kept.
  bool Unchanged() const;
  // Forgets everything (the header stays).
  void Forget();

  bool KnownExists(KeyId key, DWORD* rc) const;
  void KeepExists(KeyId key, DWORD rc);

  bool KnownChild(KeyId parent, const std::string& fold, DWORD* rc, KeyId* child) const;
  void KeepChild(KeyId parent, const std::string& fold, DWORD rc, KeyId child);

  const ValueAnswer* KnownValue(KeyId key, const std::string& fold) const;
  void KeepValue(KeyId key, const std::string& fold, ValueAnswer answer);

  // The run kept for the key, or null; a new empty one that replaces it.
  SubKeyRun* SubKeys(KeyId key);
  SubKeyRun* NewSubKeys(KeyId key, DWORD first);
  ValueRun* Values(KeyId key);
  ValueRun* NewValues(KeyId key, DWORD first);
  // Counts bytes added to a run; forgets everything past the budget (the run with it).
  void Grew(std::size_t bytes);

 private:
  using Header = std::array<std::uint32_t, 12>;  // one copy of the index header (48 bytes)

  bool ReadHeader(Header* out) const;
  static std::string PairKey(KeyId key, const std::string& fold);
  void Spend(std::size_t bytes);

  sqlite3* db_ = nullptr;
  // The index's first region, once mapped.
  mutable const volatile std::uint32_t* region_ = nullptr;
  bool filled_under_ = false;  // header_ holds the header the view was filled under
  Header header_{};
  std::size_t bytes_ = 0;
  std::unordered_map<KeyId, DWORD> exists_;
  std::unordered_map<std::string, std::pair<DWORD, KeyId>> children_;
  std::unordered_map<std::string, ValueAnswer> values_;
  std::unordered_map<KeyId, SubKeyRun> sub_keys_;
  std::unordered_map<KeyId, ValueRun> value_runs_;
};

}  // namespace plat::registry_internal
