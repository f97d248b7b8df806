#include "common/appprefs/app_settings.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/runtime/app_context.h"
#include "common/runtime/thread_storage.h"
#include "platform/env.h"
#include "platform/sysinfo.h"

namespace {

constexpr char kEnvironmentSection[] = "Environment";

std::atomic<bool> g_environment_allowed{false};
std::atomic<bool> g_header_printed{false};

// The per-thread texts.

std::atomic<int> g_live_texts{0};
std::atomic<bool> g_text_slot_freed{false};

// The fiber-local slot of the per-thread texts; freeing it at the end of the process runs the
// clean-up for every thread's buffer.
class TextSlotC {
 public:
  TextSlotC() {
    const FlsFunctionsT& fls = BoundFlsFunctions();
    index_ = fls.fls_alloc(&FreePerThreadText);
    if (Valid()) fls.fls_set_value(index_, nullptr);
  }
  ~TextSlotC() {
    g_text_slot_freed.store(true, std::memory_order_release);
    if (Valid()) BoundFlsFunctions().fls_free(index_);
  }
  TextSlotC(const TextSlotC&) = delete;
  TextSlotC& operator=(const TextSlotC&) = delete;

  bool Valid() const { return index_ != plat::FLS_OUT_OF_INDEXES; }
  plat::DWORD Index() const { return index_; }

 private:
  plat::DWORD index_ = plat::FLS_OUT_OF_INDEXES;
};

}  // namespace

bool ReadProcessEnvironmentVariable(const char* name, std::string* value) {
  if (name == nullptr || *name == '\0') return false;
  std::vector<char> buffer(256);
  for (;;) {
    plat::SetLastError(plat::ERROR_SUCCESS);
    const plat::DWORD length =
        plat::GetEnvironmentVariableA(name, buffer.data(), static_cast<plat::DWORD>(buffer.size()));
    if (length == 0) {
      if (plat::GetLastError() == plat::ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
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
  return *have_set ? preferences->GetValue(section, key, nullptr) : nullptr;
}

}  // namespace

AppPreferencesC* GetAppPreferences() {
  AppContextC* context = GetAppContext();
  return context ? context->GetPreferences() : nullptr;
}

const char* GetAppPreference(const char* key, const char* section) {
  bool have_set = false;
  return LookUp(section, key, &have_set);
}

const char* GetEnvironmentSetting(const char* name) {
  std::string value;
  bool have_set = false;
  const char* found = LookUp(kEnvironmentSection, name, &have_set);
  if (have_set) {
    if (found == nullptr) return nullptr;
    value = found;
  } else if (!IsEnvironmentAllowed() || !ReadProcessEnvironmentVariable(name, &value)) {
    return nullptr;
  }
  PerThreadTextC* text = PerThreadTextC::ForThisThread();
  return text ? text->Assign(value) : nullptr;
}

bool IsEnvironmentAllowed() { return g_environment_allowed.load(std::memory_order_acquire); }

void AllowEnvironment() { g_environment_allowed.store(true, std::memory_order_release); }

bool TakeDiagnosticsHeaderTurn() { return !g_header_printed.exchange(true); }

void ResetAppSettingFlagsForTesting() {
  g_environment_allowed.store(false);
  g_header_printed.store(false);
}

// The per-thread texts.

PerThreadTextC::PerThreadTextC() { g_live_texts.fetch_add(1); }

PerThreadTextC::~PerThreadTextC() { g_live_texts.fetch_sub(1); }

int PerThreadTextC::LiveCount() { return g_live_texts.load(); }

PerThreadTextC* PerThreadTextC::ForThisThread() {
  if (g_text_slot_freed.load(std::memory_order_acquire)) return nullptr;
  static TextSlotC slot;
  if (!slot.Valid()) return nullptr;
  const FlsFunctionsT& fls = BoundFlsFunctions();
  auto* text = static_cast<PerThreadTextC*>(fls.fls_get_value(slot.Index()));
  if (text != nullptr) return text;
  text = new PerThreadTextC();
  // A thread that is ending can no longer store values.
  if (!fls.fls_set_value(slot.Index(), text)) {
    delete text;
    return nullptr;
  }
  return text;
}

void PerThreadTextC::Reserve(std::size_t size) {
  if (capacity_ >= size) return;
  buffer_ = std::make_unique<char[]>(size);
  capacity_ = size;
}

const char* PerThreadTextC::Assign(const std::string& text) {
  Reserve(text.size() + 1);
  std::memcpy(buffer_.get(), text.c_str(), text.size() + 1);
  return buffer_.get();
}

void FreePerThreadText(void* text) { delete static_cast<PerThreadTextC*>(text); }
