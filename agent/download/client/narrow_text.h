// The texts the download client hands to, and takes from, narrow-character interfaces (URL
// records, the failover's process-wide buffers): the system code page's text of a StringC and
// back, as ToSystem8 and FromSystem8 give them, made cheaply for the texts most URLs are.
//
// Every code page the platform supports keeps the 128 ASCII characters as they are (one byte of
// the same value each), and no ASCII character composes with another, so a text of ASCII only is
// its own system code page text: it is copied as it stands, and only other texts go through the
// code page conversion.
#pragma once

#include <string>
#include <string_view>

#include "common/foundation/string_handle.h"

// ToSystem8(text).
std::string NarrowText(const StringC& text);

// ToSystem8 of the text whose UTF-8 bytes these are.
std::string NarrowTextOfUtf8(std::string_view utf8);

// FromSystem8(text); null reads as the empty text.
StringC FromNarrowText(const char* text);
