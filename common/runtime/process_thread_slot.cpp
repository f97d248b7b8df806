/*
 * Keeps one fiber-local slot per key as a service of a process object. The slot is allocated when
 * the service is made and freed when the object ends its services. ThreadSlotValue finds the slot,
 * then reads the calling thread's value or makes and stores one.
 */
#include "common/runtime/process_thread_slot.h"

#include "common/runtime/thread_storage.h"

namespace {

class ThreadSlotC {
 public:
  explicit ThreadSlotC(plat::PFLS_CALLBACK_FUNCTION cleanup) {
    const FlsFunctionsT& fls = BoundFlsFunctions();
    index_ = fls.fls_alloc(cleanup);
    if (Valid()) fls.fls_set_value(index_, nullptr);
  }
  ~ThreadSlotC() {
    if (Valid()) BoundFlsFunctions().fls_free(index_);
  }
  ThreadSlotC(const ThreadSlotC&) = delete;
  ThreadSlotC& operator=(const ThreadSlotC&) = delete;

  bool Valid() const { return index_ != plat::FLS_OUT_OF_INDEXES; }
  plat::DWORD Index() const { return index_; }

 private:
  plat::DWORD index_ = plat::FLS_OUT_OF_INDEXES;
};

ThreadSlotC* SlotOf(const ProcessServiceKeyT& key, plat::PFLS_CALLBACK_FUNCTION cleanup) {
  ProcessServicesC* services = ProcessServicesC::Current();
  if (services == nullptr) {
    // With no object current, the standing object serves only until the program's own object has
    // been destroyed.
    if (ProcessServicesC::ProgramEnded()) return nullptr;
    services = &ProcessServicesC::CurrentOrStanding();
  }
  // An object that is ending has freed the slot or is about to: no new one.
  if (services->Ending()) return services->FindValue<ThreadSlotC>(key);
  if (ThreadSlotC* slot = services->FindValue<ThreadSlotC>(key)) return slot;
  return &ProcessServicesC::Get<ThreadSlotC>(
      key, [cleanup] { return std::make_unique<ProcessServiceM<ThreadSlotC>>(cleanup); });
}

}  // namespace

void* ThreadSlotValue(const ProcessServiceKeyT& key, plat::PFLS_CALLBACK_FUNCTION cleanup,
                      void* (*make)()) {
  ThreadSlotC* slot = SlotOf(key, cleanup);
  if (slot == nullptr || !slot->Valid()) return nullptr;
  const FlsFunctionsT& fls = BoundFlsFunctions();
  // A stored null reads as no value, so make runs again on the next call.
  if (void* value = fls.fls_get_value(slot->Index())) return value;
  void* value = make();
  // A thread that is ending can no longer store values.
  if (!fls.fls_set_value(slot->Index(), value)) {
    cleanup(value);
    return nullptr;
  }
  return value;
}
