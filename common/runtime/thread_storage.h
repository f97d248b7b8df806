// The process's binding of fiber-local storage: slots whose values belong to the calling thread
// and whose clean-up callback receives a thread's value when the thread ends. The per-thread
// buffers of the runtime and kitcore's thread error buffers keep their values in such slots.
//
// The four functions are bound once per process from kernel32.dll at run time. Where the
// fiber-local functions are missing, replacements built on thread-local storage stand in: their
// slot indexes are thread-local ones (TlsGetValue reads what FlsSetValue stored), and they still
// run a slot's clean-up callback for every value a thread leaves set when it ends. What the
// replacements cannot do is run the callback for other threads' values when the slot is freed:
// freeing drops those values.
#pragma once

#include "platform/sync.h"

// The four bound functions, with the signatures of FlsAlloc, FlsFree, FlsGetValue and
// FlsSetValue.
struct FlsFunctionsT {
  plat::DWORD (*fls_alloc)(plat::PFLS_CALLBACK_FUNCTION callback);
  plat::BOOL (*fls_free)(plat::DWORD index);
  void* (*fls_get_value)(plat::DWORD index);
  plat::BOOL (*fls_set_value)(plat::DWORD index, void* value);
};

// Looks up "FlsAlloc" in kernel32.dll and fills the functions from there when it exists, else
// with the thread-local replacements. True when the fiber-local functions were bound.
bool BindFlsFunctions(FlsFunctionsT* functions);

// Binds the process's functions on the first call (BindFlsFunctions); later calls, from any
// thread, return at once.
void InitThreadLocalStorage();

// The process's functions, bound first when InitThreadLocalStorage has not run yet.
const FlsFunctionsT& BoundFlsFunctions();
