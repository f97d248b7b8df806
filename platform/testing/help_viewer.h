// A stand-in for the help viewer that machine.conf names: a script that writes the arguments it
// was started with, one a line, into a FIFO the test reads.
#pragma once

#include <string>

namespace plat::testing {

class StubHelpViewer {
 public:
  // Makes the script and its FIFO in the folder; ok() says whether both were made.
  explicit StubHelpViewer(const std::string& folder);

  bool ok() const { return ok_; }
  // The script's path, for the help_viewer line.
  const std::string& path() const { return viewer_; }
  // What the viewer was given, one argument a line; waits for a viewer to open the FIFO, so a
  // test calls it only once it has started one.
  std::string Arguments() const;

 private:
  std::string fifo_;
  std::string viewer_;
  bool ok_ = false;
};

}  // namespace plat::testing
