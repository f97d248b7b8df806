/*
 * Keeps one package-cache application database in memory as parsed header lines and writes it back
 * whole. AppDatabaseC turns a location name into a file path through a preference, reads the file
 * when constructed (first moving a legacy file out of the program directory when needed) and
 * rewrites it with FormatHeaderLine when destroyed. AppDbEntryC owns one database, finds its entry
 * line once when constructed and keeps a pointer into the database's list; the list holds its
 * lines by unique_ptr, so that pointer stays valid until Write clears the list at destruction.
 */
#include "agent/install/app_database.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/describe/lines/web_line.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/files/md5_file.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/text_utils.h"

namespace {

constexpr char kDatabaseFileName[] = "krapps.db";
constexpr char kFormatKey[] = "Format";
// Written on each Write; the number is the highest Format that Read accepts, so "1.1", being
// numerically above 1.01, rejects a file.
constexpr char kFormatVersion[] = "1.01";
constexpr double kFormatVersionNumber = 1.01;
constexpr char kTitleKey[] = "Title";
constexpr char kTitle[] = "Korrimat application database";
constexpr char kLocationAttribute[] = "location";
// Lines are read whole; this is only the size of one read.
constexpr int kReadPieceSize = 510;

// Pairs a location name, matched ignoring letter case, with the preference that names its
// directory.
struct DatabaseLocationT {
  const char* location;
  const char* preference;
};
constexpr DatabaseLocationT kDatabaseLocations[] = {
    {"Private", "PrivatePkgCache"},
    {"Callout", "CalloutPkgCache"},
    {"Public", "PublicPkgCache"},
    {kLegacyAppDatabase, "PkgCacheDirectory"},
};

// Reads the preference from the current context's environment, expanding references such as
// "$(PkgCacheDirectory)" only when expand is true.
std::string PreferenceText(const char* name, bool expand) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return Sys8StringBufC(preferences.GetValueByName(SystemText(name), expand)).Text();
}

// Bare when it holds only ASCII letters, digits and '.', else quoted with escapes.
std::string FormatToken(std::string_view text) {
  bool bare = true;
  for (char c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) bare = false;
  }
  if (bare) return std::string(text);
  const std::string copy(text);
  // A measuring call with a null buffer sizes the buffer, plus one byte for the terminator; the
  // filling call's returned length then trims it, so a quote in a location comes out as \" inside
  // the quoted token.
  std::string encoded(EncodeEscapes(copy.c_str(), nullptr, 0) + 1, '\0');
  encoded.resize(EncodeEscapes(copy.c_str(), encoded.data(), encoded.size()));
  return "\"" + encoded + "\"";
}

// The line is built as text and parsed back, so it has the same form as a line read from the file;
// a null value gives an empty value.
std::unique_ptr<WebHdrC> MakeHeader(const char* key, const char* value) {
  const std::string text = std::string(key) + ": " + FormatToken(value != nullptr ? value : "");
  return std::make_unique<WebHdrC>(text.c_str());
}

bool WriteLine(std::FILE* file, const WebHdrC& line) {
  const std::string text = FormatHeaderLine(line);
  // Only '\n' is written; the file is in text mode, where the tests read it back as CR LF. A
  // negative fprintf result reports a failed write.
  return std::fprintf(file, "%s%c", text.c_str(), '\n') >= 0;
}

}  // namespace

std::string FormatHeaderLine(const WebHdrC& line) {
  std::string text = std::string(line.GetKey() != nullptr ? line.GetKey() : "") + ": ";
  if (line.GetValue() != nullptr) text += FormatToken(line.GetValue());
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    text += "; " + FormatToken(attribute.name);
    if (attribute.value && !attribute.value->empty()) text += " = " + FormatToken(*attribute.value);
  }
  return text;
}

AppDatabaseC::AppDatabaseC(const StringC& location) {
  const Sys8StringBufC text(location);
  for (const DatabaseLocationT& entry : kDatabaseLocations) {
    if (!EqualsAsciiNoCase(text.Text(), entry.location)) continue;
    // Only the first matching location is used; a location that matches none, or an empty
    // preference, leaves path_ empty, which makes Read and Write do nothing.
    path_ = PreferenceText(entry.preference, true);
    legacy_ = EqualsAsciiNoCase(entry.location, kLegacyAppDatabase);
    break;
  }
  if (!path_.empty()) path_ += std::string("\\") + kDatabaseFileName;
  (void)Read();
}

AppDatabaseC::~AppDatabaseC() { (void)Write(); }

void AppDatabaseC::AddLine(std::unique_ptr<WebHdrC> line) { lines_.push_back(std::move(line)); }

