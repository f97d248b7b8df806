// Named locks between processes: the single-instance lock of a run and the lock of a package
// cache. SimpleSemaphoreC describes such a lock (a name and two counts); MSWSimpleSemaphoreC and
// MSWSimpleMutexC hold it as a named kernel semaphore or mutex.
//
// A lock is held by the process that creates the kernel object, or that waits on the existing one
// until it is signalled (a mutex released by its owner or abandoned when the owner ended, a
// semaphore whose count was raised). While it waits, the thread keeps dispatching its posted
// messages, so windows of the thread stay alive. A lock object belongs to one thread; processes
// (and threads with lock objects of their own) coordinate through the kernel.
//
// An object that exists but that this process may not open (another user's) is tried again after
// a pause, up to the lock's access wait limit; then Acquire gives up with ERROR_ACCESS_DENIED as
// the thread's last error.
//
// Failures to create the object are recorded in the calling thread's error buffer with the codes
// below and the object name (with its "Global\" prefix where one is used) as argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/foundation/string_handle.h"
#include "platform/sync.h"

// How long a lock waits for an object that it may not open, unless told otherwise.
inline constexpr std::chrono::milliseconds kNamedObjectAccessWaitLimit{60000};

// The name belongs to an object of another kind.
inline constexpr std::uint32_t kSemaphoreNameInUse = 0xE10E000A;
// The name cannot name a kernel object.
inline constexpr std::uint32_t kSemaphoreNameInvalid = 0xE10E000B;
// Any other failure.
inline constexpr std::uint32_t kSemaphoreUnknownError = 0xE10E000C;
inline constexpr std::uint32_t kMutexNameInUse = 0xE10E0014;
inline constexpr std::uint32_t kMutexNameInvalid = 0xE10E0015;
inline constexpr std::uint32_t kMutexUnknownError = 0xE10E0016;

class SimpleSemaphoreC {
 public:
  SimpleSemaphoreC(const StringC& name, std::int32_t initial_count, std::int32_t maximum_count);
  virtual ~SimpleSemaphoreC();
  SimpleSemaphoreC(const SimpleSemaphoreC&) = delete;
  SimpleSemaphoreC& operator=(const SimpleSemaphoreC&) = delete;

  // Takes the lock, waiting as long as its holder keeps it. True when the lock is held
  // afterwards; a lock already held by this object is kept and gives true at once. False with
  // ERROR_ACCESS_DENIED as the last error when the object could not be opened within the access
  // wait limit.
  virtual bool Acquire() = 0;
  // Gives the lock back when it is held; nothing otherwise. Returns true.
  virtual bool Release() = 0;
  // Takes the lock only when that needs no waiting. False in this base.
  virtual bool TryAcquire();

  // How long Acquire keeps trying an object that exists but that this process may not open
  // before it gives up, counted in the pauses between its tries.
  void SetAccessWaitLimit(std::chrono::milliseconds limit) { access_wait_limit_ = limit; }
  std::chrono::milliseconds AccessWaitLimit() const { return access_wait_limit_; }

  const StringC& Name() const { return name_; }
  std::int32_t InitialCount() const { return initial_count_; }
  std::int32_t MaximumCount() const { return maximum_count_; }

 protected:
  StringC name_;
  std::int32_t initial_count_;
  std::int32_t maximum_count_;
  std::chrono::milliseconds access_wait_limit_ = kNamedObjectAccessWaitLimit;
};

// A named kernel semaphore with the lock's counts. Release raises the count by one.
class MSWSimpleSemaphoreC : public SimpleSemaphoreC {
 public:
  MSWSimpleSemaphoreC(const StringC& name, std::int32_t initial_count, std::int32_t maximum_count);
  ~MSWSimpleSemaphoreC() override;

  bool Acquire() override;
  bool Release() override;
  bool TryAcquire() override;

  bool IsHeld() const { return handle_ != nullptr; }

 private:
  plat::HANDLE handle_ = nullptr;  // the held object; null when not held
};

// A named kernel mutex (counts 0 and 1). A wait that finds the mutex abandoned holds it.
class MSWSimpleMutexC : public SimpleSemaphoreC {
 public:
  explicit MSWSimpleMutexC(const StringC& name);
  ~MSWSimpleMutexC() override;

  bool Acquire() override;
  bool Release() override;
  bool TryAcquire() override;

  bool IsHeld() const { return handle_ != nullptr; }

 private:
  plat::HANDLE handle_ = nullptr;  // the held object; null when not held
};

// A mutex for counts 0 and 1, else a semaphore with the counts.
std::unique_ptr<SimpleSemaphoreC> CreateSimpleSemaphore(const StringC& name,
                                                        std::int32_t initial_count,
                                                        std::int32_t maximum_count);

// Sets the flag when object names take the "Global\" prefix: on the NT platform from major
// version 5 on; clears it otherwise. Returns 0.
std::int32_t UseGlobalObjectNames(bool* flag);

// Waits until the object is signalled, dispatching the thread's posted messages in the meantime.
// Returns the wait's result: WAIT_OBJECT_0 when the object was signalled (and taken),
// WAIT_ABANDONED for an abandoned mutex, WAIT_FAILED when the handle cannot be waited on. A
// WM_QUIT taken from the queue during the wait is posted again before returning, so the
// thread's own loop still sees it.
plat::DWORD PumpMessagesWhileWaiting(plat::HANDLE handle);
