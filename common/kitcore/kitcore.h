// The exported getters of the common services library. Programs bind them by ordinal (see
// platform/module.h); upgradesvc links the library in.
#pragma once

#include <cstdint>

class StringImplFactoryI;

extern "C" {

// Ordinal 5. The process's string factory, made on first use; the argument (callers pass 1) is
// not examined.
StringImplFactoryI* GetStringImplFactory(std::int32_t version);

}
