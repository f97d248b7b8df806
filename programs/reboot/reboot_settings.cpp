/*
 * Turns the reboot tool's command-line words into preferences of one store in three passes.
 * SetRebootBuiltInValues writes the defaults, ApplyRebootOverrides applies each "-o name=value",
 * and ApplyRebootOptions matches every word against the kOptions table, in that order as the tests
 * call them. Every pass writes through SetValueByName into the same store. The option pass steps
 * over each -o value word, which is why -o sits in its table with an empty preference name.
 * RebootUsageText, IsTrueText and ApplyUnlimitedPrompts serve the usage message and boolean-text
 * preferences.
 */
#include "programs/reboot/reboot_settings.h"

#include <array>
#include <cstring>
#include <memory>

#include "common/foundation/text_conversions.h"
#include "platform/fs.h"

namespace {

// GetTempPathA's buffer: MAX_PATH.
constexpr plat::DWORD kTempPathSize = 260;

// The built-in values after TempDirectory, in the order they are stored.
struct BuiltInT {
  const char* name;
  const char* value;
};
// LogFile and LogFileOld refer to $(TempDirectory), which SetRebootBuiltInValues stores before
// this table. The declared size of 19 must match the entry count.
constexpr std::array<BuiltInT, 19> kBuiltIns = {{
    {"LogLevel", "A-z"},
    {"LogModules", "default"},
    {"LogFile", "$(TempDirectory)\\Veldrane\\launcher.log"},
    {"LogFileOld", "$(TempDirectory)\\Veldrane\\launcher.old"},
    {"LogFileSize", "4000000"},
    {"RebootContinueAfterCmdFailure", "true"},
    {"RebootPromptCycles", "0"},
    {"RebootPromptUnlimited", "false"},
    {"RebootPromptWait", "600"},
    {"AllowTimeoutIfLocked", "true"},
    {"AllowRebootIfLocked", "false"},
    {"RebootIfRequired", "false"},
    {"ForceRebootIfLocked", "true"},
    {"UserInteractionLevel", "Full"},
    {"AlwaysDisplayReboot", "false"},
    {"UITimeoutWait", "300"},
    {"RenotifyTimeout", "240"},
    {"RebootForceWindowToTop", "false"},
    {"RebootShowShutdown", "false"},
}};

// The -c and -o descriptions are each two adjacent literals forming one element, so the sixteen
// elements print as sixteen lines.
constexpr std::array<const char*, 16> kUsageLines = {
    "Reboot.exe [-f] [-q] [-t <seconds>] [-r <seconds>] [-y | -n] [-p <count> | -u] [-w <seconds>]",
    "[-b <command>] [-a <command>] [-c true | false] -m <message> ",
    "   -f = Force reboot",
    "   -q = Quiet run with no message boxes",
    "   -t <seconds> = Timeout length (default is no timeout)",
    "   -r <seconds> = Time to renotify user of pending reboot",
    "   -y = Default to 'yes' when timeout expires",
    "   -n = Default to 'no' when timeout expires",
    "   -p <cycles> = Number of times user is prompted before final reboot dialog",
    "   -u = Unlimited number of times prompting the user",
    "   -w <seconds> = Length of time between each prompt",
    "   -b <command> = Command to run before reboot occurs",
    "   -a <command> = Command to run after reboot occurs",
    "   -c = Should the reboot occur if the pre reboot occur returns a non zero exit code (default "
    "is true)",
    "   -m <message> = Message to display (also read from .\\reboot.txt)",
    "   -o \"<preference>=<value>\" = Pass standard agentgui client preferences to reboot.exe, ie "
    "\" -o ForceReboot=true\"",
};

// What an option word does: preferences set to fixed texts, or one preference set to the value
// word that follows it.
struct OptionT {
  const char* word;
  const char* value_name;         // set to the value word; null: no value word
  // An empty {} entry has a null name and is skipped by the option pass, so options with fewer
  // than three fixed settings pad with {}.
  std::array<BuiltInT, 3> fixed;  // set to fixed texts (null names end the list)
};
// In the order the words are compared. "-o" takes its value word without setting anything here.
constexpr std::array<OptionT, 14> kOptions = {{
    {"-f", nullptr, {{{"ForceReboot", "true"}, {"ForceRebootIfLocked", "true"}, {}}}},
    {"-q", nullptr, {{{"UserInteractionLevel", "Quiet"}, {"AlwaysDisplayReboot", "false"}, {}}}},
    {"-y",
     nullptr,
     {{{"RebootIfRequired", "true"}, {"AllowRebootIfLocked", "true"}, {"IsDefaultYes", "true"}}}},
    {"-n",
     nullptr,
     {{{"RebootIfRequired", "false"},
       {"AllowRebootIfLocked", "false"},
       {"IsDefaultYes", "false"}}}},
    {"-c", "RebootContinueAfterCmdFailure", {}},
    {"-t", "UITimeoutWait", {}},
    {"-r", "RenotifyTimeout", {}},
    {"-m", "Message", {}},
    {"-b", kRebootPreCommand, {}},
    {"-a", kRebootPostCommand, {}},
    {"-p", "RebootPromptCycles", {}},
    {"-u", nullptr, {{{"RebootPromptCycles", "-1"}, {}, {}}}},
    {"-w", "RebootPromptWait", {}},
    {"-o", "", {}},
}};

void Set(EnvPreferencesC* preferences, const char* name, const StringC& value) {
  preferences->SetValueByName(FromAscii(name), value);
}

// A null word never matches. The comparison is exact and case-sensitive, so "-F" is not "-f".
bool IsWord(const StringC* word, const char* text) {
  return word != nullptr && ToSystem8(*word) == text;
}

// Lengths are compared first, so "tru" never equals "true", whatever the case-insensitive
// comparison reports for a prefix.
bool EqualsIgnoringCase(const StringC& text, const char* other) {
  const StringC other_text = FromAscii(other);
  return text.Length() == other_text.Length() && text.CompareIgnoreCase(other_text) == 0;
}

// The value word of -c: "true" or "false", letter case ignored.
bool IsContinueValue(const StringC& word) {
  return EqualsIgnoringCase(word, "true") || EqualsIgnoringCase(word, "false");
}

}  // namespace

