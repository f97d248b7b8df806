/*
 * Converts between UTF-8 bytes and UTF-16 units into an OutputSink, which either only counts or
 * writes into a buffer of limited room. Both directions take ASCII in runs: a counting sink skips
 * the run's length, a writing sink takes as much of it as there is room for, and with no room left
 * a single Put runs over, after which the loop stops on overflow(). Other input is decoded one
 * sequence or surrogate pair at a time. Ill-formed input makes a strict call return false and
 * otherwise becomes U+FFFD; after an overflow the result is still true, so callers ask the sink.
 */
#include <algorithm>

#include "platform/linux/ascii_runs.h"
#include "platform/linux/text_internal.h"

namespace plat::text_internal {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The default range 80..BF accepts any continuation byte; the narrower bounds are passed only for
// the first continuation byte after E0, ED, F0 and F4.
bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The byte count follows the code point's size; for example U+20AC is below 0x10000, so it becomes
// 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
void PutUtf8(std::uint32_t code_point, OutputSink<char>& out) {
  auto put = [&out](std::uint32_t byte) { out.Put(static_cast<char>(byte)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | code_point >> 6);
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | code_point >> 12);
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | code_point >> 18);
    put(0x80 | (code_point >> 12 & 0x3F));
    put(0x80 | (code_point >> 6 & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

bool Utf8ToWide(const unsigned char* source, std::size_t length, bool strict,
                OutputSink<char16_t>& out) {
  std::size_t i = 0;
  while (i < length && !out.overflow()) {
    const unsigned char lead = source[i];
    if (lead < 0x80) {
      if (out.counting()) {
        const std::size_t run = AsciiPrefix(source + i, length - i);
        out.Skip(run);
        i += run;
      } else if (out.room() != 0) {
        const std::size_t run =
            WidenAscii(source + i, std::min(length - i, out.room()), out.Next());
        out.Take(run);
        i += run;
      } else {
        out.Put(lead);  // runs over
        ++i;
      }
      continue;
    }
    // The well-formed sequences: the number of continuation bytes, the lead's payload, and the
    // range of the first continuation byte, which rules out overlong forms, surrogates and
    // values above U+10FFFF.
    std::size_t needed = 0;
    std::uint32_t code_point = 0;
    unsigned char first_low = 0x80, first_high = 0xBF;
    // The leads C0, C1 and F5..FF, and a bare continuation byte 80..BF, leave needed at 0, so
    // valid is false and that single byte becomes one U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code_point = lead & 0x0F;
      // After E0, a byte 80..9F would give an overlong form below U+0800; after ED, a byte A0..BF
      // would encode a surrogate D800..DFFF.
      if (lead == 0xE0) first_low = 0xA0;
      if (lead == 0xED) first_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code_point = lead & 0x07;
      // After F0, a byte below 90 would be overlong below U+10000; after F4, a byte above 8F would
      // go past U+10FFFF.
      if (lead == 0xF0) first_low = 0x90;
      if (lead == 0xF4) first_high = 0x8F;
    }
    std::size_t taken = 1;
    bool valid = needed != 0;
    for (std::size_t k = 0; valid && k < needed; ++k) {
      // A sequence cut off by the end of the input counts as ill-formed, and the bytes taken so
      // far become one replacement.
      if (i + taken >= length) {
        valid = false;
        break;
      }
      const unsigned char next = source[i + taken];
      // The failing byte is not taken, so the next pass reads it again as a lead; E2 82 41 gives
      // U+FFFD and then 'A'.
      if (k == 0 ? !IsContinuation(next, first_low, first_high) : !IsContinuation(next)) {
        valid = false;
        break;
      }
      code_point = code_point << 6 | (next & 0x3F);
      ++taken;
    }
    i += taken;  // an ill-formed sequence: its maximal valid prefix becomes one U+FFFD
    if (!valid) {
      if (strict) return false;
      out.Put(kReplacement);
    } else if (code_point >= 0x10000) {
      // U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D and 0xF600 & 0x3FF is 0x200, giving
      // the pair D83D DE00.
      code_point -= 0x10000;
      out.Put(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      out.Put(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.Put(static_cast<char16_t>(code_point));
    }
  }
  return true;
}

bool WideToUtf8(const char16_t* source, std::size_t length, bool strict, OutputSink<char>& out) {
  std::size_t i = 0;
  while (i < length && !out.overflow()) {
    const char16_t unit = source[i];
    if (unit < 0x80) {
      if (out.counting()) {
        const std::size_t run = AsciiUnitPrefix(source + i, length - i);
        out.Skip(run);
        i += run;
      } else if (out.room() != 0) {
        const std::size_t run =
            NarrowAscii(source + i, std::min(length - i, out.room()), out.Next());
        out.Take(run);
        i += run;
      } else {
        out.Put(static_cast<char>(unit));  // runs over
        ++i;
      }
      continue;
    }
    // A high surrogate is paired only with a following low one; D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, written as four bytes.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && source[i + 1] >= 0xDC00 &&
        source[i + 1] <= 0xDFFF) {
      PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (source[i + 1] - 0xDC00), out);
      i += 2;
      continue;
    }
    // A low surrogate on its own, or a high one that is last or is followed by anything but a low
    // one.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (strict) return false;
      PutUtf8(kReplacement, out);
    } else {
      PutUtf8(unit, out);
    }
    ++i;
  }
  return true;
}

}  // namespace plat::text_internal
