// Splitting a text in place into arguments or fields. Both operations write NULs into the text
// and store pointers to the pieces in a caller's vector from index *count on, then a terminating
// null; *count grows by one per piece. With a null vector they only count and leave the text as
// it was. The vector holds `capacity` pointers: when the pieces and the terminating null do not
// fit, nothing is written and the result is -1. Otherwise the result is the new count.
#pragma once

#include <cstddef>

// Splits at the separator characters outside double quotes. A double quote toggles quoting and is
// dropped; a backslash is kept and protects the character after it (also a quote or a
// separator). Outside quotes a separator ends the piece and any run of further separators is
// skipped; a separator at the very start makes one empty first piece. A last piece is stored
// only when it holds a character (a piece of quotes only disappears).
// Example (' '): a "b c" d gives a, b c and d.
int SplitQuotedArguments(int* count, char** vector, std::size_t capacity, const char* separators,
                         char* text);

// Every separator character ends a field (no quoting, no collapsing): consecutive separators give
// empty fields, a final separator an empty last field; an empty text gives no field.
int SplitAtChars(int* count, char** vector, std::size_t capacity, const char* separators,
                 char* text);
