#include "agent/driver/instance_lock.h"

#include <utility>

#include "common/runtime/process_services.h"

namespace {

// Kept by the process object; a lock still held when the object ends goes with it.
struct InstanceLockT {
  std::unique_ptr<SimpleSemaphoreC> lock;
};

constinit ProcessServiceKeyT kInstanceLockKey{"instance lock"};

std::unique_ptr<SimpleSemaphoreC>& CurrentLock() {
  return ProcessServicesC::Get<InstanceLockT>(kInstanceLockKey).lock;
}

}  // namespace

SimpleSemaphoreC* GetCurrentInstanceLock() { return CurrentLock().get(); }

void SetCurrentInstanceLock(std::unique_ptr<SimpleSemaphoreC> lock) {
  ReleaseCurrentInstanceLock();
  CurrentLock() = std::move(lock);
}

void ReleaseCurrentInstanceLock() {
  std::unique_ptr<SimpleSemaphoreC>& current = CurrentLock();
  if (current == nullptr) return;
  current->Release();
  current.reset();
}
