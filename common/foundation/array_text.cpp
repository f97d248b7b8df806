// Text functions that make or consume a StringArrayC: splitting on separator characters (with or
// without an escape character), splitting a command line into words, joining and trimming.
#include <memory>

#include "common/foundation/arrays.h"

namespace {

// Only blanks and tabs: pieces are trimmed of these, and line ends inside a piece stay.
StringC BlanksAndTabs() { return StringC::FromText(" \t", kEncAscii); }

// Blanks, tabs and line ends, the set that separates command-line words.
StringC WhiteSpace() { return StringC::FromText(" \t\r\n", kEncAscii); }

constexpr std::uint32_t kQuote = '"';

// Trimming comes before the empty check, so with keep_empty false a piece of only blanks is
// dropped.
void AddPiece(StringArrayC& array, StringC piece, bool trim, bool keep_empty) {
  if (trim) piece = TrimString(piece, BlanksAndTabs());
  if (keep_empty || !piece.IsEmpty()) array.Add(piece);
}

// Splits at the separators that FindSeparator(after) returns, from left to right.
template <typename FindSeparator>
std::unique_ptr<StringArrayC> SplitAt(const StringC& text, bool trim, bool keep_empty,
                                      FindSeparator find_separator) {
  auto array = std::make_unique<StringArrayC>();
  // An empty text gives no pieces at all, not even one empty piece with keep_empty.
  if (text.IsEmpty()) return array;
  std::int32_t start = 0;
  // Searching after -1 starts at the first character. For example, "a,,b" split on "," gives "a",
  // "" and "b" with keep_empty, and "a" and "b" without it.
  for (std::int32_t p = find_separator(-1); p >= 0; p = find_separator(p)) {
    AddPiece(*array, text.Substring(start, p - start), trim, keep_empty);
    start = p + 1;
  }
  // The piece after the last separator is always offered, so "a," ends with an empty piece when
  // keep_empty is set.
  AddPiece(*array, text.Substring(start), trim, keep_empty);
  return array;
}

}  // namespace

std::unique_ptr<StringArrayC> SplitString(const StringC& text, const StringC& separators, bool trim,
                                          bool keep_empty) {
  return SplitAt(text, trim, keep_empty,
                 [&](std::int32_t after) { return text.FindFirstOf(separators, after); });
}

std::unique_ptr<StringArrayC> SplitStringWithEscape(const StringC& text, const StringC& separators,
                                                    bool trim, bool keep_empty,
                                                    std::uint32_t escape_char) {
  // The escape character stays in the piece, since pieces are plain substrings of text.
  return SplitAt(text, trim, keep_empty, [&](std::int32_t after) {
    std::int32_t p = text.FindFirstOf(separators, after);
    // An escaped separator stays in the piece; the escape character is not itself escapable.
    while (p > 0 && text.CharAt(p - 1) == escape_char) p = text.FindFirstOf(separators, p);
    return p;
  });
}

// Each quote character flips the quoted state, and delimiters met while quoted are passed over.
// Returns -1 when no unquoted delimiter follows start, which includes the case of an unclosed
// quote.
std::int32_t FindUnquotedDelimiter(const StringC& text, const StringC& delimiters,
                                   std::uint32_t quote, std::int32_t start) {
  const StringC stops = delimiters.ConcatChar(quote);
  bool quoted = false;
  for (std::int32_t p = text.FindFirstOf(stops, start); p >= 0; p = text.FindFirstOf(stops, p)) {
    if (text.CharAt(p) == quote) {
      quoted = !quoted;
    } else if (!quoted) {
      return p;
    }
  }
  return -1;
}

StringC QuoteIfNeeded(const StringC& text, const StringC& delimiters, std::uint32_t quote) {
  // An empty text becomes a pair of quotes, so it still stands as a word in the joined line.
  if (text.IsEmpty()) return StringC::FromChar(quote).ConcatChar(quote);
  if (FindUnquotedDelimiter(text, delimiters, quote, -1) < 0) return text;
  return StringC::FromChar(quote).Concat(text).ConcatChar(quote);
}

// Each element is quoted when it holds unquoted whitespace and elements are joined with one blank.
StringC JoinCommandLine(const StringArrayC& array) {
  const StringC blank = StringC::FromText(" ", kEncAscii);
  StringC result;
  for (std::uint32_t i = 0; i < array.Count(); ++i) {
    if (i != 0) result.Append(blank);
    result.Append(QuoteIfNeeded(*array.At(i), WhiteSpace(), kQuote));
  }
  return result;
}

StringArrayC StringArrayC::FromArgv(std::int32_t count, const char* const* texts) {
  StringArrayC array;
  // A negative count or a null array gives an empty result. A null entry becomes an empty string,
  // so the positions of the later entries are kept.
  if (count < 0 || !texts) return array;
  for (std::int32_t i = 0; i < count; ++i) {
    array.Add(texts[i] ? StringC::FromText(texts[i], kEncSystem8) : StringC());
  }
  return array;
}

void StringArrayC::AssignFrom(const StringArrayC& other) { Assign(other); }

StringC JoinStrings(const StringArrayC& array, const StringC& separator) {
  StringC result;
  for (std::uint32_t i = 0; i < array.Count(); ++i) {
    if (i != 0) result.Append(separator);
    result.Append(*array.At(i));
  }
  return result;
}

// " ab " with set " " gives first 1, then "ab ", then last 1, then Left(2), which is "ab". A text
// made only of set characters gives an empty string.
StringC TrimString(const StringC& text, const StringC& set) {
  StringC result = text;
  const std::int32_t first = result.FindFirstNotOf(set, -1);
  if (first < 0) return StringC();
  if (first > 0) result = result.Substring(first);
  const std::int32_t last = result.FindLastNotOf(set, -1);
  if (last < 0) return StringC();
  if (last < result.Length() - 1) result = result.Left(last + 1);
  return result;
}

void StringArrayC::SplitOnWhitespace(const StringC& text) {
  // The array is cleared first, so the result holds only the words of text.
  RemoveAll();
  const StringC white = WhiteSpace();
  std::int32_t position = -1;
  for (;;) {
    const std::int32_t start = text.FindFirstNotOf(white, position);
    if (start < 0) return;
    // The search starts just before the word, so a quote that opens the word turns quoting on.
    // Quotes stay part of the word.
    const std::int32_t end = FindUnquotedDelimiter(text, white, kQuote, start - 1);
    if (end < 0) {
      Add(text.Substring(start));
      return;
    }
    Add(text.Substring(start, end - start));
    // The next word is looked for after this delimiter.
    position = end;
  }
}

// Unlike JoinCommandLine, nothing is quoted, so words that contain blanks are not kept apart.
StringC StringArrayC::JoinWithBlanks() const {
  const StringC blank = StringC::FromText(" ", kEncAscii);
  return JoinStrings(*this, blank);
}
