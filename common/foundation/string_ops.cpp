// StringC operations composed from the representation's primitives: trims, replace, translate,
// escape and unescape.
#include <algorithm>

#include "common/foundation/string_handle.h"

namespace {

// An empty string of the same factory as the text, to build results in.
StringC EmptyLike(const StringC& text) {
  return StringC::FromBytes(nullptr, 0, kEncAscii, text.Impl()->GetFactory());
}

}  // namespace

void StringC::TrimLeft(const StringC& set) {
  if (IsEmpty()) return;
  std::int32_t first_kept = FindFirstNotOf(set, -1);
  // -1: every character is in the set, so all go.
  Erase(0, first_kept < 0 ? -1 : first_kept);
}

void StringC::TrimRight(const StringC& set) {
  if (IsEmpty()) return;
  std::int32_t last_kept = FindLastNotOf(set, -1);
  if (last_kept < 0) {
    Erase(0, -1);
  } else if (last_kept < Length() - 1) {
    Erase(last_kept + 1, -1);
  }
}

StringC StringC::Replace(const StringC& find, const StringC& replacement, bool all,
                         std::int32_t start, bool ignore_case) const {
  StringC work(*this);
  if (find.IsEmpty()) return work;
  // Case mapping is one code point to one, so indices in the upper-case copy are those of the
  // working copy.
  const StringC key = ignore_case ? find.ToUpper() : find;
  StringC searched = ignore_case ? work.ToUpper() : work;
  const std::int32_t find_length = find.Length();
  const std::int32_t replacement_length = replacement.Length();
  std::int32_t after = std::max(start, -1);
  for (;;) {
    std::int32_t found = searched.Find(key, after);
    if (found < 0) break;
    work.Erase(found, find_length);
    work.Insert(found, replacement);
    if (!all) break;
    // Resume right after the inserted text.
    after = found + replacement_length - 1;
    searched = ignore_case ? work.ToUpper() : work;
  }
  return work;
}

StringC StringC::TranslateChars(const StringC& from_set, const StringC& to_set, bool all,
                                std::int32_t start) const {
  StringC from = from_set;
  const std::int32_t to_length = to_set.Length();
  if (from.Length() != to_length) from = from.Left(to_length);
  StringC work(*this);
  if (from.IsEmpty()) return work;
  std::int32_t after = std::max(start, -1);
  for (;;) {
    std::int32_t found = work.FindFirstOf(from, after);
    if (found < 0) break;
    std::int32_t slot = from.FindChar(work.CharAt(found), -1);
    work.Erase(found, 1);
    work.Insert(found, StringC::FromChar(to_set.CharAt(slot), work.Impl()->GetFactory()));
    if (!all) break;
    after = found;
  }
  return work;
}

StringC StringC::Escape(const StringC& special, std::uint32_t escape_char) const {
  const StringC set = special.ConcatChar(escape_char);
  StringC result = EmptyLike(*this);
  const std::int32_t length = Length();
  for (std::int32_t i = 0; i < length; ++i) {
    std::uint32_t c = CharAt(i);
    if (set.FindChar(c, -1) >= 0) result.AppendChar(escape_char);
    result.AppendChar(c);
  }
  return result;
}

StringC StringC::Unescape(std::uint32_t escape_char) const {
  StringC result = EmptyLike(*this);
  const std::int32_t length = Length();
  for (std::int32_t i = 0; i < length; ++i) {
    std::uint32_t c = CharAt(i);
    if (c == escape_char) {
      // The escaped character is copied as it is; a trailing escape character is dropped.
      if (++i >= length) break;
      c = CharAt(i);
    }
    result.AppendChar(c);
  }
  return result;
}
