// Wide text and code pages, with the semantics of the Windows calls the system relies on.
//
// Wide text is char16_t: UTF-16 in machine order (little-endian), never Linux's 4-byte wchar_t.
// Code pages are converted through tables built once per code page from iconv; the system
// (ANSI) code page is 1252 unless machine.conf names another (system_code_page).
// The tables hold only mappings that round-trip: no best-fit mapping in either direction.
//
// Supported code pages: the Windows ANSI pages 874, 932, 936, 949, 950 and 1250-1258, the OEM
// pages 437 and 850, 20127 (US-ASCII), 28591 (ISO-8859-1) and 65001 (UTF-8); 0 (CP_ACP),
// 1 (CP_OEMCP) and 3 (CP_THREAD_ACP) stand for the machine's own pages. Any other number fails
// with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace plat {

using WCHAR = char16_t;
using BOOL = int;

inline constexpr std::uint32_t CP_ACP = 0;
inline constexpr std::uint32_t CP_OEMCP = 1;
inline constexpr std::uint32_t CP_THREAD_ACP = 3;
inline constexpr std::uint32_t CP_US_ASCII = 20127;
inline constexpr std::uint32_t CP_LATIN1 = 28591;
inline constexpr std::uint32_t CP_UTF8 = 65001;

// MultiByteToWideChar flags.
inline constexpr std::uint32_t MB_PRECOMPOSED = 0x1;
inline constexpr std::uint32_t MB_ERR_INVALID_CHARS = 0x8;

// WideCharToMultiByte flags.
inline constexpr std::uint32_t WC_DEFAULTCHAR = 0x40;
inline constexpr std::uint32_t WC_ERR_INVALID_CHARS = 0x80;
inline constexpr std::uint32_t WC_COMPOSITECHECK = 0x200;
inline constexpr std::uint32_t WC_NO_BEST_FIT_CHARS = 0x400;

inline constexpr std::uint32_t MAX_LEADBYTES = 12;
inline constexpr std::uint32_t MAX_DEFAULTCHAR = 2;

struct CPINFO {
  std::uint32_t MaxCharSize;                  // 1 for single-byte pages, 2 for double-byte, 4 UTF-8
  std::uint8_t DefaultChar[MAX_DEFAULTCHAR];  // the page's own default character
  std::uint8_t LeadByte[MAX_LEADBYTES];       // lead-byte ranges as pairs, ended by 0, 0
};

// The machine's ANSI and OEM code pages (machine.conf system_code_page, oem_code_page), read on
// every call. A configured page that this layer cannot convert gives the default (1252, 437).
std::uint32_t GetACP();
std::uint32_t GetOEMCP();
// The calling thread's ANSI code page: that of its locale, which is the machine's unless the
// locale area changes it.
std::uint32_t GetThreadACP();

// Fills the record for a code page; FALSE with ERROR_INVALID_PARAMETER for an unknown page.
BOOL GetCPInfo(std::uint32_t code_page, CPINFO* info);

// TRUE when the byte is a lead byte of the double-byte code page (FALSE for other pages).
BOOL IsDBCSLeadByteEx(std::uint32_t code_page, std::uint8_t byte);

// The next character after p: two bytes on for a lead byte followed by a non-NUL byte, one
// otherwise; p itself at a NUL (and for a null p). The flags are not used.
const char* CharNextExA(std::uint32_t code_page, const char* p, std::uint32_t flags);

// MultiByteToWideChar. source_length -1 means NUL-terminated (the NUL is converted too).
// wide_length 0 asks for the number of units needed. Returns the units written (or needed), 0 on
// failure with the last error set: ERROR_INSUFFICIENT_BUFFER when the output does not fit,
// ERROR_INVALID_PARAMETER for an unknown page or bad arguments (a null or empty source, other
// negative lengths, a null output with a length, overlapping buffers), ERROR_INVALID_FLAGS for
// flags the page does not take (a table page takes MB_PRECOMPOSED and MB_ERR_INVALID_CHARS, UTF-8
// only MB_ERR_INVALID_CHARS), ERROR_NO_UNICODE_TRANSLATION for invalid input under
// MB_ERR_INVALID_CHARS. Without that flag a byte sequence the page does not define becomes the
// page's Unicode default character (U+30FB for 932, U+FFFD for UTF-8, U+003F otherwise): a lead
// byte at the end, a lead byte with a byte that is no trail byte (that byte then stands on its
// own, so a NUL or a line end survives), an undefined pair (one character), an undefined byte of
// a double-byte page, a byte of the upper half of 20127, and each maximal part of an ill-formed
// UTF-8 sequence (overlong forms, surrogates, values above U+10FFFF, truncated sequences). An
// undefined byte of the other single-byte pages maps to the code point of the same value, as
// Windows does for 1252's holes, and round-trips.
int MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags, const char* source,
                        int source_length, WCHAR* wide, int wide_length);

// WideCharToMultiByte. source_length -1 means NUL-terminated. byte_length 0 asks for the size.
// Arguments are checked as for MultiByteToWideChar. A character the page cannot hold (unpaired
// surrogates and characters beyond the Basic Multilingual Plane included; one per character)
// becomes default_char (its first byte, or two when that is a lead byte of the page and a
// second byte follows) or the page's default character "?" when null, and sets *used_default
// (which is cleared first).
// No best-fit mapping is done. A table page takes WC_DEFAULTCHAR, WC_COMPOSITECHECK and
// WC_NO_BEST_FIT_CHARS (else ERROR_INVALID_FLAGS). WC_COMPOSITECHECK composes a base character
// and the combining marks after it into their precomposed form when the page holds it (the
// longest such composition); otherwise the characters are converted one by one. For UTF-8 the
// flags must be 0 or WC_ERR_INVALID_CHARS (else ERROR_INVALID_FLAGS) and then default_char and
// used_default must be null (else ERROR_INVALID_PARAMETER); unpaired surrogates become U+FFFD,
// or fail with ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(std::uint32_t code_page, std::uint32_t flags, const WCHAR* source,
                        int source_length, char* bytes, int byte_length, const char* default_char,
                        BOOL* used_default);

// For callers that convert a text in pieces with WC_COMPOSITECHECK: the number of units at the
// end of the text that a combining mark at the start of the next piece could still compose
// with. They are the text's last unit that is no combining mark and the marks after it, when
// they compose into a character that composes further (the "e" of "cafe", the "C" plus cedilla
// of "C\u0327"); 0 when nothing at the end can change (a text ending in a digit, a line end or a
// mark that composes no further, or a tail longer than kMaxPendingComposition units). Converting
// the text without those units, then those units with the next piece, gives what one call over
// the whole text gives.
inline constexpr std::size_t kMaxPendingComposition = 32;
std::size_t PendingCompositionLength(const WCHAR* text, std::size_t length);

// BSTR: a length-prefixed, NUL-terminated wide string allocated by SysAllocString*.
using BSTR = WCHAR*;

// A new BSTR of length units, copied from text when not null (else zero-filled), always
// NUL-terminated; the 4 bytes before it hold the length in bytes. Null when out of memory or
// when the byte length would not fit the prefix.
BSTR SysAllocStringLen(const WCHAR* text, std::uint32_t length);
BSTR SysAllocString(const WCHAR* text);  // up to the NUL; null for a null text
void SysFreeString(BSTR bstr);           // null is allowed
std::uint32_t SysStringLen(BSTR bstr);   // units, 0 for null
std::uint32_t SysStringByteLen(BSTR bstr);

}  // namespace plat
