// Shared pieces of the synchronisation area: what a waitable handle offers the waits, the futex
// calls, the shared record of a kernel object, and the named-object namespace. Only
// platform/linux/ includes this.
//
// Another area makes its handles waitable (a process, a thread) by deriving its handle object from
// both fs::HandleObject and sync::Waitable; the waits find the Waitable part with dynamic_cast.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/linux/fs_internal.h"
#include "platform/sync.h"

namespace plat::sync {

// ---- Waitable objects ---------------------------------------------------------------------------

enum class Take {
  kNotSignalled,
  kTaken,      // the wait is satisfied (and the object taken where that changes it)
  kAbandoned,  // a mutex whose previous owner ended without releasing it; taken
};

// What a waiter sleeps on until the object may have changed. A futex word must change (and be
// woken with WakeAll) on every change that can make the object signalled; an fd must be readable
// while it is. max_sleep_ms bounds each sleep for changes that nothing wakes (a mutex whose owner
// process died).
struct WakeSource {
  std::atomic<std::uint32_t>* futex = nullptr;
  std::atomic<std::uint32_t>* sleepers = nullptr;  // with futex: count of threads asleep on it
  int fd = -1;
  std::uint32_t max_sleep_ms = INFINITE;
};

class Waitable {
 public:
  virtual ~Waitable() = default;
  // Takes the object for the calling thread when it is signalled, without blocking: a mutex
  // becomes owned, a semaphore's count drops by one, an auto-reset event resets.
  virtual Take TryTake(std::uint32_t thread_id) = 0;
  // Whether TryTake would succeed now (for waits on all objects).
  virtual bool IsSignalled(std::uint32_t thread_id) = 0;
  // Gives back what a successful TryTake took (a wait on all objects that could not take all).
  virtual void Untake(std::uint32_t thread_id) = 0;
  virtual WakeSource GetWakeSource() = 0;
};

// The Waitable part of a handle, or null (last error set: ERROR_INVALID_HANDLE).
std::shared_ptr<Waitable> WaitableOfHandle(HANDLE handle);

// The calling thread's kernel id and the process id (cached; refreshed after fork).
std::uint32_t CurrentThreadId();
std::uint32_t CurrentProcessId();

// Monotonic clock in milliseconds.
std::uint64_t NowMs();

// ---- Futexes ----------------------------------------------------------------------------------

// Waits while *word == expected, up to timeout_ms (INFINITE: no limit). Shared futexes, so the
// word may live in memory mapped by several processes.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint32_t timeout_ms);
// Waits while every word equals its expected value, up to timeout_ms. count <= 128.
void FutexWaitMany(std::atomic<std::uint32_t>* const* words, const std::uint32_t* expected,
                   std::size_t count, std::uint32_t timeout_ms);
// Advances the word and wakes every thread asleep on it (only when sleepers says there are).
void Bump(std::atomic<std::uint32_t>* word, std::atomic<std::uint32_t>* sleepers);

// ---- Object records ---------------------------------------------------------------------------

enum class Kind : std::uint32_t { kMutex = 1, kSemaphore = 2, kEvent = 3, kMapping = 4 };

inline constexpr std::uint32_t kRecordMagic = 0x4F4B5631;  // "1VKO"
inline constexpr std::size_t kMaxNameLength = MAX_PATH;

// The state of an object, in memory shared by every process that has it open (for an unnamed
// object, memory of the process). Nothing here is trusted as an index or a size.
struct ObjectRecord {
  std::atomic<std::uint32_t> magic;  // kRecordMagic once the record is complete
  std::uint32_t kind;
  std::atomic<std::uint32_t> sequence;  // the wake word: advanced whenever a wait may succeed
  std::atomic<std::uint32_t> sleepers;
  // Mutex: the owner while owned; left set by an owner that ended without releasing.
  std::atomic<std::uint32_t> owner_pid;
  std::atomic<std::uint32_t> owner_tid;
  // Semaphore.
  std::atomic<std::int32_t> count;
  std::int32_t maximum;
  // Event.
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manual_reset;
  // The name (UTF-16), to tell names apart whose file names are the same.
  std::uint32_t name_length;
  char16_t name[kMaxNameLength];
  // File mapping: its size in bytes (its memory follows the record in the object's file) and
  // its page protection.
  std::uint64_t section_size;
  std::uint32_t section_protect;
};
// The size of a named object's record in its file: the record, rounded up to a page.
inline constexpr std::size_t kRecordFileSize = (sizeof(ObjectRecord) + 4095) / 4096 * 4096;
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// What the Create calls ask of a new object.
struct CreateParams {
  bool initial_owner = false;  // mutex
  std::int32_t initial = 0;    // semaphore
  std::int32_t maximum = 0;
  bool manual_reset = false;  // event
  bool initial_state = false;
  std::uint64_t section_size = 0;  // file mapping
  std::uint32_t section_protect = 0;
  bool readable_by_all = false;  // every user may open it for reading
};

// Byte locks on an object's file (open-file-description locks, dropped by the kernel when the
// last descriptor of the open file goes, so also when its process ends). The bytes lie beyond
// the record; a lock needs no data there.
// Held shared by every process that has the object open.
inline constexpr std::int64_t kPresenceByte = std::int64_t{1} << 20;
// Held exclusively by the process whose thread owns a mutex.
inline constexpr std::int64_t kOwnerByte = kPresenceByte + 1;
enum class ByteLock { kShared, kExclusive, kUnlock };
// Takes, changes or drops the lock without waiting; false when another holder is in the way.
bool LockFileByte(int fd, ByteLock lock, std::int64_t offset);
// Whether another open file description holds a lock on the byte.
bool FileByteLockedByOthers(int fd, std::int64_t offset);

// Per-process state of one object: its record and, for a named object, the open file that
// holds the record and the locks. One per object per process; every handle shares it.
class ObjectCore : public fs::HandleObject, public Waitable {
 public:
  ObjectCore(Kind kind, std::u16string name);
  ~ObjectCore() override;
  ObjectCore(const ObjectCore&) = delete;
  ObjectCore& operator=(const ObjectCore&) = delete;

