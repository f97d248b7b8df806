// Test helper: an X display of its own for a test program (Xvfb, no window manager, no TCP),
// started once by the program's fixture and ended with it.
#pragma once

#include <memory>
#include <string>

#include "platform/testing/spawned_program.h"

namespace plat::testing {

class XvfbDisplay {
 public:
  // Starts Xvfb with a screen of the given size ("1024x768x24") on the first free display.
  explicit XvfbDisplay(const std::string& screen);
  // Ends the server.
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty when the server did not start (why: error()).
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<SpawnedProgram> server_;
  std::string name_;
  std::string error_;
};

}  // namespace plat::testing
