// Text helpers of the file-system area: conversions, case folding, wildcard matching and the
// translation of Linux error numbers.
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/linux/fs_internal.h"

namespace plat::fs {
namespace {

// The C.UTF-8 locale gives towupper/towlower the Unicode simple case mappings; without it only
// ASCII folds.
locale_t UnicodeLocale() {
  // The function-local static runs newlocale once, and the language makes that first call
  // thread-safe. If C.UTF-8 cannot be made, the value stays null and FoldCase returns every
  // non-ASCII code point unchanged.
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for itself in
// the range U+DC80..U+DCFF, so that two different invalid names never compare equal.
char32_t NextCodePoint(std::string_view text, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(*pos);
  // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
  // 1110xxxx gives 3 and 11110xxx gives 4. A stray continuation byte (10xxxxxx) or 0xF8..0xFF
  // gives 0 and takes the invalid path. For example, 0xC3 >> 5 is 6, so it gives two bytes.
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 1) {
    ++*pos;
    return lead;
  }
  // A sequence cut short by the end of the text counts as invalid. Only its lead byte is consumed,
  // so the next call starts on its first continuation byte.
  if (length != 0 && *pos + length <= text.size()) {
    // 0x7F >> length masks the payload bits of the lead byte. For length 2 the mask is 0x1F, so C3
    // A9 decodes to (0x03 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t i = 1; i < length; ++i) {
      unsigned char next = byte(*pos + i);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      value = (value << 6) | (next & 0x3F);
    }
    // kMinimum is indexed by length and rejects overlong forms: C0 80 decodes to 0, which is below
    // 0x80. The condition also rejects values above 0x10FFFF and UTF-16 surrogates written as
    // UTF-8.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && value >= kMinimum[length] && value <= 0x10FFFF &&
        (value < 0xD800 || value > 0xDFFF)) {
      *pos += length;
      return value;
    }
  }
  // Every invalid byte advances exactly one position. Because lead is at least 0x80 here, 0xDC00 +
  // lead lands in 0xDC80..0xDCFF.
  ++*pos;
  return 0xDC00 + lead;
}

}  // namespace

// The conversions take lengths as int: a longer text converts to nothing rather than to a part.
std::string ToUtf8(std::u16string_view text) {
  // Empty input returns early without calling the converter. The INT_MAX check keeps the cast to
  // int from wrapping.
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int length = static_cast<int>(text.size());
  // The first call passes a null buffer and only measures. The second writes exactly needed bytes
  // into a string of that size, so no terminator is stored inside the result.
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::u16string();
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

// wide is cleared first, so every false return leaves it empty. Null, over-long or unconvertible
// text gives false, while an empty string gives true with an empty result.
bool AnsiToWide(const char* text, std::u16string* wide) {
  wide->clear();
  if (!text) return false;
  std::size_t length = std::strlen(text);
  if (length == 0) return true;
  if (length > INT_MAX) return false;
  int needed = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (needed <= 0) return false;
  wide->resize(static_cast<std::size_t>(needed));
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide->data(), needed);
  return true;
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

// text must be non-null and zero-terminated. The result counts the units before the first 0.
std::size_t WideLength(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// When buffer is null or too small, the function returns the size needed including the terminator;
// size must exceed the length to leave room for it. For "abc", size 3 returns 4, while size 4
// copies the text and returns 3.
DWORD CopyOut(std::u16string_view text, WCHAR* buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// The size check uses the converted ANSI byte count, which can differ from the UTF-16 length of
// text.
DWORD CopyOutAnsi(std::u16string_view text, char* buffer, DWORD size) {
  std::string ansi = WideToAnsi(text);
  if (!buffer || size <= ansi.size()) return static_cast<DWORD>(ansi.size() + 1);
  std::memcpy(buffer, ansi.data(), ansi.size());
  buffer[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}

char32_t FoldCase(char32_t c) {
  // ASCII takes a fast path that lowercases A..Z without touching the locale.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  locale_t locale = UnicodeLocale();
  // Values beyond the Unicode range go back unchanged instead of being passed to towupper_l.
  if (locale == static_cast<locale_t>(nullptr) || c > 0x10FFFF) return c;
  // Upper then lower makes the variants of one letter meet (final and medial sigma, the Kelvin
  // sign and k).
  wint_t upper = ::towupper_l(static_cast<wint_t>(c), locale);
  return static_cast<char32_t>(::towlower_l(upper, locale));
}

bool NamesEqualNoCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::size_t i = 0, j = 0;
  // Each name keeps its own position because two folded-equal characters can differ in byte
  // length. For example, K is one byte but the Kelvin sign is three.
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCodePoint(a, &i)) != FoldCase(NextCodePoint(b, &j))) return false;
  }
  // Both names must be used up. A name that is a folded prefix of the other is not equal.
  return i == a.size() && j == b.size();
}

// The result equals for exactly the names that NamesEqualNoCase calls equal, since both fold the
// same code point sequence.
std::u32string FoldedName(std::string_view name) {
  std::u32string folded;
  // name.size() is an upper bound on the result, because every code point takes at least one byte.
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) folded.push_back(FoldCase(NextCodePoint(name, &i)));
  return folded;
}

bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
  // "*.*" is every name; a pattern ending in "." (after a wildcard) wants names without a dot.
  if (pattern == u"*.*") pattern = u"*";
  // For example, "*." matches "readme" but not "a.txt". Requiring a wildcard keeps a plain "abc."
  // as a literal name.
  if (pattern.size() > 1 && pattern.back() == u'.' &&
      pattern.find_first_of(u"*?") != std::u16string_view::npos) {
    if (name.find(u'.') != std::u16string_view::npos) return false;
    pattern.remove_suffix(1);
  }
  // Greedy matching with one backtrack point: the last star.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, star_n = 0;
  // Trace of "a*c" against "abbc": 'a' matches, and the star is recorded with star_n 1. Then 'c'
  // fails twice against 'b', each time retrying one character later, and finally matches the last
  // 'c', so p ends at 3.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch, the last star absorbs one more name character and the pattern restarts just
      // after that star.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Several errno values share one result; for example, ENOSPC, EDQUOT and EFBIG all give
// ERROR_DISK_FULL. Any errno not listed gives ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // An interrupted read is retried. Any other error returns false, leaving in contents whatever
    // chunks were already appended.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    contents->append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace plat::fs
