/*
 * Wraps one Windows Installer database handle. The constructor opens it, and the destructor
 * commits and closes it. OpenView, Fetch and Query read rows through a single view handle.
 * GetProperty, GetPatchCode and the code lists read the Property or patch-metadata table and the
 * summary information, and ApplyTransforms applies transform files in order. Each failure is
 * reported through ReportError and clears ok_. Query's result array is one per process and is
 * refilled on every call.
 */
#include "agent/upgrade/msidb/msi_database.h"

#include <string>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/error_report.h"

namespace {

// The buffers of the original calls: string fields and summary texts.
constexpr plat::DWORD kFieldBufferSize = 1024;
// Fixed sizes passed to the string reads: 1024 for a record field, 4096 for a summary text.
constexpr plat::DWORD kSummaryBufferSize = 4096;

void ReportMsiFailure(std::uint32_t error) {
  ReportError(FoldMsiError(error), nullptr, ArgListC());
}

// Splits at ";" and trims blanks and tabs from each piece; empty pieces stay.
std::unique_ptr<StringArrayC> SplitCodes(const std::string& text) {
  auto pieces = std::make_unique<StringArrayC>();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t first = piece.find_first_not_of(" \t");
    const std::size_t last = piece.find_last_not_of(" \t");
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    pieces->Add(FromSystem8(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace

MSIDbC::MSIDbC(const StringC& path, std::uint32_t open_mode)
    : path_(path), patch_((open_mode & kOpenPatchFile) != 0 ? 1 : 0) {
  const std::string text = ToSystem8(path);
  const plat::UINT rc = plat::MsiOpenDatabaseA(text.c_str(), open_mode, &database_);
  if (rc != plat::ERROR_SUCCESS) {
    // A zero handle marks a failed open, so the destructor neither commits nor closes it.
    database_ = 0;
    Failed(rc);
  }
}

MSIDbC::~MSIDbC() {
  // Changes are committed, with the result ignored, before the handles close; the view is closed
  // before the database.
  if (database_ != 0) static_cast<void>(plat::MsiDatabaseCommit(database_));
  if (view_ != 0) plat::MsiCloseHandle(view_);
  if (database_ != 0) plat::MsiCloseHandle(database_);
}

// Always returns false, so a caller can write "return Failed(rc)".
bool MSIDbC::Failed(std::uint32_t error) {
  ReportMsiFailure(error);
  ok_ = false;
  return false;
}

bool MSIDbC::OpenView(const StringC& sql, bool execute) {
  // Only one view is kept; opening another closes the previous one first.
  if (view_ != 0) {
    plat::MsiCloseHandle(view_);
    view_ = 0;
  }
  const std::string text = ToSystem8(sql);
  plat::UINT rc = plat::MsiDatabaseOpenViewA(database_, text.c_str(), &view_);
  if (rc != plat::ERROR_SUCCESS) {
    view_ = 0;
    return Failed(rc);
  }
  if (execute) {
    rc = plat::MsiViewExecute(view_, 0);
    if (rc != plat::ERROR_SUCCESS) return Failed(rc);
  }
  ok_ = true;
  return true;
}

bool MSIDbC::Fetch(StringArrayC* row) {
  if (row == nullptr) return false;
  row->RemoveAll();
  plat::MSIHANDLE record = 0;
  // The end of the rows and a fetch error both return false, leaving the row empty.
  if (plat::MsiViewFetch(view_, &record) != plat::ERROR_SUCCESS || record == 0) return false;
  const plat::UINT count = plat::MsiRecordGetFieldCount(record);
  bool read = true;
  // Record fields are numbered from 1; a count of -1 skips the loop.
  for (plat::UINT field = 1; field <= count && count != static_cast<plat::UINT>(-1); ++field) {
    char buffer[kFieldBufferSize];
    plat::DWORD size = kFieldBufferSize;
    const plat::UINT rc = plat::MsiRecordGetStringA(record, field, buffer, &size);
    if (rc != plat::ERROR_SUCCESS) {
      // A field that cannot be read ends the row early and returns false, keeping only the fields
      // read before it.
      read = Failed(rc);
      break;
    }
    row->Add(FromSystem8(buffer));
  }
  plat::MsiCloseHandle(record);
  return read;
}

StringArrayC* MSIDbC::Query(const StringC& sql) {
  // Every call returns this same array, so the previous call's values are replaced. It is emptied
  // from the end before the view opens, and a failed view returns it empty.
  static StringArrayC* const results = new StringArrayC();  // the process's, never freed
  while (results->Count() > 0) results->RemoveAt(results->Count() - 1);
  if (!OpenView(sql, true)) return results;
  StringArrayC row;
  while (Fetch(&row)) {
    // Only the first column of each row is kept; rows without fields are skipped.
    if (row.Count() > 0) results->Add(*row.At(0));
  }
  return results;
}

StringC MSIDbC::GetProperty(const StringC& name) {
  const std::string text = ToSystem8(name);
  // The name goes into the query's quotes as it is: one that could end them is no property name.
  if (text.find('\'') != std::string::npos || text.find('`') != std::string::npos) {
    Failed(plat::ERROR_INVALID_PARAMETER);
    return StringC();
  }
  // E.g. "ProductCode" on a product gives "SELECT Value FROM Property WHERE
  // Property.Property='ProductCode'".
  const std::string table = patch_ != 0 ? "MsiPatchMetadata" : "Property";
  StringArrayC* values = Query(FromSystem8("SELECT Value FROM " + table + " WHERE " + table +
                                           ".Property='" + text + "'"));
  // No matching row, or a failed query, gives an empty string.
  return values->Count() > 0 ? *values->At(0) : StringC();
}

bool MSIDbC::ApplyTransforms(const StringArrayC& transforms) {
  for (std::uint32_t i = 0; i < transforms.Count(); ++i) {
    const StringC& transform = *transforms.At(i);
    const std::string path = ToSystem8(transform);
    bool summary_failure = false;
    plat::UINT rc = plat::ERROR_SUCCESS;
    plat::MSIHANDLE summary = 0;
    int conditions = 0;
    // The transform's own summary is read first; the low 16 bits of its PID_CHARCOUNT value are
    // passed as the error conditions to suppress.
    rc = plat::MsiGetSummaryInformationA(0, path.c_str(), 0, &summary);
    if (rc == plat::ERROR_SUCCESS) {
      plat::UINT type = 0;
      rc = plat::MsiSummaryInfoGetPropertyA(summary, plat::PID_CHARCOUNT, &type, &conditions,
                                            nullptr, nullptr, nullptr);
      plat::MsiCloseHandle(summary);
    }
    // When the summary could not be read, the transform is not applied and the last-error record
    // is not consulted.
    if (rc != plat::ERROR_SUCCESS) {
      summary_failure = true;
    } else {
      rc = plat::MsiDatabaseApplyTransformA(database_, path.c_str(), conditions & 0xFFFF);
    }
    if (rc == plat::ERROR_SUCCESS) continue;
    ReportMsiFailure(rc);
    if (!summary_failure) {
      const plat::MSIHANDLE record = plat::MsiGetLastErrorRecord();
      if (record != 0) {
        MsiErrorTextC text;
        text.FromRecord(static_cast<std::uint32_t>(plat::MsiRecordGetInteger(record, 1)), record);
        ReportError(kMsiErrorRecordMessage, "\1\1e\1%1$S", ArgListC().AddStringArg(text));
        plat::MsiCloseHandle(record);
      }
    }
    ReportError(kMsiTransformFailedMessage,
                "\1\1e\1The transform %1$S could not be applied to %2$S",
                ArgListC().AddStringArg(transform).AddStringArg(path_));
    // Stops at the first failing transform and returns true on failure. It returns false when
    // every transform applied, including for an empty list.
    ok_ = false;
    return true;
  }
  ok_ = true;
  return false;
}

bool MSIDbC::ReadSummaryText(std::uint32_t property, StringC* text) {
  plat::MSIHANDLE summary = 0;
  plat::UINT rc = plat::MsiGetSummaryInformationA(database_, nullptr, 0, &summary);
  if (rc != plat::ERROR_SUCCESS) return Failed(rc);
  std::vector<char> buffer(kSummaryBufferSize);
  plat::DWORD size = kSummaryBufferSize;
  plat::UINT type = 0;
  int value = 0;
  rc = plat::MsiSummaryInfoGetPropertyA(summary, property, &type, &value, nullptr, buffer.data(),
                                        &size);
  plat::MsiCloseHandle(summary);
  if (rc != plat::ERROR_SUCCESS) return Failed(rc);
  // A property that is not a string returns false without a report and leaves ok_ unchanged.
  if (type != plat::VT_LPSTR) return false;
  *text = FromSystem8(buffer.data());
  return true;
}

StringC MSIDbC::GetPatchCode() {
  StringC revision;
  std::string code;
  if (ReadSummaryText(plat::PID_REVNUMBER, &revision)) {
    code = ToSystem8(revision);
    // The revision text lists the patch's code first, e.g. "{A}{B}{C}" is cut to "{A}".
    const std::size_t joint = code.find("}{");
    if (joint != std::string::npos) code.resize(joint + 1);
  }
  // ok_ is set only by whether a code was found, so a text without braces still counts.
  ok_ = !code.empty();
  return FromSystem8(code);
}

std::unique_ptr<StringArrayC> MSIDbC::GetTargetProductCodes() {
  StringC text;
  if (!ReadSummaryText(plat::PID_TEMPLATE, &text)) {
    ok_ = false;
    return nullptr;
  }
  ok_ = true;
  return SplitCodes(ToSystem8(text));
}

std::unique_ptr<StringArrayC> MSIDbC::GetObsoletedPatchCodes() {
  StringC text;
  if (!ReadSummaryText(plat::PID_REVNUMBER, &text)) {
    ok_ = false;
    return nullptr;
  }
  std::string revision = ToSystem8(text);
  // A ";" is put between adjacent codes, e.g. "{A}{B}{C}" becomes "{A};{B};{C}". The search
  // resumes past the inserted ";".
  for (std::size_t at = revision.find("}{"); at != std::string::npos;
       at = revision.find("}{", at + 3)) {
    revision.replace(at, 2, "};{");
  }
  std::unique_ptr<StringArrayC> codes = SplitCodes(revision);
  // The first piece is the patch's own code and is dropped, leaving "{B}" and "{C}".
  codes->RemoveAt(0);
  ok_ = true;
  return codes;
}
