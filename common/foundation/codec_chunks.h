// Raw conversions of one contiguous piece of UTF-8, shared by the UTF-16 encoders of the
// foundation and the wchar_t encoder of kitcore. Only complete sequences are converted; *consumed
// gets the input bytes they cover.
#pragma once

#include <cstdint>

// Output bytes of the piece as UTF-16: 2 per unit, UTF16UnitsFor of each code point.
std::uint32_t CountUTF8AsUTF16(const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed);

// Writes the piece as UTF-16 units, swapped when asked, into a capacity taken down to an even
// count; stops before a character whose units do not fit. A sequence for a value above U+10FFFF
// is written as U+FFFD and sets *lossy (which is otherwise left alone). Returns the bytes written.
std::uint32_t ConvertUTF8ToUTF16(const std::uint8_t* data, std::uint32_t length,
                                 std::uint8_t* output, std::uint32_t capacity, bool swap,
                                 bool* lossy, std::uint32_t* consumed);

// Multiplies a byte count, saturating at the largest 32-bit count.
std::uint32_t SaturatingMultiply(std::uint32_t count, std::uint32_t factor);
