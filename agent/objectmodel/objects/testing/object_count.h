// The process-wide count of live objects of the model, as tests compare it before and after.
#pragma once

#include <cstdint>

#include "common/foundation/object_count.h"

namespace objects_testing {

// The count as it is, read without changing it.
inline std::int32_t LiveObjectCount() {
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

}  // namespace objects_testing
