// Message ids and the forms of message texts.
//
// Every failure, warning and user-visible text is identified by a 32-bit message id: the
// program's own ids are 0xE0000000 | set << 16 | number, and only ids with the program bit
// 0x20000000 are looked up in catalogue files; others (Win32 errors, HRESULTs) are left to the
// system's message tables.
//
// A message text, compiled in as a default text or stored in a catalogue file, carries its
// severity in one of three forms (bytes):
// - variant list: byte 0x01, then fields ended by 0x01 or the end of the text, five to a variant:
//   selector, flags, problem, reason, solution ("\1\1e\1Cannot open\1Disk full\1");
// - flag prefix: "{flags}" and the text after it, less one following blank or TAB ("{w} Late");
// - plain text: anything else, severity 4 (error).
// Flags: '#', 'm', 'i', 'w', 'e', 'f' give severities 0 to 5; an upper-case letter is a condition
// that lets the severity letter right after it count only when the condition is active (none is,
// in this system); other bytes are skipped. The last severity letter that counts wins.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/foundation/string_handle.h"

// The program bit: ids with it are the system's own messages and may be in catalogue files.
inline constexpr std::uint32_t kProgramMessageBit = 0x20000000;

// The message set (12 bits, one per module) and the number within the set.
constexpr std::uint32_t MessageSetOf(std::uint32_t id) { return (id >> 16) & 0xFFF; }
constexpr std::uint32_t MessageNumberOf(std::uint32_t id) { return id & 0xFFFF; }

// The first byte of a variant list and the separator of its fields.
inline constexpr char kVariantMark = '\x01';
// The first byte of a flag prefix, and its end.
inline constexpr char kFlagsOpen = '{';
inline constexpr char kFlagsClose = '}';

// The severity of a text that states none (error).
inline constexpr std::int32_t kDefaultMessageSeverity = 4;

// The severity that flags give: the last severity letter that counts, else 4.
std::int32_t SeverityOfFlags(std::string_view flags);

// True when the text is a variant list or has a flag prefix, i.e. is in UTF-8 with a severity of
// its own; other default texts are plain text in the system code page.
bool HasMessageMarker(const char* text);

// The text that a message text yields for the selector (null selects only variants without a
// selector, as every caller in this system asks) and its severity:
// - variant list: of the variants whose selector is empty or equal to the one asked for, the
//   first with a non-empty selector, else the last with an empty one; the result is its
//   problem field through the end of the variant, the 0x01 between problem, reason and solution
//   kept, and the severity of its flags; no such variant gives an empty text;
// - flag prefix: the text after the flags, with their severity;
// - plain text: the text itself, severity 4.
// The bytes are read as a C text (up to the first NUL) and the result as UTF-8.
StringC SelectMessageVariant(std::string_view text, std::int32_t* severity, const char* selector);
