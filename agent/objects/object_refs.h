// The reference count of an object of the model. Every change is a locked increment or decrement
// and also moves the process-wide count of live objects (common/foundation/object_count.h).
#pragma once

#include <cstdint>

#include "common/foundation/object_count.h"
#include "common/foundation/refcount.h"
#include "platform/com.h"

class ObjectRefsC {
 public:
  // A new object's count is 0: its first AddRef takes the first reference.
  ObjectRefsC() = default;
  ObjectRefsC(const ObjectRefsC&) = delete;
  ObjectRefsC& operator=(const ObjectRefsC&) = delete;

  // The new count.
  plat::ULONG Add() {
    IncrementObjectCount();
    return static_cast<plat::ULONG>(AtomicIncrement(&count_));
  }
  // The new count; at 0 the caller deletes the object.
  plat::ULONG Drop() {
    DecrementObjectCount();
    return static_cast<plat::ULONG>(AtomicDecrement(&count_));
  }

 private:
  std::int32_t count_ = 0;
};
