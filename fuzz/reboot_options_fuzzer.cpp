// The reboot tool's command line: the input is an option byte (bit 0: the process has
// administrator rights) and the command line's text, up to its first NUL.
//
// Checks: the option pass ends with 0 or E_FAIL; the usage text is offered at most once, and only
// on a failure while the interaction level (as the pass left it) is not "Quiet"; the same words
// give the same settings again; with administrator rights the commands are set by -b and -a
// alone; the prompt cycles are "-1" whenever RebootPromptUnlimited reads true.
#include <cstring>
#include <string>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "programs/reboot/reboot_settings.h"

namespace {

constexpr const char* kWatched[] = {"ForceReboot",          "UserInteractionLevel",
                                    "RebootIfRequired",     "IsDefaultYes",
                                    "UITimeoutWait",        "Message",
                                    "RebootPreCommand",     "RebootPostCommand",
                                    "RebootPromptCycles",   "RebootContinueAfterCmdFailure",
                                    "RebootPromptUnlimited"};

struct OutcomeT {
  std::uint32_t status = 0;
  int usage_calls = 0;
  std::string values;
  bool quiet = false;
  bool unlimited = false;
  std::string cycles;
  std::string pre_command;
  std::string post_command;
};

std::string Value(EnvPreferencesC* preferences, const char* name) {
  if (!preferences->ExistsByName(FromAscii(name))) return "<unset>";
  return ToUtf8(preferences->GetValueByName(FromAscii(name), false));
}

OutcomeT Apply(const StringArrayC& words, bool administrator) {
  env_EnvironmentC store;
  EnvPreferencesC preferences(&store);
  OutcomeT outcome;
  ApplyRebootOverrides(words, &preferences, administrator);
  outcome.status = ApplyRebootOptions(words, &preferences,
                                      [&outcome](const std::string&) { ++outcome.usage_calls; });
  const StringC level = preferences.GetValueByName(FromAscii("UserInteractionLevel"));
  outcome.quiet = level.Length() == 5 && level.CompareIgnoreCase(FromAscii("Quiet")) == 0;
  outcome.unlimited = IsTrueText(preferences.GetValueByName(FromAscii("RebootPromptUnlimited")));
  ApplyUnlimitedPrompts(&preferences);
  for (const char* name : kWatched) outcome.values += Value(&preferences, name) + "\n";
  outcome.cycles = Value(&preferences, "RebootPromptCycles");
  outcome.pre_command = Value(&preferences, "RebootPreCommand");
  outcome.post_command = Value(&preferences, "RebootPostCommand");
  return outcome;
}

bool HasWord(const StringArrayC& words, const char* word) {
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    if (ToUtf8(*words.At(i)) == word) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const bool administrator = (input.Byte() & 1) != 0;
  std::string text = input.Rest();
  text.resize(std::strlen(text.c_str()));
  const StringArrayC words = StringArrayC::FromCommandLine(
      StringC::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()), kEncUtf8));

  const OutcomeT first = Apply(words, administrator);
  FUZZ_CHECK(first.status == 0 || first.status == kRebootFailed);
  FUZZ_CHECK(first.usage_calls <= 1);
  FUZZ_CHECK(first.usage_calls == 0 || first.status == kRebootFailed);
  if (first.status == kRebootFailed) FUZZ_CHECK(first.usage_calls == (first.quiet ? 0 : 1));
  if (first.unlimited) FUZZ_CHECK(first.cycles == "-1");
  if (administrator) {
    if (!HasWord(words, "-b")) FUZZ_CHECK(first.pre_command == "<unset>");
    if (!HasWord(words, "-a")) FUZZ_CHECK(first.post_command == "<unset>");
  }
  const OutcomeT again = Apply(words, administrator);
  FUZZ_CHECK(again.status == first.status && again.values == first.values);
  return 0;
}
