/*
 * Builds a FIFO and a shell script that prints each of its arguments on its own line into that
 * FIFO. ok_ is set only when the FIFO, the script and its execute bit all succeed.
 */
#include "platform/testing/help_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace plat::testing {

StubHelpViewer::StubHelpViewer(const std::string& folder)
    : fifo_(folder + "/viewer.fifo"), viewer_(folder + "/viewer.sh") {
  if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
  {
    std::ofstream script(viewer_);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo_ << "'\n";
    if (!script) return;
  }
  ok_ = ::chmod(viewer_.c_str(), 0755) == 0;
}

std::string StubHelpViewer::Arguments() const {
  // Opening a FIFO for reading blocks until a writer opens it. The loop ends at end of file, when
  // the script's redirect closes.
  const int fd = ::open(fifo_.c_str(), O_RDONLY);
  if (fd < 0) return "<no fifo>";
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

}  // namespace plat::testing
