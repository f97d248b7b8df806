/*
 * Turns msiexec's command line into a CommandS and carries it out through the platform layer's
 * Windows Installer calls. RunMsiexec cuts the program name off the process command line,
 * ParseCommandLine splits and checks the rest, and Run picks the install, patch or removal call by
 * the parsed action. Switch names may start with '/' or '-' and are matched regardless of ASCII
 * letter case, and the NAME=value words are quoted again into one property text.
 */
#include "programs/msiexec/msiexec_command.h"

#include <vector>

#include "platform/msi.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/text.h"

namespace msiexec {
namespace {

// Calls WideCharToMultiByte twice in the system code page. The first call, with length -1, counts
// the bytes including the terminating null, and the second fills a buffer of that size; pop_back
// then drops the null. For u"a.msi" the count is 6 and the result is "a.msi". Empty input or a
// failed count gives an empty string.
std::string Ansi(const std::u16string& wide) {
  if (wide.empty()) return std::string();
  const int bytes =
      plat::WideCharToMultiByte(plat::CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  plat::WideCharToMultiByte(plat::CP_ACP, 0, wide.c_str(), -1, text.data(), bytes, nullptr, nullptr);
  text.pop_back();
  return text;
}

// Only A to Z are lowered, so "NoRestart" becomes "norestart"; every other character stays as it
// is.
std::u16string LowerText(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

bool IsSwitch(const std::u16string& word) {
  return !word.empty() && (word[0] == u'/' || word[0] == u'-');
}

// A property's value in double quotes, a quote inside doubled.
std::string QuotedValue(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    // Each quote is written twice, so the value say "hi" becomes "say ""hi""" once the outer
    // quotes are added.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

bool ParseCommandLine(const std::u16string& command_line, CommandS* command) {
  // Split as the C run time splits arguments, after a program name of its own.
  const std::vector<std::u16string> words = plat::SplitCommandLine(u"msiexec " + command_line);
  *command = CommandS();
  // Starts at 1 to skip the program name that was put in front only for the split.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::u16string& word = words[i];
    if (IsSwitch(word)) {
      const std::u16string name = LowerText(word.substr(1));
      if (name == u"i" || name == u"package" || name == u"x" || name == u"uninstall" ||
          name == u"p" || name == u"update") {
        // Only one action per line, and an action switch in the last word has no target, so both
        // "/i a.msi /i b.msi" and "/i" are refused.
        if (command->action != CommandS::ActionE::kNone || i + 1 >= words.size()) return false;
        command->action = name == u"i" || name == u"package"  ? CommandS::ActionE::kInstall
                          : name == u"p" || name == u"update" ? CommandS::ActionE::kPatch
                                                               : CommandS::ActionE::kRemove;
        // ++i takes up the target word, so it is not read again as a switch or a property. An
        // empty quoted target is refused.
        command->target = Ansi(words[++i]);
        if (command->target.empty()) return false;
      } else if (name.size() >= 2 && name[0] == u'l') {
        // Any switch of two or more letters that starts with l, such as l*v, takes the next word
        // as the log path.
        if (i + 1 >= words.size()) return false;
        command->log_file = Ansi(words[++i]);
      } else if (name[0] == u'q' && name.size() <= 3) {
        // No interface is shown in any case; with none asked for, nobody is asked to restart.
        command->no_interface = name == u"q" || name.substr(0, 2) == u"qn";
      } else if (name == u"norestart") {
        command->no_restart = true;
      } else if (name == u"promptrestart" || name == u"forcerestart") {
      } else {
        // Any other switch is refused, including "/quiet", which is longer than three letters and
        // so misses the q branch.
        return false;
      }
      continue;
    }
    const std::size_t equals = word.find(u'=');
    // A word that is not a switch must be NAME=value with a non-empty name, so a bare word such as
    // "loose" fails the whole line.
    if (equals == std::u16string::npos || equals == 0) return false;
    const std::string name = Ansi(word.substr(0, equals));
    // A name holding a space, tab or quote could not stand unquoted in the property text, so it is
    // refused.
    if (name.find_first_of(" \t\"") != std::string::npos) return false;
    // Each property ends with a space: ALLUSERS=1 becomes ALLUSERS="1" plus a space, the form the
    // install and patch calls receive.
    command->properties += name + "=" + QuotedValue(Ansi(word.substr(equals + 1))) + " ";
  }
  // Properties or switches with no action still fail, and so does an empty line.
  return command->action != CommandS::ActionE::kNone;
}

std::uint32_t Run(const CommandS& command) {
  // Logging is set up before the action call, so that call writes to the log file.
  plat::MsiEnableLogA(0, command.log_file.c_str(), 0);
  if (command.action == CommandS::ActionE::kInstall) {
    const plat::UINT installed =
        plat::MsiInstallProductA(command.target.c_str(), command.properties.c_str());
    // Because && stops at the first false operand, the shutdown is requested only when the other
    // three conditions hold. Its arguments ask for no message, no delay, forced closing of
    // programs and a restart afterwards. If the request fails, 3010 is returned unchanged.
    if (installed == plat::ERROR_SUCCESS_REBOOT_REQUIRED && command.no_interface &&
        !command.no_restart &&
        plat::InitiateSystemShutdownA(nullptr, nullptr, 0, 1, 1)) {
      return plat::ERROR_SUCCESS_REBOOT_INITIATED;
    }
    return installed;
  }
  if (command.action == CommandS::ActionE::kPatch) {
    // No install package is named, so the patch is matched against installed products; a patch
    // whose targets are all uninstalled fails.
    return plat::MsiApplyPatchA(command.target.c_str(), nullptr, 0, command.properties.c_str());
  }
  if (command.action == CommandS::ActionE::kRemove) {
    std::string code = command.target;
    // A target that starts with '{' is used as a product code. Any other target is a package path,
    // and the product code is read from that package.
    if (!code.empty() && code[0] != '{') {
      plat::MsiProductFacts facts;
      // The byte-by-byte widening is a fallback, replaced below when the code-page conversion
      // returns a count. That count includes the terminator, and c_str readers stop there.
      std::u16string wide(code.begin(), code.end());
      const int units = plat::MultiByteToWideChar(plat::CP_ACP, 0, code.c_str(), -1, nullptr, 0);
      if (units > 0) {
        wide.assign(static_cast<std::size_t>(units), u'\0');
        plat::MultiByteToWideChar(plat::CP_ACP, 0, code.c_str(), -1, wide.data(), units);
      }
      const plat::UINT read = plat::ReadPackageProduct(wide.c_str(), &facts);
      // A package that cannot be read ends the removal with the reader's error, before any product
      // is touched.
      if (read != plat::ERROR_SUCCESS) return read;
      code = facts.code;
    }
    // Install level 0 with INSTALLSTATE_ABSENT removes the product. An unknown product code gives
    // ERROR_UNKNOWN_PRODUCT.
    return plat::MsiConfigureProductA(code.c_str(), 0, plat::INSTALLSTATE_ABSENT);
  }
  // Reached only for kNone, which a successful ParseCommandLine never leaves.
  return plat::ERROR_INVALID_COMMAND_LINE;
}

std::uint32_t RunMsiexec() {
  const plat::WCHAR* line = plat::GetCommandLineW();
  // The arguments: the text after the program name, as the program was given it.
  std::u16string text(line != nullptr ? line : u"");
  // Scans to the first space or tab outside quotes, so a quoted program path with spaces is
  // skipped whole. For "C:\My Tools\msiexec.exe" /i a.msi in quotes as given, at stops at the
  // space before /i, and the leading space is a separator for the split.
  std::size_t at = 0;
  bool quoted = false;
  for (; at < text.size(); ++at) {
    if (text[at] == u'"') quoted = !quoted;
    if (!quoted && (text[at] == u' ' || text[at] == u'\t')) break;
  }
  CommandS command;
  if (!ParseCommandLine(text.substr(at), &command)) return plat::ERROR_INVALID_COMMAND_LINE;
  return Run(command);
}

}  // namespace msiexec
