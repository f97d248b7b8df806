/*
 * Decides whether a link text may be opened and, if so, hands it to the desktop's opener.
 * IsWebLink checks the scheme, the host's first character and every character;
 * LinkOpenerCommandLine builds a command only from a link that passed. OpenHyperlink refuses and
 * logs a link without a command, or one with neither a requester nor a user other than
 * LocalSystem, and passes anything else to RunProgram.
 */
#include "agent/ui/hyperlink.h"

#include <cstring>

#include "common/identity/user_token.h"
#include "common/kit/run_program.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"

namespace {

// Only the text is lowered, so each prefix must be written in lower case. A text shorter than the
// prefix stops at its '\0', which differs from any prefix character, so it is never read past its
// end.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

// The characters an address may hold; '%' escapes everything else.
bool IsAddressCharacter(char c) {
  if (c <= ' ' || c > '~') return false;
  return std::strchr("\"'\\<>`^{|}", c) == nullptr;
}

void LogRefusal(const char* link, const char* reason) {
  std::string text = "Link not opened (";
  text += reason;
  text += "): ";
  // The refused text is logged as far as it is printable, and cut at a readable length.
  for (const char* p = link; *p != '\0' && text.size() < 600; ++p) {
    text += (*p >= ' ' && *p <= '~') ? *p : '?';
  }
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kLogTextMessage, kLogTextDefaultText,
                              text.c_str());
}

}  // namespace

bool IsWebLink(const char* link) {
  if (link == nullptr) return false;
  std::size_t scheme_length;
  if (StartsWithNoCase(link, "http://")) {
    scheme_length = 7;
  } else if (StartsWithNoCase(link, "https://")) {
    scheme_length = 8;
  } else {
    return false;
  }
  const char* host = link + scheme_length;
  if (*host == '\0' || *host == '/' || *host == '?' || *host == '#') return false;
  // The scan starts at the scheme, whose characters all pass, and covers the whole text.
  for (const char* p = link; *p != '\0'; ++p) {
    if (!IsAddressCharacter(*p)) return false;
  }
  return true;
}

std::string LinkOpenerCommandLine(const char* link) {
  if (!IsWebLink(link)) return {};
  std::string command = kLinkOpenerProgram;
  // IsWebLink has refused every double quote, backslash and backtick, so the link cannot close the
  // quotes around it.
  command += " \"";
  command += link;
  command += '"';
  return command;
}

std::int32_t OpenHyperlink(const char* link) {
  if (link == nullptr) link = "";
  std::string command = LinkOpenerCommandLine(link);
  if (command.empty()) {
    LogRefusal(link, "not a web address");
    return kLinkRefused;
  }
  bool at_requester = HasRequester();
  if (!at_requester) {
    bool is_system = true;
    // is_system starts true, so a failed check refuses the link just as LocalSystem does.
    if (IsRunningAsLocalSystem(&is_system) != 0 || is_system) {
      LogRefusal(link, "no user to open it for");
      return kLinkRefused;
    }
  }
  return RunProgram(command.c_str(), nullptr, nullptr, false, at_requester, false, nullptr, nullptr,
                    nullptr, false);
}
