// The network library's process-wide state, shared by its start and stop (net_library.cpp) and
// its loop (event_loop.cpp). Nothing outside the library includes this.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/appprefs/trace_flags.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/net_library.h"
#include "platform/net.h"

class PersistHashTblC;

// What one loop step collects: its socket sets and the (socket, stream) pairs it waits for. A
// nested step has its own, so that it never overwrites what the step around it still dispatches.
struct NetStepWorkT {
  struct PendingT {
    plat::SOCKET socket;
    EventStreamC* stream;
  };
  plat::FdSetC read;
  plat::FdSetC write;
  plat::FdSetC except;
  std::vector<PendingT> pending;  // keeps its capacity from step to step
};

struct NetLibraryC::StateT {
  std::int32_t start_count = 0;
  std::int32_t select_timeout_ms = 0;  // 0: wait without limit
  NetIfC* host = nullptr;
  std::unique_ptr<NetIfC> owned_host;
  TraceC* trace = nullptr;  // the host's, taken at start-up
  std::vector<EventStreamC*> streams;
  std::size_t round_robin = 0;
  std::uint32_t change_counter = 0;
  std::int32_t depth = 0;
  std::vector<std::unique_ptr<NetStepWorkT>> steps;  // by nesting depth
  std::int32_t active_count = 0;
  bool done = false;
  EventStreamC* deferred = nullptr;
  std::uint32_t clock = 0;  // the library clock: the time of the last step or stop
  // Whether the last stop ended a library that a caller hosted. A library started without a host
  // of its own only looked a name up: its stop leaves nothing that a restart must wait for.
  bool hosted_stop = false;
  NetClockI* clock_source = nullptr;  // null: the system's clock
  std::unique_ptr<IndentedTraceC> own_trace;
  // The kept connections (persist.h), made on first use; emptied before the rest of the state
  // goes, since closing a connection takes its streams out of the list above.
  std::unique_ptr<PersistHashTblC> persist;
};

// The state of the current process object's library.
NetLibraryC::StateT& NetState();

// A printf-style format and its arguments formatted by the common formatter (the format read in
// the system code page).
StringC FormatNetText(const char* format, va_list arguments);
