/*
 * Splits a writable C text in place into pieces: either arguments with double quotes and
 * backslashes, or plain fields at every separator. Split runs the chosen pass twice. The first
 * pass only counts and writes nothing. Then, once the pieces plus a terminating null fit in the
 * caller's vector, a second pass writes NULs into the text and stores piece pointers from index
 * *count on.
 */
#include "common/runtime/split_text.h"

#include <cstring>

namespace {

bool IsSeparator(const char* separators, char c) {
  // strchr also finds a string's own terminating NUL, so the explicit check keeps the end of the
  // text from counting as a separator; null separators match nothing.
  return c != '\0' && separators && std::strchr(separators, c) != nullptr;
}

// One pass of SplitQuotedArguments; writes only when `write` is set. Returns the pieces found.
int QuotedPass(char** vector, int first, const char* separators, char* text, bool write) {
  int pieces = 0;
  bool quoted = false;
  char* read = text;
  char* out = text;
  char* start = text;
  while (*read) {
    const char c = *read;
    // Only `read` moves, so the quote is dropped from the piece.
    if (c == '"') {
      quoted = !quoted;
      ++read;
      continue;
    }
    if (c == '\\') {
      if (write) *out = c;
      ++out;
      ++read;
      if (*read) {
        if (write) *out = *read;
        ++out;
        ++read;
      }
      continue;
    }
    // At a separator the piece is cut at `out` and the following run of separators is skipped, so
    // "p   q" gives two pieces, not four.
    if (!quoted && IsSeparator(separators, c)) {
      if (write) {
        *out = '\0';
        vector[first + pieces] = start;
      }
      ++pieces;
      ++read;
      while (IsSeparator(separators, *read)) ++read;
      // The next piece is written from here on; `out` never passes `read`.
      out = read;
      start = out;
      continue;
    }
    if (write) *out = c;
    ++out;
    ++read;
  }
  // A trailing separator run leaves `out` equal to `start`, so "p q " stores no empty last piece.
  if (out != start) {
    if (write) {
      *out = '\0';
      vector[first + pieces] = start;
    }
    ++pieces;
  } else if (write) {
    *out = '\0';
  }
  return pieces;
}

int FieldPass(char** vector, int first, const char* separators, char* text, bool write) {
  if (!*text) return 0;
  int pieces = 0;
  char* start = text;
  for (char* p = text;; ++p) {
    if (*p == '\0' || IsSeparator(separators, *p)) {
      // Taken before the write pass turns a separator into NUL, which would otherwise look like
      // the end of the text.
      const bool end = *p == '\0';
      if (write) {
        *p = '\0';
        vector[first + pieces] = start;
      }
      ++pieces;
      if (end) break;
      start = p + 1;
    }
  }
  return pieces;
}

using PassFunction = int (*)(char**, int, const char*, char*, bool);

int Split(PassFunction pass, int* count, char** vector, std::size_t capacity,
          const char* separators, char* text) {
  if (!count || *count < 0) return -1;
  if (!text) {
    if (vector) {
      if (static_cast<std::size_t>(*count) + 1 > capacity) return -1;
      vector[*count] = nullptr;
    }
    return *count;
  }
  // Counting first means a refused call has written nothing; both passes take the same steps, so
  // the writing pass stores exactly this many pieces.
  const int pieces = pass(nullptr, *count, separators, text, false);
  if (vector) {
    // Example: *count 2 and two pieces need 2 + 2 + 1 = 5 slots.
    if (static_cast<std::size_t>(*count) + static_cast<std::size_t>(pieces) + 1 > capacity) {
      return -1;
    }
    pass(vector, *count, separators, text, true);
    vector[*count + pieces] = nullptr;
  }
  *count += pieces;
  return *count;
}

}  // namespace

int SplitQuotedArguments(int* count, char** vector, std::size_t capacity, const char* separators,
                         char* text) {
  return Split(QuotedPass, count, vector, capacity, separators, text);
}

int SplitAtChars(int* count, char** vector, std::size_t capacity, const char* separators,
                 char* text) {
  return Split(FieldPass, count, vector, capacity, separators, text);
}
