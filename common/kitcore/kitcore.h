// The exported getters of the common services library. Programs bind them by ordinal (see
// platform/module.h); upgradesvc links the library in.
#pragma once

#include <cstdint>

class ConfigurationI;
class ErrBufI;
class StringImplFactoryI;

// Code is compiled with hidden visibility; the getters are the library's only exports.
#define KITCORE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Ordinal 2. The calling thread's error buffer, made on the thread's first call and destroyed
// when the thread ends; no reference is added for the caller. The argument (callers pass 2) is
// not examined. Null once the library has ended, or on a thread that is ending.
KITCORE_EXPORT ErrBufI* GetThreadErrorBuffer(std::int32_t version);

// Ordinal 5. The process's string factory, made on first use; the argument (callers pass 1) is
// not examined.
KITCORE_EXPORT StringImplFactoryI* GetStringImplFactory(std::int32_t version);

// Ordinal 7. The process's configuration object for interface versions 1 and 2 (the same object),
// made on first use and never freed; null for any other version.
KITCORE_EXPORT ConfigurationI* GetConfiguration(std::int32_t version);
}
