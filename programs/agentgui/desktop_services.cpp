/*
 * Reads the logged-on user's name, falling back to a fixed name on failure.
 */
#include "programs/agentgui/desktop_services.h"

#include "platform/sysinfo.h"

std::string GetCurrentUserName() {
  char buffer[257];
  plat::DWORD size = sizeof buffer;
  if (!plat::GetUserNameA(buffer, &size) || size == 0) return ".DEFAULT";
  // The size counts the NUL.
  return std::string(buffer, size - 1);
}
