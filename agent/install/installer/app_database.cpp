#include "agent/install/installer/app_database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/describe/lines/web_line.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/md5_file.h"
#include "common/files/replacement_file.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/named_sync.h"
#include "platform/fs.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace {

constexpr char kDatabaseFileName[] = "krapps.db";
constexpr char kFormatKey[] = "Format";
constexpr char kFormatVersion[] = "1.01";
constexpr double kFormatVersionNumber = 1.01;
constexpr char kTitleKey[] = "Title";
constexpr char kTitle[] = "Korrimat application database";
constexpr char kLocationAttribute[] = "location";
// Lines are read whole; this is only the size of one read.
constexpr int kReadPieceSize = 510;
// The lock of a file is named after its path: this and a hash of the path.
constexpr char kLockNamePrefix[] = "krapps.db.";
// The pause before another try to replace a file that a reader holds open (milliseconds).
constexpr plat::DWORD kReplaceRetryMs = 10;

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

std::string PreferenceText(const char* name, bool expand) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return Sys8StringBufC(preferences.GetValueByName(FromSystem8(name), expand)).Text();
}

bool IsMissingError(int win32_error) {
  return win32_error == static_cast<int>(plat::ERROR_FILE_NOT_FOUND) ||
         win32_error == static_cast<int>(plat::ERROR_PATH_NOT_FOUND);
}

// Opens the file for reading. *missing tells a file that is not there from one that is there
// and cannot be read.
std::FILE* OpenExisting(const std::string& path, bool* missing) {
  plat::crt::SetErrno(0);
  std::FILE* file = OpenFileOrStdStream(path.c_str(), "r");
  *missing = file == nullptr && IsMissingError(plat::crt::GetDosErrno());
  return file;
}

// Opens the file for reading; for the legacy database, first moves the file of the program
// directory (the raw ProgramPath) here when only that one exists. Null when none opens.
std::FILE* OpenForReading(const std::string& path, bool legacy, bool* missing) {
  std::FILE* file = OpenExisting(path, missing);
  if (file != nullptr || !legacy || !*missing) return file;
  const std::string old_path = PreferenceText("ProgramPath", false) + "\\" + kDatabaseFileName;
  bool old_missing = false;
  std::FILE* old_file = OpenExisting(old_path, &old_missing);
  if (old_file == nullptr) return nullptr;
  std::fclose(old_file);
  zud_SimpleMoveC mover(nullptr, nullptr);
  (void)mover.Move(old_path.c_str(), path.c_str());
  file = OpenExisting(path, missing);
  // A file that could not be moved here is not lost by writing a new one in its place.
  *missing = false;
  return file;
}

// Holds the machine-wide lock of one database file: a named mutex, so that the lock of a writer
// that ends without releasing it (killed, for one) goes to the next writer. Administrators (the
// agent) share the global name; any other user, who may not use that, locks among its own
// processes.
class DatabaseLockC {
 public:
  explicit DatabaseLockC(const std::string& path) {
    const FileNameC file(FromSystem8(path.c_str()));
    std::string resolved = Sys8StringBufC(file.GetResolvedText()).Text();
    // Paths are compared without regard to case, as the file system resolves them.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : resolved) {
      if (c == '/') c = '\\';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    name_ = std::string(kLockNamePrefix) + digits;
  }
  ~DatabaseLockC() {
    if (handle_ == nullptr) return;
    plat::ReleaseMutex(handle_);
    plat::CloseHandle(handle_);
  }
  DatabaseLockC(const DatabaseLockC&) = delete;
  DatabaseLockC& operator=(const DatabaseLockC&) = delete;

  // True when the lock is held within the time-out.
  bool Acquire(std::uint32_t timeout_ms) {
    bool global = false;
    UseGlobalObjectNames(&global);
    std::vector<std::string> names;
    if (global) names.push_back("Global\\" + name_);
    names.push_back(name_);
    for (const std::string& name : names) {
      plat::SetLastError(plat::ERROR_SUCCESS);
      plat::HANDLE handle = plat::CreateMutexA(nullptr, 1, name.c_str());
      if (handle == nullptr) {
        if (plat::GetLastError() == plat::ERROR_ACCESS_DENIED) continue;
        return false;
      }
      if (plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) {
        handle_ = handle;
        return true;
      }
      const plat::DWORD result = plat::WaitForSingleObject(handle, timeout_ms);
      if (result == plat::WAIT_OBJECT_0 || result == plat::WAIT_ABANDONED) {
        handle_ = handle;
        return true;
      }
      plat::CloseHandle(handle);
      return false;
    }
    return false;
  }

