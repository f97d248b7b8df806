/*
 * Builds RegStatusC records. The constructors split a 32-bit message id into a 12-bit set and a
 * 16-bit number, and Id() joins them back under the fixed 0xE0000000 high bits. MakeRegStatus
 * pairs a message of set 0x0A6 with its compiled default text from a lookup table. When a Windows
 * error is given, it also adds the catalogue text of that error as the detail, which RegErrorText
 * finds by passing RegErrorCode's result code to GetCatalogMessage.
 */
#include "common/prefs/reg_status.h"

#include "common/runtime/error_report.h"
#include "platform/com.h"

namespace {

// Default texts of the marked forms are UTF-8; the empty text for null.
StringC DefaultText(const char* text) {
  // A null default text gives an empty StringC, so a record can still be built for an id that has
  // no entry in kRegMessages.
  return text != nullptr ? StringC::FromText(text, kEncUtf8) : StringC();
}

struct RegMessageT {
  std::uint32_t id;
  const char* text;
};

// RegMessageDefaultText scans this id-to-text table linearly and returns the first match; ids not
// listed here get no default text.
constexpr RegMessageT kRegMessages[] = {
    {kRegInvalidKey, kRegInvalidKeyText},
    {kRegOpenKeyFailed, kRegOpenKeyFailedText},
    {kRegCloseKeyFailed, kRegCloseKeyFailedText},
    {kRegDeleteKeyFailed, kRegDeleteKeyFailedText},
    {kRegReadValueFailed, kRegReadValueFailedText},
    {kRegWriteValueFailed, kRegWriteValueFailedText},
    {kRegValueTypeMismatch, kRegValueTypeMismatchText},
    {kRegQuerySubKeyFailed, kRegQuerySubKeyFailedText},
    {kRegEnumerateKeyFailed, kRegEnumerateKeyFailedText},
};

}  // namespace

RegStatusC::RegStatusC() = default;

RegStatusC::RegStatusC(std::int32_t set, std::int32_t number, const char* text)
    : set_(set), number_(number), text_(DefaultText(text)) {}

// Example: 0xE0A6000B gives set (0xE0A6000B >> 16) & 0xFFF = 0x0A6 and number 0x000B. The top four
// bits are dropped here and Id() puts them back as a constant.
RegStatusC::RegStatusC(std::uint32_t id, const char* text)
    : set_(static_cast<std::int32_t>((id >> 16) & 0xFFFu)),
      number_(static_cast<std::int32_t>(id & 0xFFFFu)),
      text_(DefaultText(text)) {}

// Set, number and text come from the delegated constructor; only this constructor fills the
// detail, and every other one leaves it empty.
RegStatusC::RegStatusC(std::uint32_t id, const char* text, const StringC& detail)
    : RegStatusC(id, text) {
  detail_ = detail;
}

std::uint32_t RegStatusC::Id() const {
  // The set is masked too, so that an out-of-range set cannot reach the severity bits.
  return 0xE0000000u | (static_cast<std::uint32_t>(set_) & 0xFFFu) << 16 |
         (static_cast<std::uint32_t>(number_) & 0xFFFFu);
}

// HRESULT_FROM_WIN32 keeps 0 and negative values as they are and maps a positive error to
// 0x80070000 | (error & 0xFFFF), so 2 becomes 0x80070002.
std::uint32_t RegErrorCode(plat::LONG error) {
  return static_cast<std::uint32_t>(plat::HRESULT_FROM_WIN32(static_cast<plat::DWORD>(error)));
}

StringC RegErrorText(plat::LONG error) {
  StringC text;
  GetCatalogMessage(&text, RegErrorCode(error), nullptr);
  return text;
}

const char* RegMessageDefaultText(std::uint32_t id) {
  for (const RegMessageT& message : kRegMessages) {
    if (message.id == id) return message.text;
  }
  return nullptr;
}

// An error of 0 takes the two-argument constructor, so the detail stays empty rather than holding
// a catalogue lookup of code 0.
RegStatusC MakeRegStatus(std::uint32_t id, plat::LONG error) {
  if (error == 0) return RegStatusC(id, RegMessageDefaultText(id));
  return RegStatusC(id, RegMessageDefaultText(id), RegErrorText(error));
}
