/*
 * Byte-wise C-text helpers: ASCII case folding and searches, and a line reader that folds every
 * line-end form into one LF. It also has an in-place escape decoder and a matching encoder that
 * writes through BoundedWriterC, so it can measure and cut its output. Finally, a buffer resizer
 * keeps a gap between its grow and shrink limits, so capacity does not flip back and forth.
 */
#include "common/runtime/text_utils.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fs.h"

namespace {

// Bytes outside A-Z, including those of 0x80 and above, stay unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int OctalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape letter of a control character that has one, else 0.
char EscapeLetter(unsigned char c) {
  switch (c) {
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0B:
      return 'v';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    // The quote and the backslash are not control characters but also need a backslash before
    // them.
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Writes characters into a bounded buffer, counting all of them.
class BoundedWriterC {
 public:
  BoundedWriterC(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void Put(char c) {
    // One byte stays free for the NUL.
    if (buffer_ && count_ + 1 < size_) buffer_[count_] = c;
    ++count_;
  }

  std::size_t Finish() {
    // Example: size 6 with 8 characters put keeps 5 of them and writes the NUL at index 5; size 0
    // writes nothing at all.
    if (buffer_ && size_ > 0) buffer_[count_ < size_ ? count_ : size_ - 1] = '\0';
    return count_;
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t count_ = 0;
};

}  // namespace

char* ToLowerInPlace(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = AsciiLower(*p);
  return text;
}

const char* FindTextNoCase(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  const char first = AsciiLower(*pattern);
  for (const char* start = text; *start; ++start) {
    if (AsciiLower(*start) != first) continue;
    const char* t = start + 1;
    const char* p = pattern + 1;
    while (*p && *t && AsciiLower(*t) == AsciiLower(*p)) {
      ++t;
      ++p;
    }
    if (!*p) return start;
    // Stop early: a later start would leave even less text.
    if (!*t) return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

const char* FindLastText(const char* text, const char* pattern) {
  if (!text || !pattern || !*pattern) return nullptr;
  const std::size_t text_length = std::strlen(text);
  const std::size_t pattern_length = std::strlen(pattern);
  if (pattern_length > text_length) return nullptr;
  // Counts down from the last possible start, text_length - pattern_length; the post-decrement
  // test stops after start 0 without an unsigned wrap.
  for (std::size_t start = text_length - pattern_length + 1; start-- > 0;) {
    if (std::memcmp(text + start, pattern, pattern_length) == 0) return text + start;
  }
  return nullptr;
}

char* ReadTextLine(char* buffer, int size, std::FILE* stream) {
  if (!buffer || !stream || size < 2) {
    // A one-byte buffer can hold only the NUL, so it is emptied without reading.
    if (buffer && size == 1) buffer[0] = '\0';
    return nullptr;
  }
  int stored = 0;
  bool end_of_file = false;
  // One lock for the whole line instead of one per character.
  plat::crt::_lock_file(stream);
  while (stored < size - 1) {
    const int c = plat::crt::_getc_nolock(stream);
    if (c == EOF) {
      end_of_file = true;
      break;
    }
    // The line end takes one slot like any character; if the buffer filled just before it, the
    // next call returns it alone.
    if (c == '\n' || c == '\r') {
      buffer[stored++] = '\n';
      const int next = plat::crt::_getc_nolock(stream);
      const int partner = c == '\n' ? '\r' : '\n';
      // A following byte that is not the other half of a CR LF or LF CR pair is pushed back to
      // start the next line.
      if (next != partner && next != EOF) std::ungetc(next, stream);
      break;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  plat::crt::_unlock_file(stream);
  buffer[stored] = '\0';
  // A last line without a line end is still returned; null only when nothing at all was read.
  if (end_of_file && stored == 0) return nullptr;
  return buffer;
}

char* DecodeEscapes(char* text) {
  if (!text) return text;
  // Each escape keeps or shortens the length, so `out` never passes `in` and decoding in place
  // works.
  char* out = text;
  const char* in = text;
  while (*in) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    ++in;  // the backslash
    const char c = *in;
    // A trailing backslash is dropped.
    if (c == '\0') break;
    switch (c) {
      case 'b':
        *out++ = 0x08;
        ++in;
        break;
      case 'f':
        *out++ = 0x0C;
        ++in;
        break;
      case 'n':
        *out++ = 0x0A;
        ++in;
        break;
      case 'r':
        *out++ = 0x0D;
        ++in;
        break;
      case 't':
        *out++ = 0x09;
        ++in;
        break;
      case 'v':
        *out++ = 0x0B;
        ++in;
        break;
      case 'x': {
        ++in;
        int value = 0;
        // Stops at the first non-hex character, so \x4g gives 0x04 followed by g.
        for (int digits = 0; digits < 2 && HexValue(*in) >= 0; ++digits) {
          value = value * 16 + HexValue(*in++);
        }
        *out++ = static_cast<char>(value);
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3': {
        // The first digit is at most 3, so three digits stay within a byte.
        int value = 0;
        for (int digits = 0; digits < 3 && OctalValue(*in) >= 0; ++digits) {
          value = value * 8 + OctalValue(*in++);
        }
        *out++ = static_cast<char>(value);
        break;
      }
      // This also covers the digits 4 to 7, which give the digit itself.
      default:
        *out++ = c;
        ++in;
        break;
    }
  }
  *out = '\0';
  return text;
}

std::size_t EncodeEscapes(const char* text, char* buffer, std::size_t size) {
  BoundedWriterC writer(buffer, size);
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (const char letter = EscapeLetter(c)) {
      writer.Put('\\');
      writer.Put(letter);
    } else if (c < 0x20 || c == 0x7F) {
      writer.Put('\\');
      writer.Put(static_cast<char>('0' + ((c >> 6) & 7)));
      writer.Put(static_cast<char>('0' + ((c >> 3) & 7)));
      writer.Put(static_cast<char>('0' + (c & 7)));
    } else {
      writer.Put(static_cast<char>(c));
    }
  }
  return writer.Finish();
}

void* ResizeBuffer(void* buffer, std::int32_t used, std::int32_t added, std::int32_t* capacity,
                   std::size_t element_size, std::int32_t min_slack, std::int32_t growth_percent) {
  // Summed in 64 bits so that used + added cannot overflow.
  const std::int64_t count = std::int64_t{used} + added;
  if (count <= 0) {
    std::free(buffer);
    *capacity = 0;
    return nullptr;
  }
  if (growth_percent < 0) growth_percent = 0;
  if (min_slack < 0) min_slack = 0;
  std::int64_t target = count * (100 + std::int64_t{growth_percent}) / 100;
  if (target < count + min_slack) target = count + min_slack;
  const std::int64_t current = *capacity;
  bool reallocate = false;
  // Grows only when the count no longer fits; a target above the capacity alone is no reason.
  if (target >= current) {
    reallocate = current < count;
  } else {
    // Both shrink limits must hold. Example: capacity 24, count 12, slack 4 and 50 percent give
    // target 18, below 20 but not below 16, so the block stays.
    reallocate = target < current - min_slack &&
                 target < current * 100 / (100 + std::int64_t{growth_percent});
  }
  if (!reallocate) return buffer;
  // Throws when the target does not fit the int32 capacity or its byte size overflows size_t.
  if (target > INT32_MAX ||
      (element_size != 0 && static_cast<std::uint64_t>(target) > SIZE_MAX / element_size)) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(element_size * static_cast<std::size_t>(target));
  if (!block && element_size != 0) throw std::bad_alloc();
  // Never read past the old block, whatever the caller says was used.
  std::int64_t keep = used < count ? used : count;
  if (keep > current) keep = current;
  if (buffer && keep > 0) std::memcpy(block, buffer, element_size * static_cast<std::size_t>(keep));
  std::free(buffer);
  *capacity = static_cast<std::int32_t>(target);
  return block;
}
