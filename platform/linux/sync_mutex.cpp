// Mutexes. Ownership has two levels: within the process, the owning thread and its recursion
// depth (guarded by a mutex of the core); across processes, an exclusive lock on the owner byte of
// the object's file, held while any thread of this process owns it. The record names the owner
// (process and thread); an owner that ends without releasing leaves its name there, and the next
// one to take the lock finds it and is told the mutex was abandoned.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

// How often a waiter looks again at a mutex whose owner may have died: nothing wakes it then.
constexpr std::uint32_t kDeathPollMs = 50;

class MutexCore;

// The mutexes the thread owns; what it still owns when it ends is abandoned.
struct OwnedMutexes {
  std::vector<std::shared_ptr<MutexCore>> held;
  ~OwnedMutexes();
};

OwnedMutexes& ThreadOwned() {
  thread_local OwnedMutexes owned;
  return owned;
}

class MutexCore final : public ObjectCore, public std::enable_shared_from_this<MutexCore> {
 public:
  explicit MutexCore(std::u16string name) : ObjectCore(Kind::kMutex, std::move(name)) {}

  static std::shared_ptr<ObjectCore> Make(std::u16string name) {
    return std::make_shared<MutexCore>(std::move(name));
  }

  // A new object, seen by nobody yet: its owner byte is free.
  static void InitialiseRecord(ObjectRecord* record, int fd, const CreateParams& params) {
    if (!params.initial_owner) return;
    if (fd >= 0) LockFileByte(fd, ByteLock::kExclusive, kOwnerByte);
    record->owner_pid.store(CurrentProcessId());
    record->owner_tid.store(CurrentThreadId());
  }

  void AdoptNew(const CreateParams& params) override {
    if (!params.initial_owner) return;
    std::lock_guard<std::mutex> guard(lock_);
    AddOwnerLocked(CurrentThreadId());
  }

  Take TryTake(std::uint32_t thread_id) override {
    if (!usable()) return Take::kNotSignalled;
    std::lock_guard<std::mutex> guard(lock_);
    if (owner_ == thread_id) {
      ++depth_;
      return Take::kTaken;
    }
    if (owner_ != 0) return Take::kNotSignalled;
    if (named() && !LockFileByte(fd(), ByteLock::kExclusive, kOwnerByte)) {
      return Take::kNotSignalled;
    }
    return BecomeOwnerLocked(thread_id) ? Take::kAbandoned : Take::kTaken;
  }

  bool IsSignalled(std::uint32_t thread_id) override {
    if (!usable()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (owner_ == thread_id) return true;
    if (owner_ != 0) return false;
    return !named() || !FileByteLockedByOthers(fd(), kOwnerByte);
  }

  void Untake(std::uint32_t thread_id) override { Release(thread_id); }

  WakeSource GetWakeSource() override {
    WakeSource source = ObjectCore::GetWakeSource();
    if (named()) source.max_sleep_ms = kDeathPollMs;
    return source;
  }

  // Gives up one level of the thread's ownership; false when the thread is not the owner.
  bool Release(std::uint32_t thread_id) {
    std::shared_ptr<MutexCore> keep;  // the owned list may hold the last reference
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (owner_ != thread_id || thread_id == 0) return false;
      if (--depth_ > 0) return true;
      ObjectRecord* state = record();
      state->owner_tid.store(0);
      state->owner_pid.store(0);
      owner_ = 0;
      if (named()) LockFileByte(fd(), ByteLock::kUnlock, kOwnerByte);
      keep = Disown();
    }
    Bump(&record()->sequence, &record()->sleepers);
    return true;
  }

  // The owning thread ends: let the mutex go with the owner still named in the record.
  void Abandon(std::uint32_t thread_id) {
    if (!usable()) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (owner_ != thread_id) return;
      owner_ = 0;
      depth_ = 0;
      if (named()) LockFileByte(fd(), ByteLock::kUnlock, kOwnerByte);
    }
    Bump(&record()->sequence, &record()->sleepers);
  }

 private:
  // With the lock (and, when named, the owner byte) held: records the owner. True when the
  // record still named a previous owner, which then ended without releasing.
  bool BecomeOwnerLocked(std::uint32_t thread_id) {
    ObjectRecord* state = record();
    bool abandoned = state->owner_pid.load() != 0 || state->owner_tid.load() != 0;
    state->owner_pid.store(CurrentProcessId());
    state->owner_tid.store(thread_id);
    AddOwnerLocked(thread_id);
    return abandoned;
  }

  void AddOwnerLocked(std::uint32_t thread_id) {
    owner_ = thread_id;
    depth_ = 1;
    ThreadOwned().held.push_back(shared_from_this());
  }

  std::shared_ptr<MutexCore> Disown() {
    std::vector<std::shared_ptr<MutexCore>>& held = ThreadOwned().held;
    auto it =
        std::find_if(held.begin(), held.end(),
                     [this](const std::shared_ptr<MutexCore>& core) { return core.get() == this; });
    if (it == held.end()) return nullptr;
    std::shared_ptr<MutexCore> core = std::move(*it);
    held.erase(it);
    return core;
  }

  std::mutex lock_;
  std::uint32_t owner_ = 0;  // thread of this process that owns it, 0 when none
  std::uint32_t depth_ = 0;
};

OwnedMutexes::~OwnedMutexes() {
  const std::uint32_t thread_id = CurrentThreadId();
  std::vector<std::shared_ptr<MutexCore>> abandoned = std::move(held);
  for (const std::shared_ptr<MutexCore>& core : abandoned) core->Abandon(thread_id);
}

HANDLE CreateMutexCommon(BOOL initial_owner, const WCHAR* name) {
  CreateParams params;
  params.initial_owner = initial_owner != 0;
  bool existed = false;
  std::shared_ptr<ObjectCore> core = CreateObject(Kind::kMutex, name, &MutexCore::Make,
                                                  &MutexCore::InitialiseRecord, params, &existed);
  if (!core) return nullptr;
  HANDLE handle = HandleFor(std::move(core));
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexCommon(BOOL inherit, const WCHAR* name) {
  if (inherit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ObjectCore> core = OpenObject(Kind::kMutex, name, &MutexCore::Make);
  return core ? HandleFor(std::move(core)) : nullptr;
}

}  // namespace
}  // namespace plat::sync

namespace plat {

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES*, BOOL initial_owner, const WCHAR* name) {
  return sync::CreateMutexCommon(initial_owner, name);
}

HANDLE CreateMutexA(const SECURITY_ATTRIBUTES*, BOOL initial_owner, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return sync::CreateMutexCommon(initial_owner, name ? wide.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD, BOOL inherit, const WCHAR* name) {
  return sync::OpenMutexCommon(inherit, name);
}

HANDLE OpenMutexA(DWORD, BOOL inherit, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return sync::OpenMutexCommon(inherit, name ? wide.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE mutex) {
  std::shared_ptr<sync::ObjectCore> core = sync::CoreOfHandle(mutex, sync::Kind::kMutex);
  if (!core) return 0;
  if (!static_cast<sync::MutexCore*>(core.get())->Release(sync::CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  return 1;
}

}  // namespace plat
