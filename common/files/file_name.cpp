#include "common/files/file_name.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/files/text_bytes.h"
#include "platform/fs.h"

using files_internal::FromUtf8;
using files_internal::ToUtf8;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The short form of a full path text, or false when the system cannot give all of it.
bool ShortForm(const StringC& text, StringC* result) {
  // 261 wide characters: a short form that does not fit is not used.
  constexpr plat::DWORD kBufferUnits = 261;
  char16_t buffer[kBufferUnits];
  WideStringBufC wide(text);
  plat::DWORD length = plat::GetShortPathNameW(wide.Text(), buffer, kBufferUnits);
  if (length == 0 || length >= kBufferUnits) return false;
  buffer[length] = 0;
  *result = StringC::FromWideText(buffer);
  return true;
}

}  // namespace

FileNameC::FileNameC() = default;

FileNameC::FileNameC(const StringC& path) { Analyse(path); }

FileNameC::~FileNameC() = default;

FileNameC FileNameC::FromParentAndChild(const FileNameC* parent, const StringC& child) {
  FileNameC result;
  if (!parent) return result;
  // A plain name (no separator) below a parent with a text of its own, a listing's usual step,
  // joins without analysing the whole path again: the parent's parts stay and the name follows
  // one backslash, as the analysis would make it.
  const bool plain = !child.IsEmpty() && child.FindChar('\\') < 0 && child.FindChar('/') < 0 &&
                     child.FindChar(':') < 0;
  const bool dot = !parent->drive_ && !parent->rooted_ && parent->text_.Length() == 1 &&
                   parent->text_.FindChar('.') == 0;
  if (plain && !dot && !parent->text_.IsEmpty() && !(parent->unc_ && parent->drive_ != 0)) {
    result.drive_ = parent->drive_;
    result.rooted_ = parent->rooted_;
    result.unc_ = parent->unc_;
    result.text_ = parent->text_.ConcatChar('\\').Concat(child);
    return result;
  }
  result.Join(parent->GetText(), child);
  return result;
}

FileNameC FileNameC::FromTwoTexts(const StringC& directory, const StringC& name) {
  FileNameC result;
  result.Join(directory, name);
  return result;
}

