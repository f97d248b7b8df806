// The entry of reboot: the process-wide services, then the tool over the command line's text
// after the program's name.
#include <memory>
#include <string>

#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"
#include "platform/process.h"
#include "programs/reboot/reboot_main.h"

namespace {

// The text after the program's name (which runs to the first blank or tab outside double
// quotes), from its first character that is no blank or tab, as WinMain receives it.
std::string ArgumentText(const std::string& command_line) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < command_line.size(); ++i) {
    const char c = command_line[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) break;
  }
  while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
  return command_line.substr(i);
}

}  // namespace

int main() {
  // The store outlives the process object, whose log manager reads it to its end.
  std::unique_ptr<env_EnvironmentC> store = std::make_unique<env_EnvironmentC>();
  std::uint32_t code = 0;
  {
    ProcessServicesC services;
    code = RebootMain(ArgumentText(plat::GetCommandLineA()), store.get());
    GetCurrentContext()->SetEnvironment(nullptr);
  }
  plat::ExitProcess(code);
}
