// MSIDbC: the upgrade agent's access to one Windows Installer database file (an installation
// package, a patch package, or a temporary copy of a package), and MsiErrorTextC, the readable
// text of a Windows Installer error record.
//
// A failing Windows Installer call is reported once through ReportError with its status folded
// into 0x80070000 | (error & 0xFFFF), and clears the ok flag. Single-threaded: Query hands out
// one process-wide list.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "platform/msi.h"

// The folded status of a Windows Installer error.
constexpr std::uint32_t FoldMsiError(std::uint32_t error) { return 0x80070000u | (error & 0xFFFFu); }

// Message ids of the transform reports.
inline constexpr std::uint32_t kMsiErrorRecordMessage = 0xE1670005;
inline constexpr std::uint32_t kMsiTransformFailedMessage = 0xE1670003;

class MSIDbC {
 public:
  // The open modes the callers use: read-only, transacted (changes written when the object
  // goes), and the bit of a patch package.
  static constexpr std::uint32_t kOpenReadOnly = 0;
  static constexpr std::uint32_t kOpenTransact = 1;
  static constexpr std::uint32_t kOpenPatchFile = 0x20;

  // Opens the database (a Windows path in the system code page). A failure is reported and
  // leaves the ok flag false; every later operation then fails on the missing handle.
  MSIDbC(const StringC& path, std::uint32_t open_mode);
  // Commits the database (the outcome is ignored), then closes the view and the database.
  virtual ~MSIDbC();
  MSIDbC(const MSIDbC&) = delete;
  MSIDbC& operator=(const MSIDbC&) = delete;

  // Closes the previous view, opens one for the SQL text and, when asked, executes it. The ok
  // flag becomes the result.
  bool OpenView(const StringC& sql, bool execute);
  // Empties the row and fills it with every field of the view's next record; false at the end
  // of the rows (not reported) or when a field cannot be read (reported; the row ends there).
  bool Fetch(StringArrayC* row);
  // The first field of every row of the query, in a process-wide list that the next Query
  // empties; never null.
  StringArrayC* Query(const StringC& sql);
  // The value of the property (from MsiPatchMetadata for a patch, else from Property); empty
  // when there is none. A name holding a quote is refused (reported, empty).
  StringC GetProperty(const StringC& name);
  // Applies the transforms in order, stopping at the first that fails. False when every one was
  // applied; the ok flag receives the opposite.
  bool ApplyTransforms(const StringArrayC& transforms);
  // The first code in braces of the revision number; empty when it cannot be read. The ok flag
  // becomes true exactly when the result is not empty.
  StringC GetPatchCode();
  // The template's pieces between ";" (blanks and tabs trimmed, empty pieces kept); null when
  // it cannot be read. The ok flag becomes true exactly when a list is returned.
  std::unique_ptr<StringArrayC> GetTargetProductCodes();
  // The revision number's codes after the first (pieces split at ";" once every "}{" has become
  // "};{"); null when it cannot be read. The ok flag as above.
  std::unique_ptr<StringArrayC> GetObsoletedPatchCodes();

  bool IsOk() const { return ok_; }
  bool IsPatch() const { return patch_ != 0; }
  const StringC& Path() const { return path_; }

 private:
  // Reports a failing call and clears the ok flag; returns false.
  bool Failed(std::uint32_t error);
  // A summary property of the open database as text; false when it cannot be read.
  bool ReadSummaryText(std::uint32_t property, StringC* text);

  plat::MSIHANDLE database_ = 0;
  plat::MSIHANDLE view_ = 0;
  bool ok_ = true;
  StringC path_;
  std::uint32_t patch_ = 0;
};

// A text that remembers a Windows Installer error code.
class MsiErrorTextC : public StringC {
 public:
  MsiErrorTextC() = default;
  // Fills the text from the error record: the code's text from the table ("Unknown Windows
  // Installer error" for a code not there), " (code N)" appended, every "%s" made a numbered
  // field from [2] on, set as the record's template and formatted through the record. When that
  // fails: "Unknown Windows Installer error: N".
  void FromRecord(std::uint32_t code, plat::MSIHANDLE record);
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_ = 0;
};

// The table's text of the code, or null.
const char* FindMsiErrorText(std::uint32_t code);
// The number of entries of the table.
std::size_t MsiErrorTextCount();
// The template of the code as FromRecord builds it before formatting.
StringC MsiErrorTemplate(std::uint32_t code);
