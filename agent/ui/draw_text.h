// Word-wrapped text as the program's windows draw it: besides breaking at blanks, long file paths
// and URLs break after their separators, never inside a drive prefix ("C:\"), a share name's two
// backslashes or the two slashes after a URL's scheme.
#pragma once

#include <string>

#include "platform/gdi.h"

// NUL, tab, line feed, carriage return or space.
bool IsTextBlank(char c);
// Whether the text may break at its character at the index: a blank, or a slash or backslash that
// is not the first character, follows no slash, backslash or colon and is followed by neither.
bool IsLineBreakPoint(const char* text, std::size_t index);

// Draws the text word-wrapped into the rectangle with the context's font, or only measures it
// (the rectangle's bottom then becomes the text's bottom). '&' marks a mnemonic only when
// prefixes are shown. With a copy, it receives the text's lines joined by line feeds, as drawn.
// Returns the height of the text.
int DrawWrappedText(plat::HDC dc, const char* text, plat::RECT* rect, bool measure_only,
                    bool show_prefixes, std::string* copy);

class krk_StringTruncatorI;

// The text as it will be drawn into the rectangle: whole when it fits (measured word-wrapped when
// the row wraps, else as one line), when there is no truncator or when the font cannot be
// measured; otherwise shortened by the truncator, step by step, until it fits or the truncator can
// shorten it no further.
std::string FitText(plat::HDC dc, krk_StringTruncatorI* truncator, const std::string& text,
                    const plat::RECT& rect, bool wrapped);
