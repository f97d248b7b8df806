// Reference counts and the locked operations through which every count and counted handle of the
// program changes; conversions between 64-bit time values and broken-down calendar time.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/crt.h"

// One locked exchange-add of +1 / -1 on a 32-bit counter; the new value.
inline std::int32_t AtomicIncrement(std::int32_t* counter) {
  return std::atomic_ref<std::int32_t>(*counter).fetch_add(1, std::memory_order_acq_rel) + 1;
}
inline std::int32_t AtomicDecrement(std::int32_t* counter) {
  return std::atomic_ref<std::int32_t>(*counter).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// Stores a new pointer into the slot with a compare-exchange retried until it succeeds; returns
// the pointer the slot held before.
template <typename T>
T* AtomicExchangePointer(T** slot, T* value) {
  std::atomic_ref<T*> ref(*slot);
  T* old = ref.load(std::memory_order_acquire);
  while (!ref.compare_exchange_weak(old, value, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
  }
  return old;
}

// The shape of every reference-counted object: AddRef and Release, in that order.
class RefCountI {
 public:
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;

 protected:
  ~RefCountI() = default;
};

// Base of internal reference-counted bodies. A new object has count 0: whoever stores the first
// pointer to it (a CountedPtrM) takes the first reference. Release at 0 deletes the object.
class RefCountC : public RefCountI {
 public:
  RefCountC();
  RefCountC(const RefCountC&) = delete;
  RefCountC& operator=(const RefCountC&) = delete;

  std::int32_t AddRef() override;
  // The new count while the object lives; the object is deleted when it reaches 0.
  std::int32_t Release() override;
  virtual ~RefCountC();

  std::int32_t RefCount() const {
    return std::atomic_ref<const std::int32_t>(count_).load(std::memory_order_acquire);
  }

 private:
  std::int32_t count_;
};

// The nine 32-bit fields of a broken-down time, in struct tm order.
using TimeRecord = plat::crt::TimeFields;

// Local / UTC broken-down time of a 64-bit time value (seconds since 1970) into the caller's
// record; the record, or null (record untouched) when the run time cannot convert the value.
TimeRecord* LocalTimeToRecord(std::int64_t time, TimeRecord* record);
TimeRecord* UtcTimeToRecord(std::int64_t time, TimeRecord* record);
// The 64-bit time value of a broken-down UTC time (-1 when the run time cannot convert it).
std::int64_t RecordToUtcTime(const TimeRecord& record);
