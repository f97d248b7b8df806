// Events: a signalled word in the object's record. A wait on an auto-reset event takes it by
// swapping 1 for 0, so one waiter goes per SetEvent however many were woken.
#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

// Holds no event state of its own: the signalled word and the reset mode live in the ObjectRecord,
// so a Set or Reset in one process is seen by every process that has the name open.
class EventCore final : public ObjectCore {
 public:
  explicit EventCore(std::u16string name) : ObjectCore(Kind::kEvent, std::move(name)) {}

  static std::shared_ptr<ObjectCore> Make(std::u16string name) {
    return std::make_shared<EventCore>(std::move(name));
  }

  // Runs only for a newly made object; opening an existing name keeps its record, so a later
  // create's reset mode and initial state are ignored.
  static void InitialiseRecord(ObjectRecord* record, int, const CreateParams& params) {
    record->manual_reset = params.manual_reset ? 1 : 0;
    record->signalled.store(params.initial_state ? 1 : 0);
  }

  void AdoptNew(const CreateParams&) override {}

  // The thread id is ignored because events have no owner. A manual-reset event passes every
  // waiter while set. An auto-reset one swaps 1 for 0: of two waiters woken by one SetEvent, the
  // first sees 1 and takes it, and the second sees 0 and sleeps again.
  Take TryTake(std::uint32_t) override {
    if (!usable()) return Take::kNotSignalled;
    std::atomic<std::uint32_t>& signalled = record()->signalled;
    if (record()->manual_reset != 0) {
      return signalled.load() != 0 ? Take::kTaken : Take::kNotSignalled;
    }
    std::uint32_t expected = 1;
    return signalled.compare_exchange_strong(expected, 0) ? Take::kTaken : Take::kNotSignalled;
  }

  bool IsSignalled(std::uint32_t) override { return usable() && record()->signalled.load() != 0; }

  // A manual-reset take changed nothing. An auto-reset one is given back through Set, which also
  // wakes other waiters to look again.
  void Untake(std::uint32_t) override {
    if (record()->manual_reset == 0) Set();
  }

  // The word is stored before Bump advances the wake word, so a woken waiter's TryTake sees 1.
  void Set() {
    record()->signalled.store(1);
    Bump(&record()->sequence, &record()->sleepers);
  }

  // No Bump here, because becoming unsignalled can never satisfy a wait.
  void Reset() { record()->signalled.store(0); }
};

HANDLE CreateEventCommon(BOOL manual_reset, BOOL initial_state, const WCHAR* name) {
  CreateParams params;
  params.manual_reset = manual_reset != 0;
  params.initial_state = initial_state != 0;
  bool existed = false;
  std::shared_ptr<ObjectCore> core = CreateObject(Kind::kEvent, name, &EventCore::Make,
                                                  &EventCore::InitialiseRecord, params, &existed);
  if (!core) return nullptr;
  HANDLE handle = HandleFor(std::move(core));
  // Set only on success, so a caller can tell a name that already existed from a new one.
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventCommon(BOOL inherit, const WCHAR* name) {
  // Fails before any lookup: inheritable handles are not supported.
  if (inherit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ObjectCore> core = OpenObject(Kind::kEvent, name, &EventCore::Make);
  return core ? HandleFor(std::move(core)) : nullptr;
}

// keep holds the core alive while the caller uses the raw pointer. It is null for a handle of
// another kind or an object unusable after fork.
EventCore* EventOfHandle(HANDLE handle, std::shared_ptr<ObjectCore>* keep) {
  *keep = CoreOfHandle(handle, Kind::kEvent);
  return static_cast<EventCore*>(keep->get());
}

}  // namespace
}  // namespace plat::sync

namespace plat {

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state,
                    const WCHAR* name) {
  return sync::CreateEventCommon(manual_reset, initial_state, name);
}

HANDLE CreateEventA(const SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state,
                    const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A null name stays null, so the event is unnamed.
  return sync::CreateEventCommon(manual_reset, initial_state, name ? wide.c_str() : nullptr);
}

HANDLE OpenEventW(DWORD, BOOL inherit, const WCHAR* name) {
  return sync::OpenEventCommon(inherit, name);
}

HANDLE OpenEventA(DWORD, BOOL inherit, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return sync::OpenEventCommon(inherit, name ? wide.c_str() : nullptr);
}

BOOL SetEvent(HANDLE event) {
  std::shared_ptr<sync::ObjectCore> keep;
  sync::EventCore* core = sync::EventOfHandle(event, &keep);
  if (core == nullptr) return 0;
  core->Set();
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<sync::ObjectCore> keep;
  sync::EventCore* core = sync::EventOfHandle(event, &keep);
  if (core == nullptr) return 0;
  core->Reset();
  return 1;
}

}  // namespace plat
