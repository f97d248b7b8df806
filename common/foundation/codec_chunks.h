// Raw conversions of one contiguous piece of UTF-8, shared by the UTF-16 encoders of the
// foundation and the wchar_t encoder of kitcore. Only complete sequences are converted; *consumed
// gets the input bytes they cover.
#pragma once

#include <cstdint>

// Output bytes of the piece as UTF-16: 2 per unit, UTF16UnitsFor of each code point.
std::uint32_t CountUTF8AsUTF16(const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed);

// Writes the piece as UTF-16 units, swapped when asked, into a capacity taken down to an even
// count; stops before a character whose units do not fit. A whole sequence whose value it cannot
// write (an overlong form, a surrogate code point, a value above U+10FFFF) is written as U+FFFD
// and sets *lossy (which is otherwise left alone); bytes that form no whole sequence become
// U+FFFD without. Returns the bytes written.
std::uint32_t ConvertUTF8ToUTF16(const std::uint8_t* data, std::uint32_t length,
                                 std::uint8_t* output, std::uint32_t capacity, bool swap,
                                 bool* lossy, std::uint32_t* consumed);

// ConvertUTF8ToUTF16 in machine order into a buffer of at least length units, which always has
// room for all of them (no sequence gives more units than it has bytes), setting *lossy only for
// a value above U+10FFFF, as UTF8ToUTF16 does. Returns the units.
std::uint32_t UTF8ToUTF16Units(const std::uint8_t* data, std::uint32_t length, char16_t* output,
                               bool* lossy, std::uint32_t* consumed);

// Converts UTF-16 units from cursor to end (swapped when asked) to UTF-8, stopping before a high
// surrogate that is the last unit and, when writing, before a character that does not fit in the
// capacity; output null counts only. The cursor moves past what was converted; *characters gets
// their count. Returns the UTF-8 bytes.
std::uint32_t WalkUTF16ToUTF8(const std::uint8_t*& cursor, const std::uint8_t* end, bool swap,
                              std::uint8_t* output, std::uint32_t capacity,
                              std::int32_t* characters);

// Multiplies a byte count, saturating at the largest 32-bit count.
std::uint32_t SaturatingMultiply(std::uint32_t count, std::uint32_t factor);
