// The per-thread result buffers of the preference files' name lists.
#include <atomic>
#include <cstring>

#include "common/appprefs/prefs_file.h"
#include "common/runtime/process_thread_slot.h"

namespace {

std::atomic<int> g_live_buffers{0};

// The slot of each thread's record, in the process object. Freeing it when the object ends runs
// the clean-up for every thread's record; a thread that ends runs it for its own.
constinit ProcessServiceKeyT kPrefsBufferSlotKey{"preference name buffers"};

void* MakePrefsThreadBuffers() { return new PrefsThreadBuffersC(); }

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
  return static_cast<PrefsThreadBuffersC*>(
      ThreadSlotValue(kPrefsBufferSlotKey, &FreePrefsThreadBuffers, &MakePrefsThreadBuffers));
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
