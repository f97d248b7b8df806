// Removing passwords from the URLs inside a text before it reaches the log file.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/com_string.h"

// The text with the password of every URL removed. A URL is found by its "://"; its authority
// runs from there to the first "/", "?", "#", blank, TAB, CR or LF, or to the end of the text.
// When the authority holds an "@", everything before its last "@" is the user information, and
// from the first ":" in it up to that "@" is the password, which is removed together with the
// ":" ("http://user:secret@host/" becomes "http://user@host/"). Authorities without an "@" or
// without a ":" before it stay as they are.
QVTStringC HideUrlPasswords(const QVTStringC& text);

// The same on the bytes of a text in UTF-8 or a single-byte code page that agrees with ASCII.
std::string HideUrlPasswordsInBytes(std::string_view text);

// The part of a text that begins with "://" (the rest of the text after a scheme name) with the
// password of its URL removed as HideUrlPasswords does; any other text unchanged.
QVTStringC RemoveUrlPassword(const QVTStringC& part);
