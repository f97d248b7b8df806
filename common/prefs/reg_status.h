// RegStatusC: the result record of every operation of the registry wrapper (reg_key.h,
// reg_value.h), and the messages of the wrapper's message set 0x0A6.
//
// A record carries the message set and number of the failure (0 and 0 for success), the default
// text of the message as compiled (variant-list form, severity e; the catalogue lookup happens
// when the caller reports it) and, where a Windows error lies behind the failure, the system's
// text of that error. Nothing is thrown or recorded in the thread's error buffer: the caller
// reports or ignores the record.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/registry.h"

// The registry wrapper's message set.
inline constexpr std::int32_t kRegMessageSet = 0x0A6;

// The messages of the set, and their default texts.
inline constexpr std::uint32_t kRegInvalidKey = 0xE0A60002;
inline constexpr std::uint32_t kRegOpenKeyFailed = 0xE0A60004;
inline constexpr std::uint32_t kRegCloseKeyFailed = 0xE0A60005;
inline constexpr std::uint32_t kRegDeleteKeyFailed = 0xE0A60008;
inline constexpr std::uint32_t kRegReadValueFailed = 0xE0A6000B;
inline constexpr std::uint32_t kRegWriteValueFailed = 0xE0A6000C;
inline constexpr std::uint32_t kRegValueTypeMismatch = 0xE0A6000D;
inline constexpr std::uint32_t kRegQuerySubKeyFailed = 0xE0A6000F;
inline constexpr std::uint32_t kRegEnumerateKeyFailed = 0xE0A60010;

inline constexpr char kRegInvalidKeyText[] = "\1\1e\1Invalid key specified";
inline constexpr char kRegOpenKeyFailedText[] = "\1\1e\1Failed to open key";
inline constexpr char kRegCloseKeyFailedText[] = "\1\1e\1Failed to close key";
inline constexpr char kRegDeleteKeyFailedText[] = "\1\1e\1Failed to delete key";
inline constexpr char kRegReadValueFailedText[] = "\1\1e\1Failed to read value";
inline constexpr char kRegWriteValueFailedText[] = "\1\1e\1Failed to write value";
inline constexpr char kRegValueTypeMismatchText[] =
    "\1\1e\1Value type is different to expected type";
inline constexpr char kRegQuerySubKeyFailedText[] = "\1\1e\1Failed to query registry sub-key";
inline constexpr char kRegEnumerateKeyFailedText[] = "\1\1e\1Failed to enumerate registry key";

class RegStatusC {
 public:
  // Success: set 0, number 0, both texts empty.
  RegStatusC();
  // The message (set, number) with its default text (UTF-8 in its marked forms; null: empty) and
  // an empty detail.
  RegStatusC(std::int32_t set, std::int32_t number, const char* text);
  // The message of a 32-bit id: set = (id >> 16) & 0xFFF, number = id & 0xFFFF.
  RegStatusC(std::uint32_t id, const char* text);
  RegStatusC(std::uint32_t id, const char* text, const StringC& detail);
  RegStatusC(const RegStatusC& other) = default;
  RegStatusC& operator=(const RegStatusC& other) = default;

  std::int32_t Set() const { return set_; }
  std::int32_t Number() const { return number_; }
  // 0xE0000000 | set << 16 | number & 0xFFFF (0xE0000000 for success).
  std::uint32_t Id() const;
  const StringC& Text() const { return text_; }
  const StringC& Detail() const { return detail_; }
  bool Succeeded() const { return set_ == 0 && number_ == 0; }
  bool Failed() const { return !Succeeded(); }

  // Equal when set and number are; the texts are not compared.
  bool operator==(const RegStatusC& other) const {
    return set_ == other.set_ && number_ == other.number_;
  }

 private:
  std::int32_t set_ = 0;     // 12 bits used
  std::int32_t number_ = 0;  // 16 bits used
  StringC text_;
  StringC detail_;
};

// The result code of a Windows error returned by a registry call: (error & 0xFFFF) | 0x80070000
// for an error above 0; 0 and below unchanged.
std::uint32_t RegErrorCode(plat::LONG error);

// The system's text of a registry call's error (the process catalogue's text of RegErrorCode);
// empty when the catalogues know none.
StringC RegErrorText(plat::LONG error);

// The default text of a message of set 0x0A6; null for an id that is not one of them.
const char* RegMessageDefaultText(std::uint32_t id);

// The status of a message of set 0x0A6 with its default text; with the detail of the error when
// it is not 0.
RegStatusC MakeRegStatus(std::uint32_t id, plat::LONG error = 0);