 private:
  std::string name_;
  plat::HANDLE handle_ = nullptr;
};

std::unique_ptr<WebHdrC> CopyLine(const WebHdrC& line) {
  std::unique_ptr<WebHdrC> copy = WebHdrC::FromKeyValue(line.GetKey(), line.GetValue());
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    copy->SetAttribute(attribute.name, attribute.value ? attribute.value->c_str() : nullptr);
  }
  return copy;
}

// Applies one changed line to the lines of the file as it is now: the first entry of the same
// kind and name takes its location, or else the line is added.
void ApplyChange(const WebHdrC& changed, std::vector<std::unique_ptr<WebHdrC>>* lines) {
  const char* key = changed.GetKey() != nullptr ? changed.GetKey() : "";
  const char* value = changed.GetValue();
  for (const std::unique_ptr<WebHdrC>& line : *lines) {
    if (value == nullptr || line->GetKey() == nullptr || line->GetValue() == nullptr) continue;
    if (!EqualsAsciiNoCase(line->GetKey(), key) || !EqualsAsciiNoCase(line->GetValue(), value)) {
      continue;
    }
    const WebAttributeT* location = changed.FindAttribute(kLocationAttribute);
    if (location != nullptr) {
      line->SetAttribute(location->name, location->value ? location->value->c_str() : nullptr);
    }
    return;
  }
  lines->push_back(CopyLine(changed));
}

bool WriteLine(std::FILE* file, WebHdrC* line) { return line->Write(file, '\n'); }

// Replaces the file with the two header lines and the lines: the new content goes into a
// temporary file beside it, on the disk before it is renamed over the file.
bool ReplaceFile(const std::string& path, const std::vector<std::unique_ptr<WebHdrC>>& lines,
                 const AppDatabaseWriteT& how) {
  const FileNameC target(FromSystem8(path.c_str()));
  ReplacementFileC temporary;
  if (temporary.Create(target) != 0) return false;
  std::FILE* file = OpenFileOrStdStream(Sys8StringBufC(temporary.path().GetText()).Text(), "w");
  if (file == nullptr) return false;
  bool written = WriteLine(file, WebHdrC::FromKeyValue(kFormatKey, kFormatVersion).get());
  written = WriteLine(file, WebHdrC::FromKeyValue(kTitleKey, kTitle).get()) && written;
  for (const std::unique_ptr<WebHdrC>& line : lines) {
    written = WriteLine(file, line.get()) && written;
  }
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written || temporary.FlushToDisk() != 0) return false;
  if (how.before_replace != nullptr) how.before_replace();
  // A reader that holds the file open (a handle being made, which reads without the lock) keeps
  // it from being replaced for as long as a read takes.
  const plat::DWORD start = plat::GetTickCount();
  while (temporary.ReplaceTarget(target) != 0) {
    if (plat::GetLastError() != plat::ERROR_SHARING_VIOLATION ||
        plat::GetTickCount() - start >= how.lock_timeout_ms) {
      return false;
    }
    plat::Sleep(kReplaceRetryMs);
  }
  return true;
}

}  // namespace

struct AppDatabaseC::LoadedFileT {
  std::vector<std::unique_ptr<WebHdrC>> lines;
  bool opened = false;
  bool missing = false;
  bool rejected = false;
  bool format_seen = false;
  bool title_seen = false;
};

AppDatabaseC::AppDatabaseC(const StringC& location) {
  const Sys8StringBufC text(location);
  for (const DatabaseLocationT& entry : kDatabaseLocations) {
    if (!EqualsAsciiNoCase(text.Text(), entry.location)) continue;
    path_ = PreferenceText(entry.preference, true);
    legacy_ = EqualsAsciiNoCase(entry.location, kLegacyAppDatabase);
    break;
  }
  if (!path_.empty()) path_ += std::string("\\") + kDatabaseFileName;
  (void)Read();
}

AppDatabaseC::~AppDatabaseC() { (void)Write(); }

void AppDatabaseC::AddLine(std::unique_ptr<WebHdrC> line) {
  changed_.push_back(line.get());
  lines_.push_back(std::move(line));
}

