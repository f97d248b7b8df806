/*
 * Keeps one atomic process-wide counter; each call changes it and returns the changed value.
 */
#include "common/foundation/object_count.h"

#include <atomic>

namespace {

std::atomic<std::int32_t> object_count{0};

}  // namespace

std::int32_t IncrementObjectCount() { return object_count.fetch_add(1) + 1; }

std::int32_t DecrementObjectCount() { return object_count.fetch_sub(1) - 1; }
