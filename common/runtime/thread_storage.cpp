#include "common/runtime/thread_storage.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/module.h"

namespace {

// ---- Replacements on thread-local storage ------------------------------------------------------

// The clean-up callback of each thread-local slot allocated through the replacement FlsAlloc;
// null for a free slot or one without a callback.
std::atomic<plat::PFLS_CALLBACK_FUNCTION> g_tls_callbacks[plat::kTlsSlots];

// Passes over a thread's slots at its end: a callback may store a new value, which the next pass
// cleans up; a value still stored after the last pass is dropped.
constexpr int kCleanupPasses = 4;

// The slots in which the calling thread stored a value through the replacement FlsSetValue. Its
// destructor runs the callbacks when the thread ends. It is made only after the platform's own
// per-thread storage exists, so it is destroyed first and can still read the values.
class ThreadCleanupsC {
 public:
  ThreadCleanupsC() = default;
  ThreadCleanupsC(const ThreadCleanupsC&) = delete;
  ThreadCleanupsC& operator=(const ThreadCleanupsC&) = delete;

  ~ThreadCleanupsC() {
    for (int pass = 0; pass < kCleanupPasses; ++pass) {
      bool cleaned = false;
      // By position: a callback may add slots to the list.
      for (std::size_t i = 0; i < indexes_.size(); ++i) {
        const plat::DWORD index = indexes_[i];
        plat::PFLS_CALLBACK_FUNCTION callback = g_tls_callbacks[index].load();
        if (callback == nullptr) continue;
        void* value = plat::TlsGetValue(index);
        if (value == nullptr) continue;
        // Cleared before the callback, as fiber-local storage does.
        plat::TlsSetValue(index, nullptr);
        callback(value);
        cleaned = true;
      }
      if (!cleaned) break;
    }
  }

  void Note(plat::DWORD index) {
    for (plat::DWORD known : indexes_) {
      if (known == index) return;
    }
    indexes_.push_back(index);
  }

 private:
  std::vector<plat::DWORD> indexes_;
};

ThreadCleanupsC& ThreadCleanups() {
  thread_local ThreadCleanupsC cleanups;
  return cleanups;
}

plat::DWORD TlsBackedAlloc(plat::PFLS_CALLBACK_FUNCTION callback) {
  const plat::DWORD index = plat::TlsAlloc();
  if (index < plat::kTlsSlots) g_tls_callbacks[index].store(callback);
  return index;
}

plat::BOOL TlsBackedFree(plat::DWORD index) {
  if (index < plat::kTlsSlots) g_tls_callbacks[index].store(nullptr);
  return plat::TlsFree(index);
}

void* TlsBackedGetValue(plat::DWORD index) { return plat::TlsGetValue(index); }

plat::BOOL TlsBackedSetValue(plat::DWORD index, void* value) {
  const plat::BOOL stored = plat::TlsSetValue(index, value);
  if (stored && value != nullptr && index < plat::kTlsSlots) ThreadCleanups().Note(index);
  return stored;
}

constexpr FlsFunctionsT kTlsBackedFunctions = {&TlsBackedAlloc, &TlsBackedFree, &TlsBackedGetValue,
                                               &TlsBackedSetValue};

// ---- The process's binding ---------------------------------------------------------------------

// Guards the binding; the bound flag publishes it to threads that do not take the lock.
std::mutex g_bind_lock;
std::atomic<int> g_bound{0};
FlsFunctionsT g_functions = kTlsBackedFunctions;

template <typename F>
F BindExport(plat::HMODULE module, const char* name) {
  return reinterpret_cast<F>(plat::GetProcAddress(module, name));
}

}  // namespace

bool BindFlsFunctions(FlsFunctionsT* functions) {
  *functions = kTlsBackedFunctions;
  plat::HMODULE kernel32 = plat::LoadLibraryA("kernel32.dll");
  if (kernel32 == nullptr) return false;
  FlsFunctionsT bound = {
      BindExport<decltype(FlsFunctionsT::fls_alloc)>(kernel32, "FlsAlloc"),
      BindExport<decltype(FlsFunctionsT::fls_free)>(kernel32, "FlsFree"),
      BindExport<decltype(FlsFunctionsT::fls_get_value)>(kernel32, "FlsGetValue"),
      BindExport<decltype(FlsFunctionsT::fls_set_value)>(kernel32, "FlsSetValue"),
  };
  // The library stays loaded in the process; only this reference is given back.
  plat::FreeLibrary(kernel32);
  // The four come as a set: a partial one would mix slot kinds.
  if (bound.fls_alloc == nullptr || bound.fls_free == nullptr || bound.fls_get_value == nullptr ||
      bound.fls_set_value == nullptr) {
    return false;
  }
  *functions = bound;
  return true;
}

void InitThreadLocalStorage() {
  if (g_bound.load(std::memory_order_acquire) != 0) return;
  std::lock_guard<std::mutex> guard(g_bind_lock);
  if (g_bound.load(std::memory_order_relaxed) != 0) return;
  BindFlsFunctions(&g_functions);
  g_bound.exchange(1, std::memory_order_acq_rel);
}

const FlsFunctionsT& BoundFlsFunctions() {
  InitThreadLocalStorage();
  return g_functions;
}
