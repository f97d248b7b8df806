// The application database: the file "krapps.db" in a package-cache directory that records, for
// each installed application, policy, client-settings package, profile or schedule, the location
// (URL) its description came from.
//
// The file is in the line format: the header lines "Format: 1.01" and
// `Title: "Korrimat application database"`, then one header line per entry whose key is the
// entry kind, whose value is the entry name and whose attribute "location" holds the URL, e.g.
//   Application: Editor; location = "http://server/apps/editor.osd"
// A handle holds the file in memory from construction to destruction. Only a handle that changed
// something writes, when it is destroyed: under a machine-wide lock of the file it reads the file
// again, applies its own changes (an entry added, a location set) and replaces the file through
// a temporary file and a rename, so that the file always holds either its old or its whole new
// content and handles of other threads or processes lose none of each other's changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/runtime/com_string.h"

class WebHdrC;

// The longest wait for another writer of the same file: a writer holds the lock only for a read
// and a write of the small file.
inline constexpr std::uint32_t kAppDatabaseLockTimeoutMs = 15000;

// How AppDatabaseC::Write waits for the file and what it calls on the way; the defaults are the
// program's.
struct AppDatabaseWriteT {
  // How long Write waits for the file's lock, and for a reader to let the file be replaced.
  std::uint32_t lock_timeout_ms = kAppDatabaseLockTimeoutMs;
  // Called when the new file is complete on the disk and about to replace the old one (null:
  // nothing).
  void (*before_replace)() = nullptr;
};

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

  // Appends the line; the database owns it, and writes it when it is destroyed.
  void AddLine(std::unique_ptr<WebHdrC> line);
  // Sets the "location" of one of this database's lines; the file changes when the database is
  // written.
  void SetEntryLocation(WebHdrC* line, const char* url);
  // The first entry line whose key equals the kind (letter case ignored) and, with a name, whose
  // value equals the name (letter case ignored), or else, with a location file name, whose
  // "location" ends in '/' and exactly that file name; null when none matches or when neither
  // name nor file name is given.
  WebHdrC* FindEntry(const char* name, const char* kind, const char* location_file) const;

  // Loads the entry lines of the file (appending them to those held). False when the file cannot
  // be opened, lacks one of the two header lines, or is rejected: a Format above 1.01 or another
  // Title stops the reading and keeps the file from ever being rewritten by this database, so
  // that what this version cannot read is not lost.
  bool Read();
  // Writes this database's changes, if it has any (the held lines are freed either way): under
  // the file's lock, the file is read again, the lines added and the locations set since it was
  // loaded are applied to what it holds now (an entry of the same kind and name takes the
  // location, else the line is appended), and the result replaces the file whole. True when
  // there was nothing to write or the file was replaced; false, with the file left as it was,
  // without a path, for a rejected file (now or when it was read), a file that exists but cannot
  // be read, when the lock is not had within its time-out, or when the new file cannot be made
  // (a missing directory, for one). Nothing is reported.
  bool Write(const AppDatabaseWriteT& how = {});

  // The Windows path of the file; empty for an unknown location.
  const std::string& GetPath() const { return path_; }
  std::size_t GetLineCount() const { return lines_.size(); }
  // Whether a Format above 1.01 or another Title was read.
  bool IsRejected() const { return rejected_; }
  const std::vector<std::unique_ptr<WebHdrC>>& GetLines() const { return lines_; }

 private:
  struct LoadedFileT;

  // Reads the file as it is now.
  LoadedFileT Load();

  std::vector<std::unique_ptr<WebHdrC>> lines_;
  // The lines added or given a location, in the order of their first change.
  std::vector<const WebHdrC*> changed_;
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
  // Writes the database when the handle changed it.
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
