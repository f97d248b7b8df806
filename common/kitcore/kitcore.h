// The exported getters of the common services library. Programs bind them by ordinal (see
// platform/module.h); upgradesvc links the library in.
#pragma once

#include <cstdint>

class StringImplFactoryI;

// Code is compiled with hidden visibility; the getters are the library's only exports.
#define KITCORE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Ordinal 5. The process's string factory, made on first use; the argument (callers pass 1) is
// not examined.
KITCORE_EXPORT StringImplFactoryI* GetStringImplFactory(std::int32_t version);
}