  Kind kind() const { return kind_; }
  bool named() const { return !name_.empty(); }
  const std::u16string& name() const { return name_; }
  ObjectRecord* record() { return record_; }
  int fd() const { return fd_; }
  // False in a forked child for the parent's objects.
  bool usable() const;
  // Opened for reading only: another user's object (a file mapping that allows it).
  bool read_only() const { return read_only_; }
  void SetReadOnly() { read_only_ = true; }

  WakeSource GetWakeSource() override;
  // Sets up the per-process state of an object this process just made (its record was set up
  // by the kind's RecordInitialiser), before any other thread of the process can reach it.
  virtual void AdoptNew(const CreateParams& params) = 0;

  // Set up by the namespace (named) or by UseAnonymousRecord (unnamed).
  void AttachFile(int fd, ObjectRecord* record, std::string path);
  void UseAnonymousRecord();
  // Called in a forked child: the descriptor belongs to the parent's object.
  void ForgetAfterFork();

 private:
  Kind kind_;
  std::u16string name_;
  ObjectRecord* record_ = nullptr;
  std::unique_ptr<ObjectRecord> anonymous_;
  int fd_ = -1;
  std::string path_;
  std::uint32_t pid_;
  bool read_only_ = false;
};

// ---- Namespaces -------------------------------------------------------------------------------

// Where a name lives: "Global\" names in the machine's namespace, others (and "Local\" ones) in
// the namespace of the creating session.
enum class NameScope { kGlobal, kSession };
// The folder that holds the calling process's names of the scope, made and checked (see
// sync_namespaces.cpp), and whether the caller may create names there (only administrators
// create global names). Returns 0 or an error code.
DWORD NamespaceFolder(NameScope scope, std::string* folder, bool* may_create);

// Makes a new kernel object of the kind (named or not), or opens the existing one of that name
// (existed = true). A new object's record is set up by `initialise` (with the descriptor of its
// file, -1 when unnamed) before any other process can see it, then the core by AdoptNew. Null on
// failure with the last error.
using CoreFactory = std::shared_ptr<ObjectCore> (*)(std::u16string name);
using RecordInitialiser = void (*)(ObjectRecord* record, int fd, const CreateParams& params);
std::shared_ptr<ObjectCore> CreateObject(Kind kind, const WCHAR* name, CoreFactory factory,
                                         RecordInitialiser initialise, const CreateParams& params,
                                         bool* existed);
// Opens the existing named object; ERROR_FILE_NOT_FOUND when there is none. With read_only, a file
// mapping that root or an administrator made readable by all is opened for reading (its record
// and memory are mapped read-only and the core is marked so); anything else of another user is
// ERROR_ACCESS_DENIED.
std::shared_ptr<ObjectCore> OpenObject(Kind kind, const WCHAR* name, CoreFactory factory,
                                       bool read_only = false);
// The same with the name in the system code page.
bool AnsiName(const char* name, std::u16string* wide);

// A handle for the core (null with ERROR_NOT_ENOUGH_MEMORY when the table refuses).
HANDLE HandleFor(std::shared_ptr<ObjectCore> core);
// The core of a handle when it is of the kind; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<ObjectCore> CoreOfHandle(HANDLE handle, Kind kind);

// ---- Message queues ---------------------------------------------------------------------------

class MessageQueue;
// The calling thread's queue, made on first use.
MessageQueue& CurrentThreadQueue();
// Whether input of a kind in the wake mask came since the thread last looked at its queue.
bool HasNewInput(MessageQueue& queue, DWORD wake_mask);
// What a waiter sleeps on until the queue gets input: a futex word, and an eventfd that is
// readable while there is new input and somebody watches it.
WakeSource QueueWakeSource(MessageQueue& queue);
// Around a poll of the eventfd: start (made readable at once when there is new input) and stop.
void WatchQueueDescriptor(MessageQueue& queue, bool start);

// Windows (linux/ui.cpp): the thread that made a window, whose queue gets what is posted to it;
// false for what is not a window.
bool WindowThread(HWND window, DWORD* thread_id);
// Removes every message posted to the window from that thread's queue (the window is gone).
void DropWindowMessages(DWORD thread_id, HWND window);
// The top-level windows of the process, which a post to HWND_BROADCAST reaches.
std::vector<HWND> BroadcastTargets();
// Marks input of the kinds in bits as new on the thread's queue and wakes its waiters (bits 0:
// wakes them only, to look again). False when the thread has no queue.
bool WakeQueue(DWORD thread_id, DWORD bits);

// The window layer's part of the calling thread's queue (linux/ui_messages.cpp): messages sent
// from other threads, which run first; input, after the posted messages; WM_PAINT and WM_TIMER,
// after a quit request. Peek as PeekMessage filters.
void UiRunSentMessages();
bool UiPeekInput(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
bool UiPeekPaintOrTimer(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// Marks the thread's timers that have come due as new input (QS_TIMER).
void UiMarkDueTimers();
// Milliseconds until the thread's next timer comes due; INFINITE when none will by itself.
DWORD UiNextTimerDelay();
// A WM_TIMER with a timer procedure: calls it (true); false for other messages.
bool UiDispatchTimer(const MSG* message);

// ---- Fork ----------------------------------------------------------------------------------

// Registers a function that runs in the child after fork (single-threaded), once per process.
void AddForkChildHandler(void (*handler)());

}  // namespace plat::sync