void SetRebootBuiltInValues(EnvPreferencesC* preferences) {
  char temp[kTempPathSize] = {};
  // GetTempPathA returns the length without the terminator, 0 on failure, or the size needed when
  // the buffer is too small. Only 0 < length < 260 means temp holds the whole path; otherwise
  // TempDirectory stays unset.
  const plat::DWORD length = plat::GetTempPathA(kTempPathSize, temp);
  if (length != 0 && length < kTempPathSize) Set(preferences, "TempDirectory", FromSystem8(temp));
  for (const BuiltInT& value : kBuiltIns) Set(preferences, value.name, FromAscii(value.value));
}

void ApplyRebootOverrides(const StringArrayC& words, EnvPreferencesC* preferences,
                          bool keep_commands) {
  const StringC quote = FromAscii("\"");
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    // A trailing "-o" with no following word is skipped rather than treated as an error.
    if (!IsWord(words.At(i), "-o") || i + 1 >= words.Count()) continue;
    // Consumes the value word so it is never checked as "-o" itself. In "-o -o x=y", the second -o
    // is the value word and x=y is not applied.
    ++i;
    const std::unique_ptr<StringArrayC> pieces =
        SplitString(*words.At(i), FromAscii("="), true, true);
    // A null result, or any piece count other than two, leaves the store untouched.
    if (!pieces || pieces->Count() != 2) continue;
    StringC name = *pieces->At(0);
    StringC value = *pieces->At(1);
    // Each piece is trimmed separately. A word written "UITimeoutWait=60" inside double quotes
    // loses its leading quote from the name and its trailing quote from the value.
    name.TrimLeft(quote);
    name.TrimRight(quote);
    value.TrimLeft(quote);
    value.TrimRight(quote);
    // The name comparison ignores case, so "rebootprecommand" is dropped as well.
    if (keep_commands && (EqualsIgnoringCase(name, kRebootPreCommand) ||
                          EqualsIgnoringCase(name, kRebootPostCommand))) {
      continue;
    }
    preferences->SetValueByName(name, value);
  }
}

std::uint32_t ApplyRebootOptions(const StringArrayC& words, EnvPreferencesC* preferences,
                                 const std::function<void(const std::string& text)>& show_usage) {
  for (std::uint32_t i = 0; i < words.Count(); ++i) {
    const StringC* word = words.At(i);
    // next is null for the last word, so an option that needs a value finds no match at the end of
    // the line.
    const StringC* next = i + 1 < words.Count() ? words.At(i + 1) : nullptr;
    const OptionT* match = nullptr;
    for (const OptionT& option : kOptions) {
      if (!IsWord(word, option.word)) continue;
      if (option.value_name != nullptr) {
        if (next == nullptr) continue;
        // -c matches only when followed by true or false. "-c maybe" leaves match null and fails
        // the pass.
        if (std::strcmp(option.word, "-c") == 0 && !IsContinueValue(*next)) continue;
      }
      match = &option;
      break;
    }
    if (match == nullptr) {
      // The level is read as it stands mid-pass, so "-q -x" fails silently while "-x -q" shows the
      // usage.
      const StringC level = preferences->GetValueByName(FromAscii("UserInteractionLevel"));
      if (!EqualsIgnoringCase(level, "Quiet") && show_usage) show_usage(RebootUsageText());
      return kRebootFailed;
    }
    for (const BuiltInT& value : match->fixed) {
      if (value.name != nullptr) Set(preferences, value.name, FromAscii(value.value));
    }
    if (match->value_name != nullptr) {
      // "-o" has an empty name, so its value word is skipped here without being stored;
      // ApplyRebootOverrides handles it.
      if (*match->value_name != '\0') Set(preferences, match->value_name, *next);
      // Steps past the value word. "-t 300" sets UITimeoutWait to 300 and resumes at the word
      // after 300.
      ++i;
    }
  }
  return 0;
}

std::string RebootUsageText() {
  std::string text;
  for (const char* line : kUsageLines) text.append(line).append("\r\n");
  return text;
}

bool IsTrueText(const StringC& text) {
  // Checked with EqualsIgnoringCase, so "yes" and "Ok" count but "Y" and "true " (with a trailing
  // blank) do not.
  static constexpr std::array<const char*, 8> kTrueTexts = {"TRUE", "T",  "1",       "YES",
                                                            "ON",   "OK", "ENABLED", "ACTIVE"};
  for (const char* candidate : kTrueTexts) {
    if (EqualsIgnoringCase(text, candidate)) return true;
  }
  return false;
}

void ApplyUnlimitedPrompts(EnvPreferencesC* preferences) {
  if (IsTrueText(preferences->GetValueByName(FromAscii("RebootPromptUnlimited")))) {
    // Overwrites any count set by -p, -u or -o with "-1", the same text that -u stores.
    Set(preferences, "RebootPromptCycles", FromAscii("-1"));
  }
}
