// Test support of the host lookups (platform/net.h): the answer of a request on the thread's
// queue, and the addresses of a HOSTENT as dotted texts.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"

namespace plat::testing {

// Waits up to the time-out for the thread message of that number that answers the request
// (others of that number are taken and dropped); false when none came.
inline bool WaitForLookupAnswer(HANDLE request, UINT message, MSG* answer,
                                DWORD timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (PeekMessageA(answer, reinterpret_cast<HWND>(-1), message, message, PM_REMOVE)) {
      if (answer->wParam == reinterpret_cast<WPARAM>(request)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, 0, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

inline std::vector<std::string> HostAddressTexts(const HOSTENT* host) {
  std::vector<std::string> texts;
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    IN_ADDR address;
    std::memcpy(&address.S_addr, *entry, 4);
    texts.push_back(inet_ntoa(address));
  }
  return texts;
}

}  // namespace plat::testing
