// Visible escapes for the texts that go into log lines.
//
// A log line is one line: whatever a message's arguments hold (a package's name, a URL, a
// server's reply, a script's text), none of it may end the line or start one of its own, where a
// reader of the log would take it for a line the agent wrote. So every control character of an
// argument is written as "<" + its two upper-case hexadecimal digits + ">": CR is "<0D>", LF
// "<0A>", TAB "<09>", NUL "<00>", DEL "<7F>". A "<" that would read as such an escape (it is
// followed by two hexadecimal digits and ">") is itself written "<3C>", so every "<HH>" of a log
// line stands for exactly one byte of the text and a text cannot pass for an escape. Every other
// byte, UTF-8 and code-page text among them, is kept as it is; the bytes of a UTF-8 or
// single-byte code-page text that agrees with ASCII are escaped alike.
#pragma once

#include <string>
#include <string_view>

#include "common/foundation/string_handle.h"

// True when EscapeLogText would change the text.
bool NeedsLogEscape(std::string_view text);
// The text with the escapes above.
std::string EscapeLogText(std::string_view text);
// The same for a string, through its UTF-8 form; the string itself when nothing needs escaping.
StringC EscapeLogString(const StringC& text);
