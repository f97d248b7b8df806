// UTF-8 and UTF-16 sequence rules used wherever the system walks text by characters, and the
// Unicode lower-case and decimal-digit tables.
#pragma once

#include <cstdint>
#include <memory>

inline constexpr std::uint32_t kReplacementChar = 0xFFFD;

// Count of leading one bits of a UTF-8 lead byte (0 to 8).
int UTF8SequenceLength(std::uint8_t lead);
// That count when it is 2 to 6, else 1.
int UTF8SequenceLengthOrOne(std::uint8_t byte);
// Bytes of the classic (up to six-byte) UTF-8 form of a value; 0 above 0x7FFFFFFF.
int UTF8EncodedLength(std::uint32_t code_point);

// The code point at the cursor; the cursor advances past it. The caller has checked that
// UTF8SequenceLengthOrOne bytes are present. A malformed sequence gives U+FFFD: a stray
// continuation byte or FE/FF (advance 1); a lead byte not followed by enough continuation bytes
// (advance past the lead and the continuation bytes that follow, at most the announced length);
// and, read whole, an overlong form, a surrogate code point or a value above U+10FFFF (advance
// over the whole sequence).
std::uint32_t UTF8DecodeNext(const std::uint8_t*& cursor);
// UTF8DecodeNext that also tells (*beyond_unicode) whether the sequence was a whole one for a
// value above U+10FFFF: a character no Unicode encoding can hold, which encoders report as lost.
std::uint32_t UTF8DecodeNextChecked(const std::uint8_t*& cursor, bool* beyond_unicode);
// Writes UTF8EncodedLength bytes and advances; nothing for length 0.
void UTF8EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point);
// Rewrites the last bytes of an input, whose last sequence may be cut short, as well-formed UTF-8:
// sequences decode as UTF8DecodeNext reads them, and a sequence cut short by the end becomes one
// U+FFFD. The output holds at least 3 x length bytes. *characters (when not null): characters
// written. Returns the bytes written.
std::uint32_t UTF8RepairTail(const std::uint8_t* text, std::uint32_t length, std::uint8_t* output,
                             std::int32_t* characters);

// UTF-16. Units are read and written in machine order, swapped when `swap` is set (big-endian
// data on this little-endian machine). Byte cursors may be unaligned.
int UTF16SequenceLength(std::uint16_t unit, bool swap);  // 2 for D800-DBFF, else 1
int UTF16UnitsFor(std::uint32_t code_point);             // 2 for 10000-10FFFF, else 1
// The code point at the cursor (a byte cursor steps two bytes per unit); unpaired surrogates
// give U+FFFD, advancing one unit.
std::uint32_t UTF16DecodeNext(const std::uint8_t*& cursor, bool swap);
std::uint32_t UTF16DecodeNext(const char16_t*& cursor, bool swap);
// One unit up to FFFF (surrogate code points included), a pair for 10000-10FFFF, FFFD above.
void UTF16EncodeNext(std::uint8_t*& cursor, std::uint32_t code_point, bool swap);
void UTF16EncodeNext(char16_t*& cursor, std::uint32_t code_point, bool swap);

// UTF-8 length of the complete characters of machine-order UTF-16 text (units may be unaligned);
// stops before a high surrogate that is the last unit. *bytes_used: input bytes consumed (even).
std::uint32_t UTF16ToUTF8Length(const void* text, std::uint32_t units, std::uint32_t* bytes_used);
// Converts as above into output, stopping also before a character that does not fit in the
// capacity; *characters: characters written. Returns the bytes written.
std::uint32_t UTF16ToUTF8(const void* text, std::uint32_t units, std::uint8_t* output,
                          std::uint32_t capacity, std::int32_t* characters,
                          std::uint32_t* bytes_used);
// A new machine-order UTF-16 buffer of (length + 1) units, NUL-terminated after the units
// written, from the complete UTF-8 sequences of the text. Code points of 0x110000 or more become
// U+FFFD and set *lossy. *units: units written; *bytes_used: input bytes consumed.
std::unique_ptr<char16_t[]> UTF8ToUTF16(const std::uint8_t* text, std::uint32_t length,
                                        std::uint32_t* units, bool* lossy,
                                        std::uint32_t* bytes_used);

// True below 0x110000.
bool IsUnicodeCodePoint(std::uint32_t value);
// Simple lower-case mapping (Basic Multilingual Plane); other code points unchanged.
std::uint32_t UnicodeToLower(std::uint32_t code_point);
// Decimal digit value 0-9, or -1.
int UnicodeDigitValue(std::uint32_t code_point);
