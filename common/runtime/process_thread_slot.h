// Per-thread values of a process object: a fiber-local slot that the process object owns, made
// on first use and freed when the object ends, which runs the slot's clean-up for every thread's
// value. After that, and after the program's process object has ended, the getter answers null.
#pragma once

#include "common/runtime/process_services.h"
#include "platform/sync.h"

// The calling thread's value in the slot of the key, made by make() on the thread's first call.
// cleanup disposes of a value: the slot runs it when a thread ends or the slot is freed, and it
// disposes of a new value that an ending thread can no longer store. Null when the slot cannot be
// had (see above) or the value cannot be stored.
void* ThreadSlotValue(const ProcessServiceKeyT& key, plat::PFLS_CALLBACK_FUNCTION cleanup,
                      void* (*make)());
