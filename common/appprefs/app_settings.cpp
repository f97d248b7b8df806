/*
 * Answers setting lookups from the preference set of the application context, with the process
 * environment behind it only when allowed, and hands each answer out in a buffer of the calling
 * thread. The allowed and header flags are process-wide atomics. Each buffer lives in a thread
 * slot keyed by kTextSlotKey, made on first use by MakePerThreadText and deleted by
 * FreePerThreadText, and the buffers' constructor and destructor keep the live count.
 */
#include "common/appprefs/app_settings.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_thread_slot.h"
#include "platform/env.h"
#include "platform/sysinfo.h"

namespace {

constexpr char kEnvironmentSection[] = "Environment";

// Release on store and acquire on load, so a thread that sees the flag set also sees what was
// written before it was set.
std::atomic<bool> g_environment_allowed{false};
std::atomic<bool> g_header_printed{false};

// The per-thread texts.

std::atomic<int> g_live_texts{0};
// In a slot of the process object.
constinit ProcessServiceKeyT kTextSlotKey{"per-thread setting texts"};

// The slot's factory, called when a thread has no buffer yet in the slot.
void* MakePerThreadText() { return new PerThreadTextC(); }

}  // namespace

bool ReadProcessEnvironmentVariable(const char* name, std::string* value) {
  if (name == nullptr || *name == '\0') return false;
  std::vector<char> buffer(256);
  for (;;) {
    // A zero length means either a missing variable or an empty value, so the last error is
    // cleared first to tell the two apart.
    plat::SetLastError(plat::ERROR_SUCCESS);
    const plat::DWORD length =
        plat::GetEnvironmentVariableA(name, buffer.data(), static_cast<plat::DWORD>(buffer.size()));
    if (length == 0) {
      if (plat::GetLastError() == plat::ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
    // When the value fits, the length excludes the NUL; otherwise the call returns the size it
    // needs, NUL included. For example, a 300-character value first returns 301, the buffer grows
    // to 301, and the second call returns 300.
    if (length < buffer.size()) {
      value->assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length);
  }
}

// ---- Process-wide lookups -----------------------------------------------------------------------

namespace {

// The set's value, or null; *have_set tells whether there was a set to ask.
const char* LookUp(const char* section, const char* key, bool* have_set) {
  AppPreferencesC* preferences = GetAppPreferences();
  *have_set = preferences != nullptr;
  // Null for the set pointer and a missing key alike, which *have_set tells apart.
  return *have_set ? preferences->GetValue(section, key, nullptr) : nullptr;
}

}  // namespace

AppPreferencesC* GetAppPreferences() {
  AppContextC* context = GetAppContext();
  return context ? context->GetPreferences() : nullptr;
}

const char* GetAppPreference(const char* key, const char* section) {
  bool have_set = false;
  // The arguments are swapped: this function takes the key first, LookUp takes the section first.
  return LookUp(section, key, &have_set);
}

const char* GetEnvironmentSetting(const char* name) {
  std::string value;
  bool have_set = false;
  const char* found = LookUp(kEnvironmentSection, name, &have_set);
  // With a set, only the set answers here; the process environment is read directly only when
  // there is no set.
  if (have_set) {
    if (found == nullptr) return nullptr;
    value = found;
  } else if (!IsEnvironmentAllowed() || !ReadProcessEnvironmentVariable(name, &value)) {
    return nullptr;
  }
  PerThreadTextC* text = PerThreadTextC::ForThisThread();
  // The answer is copied into the calling thread's buffer, so a later call on that thread
  // overwrites it; with no slot available the result is null even though a value was found.
  return text ? text->Assign(value) : nullptr;
}

bool IsEnvironmentAllowed() { return g_environment_allowed.load(std::memory_order_acquire); }

void AllowEnvironment() { g_environment_allowed.store(true, std::memory_order_release); }

// The exchange gives true to exactly one caller, the first, however many threads race for it.
bool TakeDiagnosticsHeaderTurn() { return !g_header_printed.exchange(true); }

void ResetAppSettingFlagsForTesting() {
  g_environment_allowed.store(false);
  g_header_printed.store(false);
}

// The per-thread texts.

PerThreadTextC::PerThreadTextC() { g_live_texts.fetch_add(1); }

PerThreadTextC::~PerThreadTextC() { g_live_texts.fetch_sub(1); }

int PerThreadTextC::LiveCount() { return g_live_texts.load(); }

PerThreadTextC* PerThreadTextC::ForThisThread() { return ForThisThread(kTextSlotKey); }

PerThreadTextC* PerThreadTextC::ForThisThread(const ProcessServiceKeyT& key) {
  return static_cast<PerThreadTextC*>(ThreadSlotValue(key, &FreePerThreadText, &MakePerThreadText));
}

void PerThreadTextC::Reserve(std::size_t size) {
  if (capacity_ >= size) return;
  // Growing drops the old contents instead of copying them, which is enough for Assign because it
  // rewrites the whole text.
  buffer_ = std::make_unique<char[]>(size);
  capacity_ = size;
}

const char* PerThreadTextC::Assign(const std::string& text) {
  Reserve(text.size() + 1);
  // Copies size + 1 bytes so the NUL comes along, and Reserve has made room for it.
  std::memcpy(buffer_.get(), text.c_str(), text.size() + 1);
  return buffer_.get();
}

void FreePerThreadText(void* text) { delete static_cast<PerThreadTextC*>(text); }
