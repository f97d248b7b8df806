// What the desktop build of the agent has in place of the service host's requester: the
// logged-on user's name. (The origin of a local description file, which the browsers tell, is
// asked by the driver: agent_build.h.)
#pragma once

#include <string>

// The logged-on user's name (GetUserNameA); ".DEFAULT" when it cannot be read.
std::string GetCurrentUserName();
