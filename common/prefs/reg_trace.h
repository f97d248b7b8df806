// Trace helpers of the registry wrapper (reg_key.cpp, reg_value.cpp).
#pragma once

#include "common/foundation/arg_list.h"

namespace reg_trace {

// Appends a pointer argument (for "%p").
inline ArgListC& AddPointerArg(ArgListC& arguments, const void* pointer) {
  auto* record = new ArgListC::ArgC();
  record->tag = ArgListC::kTagPointer;
  record->value.pointer = const_cast<void*>(pointer);
  return arguments.AddArgRecord(record);
}

}  // namespace reg_trace
