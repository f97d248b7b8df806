#include "common/foundation/refcount.h"

RefCountC::RefCountC() : count_(0) {}

RefCountC::~RefCountC() = default;

std::int32_t RefCountC::AddRef() { return AtomicIncrement(&count_); }

std::int32_t RefCountC::Release() {
  // The last reference is the caller's alone: no other holder is left to add or drop one at the
  // same time, so the object goes without a locked decrement.
  if (RefCount() == 1) {
    delete this;
    return 0;
  }
  std::int32_t count = AtomicDecrement(&count_);
  // Only the caller that sees 0 deletes, so a shared object is deleted exactly once.
  if (count == 0) delete this;
  return count;
}

TimeRecord* LocalTimeToRecord(std::int64_t time, TimeRecord* record) {
  TimeRecord fields;
  if (!plat::crt::LocalTime64(time, &fields)) return nullptr;
  *record = fields;
  return record;
}

TimeRecord* UtcTimeToRecord(std::int64_t time, TimeRecord* record) {
  TimeRecord fields;
  if (!plat::crt::GmTime64(time, &fields)) return nullptr;
  *record = fields;
  return record;
}

std::int64_t RecordToUtcTime(const TimeRecord& record) { return plat::crt::MkGmTime64(record); }
