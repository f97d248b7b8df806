#include "agent/driver/instance_lock.h"

#include <utility>

namespace {

// Constant-initialised; a lock still held when the process ends goes with the process.
std::unique_ptr<SimpleSemaphoreC> g_instance_lock;

}  // namespace

SimpleSemaphoreC* GetCurrentInstanceLock() { return g_instance_lock.get(); }

void SetCurrentInstanceLock(std::unique_ptr<SimpleSemaphoreC> lock) {
  ReleaseCurrentInstanceLock();
  g_instance_lock = std::move(lock);
}

void ReleaseCurrentInstanceLock() {
  if (g_instance_lock == nullptr) return;
  g_instance_lock->Release();
  g_instance_lock.reset();
}