void FileNameC::Analyse(const StringC& path) {
  drive_ = 0;
  rooted_ = false;
  unc_ = false;
  std::string in = ToUtf8(path);
  std::string_view rest(in);

  // Two leading backslashes followed by anything make a UNC path.
  if (rest.size() > 2 && rest[0] == '\\' && rest[1] == '\\') {
    unc_ = true;
    rooted_ = true;
    rest.remove_prefix(2);
  }
  // A drive letter: any character below 128 that is not a separator, followed by a colon (so
  // '1:x' has the drive '1'). This runs after the UNC step too; such a drive is not shown.
  if (rest.size() > 1 && rest[1] == ':' && !IsSeparator(rest[0]) &&
      static_cast<unsigned char>(rest[0]) < 128) {
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    drive_ = letter;
    rest.remove_prefix(2);
  }
  if (!rest.empty() && IsSeparator(rest[0])) {
    rooted_ = true;
    while (!rest.empty() && IsSeparator(rest[0])) rest.remove_prefix(1);
  }

  // Every inner run of separators becomes one backslash; a run at the end goes.
  std::string out;
  out.reserve(rest.size());
  std::size_t i = 0;
  while (i < rest.size()) {
    if (!IsSeparator(rest[i])) {
      out.push_back(rest[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < rest.size() && IsSeparator(rest[run_end])) ++run_end;
    if (run_end < rest.size()) out.push_back('\\');
    i = run_end;
  }
  text_ = FromUtf8(out);
}

void FileNameC::Join(const StringC& parent, const StringC& child) {
  std::string base = ToUtf8(parent);
  std::string tail = ToUtf8(child);
  bool parent_given = !base.empty();
  std::size_t skip = 0;
  if (base == ".") {
    base.clear();
    if (!tail.empty() && IsSeparator(tail[0])) skip = 1;
  } else if (parent_given && !IsSeparator(base.back())) {
    base.push_back('\\');
  }
  if (parent_given) {
    while (skip < tail.size() && IsSeparator(tail[skip])) ++skip;
  }
  base.append(tail, skip, std::string::npos);
  Analyse(FromUtf8(base));
}

StringC FileNameC::GetPrefixedText(const StringC& relative) const {
  std::string prefix;
  if (unc_) {
    prefix = "\\\\";
  } else {
    if (drive_) {
      prefix.push_back(drive_);
      prefix.push_back(':');
    }
    if (rooted_) prefix.push_back('\\');
  }
  if (prefix.empty()) return relative;
  return FromUtf8(prefix).Concat(relative);
}

StringC FileNameC::GetText() const { return GetPrefixedText(text_); }

StringC FileNameC::GetResolvedText() const {
  std::string text = ToUtf8(text_);
  // Each retained component keeps the backslash that followed it.
  std::vector<std::string_view> kept;
  bool removed = false;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find('\\');
    std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
    std::string_view piece = rest.substr(0, take);
    std::string_view name = piece.substr(0, end == std::string_view::npos ? piece.size() : end);
    rest.remove_prefix(take);
    if (name == ".") continue;
    if (name == "..") {
      bool can_remove = false;
      if (!kept.empty()) {
        std::string_view last = kept.back();
        if (!last.empty() && last.back() == '\\') last.remove_suffix(1);
        can_remove = last != "..";
      }
      if (can_remove) {
        kept.pop_back();
        removed = true;
        continue;
      }
    }
    kept.push_back(piece);
  }
  std::string result;
  for (std::string_view piece : kept) result.append(piece);
  // A trailing backslash goes only from texts longer than two characters ('a\' stays).
  if (files_internal::Utf8CharCount(result) > 2 && result.back() == '\\') result.pop_back();
  if (result.empty() && removed) result = ".";
  return GetPrefixedText(FromUtf8(result));
}

StringC FileNameC::GetParentText() const {
  std::string text = ToUtf8(text_);
  std::size_t last = text.rfind('\\');
  text.resize(last == std::string::npos ? 0 : last);
  return GetPrefixedText(FromUtf8(text));
}

FileNameC FileNameC::GetParent() const { return FileNameC(GetParentText()); }

StringC FileNameC::GetLastComponent(const StringC& suffix) const {
  std::string text = ToUtf8(text_);
  if (!suffix.IsEmpty()) {
    std::string end = ToUtf8(suffix);
    if (end.size() <= text.size()) {
      StringC tail = FromUtf8(std::string_view(text).substr(text.size() - end.size()));
      // The cut must fall on a character boundary for the tail to be a text of its own.
      bool boundary = (static_cast<unsigned char>(text[text.size() - end.size()]) & 0xC0) != 0x80;
      if (boundary && tail.CompareIgnoreCase(suffix) == 0) text.resize(text.size() - end.size());
    }
  }
  std::size_t last = text.find_last_of("\\/:");
  if (last != std::string::npos) text.erase(0, last + 1);
  return FromUtf8(text);
}

StringC FileNameC::TextAfterLast(std::uint32_t character) const {
  StringC full = GetText();
  std::int32_t index = full.FindLastChar(character);
  if (index < 0) return StringC();
  return full.Substring(index + 1);
}

bool FileNameC::IsRoot() const {
  if (unc_) return text_.FindChar('\\') < 0;
  if (drive_) return text_.IsEmpty();
  return text_.IsEmpty() && rooted_;
}

int FileNameC::Compare(const FileNameC& other) const {
  // Resolved, so that 'C:\a\..\b' and 'C:\b' are one file: a caller that deletes a target
  // unless it is the source must not take them for two.
  StringC mine = GetResolvedText();
  StringC theirs = other.GetResolvedText();
  StringC mine_short;
  StringC theirs_short;
  if (ShortForm(mine, &mine_short) && ShortForm(theirs, &theirs_short)) {
    mine = mine_short;
    theirs = theirs_short;
  }
  return mine.CompareIgnoreCase(theirs);
}
