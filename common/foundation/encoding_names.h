// The names of the text encodings, passed as text wherever bytes enter or leave a string. A
// letter of a name matches in either case. Callers pass these constants, which lets a lookup
// succeed on pointer comparison.
#pragma once

inline constexpr char kEncAscii[] = "ascii";        // 7-bit ASCII
inline constexpr char kEncSystem8[] = "system-8";   // the system's ANSI code page
inline constexpr char kEncLatin1[] = "iso-8859-1";  // ISO-8859-1
inline constexpr char kEncUtf8[] = "utf8";          // UTF-8, checked
inline constexpr char kEncVutf8[] = "vutf8";        // UTF-8 taken without checking (building only)
inline constexpr char kEncUtf16[] = "utf16";        // UTF-16, byte order from a leading mark
inline constexpr char kEncUtf16be[] = "utf16be";    // UTF-16 big-endian
inline constexpr char kEncUtf16le[] = "utf16le";    // UTF-16 little-endian
inline constexpr char kEncWchar[] = "wchar_t";      // UTF-16 in machine order (char16_t)

inline constexpr const char* kEncodingNames[] = {kEncAscii,   kEncSystem8, kEncLatin1,
                                                 kEncUtf8,    kEncVutf8,   kEncUtf16,
                                                 kEncUtf16be, kEncUtf16le, kEncWchar};
