#include "platform/testing/x_display.h"

#include "platform/testing/run_program.h"

namespace plat::testing {

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  if (!HaveProgram("Xvfb")) {
    error_ = "Xvfb is not installed (tools/setup installs it)";
    return;
  }
  // -displayfd: the server picks a free display and writes its number, then a line's end, to its
  // standard output, which stays open until the server ends.
  server_ = std::make_unique<SpawnedProgram>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  std::string number;
  if (!server_->started() || !server_->ReadLine(&number, 30000) || number.empty()) {
    error_ = "Xvfb gave no display";
    return;
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  // SIGTERM first, so that the server removes its socket and lock file.
  if (server_ != nullptr && server_->started()) {
    server_->Terminate();
    server_->Wait(10000);
  }
}

}  // namespace plat::testing
