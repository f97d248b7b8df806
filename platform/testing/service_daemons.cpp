/*
 * Collects the stems of the *.pid files in run/services and closes the folder before any kill. It
 * then sends SIGKILL to the daemon of each stem that service::DaemonRuns reports, and polls until
 * ProcessStartTime for that pid gives nothing.
 */
#include "platform/testing/service_daemons.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/service_internal.h"

namespace plat::testing {

void KillServiceDaemons(const std::string& machine_root) {
  const std::string folder = machine_root + "/run/services";
  DIR* entries = ::opendir(folder.c_str());
  if (!entries) return;
  std::vector<std::string> stems;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string file = entry->d_name;
    // The size > 4 test skips a file named just ".pid", and "web.pid" gives the stem "web".
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".pid") == 0) {
      stems.push_back(file.substr(0, file.size() - 4));
    }
  }
  ::closedir(entries);
  for (const std::string& stem : stems) {
    service::DaemonId id;
    if (!service::DaemonRuns(stem, &id)) continue;
    ::kill(id.pid, SIGKILL);
    for (int i = 0; i < 2000 && service::ProcessStartTime(id.pid); ++i) ::usleep(1000);
  }
}

}  // namespace plat::testing
