// Semaphores: a count in the object's record, taken and given with compare-and-swap, so that the
// maximum is checked and the previous count reported in one step across processes.
#include "platform/linux/sync_internal.h"

namespace plat::sync {
namespace {

// The count and the maximum live in the shared ObjectRecord, so every process that opens the same
// name sees one count.
class SemaphoreCore final : public ObjectCore {
 public:
  explicit SemaphoreCore(std::u16string name) : ObjectCore(Kind::kSemaphore, std::move(name)) {}

  static std::shared_ptr<ObjectCore> Make(std::u16string name) {
    return std::make_shared<SemaphoreCore>(std::move(name));
  }

  // Fills a new record. The values were already checked in CreateSemaphoreCommon.
  static void InitialiseRecord(ObjectRecord* record, int, const CreateParams& params) {
    record->maximum = params.maximum;
    record->count.store(params.initial);
  }

  void AdoptNew(const CreateParams&) override {}

  Take TryTake(std::uint32_t) override {
    if (!usable()) return Take::kNotSignalled;
    std::atomic<std::int32_t>& count = record()->count;
    std::int32_t current = count.load();
    // compare_exchange_weak reloads current when it fails. If other takers bring the count to 0
    // the loop ends untaken, and the count never goes below 0.
    while (current > 0) {
      if (count.compare_exchange_weak(current, current - 1)) return Take::kTaken;
    }
    return Take::kNotSignalled;
  }

  bool IsSignalled(std::uint32_t) override { return usable() && record()->count.load() > 0; }

  // Gives back a count that TryTake took, without checking the maximum, and wakes waiters.
  void Untake(std::uint32_t) override {
    record()->count.fetch_add(1);
    Bump(&record()->sequence, &record()->sleepers);
  }

  // Raises the count; the error code, or 0 with the count before.
  DWORD Release(std::int32_t amount, std::int32_t* previous) {
    std::atomic<std::int32_t>& count = record()->count;
    // The maximum comes from a file other processes can write: compare in 64 bits.
    const std::int64_t maximum = record()->maximum;
    std::int32_t current = count.load();
    do {
      // With maximum 3, count 2 and amount 2: 4 > 3 gives ERROR_TOO_MANY_POSTS and the count is
      // unchanged. Adding in 64 bits keeps an amount near the int32 limit from wrapping.
      if (std::int64_t{current} + amount > maximum) return ERROR_TOO_MANY_POSTS;
    } while (!count.compare_exchange_weak(current, current + amount));
    *previous = current;
    Bump(&record()->sequence, &record()->sleepers);
    return 0;
  }
};

HANDLE CreateSemaphoreCommon(LONG initial, LONG maximum, const WCHAR* name) {
  // Maximum 5 with initial 6 is rejected, as are a maximum of 0 and a negative initial count.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateParams params;
  params.initial = initial;
  params.maximum = maximum;
  bool existed = false;
  std::shared_ptr<ObjectCore> core =
      CreateObject(Kind::kSemaphore, name, &SemaphoreCore::Make, &SemaphoreCore::InitialiseRecord,
                   params, &existed);
  if (!core) return nullptr;
  HANDLE handle = HandleFor(std::move(core));
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenSemaphoreCommon(BOOL inherit, const WCHAR* name) {
  // An inheritable handle is rejected.
  if (inherit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ObjectCore> core = OpenObject(Kind::kSemaphore, name, &SemaphoreCore::Make);
  return core ? HandleFor(std::move(core)) : nullptr;
}

}  // namespace
}  // namespace plat::sync

namespace plat {

HANDLE CreateSemaphoreW(const SECURITY_ATTRIBUTES*, LONG initial, LONG maximum, const WCHAR* name) {
  return sync::CreateSemaphoreCommon(initial, maximum, name);
}

HANDLE CreateSemaphoreA(const SECURITY_ATTRIBUTES*, LONG initial, LONG maximum, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A null name stays null; any other name is converted first.
  return sync::CreateSemaphoreCommon(initial, maximum, name ? wide.c_str() : nullptr);
}

HANDLE OpenSemaphoreW(DWORD, BOOL inherit, const WCHAR* name) {
  return sync::OpenSemaphoreCommon(inherit, name);
}

HANDLE OpenSemaphoreA(DWORD, BOOL inherit, const char* name) {
  std::u16string wide;
  if (!sync::AnsiName(name, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return sync::OpenSemaphoreCommon(inherit, name ? wide.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous) {
  std::shared_ptr<sync::ObjectCore> core = sync::CoreOfHandle(semaphore, sync::Kind::kSemaphore);
  if (!core) return 0;
  // The handle is checked first, so a wrong handle fails before the release amount is looked at.
  if (release <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::int32_t before = 0;
  if (DWORD error = static_cast<sync::SemaphoreCore*>(core.get())->Release(release, &before)) {
    SetLastError(error);
    return 0;
  }
  // previous is optional and is written only when the release succeeds.
  if (previous != nullptr) *previous = before;
  return 1;
}

}  // namespace plat
