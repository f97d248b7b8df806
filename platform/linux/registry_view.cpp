#include "platform/linux/registry_view.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace plat::registry_internal {
namespace {

// The size of a region of the write-ahead log's index, as SQLite maps it: every call that maps
// the index must ask for this size.
constexpr int kIndexRegion = 32768;
// The byte of a header copy that is nonzero once the index is set up.
constexpr std::size_t kIsInitByte = 12;

// Rough cost of a kept entry besides its texts and data.
constexpr std::size_t kEntryBytes = 64;

}  // namespace

void HiveView::Attach(sqlite3* db) {
  Detach();
  // Asking a connection without a log for the index would make one beside the database.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) != SQLITE_OK) return;
  bool wal = false;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    wal = mode && std::strcmp(mode, "wal") == 0;
  }
  sqlite3_finalize(statement);
  if (wal) db_ = db;
}

void HiveView::Detach() {
  Forget();
  db_ = nullptr;
  region_ = nullptr;
  filled_under_ = false;
}

// The header is read as SQLite's readers read it: the first copy, a barrier, the second copy
// (a writer writes them in the other order), and the two must agree.
// The index's first region stays mapped where it is until the connection closes (SQLite's own
// readers keep its address too), so it is asked for once.
bool HiveView::ReadHeader(Header* out) const {
  if (!db_) return false;
  if (!region_) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
      return false;
    }
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegion, 0, &region) != SQLITE_OK || !region) {
      return false;
    }
    region_ = static_cast<const volatile std::uint32_t*>(region);
  }
  const volatile std::uint32_t* words = region_;
  Header first;
  Header second;
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = words[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = words[second.size() + i];
  if (first != second) return false;
  unsigned char bytes[sizeof(Header)];
  std::memcpy(bytes, first.data(), sizeof bytes);
  if (bytes[kIsInitByte] == 0) return false;
  *out = first;
  return true;
}

bool HiveView::Refresh() {
  Header now;
  if (!ReadHeader(&now)) {
    Forget();
    filled_under_ = false;
    return false;
  }
  if (!filled_under_ || now != header_) {
    Forget();
    header_ = now;
    filled_under_ = true;
  }
  return true;
}

bool HiveView::Unchanged() const {
  Header now;
  return filled_under_ && ReadHeader(&now) && now == header_;
}

void HiveView::Forget() {
  exists_.clear();
  children_.clear();
  values_.clear();
  sub_keys_.clear();
  value_runs_.clear();
  bytes_ = 0;
}

void HiveView::Spend(std::size_t bytes) {
  if (bytes_ + bytes > kBudget) Forget();
  bytes_ += bytes;
}

std::string HiveView::PairKey(KeyId key, const std::string& fold) {
  std::string text(sizeof key, '\0');
  std::memcpy(text.data(), &key, sizeof key);
  text += fold;
  return text;
}

bool HiveView::KnownExists(KeyId key, DWORD* rc) const {
  const auto it = exists_.find(key);
  if (it == exists_.end()) return false;
  *rc = it->second;
  return true;
}

void HiveView::KeepExists(KeyId key, DWORD rc) {
  Spend(kEntryBytes);
  exists_[key] = rc;
}

bool HiveView::KnownChild(KeyId parent, const std::string& fold, DWORD* rc, KeyId* child) const {
  const auto it = children_.find(PairKey(parent, fold));
  if (it == children_.end()) return false;
  *rc = it->second.first;
  *child = it->second.second;
  return true;
}

void HiveView::KeepChild(KeyId parent, const std::string& fold, DWORD rc, KeyId child) {
  Spend(kEntryBytes + fold.size());
  children_[PairKey(parent, fold)] = {rc, child};
}

const HiveView::ValueAnswer* HiveView::KnownValue(KeyId key, const std::string& fold) const {
  const auto it = values_.find(PairKey(key, fold));
  return it == values_.end() ? nullptr : &it->second;
}

void HiveView::KeepValue(KeyId key, const std::string& fold, ValueAnswer answer) {
  if (answer.data.size() > kLongestKeptData) return;
  Spend(kEntryBytes + fold.size() + answer.data.size());
  values_[PairKey(key, fold)] = std::move(answer);
}

HiveView::SubKeyRun* HiveView::SubKeys(KeyId key) {
  const auto it = sub_keys_.find(key);
  return it == sub_keys_.end() ? nullptr : &it->second;
}

HiveView::SubKeyRun* HiveView::NewSubKeys(KeyId key, DWORD first) {
  SubKeyRun& run = sub_keys_[key];
  run = SubKeyRun();
  run.first = first;
  return &run;
}

HiveView::ValueRun* HiveView::Values(KeyId key) {
  const auto it = value_runs_.find(key);
  return it == value_runs_.end() ? nullptr : &it->second;
}

HiveView::ValueRun* HiveView::NewValues(KeyId key, DWORD first) {
  ValueRun& run = value_runs_[key];
  run = ValueRun();
  run.first = first;
  return &run;
}

void HiveView::Grew(std::size_t bytes) { Spend(bytes); }

}  // namespace plat::registry_internal
