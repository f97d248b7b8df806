// What the desktop build of the agent has in place of the service host's requester: the
// logged-on user's name, and the origin of a local description file as the web browsers tell it.
#pragma once

#include <string>

// The logged-on user's name (GetUserNameA); ".DEFAULT" when it cannot be read.
std::string GetCurrentUserName();

// The location a local file was downloaded from, as a web browser answers (by DDE, then its URL
// cache); empty when none answers. No browser answers here: a session without a desktop runs
// no browser that could.
std::string ResolveSourceUrlFromBrowser(const std::string& local_path);
