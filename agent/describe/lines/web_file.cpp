/*
 * Turns the attributes of file and icon lines into the fields WebFileC keeps, derives a compressed
 * stage name, and writes file lines without their source attribute. The constructor hands the line
 * to WebHdrC and reads the attributes only when a value is present. A missing value is reported
 * and leaves kWebFileValid unset. A bad attribute is reported through ReportFatalError, and
 * reading goes on with the next one.
 */
#include "agent/describe/lines/web_file.h"

#include <cstdlib>
#include <cstring>

#include "common/kit/fatal_error.h"

namespace {

// An attribute with no value and one with empty text are treated alike.
bool IsEmptyValue(const WebAttributeT& attribute) {
  return !attribute.value || attribute.value->empty();
}

// A null item is reported as empty text.
void ReportUnreadable(const char* attribute, const char* item) {
  ReportFatalError(kWebCannotReadItem, kWebCannotReadItemText, attribute,
                   item != nullptr ? item : "");
}

// Only leading digits count: "12ab" gives 12 and "x" gives 0, with nothing reported. The cast
// keeps the low 32 bits of what strtoul returns.
std::uint32_t UnsignedDecimal(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

WebFileC::WebFileC(const char* line, WebAppC* owner, const char* base_directory)
    : WebHdrC(line), owner_(owner) {
  // The kind is set before the early return, so an invalid line is still a file line.
  kind_ = kWebLineFile;
  if (GetValue() == nullptr) {
    ReportFatalError(kWebItemHasNoName, kWebItemHasNoNameText);
    return;
  }
  file_flags_ |= kWebFileValid;
  ReadFileAttributes();
  if (base_directory != nullptr) base_directory_ = base_directory;
}

void WebFileC::ReadFileAttributes() {
  // Every file is needed unless "redundant", or "action=Authenticode" in any case, clears this
  // flag.
  file_flags_ |= kWebFileNeeded;
  for (const WebAttributeT& attribute : attributes_) {
    const std::string& name = attribute.name;
    const char* name_text = name.c_str();
    // Names match without regard to case. A later duplicate overwrites an earlier value, and
    // unknown names are ignored.
    if (EqualsAsciiNoCase(name, "version")) {
      if (IsEmptyValue(attribute)) {
        ReportUnreadable("version", GetValue());
      } else {
        CheckVersion(attribute.value->c_str());
      }
    } else if (EqualsAsciiNoCase(name, "encoding")) {
      // Only none and gzip are accepted. Without an encoding attribute the line stays
      // uncompressed.
      if (!IsEmptyValue(attribute) && EqualsAsciiNoCase(*attribute.value, "none")) {
        file_flags_ &= ~kWebFileCompressed;
      } else if (!IsEmptyValue(attribute) && EqualsAsciiNoCase(*attribute.value, "gzip")) {
        file_flags_ |= kWebFileCompressed;
      } else {
        ReportUnreadable(name_text, GetValue());
      }
    } else if (EqualsAsciiNoCase(name, "size") || EqualsAsciiNoCase(name, "xfersize") ||
               EqualsAsciiNoCase(name, "blocksize")) {
      if (IsEmptyValue(attribute)) {
        ReportUnreadable(name_text, GetValue());
        continue;
      }
      const std::uint32_t number = UnsignedDecimal(*attribute.value);
      if (EqualsAsciiNoCase(name, "size")) {
        size_ = number;
      } else if (EqualsAsciiNoCase(name, "xfersize")) {
        transfer_size_ = number;
      } else {
        block_size_ = number;
      }
    } else if (EqualsAsciiNoCase(name, "MD5")) {
      if (IsEmptyValue(attribute)) {
        ReportUnreadable(name_text, GetValue());
      } else {
        digest_ = attribute.value->substr(0, 32);
      }
    } else if (EqualsAsciiNoCase(name, "href")) {
      // The flag is set even when the value is empty, so it records that the attribute was present
      // while GetHref stays null.
      file_flags_ |= kWebFileHasHref;
      if (IsEmptyValue(attribute)) {
        ReportUnreadable(name_text, GetValue());
      } else {
        href_ = *attribute.value;
      }
    } else if (EqualsAsciiNoCase(name, "redundant") ||
               (EqualsAsciiNoCase(name, "action") && !IsEmptyValue(attribute) &&
                EqualsAsciiNoCase(*attribute.value, "Authenticode"))) {
      file_flags_ &= ~kWebFileNeeded;
    } else if (EqualsAsciiNoCase(name, "updateHref")) {
      file_flags_ |= kWebFileHasUpdateHref;
      if (IsEmptyValue(attribute)) ReportUnreadable(name_text, GetValue());
    }
  }
  // Example: size=0, an href and digest D41D8CD9... in any case clear the compressed and href
  // flags and set the transfer size to 0. A missing size also counts as 0. href_ keeps its text.
  if (size_ == 0 && (file_flags_ & kWebFileHasHref) != 0 &&
      EqualsAsciiNoCase(digest_, kEmptyInputMd5)) {
    file_flags_ &= ~(kWebFileCompressed | kWebFileHasHref);
    transfer_size_ = 0;
  }
}

// The method "FreeForm" allows any printable ASCII text; none, "Quillon" and "Korrimat" ask for
// "major.minor"; other methods are not checked. The first offending character is reported.
void WebFileC::CheckVersion(const char* version) {
  const WebAttributeT* method = FindAttribute("versionMethod");
  const std::string method_text = method != nullptr && method->value ? *method->value : "";
  if (EqualsAsciiNoCase(method_text, "FreeForm")) {
    for (const char* p = version; *p != '\0'; ++p) {
      // char may be signed, so bytes above 0x7E can read as negative and are caught by the first
      // test.
      if (*p < 0x20 || *p > 0x7E) {
        ReportFatalError(kWebInvalidVersionChar, kWebInvalidVersionCharText, *p, "FreeForm",
                         GetValue());
        return;
      }
    }
    return;
  }
  // A missing versionMethod is checked as major.minor.
  if (method != nullptr && !EqualsAsciiNoCase(method_text, "Quillon") &&
      !EqualsAsciiNoCase(method_text, "Korrimat")) {
    return;
  }
  // Example "1.2.3": the first strtoul stops at '.', the second reads 2 and stops at the next '.',
  // which is reported. For "1x2", 'x' is reported.
  char* end = nullptr;
  std::strtoul(version, &end, 10);
  char offending = '\0';
  if (*end != '.') {
    offending = *end;
  } else {
    std::strtoul(end + 1, &end, 10);
    offending = *end;
  }
  // A version that simply ends early ("5") has no character to show.
  if (offending != '\0') {
    ReportFatalError(kWebInvalidVersionChar, kWebInvalidVersionCharText, offending, "Major.Minor",
                     GetValue());
  }
}

void WebFileC::SetStageName(const char* name) {
  // Setting the same name again, or null twice, keeps the compressed name as it is.
  if (name == nullptr ? !stage_name_ : (stage_name_ && *stage_name_ == name)) return;
  compressed_stage_name_.reset();
  if (name == nullptr) {
    stage_name_.reset();
    return;
  }
  stage_name_ = name;
  // Only the last path component is searched; '\\', '/' and ':' all separate.
  const std::size_t part = stage_name_->find_last_of("\\/:");
  const std::size_t start = part == std::string::npos ? 0 : part + 1;
  // The first "stg" followed by a digit wins. In "stgx-stg7.dll" the first is followed by 'x', so
  // "stg7" becomes "stz7". Offset at + 2 is the 'g'.
  for (std::size_t at = stage_name_->find("stg", start); at != std::string::npos;
       at = stage_name_->find("stg", at + 1)) {
    if (at + 3 < stage_name_->size() && IsDigit((*stage_name_)[at + 3])) {
      compressed_stage_name_ = *stage_name_;
      (*compressed_stage_name_)[at + 2] = 'z';
      return;
    }
  }
}

bool WebFileC::Write(std::FILE* file, char terminator) {
  const WebAttributeT* source = FindAttribute("source");
  if (source == nullptr) return WebHdrC::Write(file, terminator);
  // The value is copied out before RemoveAttribute invalidates source.
  const std::optional<std::string> kept = source->value;
  RemoveAttribute("source");
  const bool written = WebHdrC::Write(file, terminator);
  // The attribute is added back after the others, and Format rebuilds the text so that GetText
  // shows it last.
  SetAttribute("source", kept ? kept->c_str() : nullptr);
  Format();
  return written;
}

WebIconC::WebIconC(const char* line, std::int32_t number) : WebHdrC(line), number_(number) {
  kind_ = kWebLineIcon;
  if (GetValue() == nullptr) {
    ReportFatalError(kWebItemHasNoName, kWebItemHasNoNameText);
    return;
  }
  for (const WebAttributeT& attribute : attributes_) {
    // Only the first empty group or command is reported, because the constructor returns there.
    if ((EqualsAsciiNoCase(attribute.name, "group") ||
         EqualsAsciiNoCase(attribute.name, "command")) &&
        IsEmptyValue(attribute)) {
      ReportUnreadable(attribute.name.c_str(), GetValue());
      return;
    }
  }
}
