/*
 * Turns Windows Installer error codes into readable text. A linear search of the included table
 * finds a code's template. MsiErrorTemplate appends " (code N)" and turns each "%s" into a
 * numbered record field. FromRecord puts that template into field 0 of the caller's record and
 * formats the record, falling back to a fixed text with the code.
 */
#include <cstdint>
#include <string>

#include "agent/upgrade/msidb/msi_database.h"
#include "common/foundation/text_conversions.h"

namespace {

struct MsiErrorTextS {
  std::uint32_t code;
  const char* text;
};

constexpr MsiErrorTextS kMsiErrorTexts[] = {
#include "agent/upgrade/msidb/msi_error_texts_data.inc"
};

// The size of the buffer for the formatted text; text that does not fit makes the format call
// fail, and the fixed text is used instead.
constexpr std::size_t kFormatBufferSize = 1000;

}  // namespace

const char* FindMsiErrorText(std::uint32_t code) {
  for (const MsiErrorTextS& entry : kMsiErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

std::size_t MsiErrorTextCount() { return std::size(kMsiErrorTexts); }

StringC MsiErrorTemplate(std::uint32_t code) {
  const char* known = FindMsiErrorText(code);
  std::string text = known != nullptr ? known : "Unknown Windows Installer error";
  text += " (code " + std::to_string(code) + ")";
  std::string numbered;
  // Fields start at [2]: for example, "stream: %s. System error: %s" becomes "stream: [2]. System
  // error: [3]", and field 1 does not appear in the template.
  int field = 2;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 2, "%s") == 0) {
      numbered += "[" + std::to_string(field++) + "]";
      at += 2;
    } else {
      numbered += text[at++];
    }
  }
  return FromSystem8(numbered);
}

void MsiErrorTextC::FromRecord(std::uint32_t code, plat::MSIHANDLE record) {
  code_ = code;
  const std::string format = ToSystem8(MsiErrorTemplate(code));
  char buffer[kFormatBufferSize];
  plat::DWORD size = kFormatBufferSize;
  if (plat::MsiRecordSetStringA(record, 0, format.c_str()) == plat::ERROR_SUCCESS &&
      plat::MsiFormatRecordA(0, record, buffer, &size) == plat::ERROR_SUCCESS) {
    // Assigning only the base text leaves code_, which is set above, unchanged.
    static_cast<StringC&>(*this) = FromSystem8(buffer);
    return;
  }
  static_cast<StringC&>(*this) =
      FromSystem8("Unknown Windows Installer error: " + std::to_string(static_cast<int>(code)));
}
