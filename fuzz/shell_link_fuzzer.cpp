// The shell link file reader: a ".lnk" file is outside input (any user may place one where the
// agent loads it).
//
// Checks: what is read is written again as a link that reads back with the same target, texts,
// show command, icon index and extra blocks.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plat::ShellLinkDataC link;
  if (!plat::ParseShellLink(bytes, &link)) return 0;
  const std::string written = plat::SerializeShellLink(link);
  plat::ShellLinkDataC again;
  FUZZ_CHECK(plat::ParseShellLink(written, &again));
  FUZZ_CHECK(again.target == link.target);
  FUZZ_CHECK(again.name == link.name);
  FUZZ_CHECK(again.relative_path == link.relative_path);
  FUZZ_CHECK(again.working_directory == link.working_directory);
  FUZZ_CHECK(again.arguments == link.arguments);
  FUZZ_CHECK(again.icon_location == link.icon_location);
  FUZZ_CHECK(again.show_command == link.show_command);
  FUZZ_CHECK(again.icon_index == link.icon_index);
  FUZZ_CHECK(again.extra_blocks == link.extra_blocks);
  return 0;
}
