/*
 * Parses the agent's command line into the processor's fields. The whole line is first kept as an
 * option variable. Each option letter then goes through ApplyOption until the scanner ends or an
 * option stops the parse. After that, the first word past the options names the file and
 * FinishOptions runs. Usage errors set usageError. -f reads a preference file's Symbols section as
 * the requesting user and adds each entry as a user option.
 */
#include "agent/driver_base/command_line_processor.h"

#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/error_report.h"
#include "common/runtime/getopt.h"
#include "common/runtime/paths.h"

namespace {

// Getopt-style: a letter followed by ':' takes an argument and "q::" an optional one; 'h' and '?'
// take none.
constexpr char kOptionSpecification[] = "a:d:ef:il:o:p:q::ur:c:s:t:x:h?";

constexpr char kCannotReadAsRequesterText[] =
    "\1\1e\1Cannot read the preference file '%1$S' as the requesting user";

// Present, not empty and not beginning with '-'.
bool IsValidArgument(const char* argument) {
  return argument != nullptr && argument[0] != '\0' && argument[0] != '-';
}

bool IsPresentAndNotEmpty(const char* argument) {
  return argument != nullptr && argument[0] != '\0';
}

std::optional<std::string> Copy(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The target of -r: the URL's last segment without everything from its last '.', or the whole
// URL when it holds no '/'.
std::string RetrieveTarget(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) return url;
  std::string segment = url.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot != std::string::npos) segment.erase(dot);
  return segment;
}

// The "Symbols" entries of the file as "key=value" texts, in file order; none when the file
// cannot be read or has no such section.
std::vector<std::string> ReadSymbolTexts(const char* path) {
  std::vector<std::string> texts;
  PrefsC prefs;
  if (!prefs.ReadFile(path, false, false)) return texts;
  const Sys8StringBufC symbols(PreferenceNames::Symbols);
  const char* const section = symbols.Text();
  const char* const* keys = prefs.GetKeyNames(section);
  for (; keys != nullptr && *keys != nullptr; ++keys) {
    const char* value = prefs.GetValue(section, *keys, "");
    // A key whose value is null still yields "key=".
    texts.push_back(std::string(*keys) + "=" + (value != nullptr ? value : ""));
  }
  return texts;
}

}  // namespace

zud_CommandLineProcessorC::zud_CommandLineProcessorC(std::int32_t count,
                                                     const char* const* vector) {
  // A negative count or a null vector is treated as an empty command line.
  if (count < 0 || vector == nullptr) count = 0;
  AddOptionVariable(PreferenceNames::MainCmdLine,
                    JoinCommandLine(StringArrayC::FromArgv(count, vector)));

  GetoptC scanner(count, vector, kOptionSpecification);
  scanner.SetIndex(0);
  BeginParse();
  for (int letter = scanner.Next(); letter != -1; letter = scanner.Next()) {
    // An option returning false ends the parse at once, and the file word and FinishOptions are
    // then skipped.
    if (!ApplyOption(letter, scanner.GetArgument())) return;
  }

  const int index = scanner.GetIndex();
  // Only a word left at an index past 0 and below count can name the file; an empty word or one
  // starting with '-' is ignored.
  if (index > 0 && index < count) {
    const char* file = vector[index];
    if (IsPresentAndNotEmpty(file) && file[0] != '-') {
      fileGiven = true;
      fileName = file;
      targetName = std::string(GetFileNamePart(file));
    }
  }
  FinishOptions();
}

bool zud_CommandLineProcessorC::ApplyOption(int letter, const char* argument) {
  // Each case is false for an error or a stop, else true.
  switch (letter) {
    case 'a':
      // A second -a is a usage error. -a after -p replaces -p's names, while -p after -a is
      // ignored. Both flags are set before the argument is checked.
      if (updateGiven) break;
      packageName = Copy(argument);
      targetName = Copy(argument);
      packageGiven = true;
      updateGiven = true;
      return IsValidArgument(argument) || Fail();
    case 'p':
      if (updateGiven) return true;  // -a named the package already
      if (packageGiven) break;
      packageGiven = true;
      packageName = Copy(argument);
      targetName = Copy(argument);
      return IsValidArgument(argument) || Fail();
    case 'd':
      if (deleteGiven) break;
      deleteGiven = true;
      deleteName = Copy(argument);
      targetName = Copy(argument);
      return IsValidArgument(argument) || Fail();
    case 'r':
      if (retrieveGiven) break;
      retrieveGiven = true;
      retrieveUrl = Copy(argument);
      // The URL is kept even when it is invalid, but the target name is set only for a valid one.
      if (!IsValidArgument(argument)) break;
      targetName = RetrieveTarget(argument);
      return true;
    case 'f':
      // -f always lets the parse go on, even when the file could not be read as the requester.
      ApplyPreferenceFile(argument);
      return true;
    case 'o':
      AddUserOption(argument);
      return true;
    case 'x':
      AddExtendedOption(argument);
      return true;
    case 'q':
      // Only one -q is allowed; without an argument the level is "quiet".
      if (interactionGiven || interactionLevel) break;
      interactionLevel = IsPresentAndNotEmpty(argument) ? argument : "quiet";
      interactionGiven = true;
      return true;
    case 'l':
      logFileGiven = true;
      // logFileGiven is set even by a repeated -l, which then fails.
      if (logFile) break;
      logFile = Copy(argument);
      return IsValidArgument(argument) || Fail();
    case 'c':
      // -c, -s and -t may repeat, and the last one wins; only a missing or empty argument fails.
      return TakeText(argument, &restartGiven, &restartArgs);
    case 's':
      return TakeText(argument, &positionGiven, &position);
    case 't':
      return TakeText(argument, &tSwitchGiven, &tSwitchText);
    case 'e':
      eSwitch = true;
      return true;
    case 'i':
      noExec = true;
      return true;
    case 'h':
      helpRequested = true;
      // -h stops the parse without setting a usage error.
      return false;
    default:  // -u and the other letters nobody handles, and the scanner's '?'
      break;
  }
  return Fail();
}

bool zud_CommandLineProcessorC::TakeText(const char* argument, bool* given,
                                         std::optional<std::string>* text) {
  *given = true;
  *text = Copy(argument);
  return IsPresentAndNotEmpty(argument) || Fail();
}

// Callers write "check || Fail()", so a good argument gives true and a bad one marks the usage
// error and gives false.
bool zud_CommandLineProcessorC::Fail() {
  usageError = true;
  return false;
}

zud_CommandLineProcessorC::~zud_CommandLineProcessorC() = default;

void zud_CommandLineProcessorC::ApplyPreferenceFile(const char* path) {
  std::vector<std::string> texts;
  {
    // The requester identity object lives only for the read, and the symbols are added as options
    // after the block ends. If it cannot act as the requester, the error is reported and nothing
    // is added.
    RequesterIdentityC requester;
    if (!requester.ActsAsRequester()) {
      ReportError(kCannotReadAsRequester, kCannotReadAsRequesterText,
                  MakeStringArgList(StringC::FromText(path != nullptr ? path : "", kEncSystem8)));
      return;
    }
    texts = ReadSymbolTexts(path);
  }
  for (const std::string& text : texts) AddUserOption(text.c_str());
}

// ---- UrlTargetC --------------------------------------------------------------------------------

UrlTargetC::UrlTargetC(const char* name, const char* second)
    : name_(Copy(name)), second_(Copy(second)) {}

UrlTargetC::~UrlTargetC() = default;
