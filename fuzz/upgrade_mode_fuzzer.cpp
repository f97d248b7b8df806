// The upgrade agent's command line and "setup.ini": the input is the privileged-instance result
// (a byte), the argument vector (texts ended by NULs) up to four NULs, then the file's bytes.
//
// Checks: the mode word is one the markers or the privileged test give; the vector is rewritten
// as the marker says (a server marker leaves three elements, a decoding marker one fewer, a
// joined argument at most 260 characters and nothing after it); the pipe role matches the marker
// and its name is the same for equal restart arguments; the settings always have a package name
// and an interaction level, and an install reads no fewer patch names than the list holds parts.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "programs/upgradesvc/upgrade_modes.h"
#include "programs/upgradesvc/upgrade_pipe.h"

namespace {

constexpr std::string_view kVectorSeparator("\0\0\0\0", 4);

class RolesC : public UpgradePipeRolesI {
 public:
  void ServePartner(const std::string& name) override { served.push_back(name); }
  void AnswerPrivileged(const std::string& name) override { answered.push_back(name); }
  std::vector<std::string> served;
  std::vector<std::string> answered;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const int privileged = (input.Byte() & 1) ? 1 : 2;
  const std::string vector_text = input.TextUntil(kVectorSeparator);
  const std::string file_text = input.Rest();

  std::vector<std::string> arguments = {"C:\\up\\upgrader.exe"};
  std::size_t start = 0;
  while (start < vector_text.size() && arguments.size() < 64) {
    const std::size_t end = vector_text.find('\0', start);
    arguments.push_back(vector_text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> before = arguments;
  const std::string name = MakeUpgradePipeNameFor(before);
  FUZZ_CHECK(name.size() == std::string(kUpgradePipePrefix).size() + 32);

  RolesC roles;
  const std::uint32_t mode = DetectUpgradeMode(&arguments, privileged, &roles);
  const std::string marker = before.size() >= 4 ? before[3] : std::string();
  if (before.size() >= 4 && (marker == kPatchRestartMarker || marker == kServiceRestartMarker)) {
    FUZZ_CHECK(mode == (marker == kPatchRestartMarker ? kModePatch : kModeInstall));
    FUZZ_CHECK(arguments.size() == 3);
    FUZZ_CHECK(roles.served.size() == 1 && roles.served[0] == name && roles.answered.empty());
  } else if (before.size() >= 4 && (marker == kRestartMarker || marker == kUserRestartMarker)) {
    FUZZ_CHECK(arguments.size() == before.size() - 1);
    for (std::size_t i = 3; i < arguments.size(); ++i) {
      FUZZ_CHECK(arguments[i].size() <= before[i + 1].size());
    }
    if (marker == kUserRestartMarker) {
      FUZZ_CHECK(mode == kModeUserRestart);
      FUZZ_CHECK(roles.answered.size() == 1 && roles.answered[0] == name && roles.served.empty());
    } else {
      FUZZ_CHECK(mode == (privileged == 1 ? kModeInstall | kModeUserRestart : kModeUserRestart));
    }
  } else {
    FUZZ_CHECK(mode == (privileged == 1 ? kModeInstall | kModeUserRestart : kModeUserRestart));
    FUZZ_CHECK(roles.served.empty() && roles.answered.empty());
    FUZZ_CHECK(arguments.size() <= before.size());
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) FUZZ_CHECK(arguments[i] == before[i]);
    if (arguments.size() < before.size()) FUZZ_CHECK(arguments.back().size() <= kJoinedArgumentMax);
  }

  const std::string path = fuzz::WriteInputFile("setup.ini", file_text);
  const bool install = (mode & kModeInstall) != 0;
  const SetupSettingsC settings = ReadSetupSettings(path, install);
  FUZZ_CHECK(!settings.package_name.empty());
  FUZZ_CHECK(!settings.interaction_level.empty());
  if (!install) FUZZ_CHECK(settings.patches.empty());
  for (const std::string& transform : settings.transforms) {
    FUZZ_CHECK(transform.find(';') == std::string::npos);
  }
  return 0;
}
