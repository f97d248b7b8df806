// The process-wide count of live component-model objects.
//
// Every AddRef of an object handed out through a component-model interface raises it and every
// Release lowers it (factories' LockServer too), so that it tells whether the class server still
// serves objects. It starts at 0 and is changed only by locked operations, from any thread.
#pragma once

#include <cstdint>

// Raises the count by one; returns the new count.
std::int32_t IncrementObjectCount();
// Lowers the count by one; returns the new count.
std::int32_t DecrementObjectCount();
