// The application database: the file "krapps.db" in a package-cache directory that records, for
// each installed application, policy, client-settings package, profile or schedule, the location
// (URL) its description came from.
//
// The file is in the line format: the header lines "Format: 1.01" and
// `Title: "Korrimat application database"`, then one header line per entry whose key is the
// entry kind, whose value is the entry name and whose attribute "location" holds the URL, e.g.
//   Application: Editor; location = "http://server/apps/editor.osd"
// A handle holds the whole file in memory from construction to destruction and writes it back
// when it is destroyed; of two handles on one file, the one destroyed last wins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/runtime/com_string.h"

class WebHdrC;

// The database location that names the database of the package-cache root, into which a
// database left in the program directory is moved on first use.
inline constexpr char kLegacyAppDatabase[] = "5.5 Database";

// One loaded database file.
class AppDatabaseC {
 public:
  // The file of the location ("Private", "Callout", "Public": the directory of the preference
  // PrivatePkgCache, CalloutPkgCache, PublicPkgCache; kLegacyAppDatabase: PkgCacheDirectory;
  // letter case ignored), read at once. Any other location gives an empty database that is
  // never written.
  explicit AppDatabaseC(const StringC& location);
  // Writes the file (see Write).
  ~AppDatabaseC();
  AppDatabaseC(const AppDatabaseC&) = delete;
  AppDatabaseC& operator=(const AppDatabaseC&) = delete;

  // Appends the line; the database owns it.
  void AddLine(std::unique_ptr<WebHdrC> line);
  // The first entry line whose key equals the kind (letter case ignored) and, with a name, whose
  // value equals the name (letter case ignored), or else, with a location file name, whose
  // "location" ends in '/' and exactly that file name; null when none matches or when neither
  // name nor file name is given.
  WebHdrC* FindEntry(const char* name, const char* kind, const char* location_file) const;

  // Loads the entry lines of the file. False when the file cannot be opened, lacks one of the
  // two header lines, or is rejected: a Format above 1.01 or another Title stops the reading and
  // keeps the file from being rewritten, so that what this version cannot read is not lost.
  bool Read();
  // Rewrites the file from memory: the two header lines, then the entry lines in order (the
  // list is empty afterwards). False, and nothing written, without a path, for a rejected file
  // or when the file cannot be created (a missing directory, for one).
  bool Write();

  // The Windows path of the file; empty for an unknown location.
  const std::string& GetPath() const { return path_; }
  std::size_t GetLineCount() const { return lines_.size(); }

 private:
  // Opens the file for reading; for the legacy database, moves the file of the program
  // directory (raw ProgramPath) here first when only that one exists. Null when none opens.
  std::FILE* OpenForReading();

  std::vector<std::unique_ptr<WebHdrC>> lines_;
  std::string path_;
  bool legacy_ = false;
  bool rejected_ = false;
};

// The handle on one entry of a database.
class AppDbEntryC {
 public:
  // name and location_file may be null. The kind is one of "Application", "Policy",
  // "ClientSettings", "Profile" and "Schedule" chosen by the kind text as package categories are
  // ("Package", "PolicyProfile" and "UploadSettings" select the kind of the same index; anything
  // else, and null, "Application"). The entry is looked up by name, else by location file name;
  // found by file name, its name becomes the entry's name.
  AppDbEntryC(const char* name, const char* kind, const char* location_file, const char* database);
  // Writes the database.
  ~AppDbEntryC() = default;
  AppDbEntryC(const AppDbEntryC&) = delete;
  AppDbEntryC& operator=(const AppDbEntryC&) = delete;

  // Null when empty.
  const char* GetName() const;
  // The entry's attribute "location" (name compared without regard to letter case); null without
  // entry or attribute.
  const char* GetLocation() const;
  // Sets the entry's location, adding the entry (kind: name) when it has none. The file changes
  // when the handle is destroyed.
  void SetLocation(const char* url);

  const QVTStringC& GetKind() const { return kind_; }
  const AppDatabaseC& GetDatabase() const { return *database_; }

 private:
  std::unique_ptr<AppDatabaseC> database_;
  WebHdrC* line_ = nullptr;
  QVTStringC name_;
  QVTStringC kind_;
};

// The text of a header line: key, ": ", the value, then "; " and the name of each attribute,
// with " = " and its value when that is not empty. Value, names and attribute values are bare
// when they hold only ASCII letters, digits and '.', otherwise quoted with escapes.
std::string FormatHeaderLine(const WebHdrC& line);