WebHdrC* AppDatabaseC::FindEntry(const char* name, const char* kind,
                                 const char* location_file) const {
  const bool by_name = name != nullptr && *name != '\0';
  const bool by_file = location_file != nullptr && *location_file != '\0';
  if (!by_name && !by_file) return nullptr;
  for (const std::unique_ptr<WebHdrC>& line : lines_) {
    if (line->GetKey() == nullptr ||
        !EqualsAsciiNoCase(line->GetKey(), kind != nullptr ? kind : ""))
      continue;
    // A given name takes precedence: the location file is then never consulted, even when no line
    // has the name.
    if (by_name) {
      if (line->GetValue() != nullptr && EqualsAsciiNoCase(line->GetValue(), name))
        return line.get();
      continue;
    }
    const WebAttributeT* location = line->FindAttribute(kLocationAttribute);
    if (location == nullptr || !location->value) continue;
    // The part after the last '/' must match exactly, letter case included; a location without '/'
    // never matches.
    const std::size_t slash = location->value->rfind('/');
    if (slash != std::string::npos && location->value->substr(slash + 1) == location_file) {
      return line.get();
    }
  }
  return nullptr;
}

std::FILE* AppDatabaseC::OpenForReading() {
  std::FILE* file = OpenFileOrStdStream(path_.c_str(), "r");
  // The move is tried only for the legacy database and only when its own file does not open.
  if (file != nullptr || !legacy_) return file;
  const std::string old_path = PreferenceText("ProgramPath", false) + "\\" + kDatabaseFileName;
  std::FILE* old_file = OpenFileOrStdStream(old_path.c_str(), "r");
  if (old_file == nullptr) return nullptr;
  // The old file is opened only to test that it exists and is closed before the move; if the move
  // fails, the reopen below returns null.
  std::fclose(old_file);
  zud_SimpleMoveC mover(nullptr, nullptr);
  (void)mover.Move(old_path.c_str(), path_.c_str());
  return OpenFileOrStdStream(path_.c_str(), "r");
}

bool AppDatabaseC::Read() {
  if (path_.empty()) return false;
  std::FILE* file = OpenForReading();
  if (file == nullptr) return false;
  bool format_seen = false;
  bool title_seen = false;
  ForEachTextLine(file, kReadPieceSize, [&](const std::string& text) {
    // Once rejected, every later line is skipped, while lines kept before the offending header
    // stay loaded; lines without ':' are skipped.
    if (rejected_ || text.find(':') == std::string::npos) return;
    auto line = std::make_unique<WebHdrC>(text.c_str());
    // A line that parses without key or value, such as "Policy: " with nothing after it, is
    // dropped and is not written back.
    if (line->GetKey() == nullptr || line->GetValue() == nullptr) return;
    if (EqualsAsciiNoCase(line->GetKey(), kTitleKey)) {
      title_seen = true;
      if (!EqualsAsciiNoCase(line->GetValue(), kTitle)) rejected_ = true;
    } else if (EqualsAsciiNoCase(line->GetKey(), kFormatKey)) {
      format_seen = true;
      if (std::strtod(line->GetValue(), nullptr) > kFormatVersionNumber) rejected_ = true;
    } else {
      lines_.push_back(std::move(line));
    }
  });
  std::fclose(file);
  // Entry lines stay loaded even when this returns false for a missing header.
  return !rejected_ && format_seen && title_seen;
}

bool AppDatabaseC::Write() {
  if (path_.empty() || rejected_) return false;
  std::FILE* file = OpenFileOrStdStream(path_.c_str(), "w");
  if (file == nullptr) return false;
  // Each write runs before `&& written`, so a failed line does not skip the lines after it; the
  // result is false if any failed.
  bool written = WriteLine(file, *MakeHeader(kFormatKey, kFormatVersion));
  written = WriteLine(file, *MakeHeader(kTitleKey, kTitle)) && written;
  for (const std::unique_ptr<WebHdrC>& line : lines_) written = WriteLine(file, *line) && written;
  lines_.clear();
  return std::fclose(file) == 0 && written;
}

AppDbEntryC::AppDbEntryC(const char* name, const char* kind, const char* location_file,
                         const char* database)
    : database_(std::make_unique<AppDatabaseC>(SystemText(database))),
      name_(QVTStringC::FromText(name != nullptr ? name : "")),
      kind_(QVTStringC::FromText(kPackageCategories[GetPackageCategoryIndex(
          QVTStringC::FromText(kind != nullptr ? kind : ""))])) {
  line_ = database_->FindEntry(name_.CStr(), kind_.CStr(), location_file);
  // With a null or empty name the lookup went by location file, and the found line's value becomes
  // the name: "editor.osd" yields "Editor".
  if (line_ != nullptr && name_.IsEmpty() && line_->GetValue() != nullptr) {
    name_ = QVTStringC::FromText(line_->GetValue());
  }
}

const char* AppDbEntryC::GetName() const { return name_.CStrOrNull(); }

const char* AppDbEntryC::GetLocation() const {
  if (line_ == nullptr) return nullptr;
  const WebAttributeT* location = line_->FindAttribute(kLocationAttribute);
  return location != nullptr && location->value ? location->value->c_str() : nullptr;
}

void AppDbEntryC::SetLocation(const char* url) {
  // The line is created only once; a second call changes the attribute on the same line, so
  // setting twice leaves one entry.
  if (line_ == nullptr) {
    std::unique_ptr<WebHdrC> line = MakeHeader(kind_.CStr(), name_.CStr());
    line_ = line.get();
    database_->AddLine(std::move(line));
  }
  line_->SetAttribute(kLocationAttribute, url);
}
