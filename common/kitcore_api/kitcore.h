// The exported getters of the common services library. Programs bind them by ordinal (see
// platform/module.h); upgradesvc links the library in.
#pragma once

#include <cstdint>

class ConfigurationI;
class ErrBufI;
class LocaleI;
class StringImplFactoryI;

// Code is compiled with hidden visibility; the getters are the library's only exports.
#define KITCORE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Ordinal 2. The calling thread's error buffer, made on the thread's first call and destroyed
// when the thread ends; no reference is added for the caller. The argument (callers pass 2) is
// not examined. Null once the library has ended, or on a thread that is ending.
KITCORE_EXPORT ErrBufI* GetThreadErrorBuffer(std::int32_t version);

// Ordinal 3. The process tracer (tracer.h), made on first use and never freed: the TracerV1I
// view for version 1, the TracerI view for any other (callers pass 2). Null only on a thread
// that asks while it is itself creating the tracer.
KITCORE_EXPORT void* GetProcessTracer(std::int32_t version);

// Ordinal 5. The process's string factory, made on first use; the argument (callers pass 1) is
// not examined.
KITCORE_EXPORT StringImplFactoryI* GetStringImplFactory(std::int32_t version);

// Ordinal 6. The locale object of an LCID (locale.h), made on first request and kept until the
// process ends; the same object for the same LCID. The special values -1 (the thread's locale),
// -2 (the system's user-interface language) and -3 (the display language) are resolved first,
// and the locale is the one of the resolved LCID.
KITCORE_EXPORT LocaleI* GetLocale(std::int32_t lcid);

// Ordinal 7. The process's configuration object for interface versions 1 and 2 (the same object),
// made on first use and never freed; null for any other version.
KITCORE_EXPORT ConfigurationI* GetConfiguration(std::int32_t version);
}
