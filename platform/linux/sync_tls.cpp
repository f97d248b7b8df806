// Thread-local and fiber-local storage slots. Each table has a fixed number of slots; each thread
// that stores a value gets a block with one value per slot. Blocks are registered with their table
// so that freeing a slot can clear (and, for fiber slots, clean up) every thread's value.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

enum SlotState : std::uint8_t { kFree = 0, kUsed = 1, kFreeing = 2 };

struct ThreadValues {
  explicit ThreadValues(DWORD size) : values(new std::atomic<void*>[size]()) {}
  std::unique_ptr<std::atomic<void*>[]> values;
};

enum TableId { kTls = 0, kFls = 1 };

// The calling thread's blocks; a thread that ends runs its fiber clean-ups and gives them back.
struct ThreadStorage {
  ThreadValues* blocks[2] = {nullptr, nullptr};
  bool ended = false;
  ~ThreadStorage();
};

ThreadStorage& Storage() {
  thread_local ThreadStorage storage;
  return storage;
}

class SlotTable {
 public:
  SlotTable(TableId id, DWORD size)
      : id_(id), size_(size), state_(new std::atomic<std::uint8_t>[size]()), callbacks_(size) {}

  DWORD Alloc(PFLS_CALLBACK_FUNCTION callback) {
    std::lock_guard<std::mutex> guard(lock_);
    for (DWORD index = 0; index < size_; ++index) {
      if (state_[index].load() != kFree) continue;
      // A value stored by a racing set after the slot was freed must not show in its next use.
      for (ThreadValues* block : threads_) block->values[index].store(nullptr);
      callbacks_[index] = callback;
      state_[index].store(kUsed, std::memory_order_release);
      return index;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
  }

  BOOL Free(DWORD index) {
    PFLS_CALLBACK_FUNCTION callback = nullptr;
    std::vector<void*> values;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (index >= size_ || state_[index].load() != kUsed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      state_[index].store(kFreeing);
      callback = callbacks_[index];
      for (ThreadValues* block : threads_) {
        if (void* value = block->values[index].exchange(nullptr)) values.push_back(value);
      }
    }
    // Outside the lock: a clean-up may use the storage itself.
    if (callback != nullptr) {
      for (void* value : values) callback(value);
    }
    std::lock_guard<std::mutex> guard(lock_);
    callbacks_[index] = nullptr;
    state_[index].store(kFree);
    return 1;
  }

  bool Get(DWORD index, void** value) {
    if (index >= size_ || state_[index].load(std::memory_order_acquire) != kUsed) return false;
    ThreadValues* block = Storage().blocks[id_];
    *value = block ? block->values[index].load(std::memory_order_relaxed) : nullptr;
    return true;
  }

  DWORD Set(DWORD index, void* value) {
    if (index >= size_ || state_[index].load(std::memory_order_acquire) != kUsed) {
      return ERROR_INVALID_PARAMETER;
    }
    ThreadStorage& storage = Storage();
    ThreadValues* block = storage.blocks[id_];
    if (block == nullptr) {
      if (storage.ended) return ERROR_NOT_ENOUGH_MEMORY;  // the thread is ending
      block = new ThreadValues(size_);
      std::lock_guard<std::mutex> guard(lock_);
      threads_.insert(block);
      storage.blocks[id_] = block;
    }
    block->values[index].store(value, std::memory_order_relaxed);
    return 0;
  }

  // The clean-ups of the thread's values (cleared on the way), for slots that have one.
  std::vector<std::pair<PFLS_CALLBACK_FUNCTION, void*>> TakeCleanups(ThreadValues* block) {
    std::vector<std::pair<PFLS_CALLBACK_FUNCTION, void*>> cleanups;
    std::lock_guard<std::mutex> guard(lock_);
    for (DWORD index = 0; index < size_; ++index) {
      if (state_[index].load() != kUsed || callbacks_[index] == nullptr) continue;
      if (void* value = block->values[index].exchange(nullptr)) {
        cleanups.emplace_back(callbacks_[index], value);
      }
    }
    return cleanups;
  }

  void Unregister(ThreadValues* block) {
    std::lock_guard<std::mutex> guard(lock_);
    threads_.erase(block);
  }

  // In a forked child: only the calling thread exists.
  void KeepOnly(ThreadValues* block) {
    new (&lock_) std::mutex;  // may have been copied while held
    threads_.clear();
    if (block != nullptr) threads_.insert(block);
  }

 private:
  const TableId id_;
  const DWORD size_;
  std::mutex lock_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<PFLS_CALLBACK_FUNCTION> callbacks_;
  std::unordered_set<ThreadValues*> threads_;
};

void ForgetOtherThreadsInChild();

SlotTable& Table(TableId id) {
  // Live until exit: threads end during exit too.
  static SlotTable* tables[2] = {new SlotTable(kTls, kTlsSlots), new SlotTable(kFls, kFlsSlots)};
  static std::once_flag once;
  std::call_once(once, [] { AddForkChildHandler(&ForgetOtherThreadsInChild); });
  return *tables[id];
}

void ForgetOtherThreadsInChild() {
  ThreadStorage& storage = Storage();
  Table(kTls).KeepOnly(storage.blocks[kTls]);
  Table(kFls).KeepOnly(storage.blocks[kFls]);
}

ThreadStorage::~ThreadStorage() {
  if (blocks[kFls] != nullptr) {
    for (auto& [callback, value] : Table(kFls).TakeCleanups(blocks[kFls])) callback(value);
  }
  ended = true;
  for (TableId id : {kTls, kFls}) {
    if (blocks[id] == nullptr) continue;
    Table(id).Unregister(blocks[id]);
    delete blocks[id];
    blocks[id] = nullptr;
  }
}

void* GetValue(TableId id, DWORD index, bool clear_error) {
  void* value = nullptr;
  if (!Table(id).Get(index, &value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (clear_error) SetLastError(ERROR_SUCCESS);
  return value;
}

BOOL SetValue(TableId id, DWORD index, void* value) {
  if (DWORD error = Table(id).Set(index, value)) {
    SetLastError(error);
    return 0;
  }
  return 1;
}

}  // namespace
}  // namespace plat::sync

namespace plat {

DWORD TlsAlloc() { return sync::Table(sync::kTls).Alloc(nullptr); }
BOOL TlsFree(DWORD index) { return sync::Table(sync::kTls).Free(index); }
void* TlsGetValue(DWORD index) { return sync::GetValue(sync::kTls, index, true); }
BOOL TlsSetValue(DWORD index, void* value) { return sync::SetValue(sync::kTls, index, value); }

DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback) { return sync::Table(sync::kFls).Alloc(callback); }
BOOL FlsFree(DWORD index) { return sync::Table(sync::kFls).Free(index); }
void* FlsGetValue(DWORD index) { return sync::GetValue(sync::kFls, index, false); }
BOOL FlsSetValue(DWORD index, void* value) { return sync::SetValue(sync::kFls, index, value); }

}  // namespace plat
