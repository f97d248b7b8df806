// The object model's trace flags: one process-wide TraceC, built once from the setting
// "KRKRLTRACE" (section "Environment" of the application preferences, else the process
// environment where allowed; flag syntax in common/appprefs/trace_flags.h). The model's classes
// write their trace lines through TracePrintf only when the flag set exists and their letter's
// bit is set: 'C' the component, 'L' the launcher choice, 'X' the context.
#pragma once

#include <memory>

#include "common/appprefs/trace_flags.h"

// A new flag set with what "KRKRLTRACE" names set; every bit clear without the setting (or
// from its first syntax error on).
std::unique_ptr<TraceC> CreateObjectModelTrace();

// Builds the process's flag set on the first call (CreateObjectModelTrace) and keeps it in the
// process object; later calls change nothing. True once the set exists.
bool InitObjectModelTrace();

// The process's flag set; null before InitObjectModelTrace.
const TraceC* GetObjectModelTrace();
// Whether the flag set exists and has the letter's bit set.
bool IsObjectTraceOn(char letter, int bit);
