// Letter case of NUL-terminated byte strings, by the C library's character classes.
#pragma once

// Every byte for which std::islower holds becomes its std::toupper, up to the terminating NUL.
// Returns the text; null stays null.
char* ToUpperInPlace(char* text);