void AppDatabaseC::SetEntryLocation(WebHdrC* line, const char* url) {
  line->SetAttribute(kLocationAttribute, url);
  if (std::find(changed_.begin(), changed_.end(), line) == changed_.end()) {
    changed_.push_back(line);
  }
}

WebHdrC* AppDatabaseC::FindEntry(const char* name, const char* kind,
                                 const char* location_file) const {
  const bool by_name = name != nullptr && *name != '\0';
  const bool by_file = location_file != nullptr && *location_file != '\0';
  if (!by_name && !by_file) return nullptr;
  for (const std::unique_ptr<WebHdrC>& line : lines_) {
    if (line->GetKey() == nullptr ||
        !EqualsAsciiNoCase(line->GetKey(), kind != nullptr ? kind : ""))
      continue;
    if (by_name) {
      if (line->GetValue() != nullptr && EqualsAsciiNoCase(line->GetValue(), name))
        return line.get();
      continue;
    }
    const WebAttributeT* location = line->FindAttribute(kLocationAttribute);
    if (location == nullptr || !location->value) continue;
    const std::size_t slash = location->value->rfind('/');
    if (slash != std::string::npos && location->value->substr(slash + 1) == location_file) {
      return line.get();
    }
  }
  return nullptr;
}

AppDatabaseC::LoadedFileT AppDatabaseC::Load() {
  LoadedFileT loaded;
  if (path_.empty()) return loaded;
  std::FILE* file = OpenForReading(path_, legacy_, &loaded.missing);
  if (file == nullptr) return loaded;
  loaded.opened = true;
  ForEachTextLine(file, kReadPieceSize, [&](const std::string& text) {
    if (loaded.rejected || text.find(':') == std::string::npos) return;
    auto line = std::make_unique<WebHdrC>(text.c_str());
    if (line->GetKey() == nullptr || line->GetValue() == nullptr) return;
    if (EqualsAsciiNoCase(line->GetKey(), kTitleKey)) {
      loaded.title_seen = true;
      if (!EqualsAsciiNoCase(line->GetValue(), kTitle)) loaded.rejected = true;
    } else if (EqualsAsciiNoCase(line->GetKey(), kFormatKey)) {
      loaded.format_seen = true;
      if (std::strtod(line->GetValue(), nullptr) > kFormatVersionNumber) loaded.rejected = true;
    } else {
      loaded.lines.push_back(std::move(line));
    }
  });
  std::fclose(file);
  return loaded;
}

bool AppDatabaseC::Read() {
  LoadedFileT loaded = Load();
  for (std::unique_ptr<WebHdrC>& line : loaded.lines) lines_.push_back(std::move(line));
  if (loaded.rejected) rejected_ = true;
  return loaded.opened && !loaded.rejected && loaded.format_seen && loaded.title_seen;
}

bool AppDatabaseC::Write(const AppDatabaseWriteT& how) {
  // What was loaded is only read again for its changes; the list is empty afterwards.
  const std::vector<std::unique_ptr<WebHdrC>> lines = std::move(lines_);
  const std::vector<const WebHdrC*> changed = std::move(changed_);
  lines_.clear();
  changed_.clear();
  if (path_.empty() || rejected_) return false;
  if (changed.empty()) return true;
  // A failure is not reported: what the file services record goes.
  ErrBufMarkC errors;
  DatabaseLockC lock(path_);
  if (!lock.Acquire(how.lock_timeout_ms)) return false;
  LoadedFileT current = Load();
  if (current.rejected || (!current.opened && !current.missing)) return false;
  for (const WebHdrC* line : changed) ApplyChange(*line, &current.lines);
  return ReplaceFile(path_, current.lines, how);
}

AppDbEntryC::AppDbEntryC(const char* name, const char* kind, const char* location_file,
                         const char* database)
    : database_(std::make_unique<AppDatabaseC>(FromSystem8(database))),
      name_(QVTStringC::FromText(name != nullptr ? name : "")),
      kind_(QVTStringC::FromText(kPackageCategories[GetPackageCategoryIndex(
          QVTStringC::FromText(kind != nullptr ? kind : ""))])) {
  line_ = database_->FindEntry(name_.CStr(), kind_.CStr(), location_file);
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
  if (line_ == nullptr) {
    std::unique_ptr<WebHdrC> line = WebHdrC::FromKeyValue(kind_.CStr(), name_.CStr());
    line_ = line.get();
    database_->AddLine(std::move(line));
  }
  database_->SetEntryLocation(line_, url);
}
