#include "common/runtime/named_sync.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "common/foundation/arg_list.h"
#include "common/runtime/error_report.h"
#include "platform/sysinfo.h"

namespace {

// While an object exists that this process may not open, it is tried again after a random
// pause in this range (milliseconds), so that waiting processes do not retry in step, until the
// pauses add up to the lock's access wait limit.
constexpr unsigned kAccessRetryBaseMs = 800;
constexpr unsigned kAccessRetrySpreadMs = 400;

// One slice of the message-pumping wait (milliseconds).
constexpr plat::DWORD kPumpSliceMs = 100;

// What differs between the two kinds of named object.
struct NamedObjectKindT {
  plat::HANDLE (*create)(const char* name, std::int32_t initial_count, std::int32_t maximum_count);
  bool abandoned_is_held;
  std::uint32_t name_in_use_code;
  const char* name_in_use_text;
  std::uint32_t invalid_name_code;
  const char* invalid_name_text;
  std::uint32_t unknown_error_code;
  const char* unknown_error_text;
};

plat::HANDLE CreateSemaphoreObject(const char* name, std::int32_t initial_count,
                                   std::int32_t maximum_count) {
  return plat::CreateSemaphoreA(nullptr, initial_count, maximum_count, name);
}

// Owned by the creator from the start; an existing mutex is opened without ownership.
plat::HANDLE CreateMutexObject(const char* name, std::int32_t, std::int32_t) {
  return plat::CreateMutexA(nullptr, 1, name);
}

constexpr NamedObjectKindT kSemaphoreKind = {
    &CreateSemaphoreObject, false,
    kSemaphoreNameInUse,    "Duplicate system resource used for semaphore name %1$S",
    kSemaphoreNameInvalid,  "Invalid semaphore name %1$S",
    kSemaphoreUnknownError, "Unknown semaphore error for %1$S",
};

constexpr NamedObjectKindT kMutexKind = {
    &CreateMutexObject, true,
    kMutexNameInUse,    "Duplicate system resource used for mutex name %1$S",
    kMutexNameInvalid,  "Invalid mutex name %1$S",
    kMutexUnknownError, "Unknown mutex error for %1$S",
};

// Reports the failure with the object's name as its one argument; the texts carry no severity
// letter, so they record as errors ("e").
void ReportFailure(std::uint32_t code, const char* text, const StringC& object_name) {
  ArgListC arguments;
  arguments.AddStringArg(object_name);
  ReportError(code, text, arguments);
}

void CloseAndClear(plat::HANDLE* handle) {
  if (*handle != nullptr) plat::CloseHandle(*handle);
  *handle = nullptr;
}

// Takes the named object into *handle. With wait set, waits for a contended object (pumping
// messages), and for one it may not open up to the access wait limit; without, gives up at once.
// True when the lock is held afterwards; false with the reason as the thread's last error.
bool AcquireNamedObject(const NamedObjectKindT& kind, const StringC& name,
                        std::int32_t initial_count, std::int32_t maximum_count, bool wait,
                        std::chrono::milliseconds access_wait_limit, plat::HANDLE* handle) {
  if (*handle != nullptr) return true;

  StringC object_name = name;
  bool global = false;
  UseGlobalObjectNames(&global);
  if (global) object_name = StringC::FromText("Global\\", kEncSystem8) + name;
  Sys8StringBufC object_text(object_name);

  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
  // Counted in the pauses taken rather than read from a clock, so the bound holds however
  // long each try itself takes.
  std::chrono::milliseconds paused{0};
  plat::DWORD error = plat::ERROR_SUCCESS;
  bool held = false;
  for (;;) {
    plat::SetLastError(plat::ERROR_SUCCESS);
    *handle = kind.create(object_text.Text(), initial_count, maximum_count);
    error = plat::GetLastError();
    if (error == plat::ERROR_SUCCESS) {
      // This call made the object, and with it the lock.
      held = *handle != nullptr;
      break;
    }
    if (error == plat::ERROR_ACCESS_DENIED && wait && paused < access_wait_limit) {
      CloseAndClear(handle);
      const std::chrono::milliseconds pause =
          std::min(std::chrono::milliseconds(kAccessRetryBaseMs + random() % kAccessRetrySpreadMs),
                   access_wait_limit - paused);
      plat::Sleep(static_cast<plat::DWORD>(pause.count()));
      paused += pause;
      continue;
    }
    if (error == plat::ERROR_ALREADY_EXISTS && wait) {
      const plat::DWORD result = PumpMessagesWhileWaiting(*handle);
      if (result == plat::WAIT_OBJECT_0 ||
          (kind.abandoned_is_held && result == plat::WAIT_ABANDONED)) {
        held = true;
        break;
      }
      CloseAndClear(handle);
      // A handle that cannot be waited on would fail the same way on every try.
      if (result == plat::WAIT_FAILED) {
        error = plat::GetLastError();
        if (error == plat::ERROR_SUCCESS) error = plat::ERROR_INVALID_HANDLE;
        break;
      }
      continue;
    }
    // Contention without waiting, or a failure to create.
    CloseAndClear(handle);
    break;
  }
  if (held) return true;

  switch (error) {
    case plat::ERROR_SUCCESS:
    case plat::ERROR_ACCESS_DENIED:
    case plat::ERROR_ALREADY_EXISTS:
      break;
    case plat::ERROR_INVALID_HANDLE:
      ReportFailure(kind.name_in_use_code, kind.name_in_use_text, object_name);
      break;
    case plat::ERROR_PATH_NOT_FOUND:
      ReportFailure(kind.invalid_name_code, kind.invalid_name_text, object_name);
      break;
    default:
      ReportFailure(kind.unknown_error_code, kind.unknown_error_text, object_name);
      break;
  }
  // Callers tell a lock they may not open from one that is busy by the last error.
  plat::SetLastError(error);
  return false;
}

}  // namespace

