// The per-thread result buffers of the preference files' name lists.
#include <atomic>
#include <cstring>

#include "common/appprefs/prefs_file.h"
#include "common/runtime/thread_storage.h"

namespace {

std::atomic<int> g_live_buffers{0};

// Set once the slot has been freed at the end of the process: later calls get no buffers.
std::atomic<bool> g_slot_freed{false};

// The fiber-local slot that holds each thread's record. Freeing it at the end of the process
// runs the clean-up for every thread's record; a thread that ends runs it for its own.
class PrefsBufferSlotC {
 public:
  PrefsBufferSlotC() {
    const FlsFunctionsT& fls = BoundFlsFunctions();
    index_ = fls.fls_alloc(&FreePrefsThreadBuffers);
    if (Valid()) fls.fls_set_value(index_, nullptr);
  }
  ~PrefsBufferSlotC() {
    g_slot_freed.store(true, std::memory_order_release);
    if (Valid()) BoundFlsFunctions().fls_free(index_);
  }
  PrefsBufferSlotC(const PrefsBufferSlotC&) = delete;
  PrefsBufferSlotC& operator=(const PrefsBufferSlotC&) = delete;

  bool Valid() const { return index_ != plat::FLS_OUT_OF_INDEXES; }
  plat::DWORD Index() const { return index_; }

 private:
  plat::DWORD index_ = plat::FLS_OUT_OF_INDEXES;
};

// The names copied one after another into the text, pointers to the copies into the array,
// which ends with a null pointer.
const char* const* FillNames(const std::vector<const std::string*>& names,
                             std::vector<const char*>* array, std::vector<char>* text) {
  std::size_t bytes = 0;
  for (const std::string* name : names) bytes += name->size() + 1;
  // resize never gives capacity back, so the buffers only grow.
  array->resize(names.size() + 1);
  text->resize(bytes);
  char* place = text->data();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(place, names[i]->c_str(), names[i]->size() + 1);
    (*array)[i] = place;
    place += names[i]->size() + 1;
  }
  (*array)[names.size()] = nullptr;
  return array->data();
}

}  // namespace

PrefsThreadBuffersC::PrefsThreadBuffersC() { g_live_buffers.fetch_add(1); }

PrefsThreadBuffersC::~PrefsThreadBuffersC() { g_live_buffers.fetch_sub(1); }

int PrefsThreadBuffersC::LiveCount() { return g_live_buffers.load(); }

PrefsThreadBuffersC* PrefsThreadBuffersC::ForThisThread() {
  if (g_slot_freed.load(std::memory_order_acquire)) return nullptr;
  static PrefsBufferSlotC slot;
  if (!slot.Valid()) return nullptr;
  const FlsFunctionsT& fls = BoundFlsFunctions();
  auto* buffers = static_cast<PrefsThreadBuffersC*>(fls.fls_get_value(slot.Index()));
  if (buffers != nullptr) return buffers;
  buffers = new PrefsThreadBuffersC();
  // A thread that is ending can no longer store values.
  if (!fls.fls_set_value(slot.Index(), buffers)) {
    delete buffers;
    return nullptr;
  }
  return buffers;
}

const char* const* PrefsThreadBuffersC::SetKeyNames(const std::vector<const std::string*>& names) {
  return FillNames(names, &key_names_, &key_text_);
}

const char* const* PrefsThreadBuffersC::SetSectionNames(
    const std::vector<const std::string*>& names) {
  // Made anew at the exact size: section lists are short and asked for rarely.
  std::vector<const char*>().swap(section_names_);
  std::vector<char>().swap(section_text_);
  return FillNames(names, &section_names_, &section_text_);
}

void PrefsThreadBuffersC::Free() {
  std::vector<const char*>().swap(key_names_);
  std::vector<char>().swap(key_text_);
  std::vector<char>().swap(section_text_);
  std::vector<const char*>().swap(section_names_);
}

void FreePrefsThreadBuffers(void* buffers) { delete static_cast<PrefsThreadBuffersC*>(buffers); }