// ---- SimpleSemaphoreC --------------------------------------------------------------------------

SimpleSemaphoreC::SimpleSemaphoreC(const StringC& name, std::int32_t initial_count,
                                   std::int32_t maximum_count)
    : name_(name), initial_count_(initial_count), maximum_count_(maximum_count) {}

SimpleSemaphoreC::~SimpleSemaphoreC() = default;

bool SimpleSemaphoreC::TryAcquire() { return false; }

// ---- MSWSimpleSemaphoreC -----------------------------------------------------------------------

MSWSimpleSemaphoreC::MSWSimpleSemaphoreC(const StringC& name, std::int32_t initial_count,
                                         std::int32_t maximum_count)
    : SimpleSemaphoreC(name, initial_count, maximum_count) {}

MSWSimpleSemaphoreC::~MSWSimpleSemaphoreC() { MSWSimpleSemaphoreC::Release(); }

bool MSWSimpleSemaphoreC::Acquire() {
  return AcquireNamedObject(kSemaphoreKind, name_, initial_count_, maximum_count_, true,
                            access_wait_limit_, &handle_);
}

bool MSWSimpleSemaphoreC::TryAcquire() {
  return AcquireNamedObject(kSemaphoreKind, name_, initial_count_, maximum_count_, false,
                            access_wait_limit_, &handle_);
}

bool MSWSimpleSemaphoreC::Release() {
  if (handle_ != nullptr) {
    plat::ReleaseSemaphore(handle_, 1, nullptr);
    CloseAndClear(&handle_);
  }
  return true;
}

// ---- MSWSimpleMutexC ---------------------------------------------------------------------------

MSWSimpleMutexC::MSWSimpleMutexC(const StringC& name) : SimpleSemaphoreC(name, 0, 1) {}

MSWSimpleMutexC::~MSWSimpleMutexC() { MSWSimpleMutexC::Release(); }

bool MSWSimpleMutexC::Acquire() {
  return AcquireNamedObject(kMutexKind, name_, initial_count_, maximum_count_, true,
                            access_wait_limit_, &handle_);
}

bool MSWSimpleMutexC::TryAcquire() {
  return AcquireNamedObject(kMutexKind, name_, initial_count_, maximum_count_, false,
                            access_wait_limit_, &handle_);
}

bool MSWSimpleMutexC::Release() {
  if (handle_ != nullptr) {
    plat::ReleaseMutex(handle_);
    CloseAndClear(&handle_);
  }
  return true;
}

// ---- Free functions ----------------------------------------------------------------------------

std::unique_ptr<SimpleSemaphoreC> CreateSimpleSemaphore(const StringC& name,
                                                        std::int32_t initial_count,
                                                        std::int32_t maximum_count) {
  if (initial_count == 0 && maximum_count == 1) return std::make_unique<MSWSimpleMutexC>(name);
  return std::make_unique<MSWSimpleSemaphoreC>(name, initial_count, maximum_count);
}

std::int32_t UseGlobalObjectNames(bool* flag) {
  plat::OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  const bool known = plat::GetVersionExA(&version) != 0;
  *flag =
      known && version.dwPlatformId == plat::VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
  return 0;
}

plat::DWORD PumpMessagesWhileWaiting(plat::HANDLE handle) {
  // A WM_QUIT is kept aside and posted again at the end: posted again at once, it would count as
  // new input and end every following wait slice at once, turning the wait into a busy loop.
  bool quit_seen = false;
  int quit_code = 0;
  plat::DWORD result;
  for (;;) {
    result = plat::MsgWaitForMultipleObjects(1, &handle, 0, kPumpSliceMs, plat::QS_ALLINPUT);
    if (result != plat::WAIT_OBJECT_0 + 1 && result != plat::WAIT_TIMEOUT) break;
    plat::MSG message;
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
      if (message.message == plat::WM_QUIT) {
        quit_seen = true;
        quit_code = static_cast<int>(message.wParam);
        break;
      }
      plat::TranslateMessage(&message);
      plat::DispatchMessageA(&message);
    }
  }
  if (quit_seen) plat::PostQuitMessage(quit_code);
  return result;
}
