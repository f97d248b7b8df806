// Windows Installer's install and removal of a product, carried out by the layer: the package's
// files taken from its cabinets (embedded streams, or files beside the package) with libgcab and
// put into their target folders, the product recorded under the Installer keys of the registry
// store, and removed again by that record.
#include <dirent.h>
#include <fcntl.h>
#include <libgcab.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/msi_internal.h"
#include "platform/machine.h"
#include "platform/msi.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace plat {
namespace {

using msi_internal::GErrorHolder;
using msi_internal::GObjectHolder;

// The log of the thread's installs (MsiEnableLogA): a Linux path, empty for none.
thread_local std::string log_path;

// Opens the log for appending on every line, so each line is on disk once the call returns;
// nothing is written while no log path is set for the thread.
void LogLine(const std::string& line) {
  if (log_path.empty()) return;
  std::ofstream(log_path, std::ios::app) << line << "\n";
}

// Writes "Error <code>. <text>" to the log and hands the code back, so a caller can end with
// return Failure(...).
UINT Failure(UINT code, const std::string& text) {
  LogLine("Error " + std::to_string(code) + ". " + text);
  return code;
}

// Only ASCII letters change; every other byte, including those of multibyte characters, stays as
// it is.
std::string LowerText(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only ASCII letters change; the result serves as a case-blind key for product codes, folder paths
// and file names.
std::string UpperText(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Every row of the query as texts (null fields empty).
std::vector<std::vector<std::string>> Rows(LibmsiDatabase* database, const char* sql) {
  // A query that cannot be made or run yields no rows, so a table the package lacks reads as an
  // empty one.
  std::vector<std::vector<std::string>> rows;
  GObjectHolder<LibmsiQuery> query(libmsi_query_new(database, sql, nullptr));
  // Record fields are numbered from 1, so the loop runs from 1 to the field count inclusive.
  if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) return rows;
  while (true) {
    GObjectHolder<LibmsiRecord> record(libmsi_query_fetch(query.object, nullptr));
    if (record.object == nullptr) break;
    const guint count = libmsi_record_get_field_count(record.object);
    std::vector<std::string> row;
    for (guint i = 1; i <= count; ++i) {
      // g_free of nullptr does nothing, so a null field needs no separate cleanup path.
      gchar* text = libmsi_record_is_null(record.object, i)
                        ? nullptr
                        : libmsi_record_get_string(record.object, i);
      row.emplace_back(text != nullptr ? text : "");
      g_free(text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The long name of a "short|long" name; the target part of "target:source" first.
std::string LongName(std::string name) {
  // Example: "PROGRA~1|Program Files:SOURCE" is cut at the colon to "PROGRA~1|Program Files", and
  // the part after the bar, "Program Files", is returned; a name with no bar is returned whole.
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  const std::size_t bar = name.find('|');
  return bar == std::string::npos ? name : name.substr(bar + 1);
}

// A name that may stand for one component of a path.
bool IsPlainName(const std::string& name) {
  // Empty names, "." and "..", separators, the other characters Windows forbids in names, and
  // control characters are refused, so a name taken from the package cannot step out of the folder
  // it is joined to.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Only a backslash counts as the ending, and an empty path stays empty.
std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

// The directories of the package, resolved to Windows paths (each ending in "\").
class DirectoryResolver {
 public:
  // The Directory table is read once; rows without exactly three fields are skipped, and a
  // repeated key keeps its last row.
  DirectoryResolver(LibmsiDatabase* database, const std::map<std::string, std::string>& properties)
      : properties_(properties) {
    for (const auto& row :
         Rows(database, "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`")) {
      if (row.size() == 3) rows_[row[0]] = {row[1], row[2]};
    }
  }

  // The order of precedence is a property of that name, then TARGETDIR's own rule, then a standard
  // folder, then the Directory row under its resolved parent. The depth limit of 64 ends a chain
  // of parents that loops back on itself.
  bool Resolve(const std::string& id, std::string* path, int depth = 0) {
    if (depth > 64) return false;
    // Results are cached, so the same id always resolves to the same path later, as in the
    // InstallLocation lookup after the files are placed.
    const auto known = resolved_.find(id);
    if (known != resolved_.end()) {
      *path = known->second;
      return true;
    }
    std::string result;
    const auto property = properties_.find(id);
    // A Directory key set as a property, from the Property table or the command line, wins over
    // its row; TARGETDIR is left out here so that its empty value falls back as below.
    if (property != properties_.end() && !property->second.empty() && id != "TARGETDIR") {
      result = WithSlash(property->second);
    } else if (id == "TARGETDIR") {
      const auto root = properties_.find("TARGETDIR");
      const auto drive = properties_.find("ROOTDRIVE");
      result = WithSlash(root != properties_.end() && !root->second.empty()    ? root->second
                         : drive != properties_.end() && !drive->second.empty() ? drive->second
                                                                                : "C:\\");
    } else if (StandardFolder(id, &result)) {
    } else {
      const auto row = rows_.find(id);
      if (row == rows_.end()) return false;
      std::string parent;
      // A root row, one with no parent or with itself as parent, hangs under TARGETDIR.
      if (row->second.first.empty() || row->second.first == id) {
        if (!Resolve("TARGETDIR", &parent, depth + 1)) return false;
      } else if (!Resolve(row->second.first, &parent, depth + 1)) {
        return false;
      }
      // Example: INSTALLDIR with parent ProgramFilesFolder and DefaultDir "APP~1|App" resolves to
      // "C:\Program Files\" + "App" + "\" = "C:\Program Files\App\".
      const std::string name = LongName(row->second.second);
      // A name of "." puts the directory in the same folder as its parent.
      if (name == ".") {
        result = parent;
      } else if (IsPlainName(name)) {
        result = parent + name + "\\";
      } else {
        // An unusable name fails this id and, through the recursion, every directory below it.
        return false;
      }
    }
    // Only successes are cached; a failing id is worked out again on each call.
    resolved_[id] = result;
    *path = result;
    return true;
  }

 private:
  // The 32-bit and 64-bit names map to the same folder.
  static bool StandardFolder(const std::string& id, std::string* path) {
    static const std::pair<const char*, const char*> kFolders[] = {
        {"ProgramFilesFolder", "C:\\Program Files\\"},
        {"ProgramFiles64Folder", "C:\\Program Files\\"},
        {"CommonFilesFolder", "C:\\Program Files\\Common Files\\"},
        {"CommonFiles64Folder", "C:\\Program Files\\Common Files\\"},
        {"WindowsFolder", "C:\\Windows\\"},
        {"SystemFolder", "C:\\Windows\\System32\\"},
        {"System64Folder", "C:\\Windows\\System32\\"},
        {"CommonAppDataFolder", "C:\\ProgramData\\"},
        {"TempFolder", "C:\\Windows\\Temp\\"},
    };
    for (const auto& [name, folder] : kFolders) {
      if (id == name) {
        *path = folder;
        return true;
      }
    }
    return false;
  }

  // The map is held by reference, so it must outlive the resolver; a change to it shows in any id
  // not yet cached.
  const std::map<std::string, std::string>& properties_;
  // Maps each Directory key to its parent key and its DefaultDir text.
  std::map<std::string, std::pair<std::string, std::string>> rows_;
  // Maps each resolved id to its Windows path, which always ends in "\".
  std::map<std::string, std::string> resolved_;
};

// One row of the File table with its resolved place.
struct PackageFile {
  // The File table key; it is also the entry name in the cabinet and the name of the staged copy.
  std::string key;
  std::string directory;  // Windows path of its folder, ending in "\\"
  std::string name;
  std::string target;  // Windows path
  // The value is 0 when the column is not a number, and no media range takes a sequence of 0.
  long sequence = 0;
};

struct MediaEntry {
  // The highest file sequence this medium holds; media are taken in ascending order of this value.
  long last_sequence = 0;
  // The Cabinet column; a leading "#" names a stream embedded in the package, anything else a file
  // beside it.
  std::string cabinet;
};

bool LinuxOf(const std::string& windows, std::string* linux_path) {
  return msi_internal::LinuxPathOfAnsi(windows.c_str(), linux_path);
}

// Below the machine root, where the layer's installs may write.
bool IsBelowMachineRoot(const std::string& linux_path) {
  // An empty root refuses everything. The prefix is compared with its "/" so that "/m2/x" is not
  // taken as below "/m"; the root itself does not pass, which is why callers add a "/". Any "/../"
  // inside the path is refused.
  const std::string root = MachineRoot();
  return !root.empty() && linux_path.compare(0, root.size() + 1, root + "/") == 0 &&
         linux_path.find("/../") == std::string::npos;
}

// Makes each prefix in turn ("/a", "/a/b", ...); a part that already exists is passed over, and
// empty parts from doubled or leading slashes are skipped.
bool MakeDirectories(const std::string& linux_path) {
  std::string path;
  std::stringstream parts(linux_path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    path += "/" + part;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The folders files go to: each resolved and read once, so that putting a thousand files in one
// folder does not read the folder for each of them. A name is matched among what the folder
// holds without regard to letter case (a file whose name differs only so is replaced, as on
// Windows); a name of other than ASCII characters, or one that matches a link or anything but a
// file, is resolved by the file-system area as any path.
class TargetFolders {
 public:
  // make: the folders are made (and read once made); otherwise a folder not there is empty.
  explicit TargetFolders(bool make) : make_(make) {}

  // The Linux path of the file of that name in the folder (a Windows path ending in "\");
  // false when the folder cannot be resolved or made, or the file lies outside the machine root.
  bool Target(const std::string& directory, const std::string& name, std::string* linux_target) {
    // Keyed in upper case, so "C:\APP\" and "c:\app\" share one entry and one read of the folder.
    FolderS& folder = folders_[UpperText(directory)];
    if (!folder.resolved) {
      folder.resolved = true;
      std::string trimmed = directory;
      while (trimmed.size() > 3 && trimmed.back() == '\\') trimmed.pop_back();
      // A folder is resolved only once; when that fails, the failure is remembered and every later
      // file in it fails as well.
      folder.ok = LinuxOf(trimmed, &folder.linux_path) &&
                  IsBelowMachineRoot(folder.linux_path + "/") &&
                  (!make_ || MakeDirectories(folder.linux_path));
      // A folder that cannot be opened, such as one not yet made in the checking pass, is left
      // with no names.
      if (folder.ok) Read(&folder);
    }
    if (!folder.ok) return false;
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string upper = UpperText(name);
    const auto found = folder.names.find(upper);
    std::string target;
    // A non-ASCII name, or one matching an entry that is not a regular file, is mapped as a whole
    // Windows path by the file-system area.
    if (!ascii || (found != folder.names.end() && !found->second.second)) {
      if (!LinuxOf(directory + name, &target)) return false;
    } else if (found != folder.names.end()) {
      // Example: installing "readme.txt" where "README.TXT" already exists gives ".../README.TXT",
      // so the rename replaces the existing file rather than adding a second one.
      target = folder.linux_path + "/" + found->second.first;
    } else {
      target = folder.linux_path + "/" + name;
      // The new name is recorded as a file, so a later name in the same folder that differs only
      // in case goes to the same path.
      folder.names.emplace(upper, std::make_pair(name, true));
    }
    // The full target is checked again, because a name resolved by the file-system area may lead
    // elsewhere.
    if (!IsBelowMachineRoot(target)) return false;
    *linux_target = target;
    return true;
  }

 private:
  struct FolderS {
    bool resolved = false;
    bool ok = false;
    std::string linux_path;
    // Maps the upper-case name to the name as spelt on disk and to whether the entry is a regular
    // file.
    std::map<std::string, std::pair<std::string, bool>> names;  // upper case: name, a file
  };

  // An entry whose d_type is not DT_REG, whether a directory, a link or DT_UNKNOWN, counts as not
  // a file.
  static void Read(FolderS* folder) {
    DIR* dir = ::opendir(folder->linux_path.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      folder->names.emplace(UpperText(name), std::make_pair(name, entry->d_type == DT_REG));
    }
    ::closedir(dir);
  }

  // The install checks every target with a non-making instance before writing anything, then
  // places files with a making one.
  bool make_;
  std::map<std::string, FolderS> folders_;
};

// The target is truncated first. The result is false when reading failed for any reason other than
// reaching the end; otherwise it is the state of the output stream.
bool CopyBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in.good() || in.eof() ? static_cast<bool>(out) : false;
}

// Whether the target is a program file (".exe", any letter case), which Windows starts as it is.
bool IsProgramFile(const std::string& target) {
  // A name shorter than four characters cannot end in ".exe".
  if (target.size() < 4) return false;
  std::string tail = target.substr(target.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Gives a file the execute bits of its reader classes, so that it can be started as Windows
// starts a program file.
void MakeStartable(const std::string& path) {
  // Each read bit shifted right by two becomes the matching execute bit. Example: 0644 gives 0644
  // | (0444 >> 2) = 0644 | 0111 = 0755, and 0600 gives 0700. A failed stat leaves the mode
  // unchanged.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
}

// Puts the staged file at the target: a rename, or a copy across file systems; a program file
// can be started afterwards.
bool PlaceFile(const std::string& staged, const std::string& target) {
  // The bits are set on the staged file before the rename, so the file arrives at its target
  // already startable.
  const bool program = IsProgramFile(target);
  if (program) MakeStartable(staged);
  // Within one file system, rename replaces an existing target in a single step.
  if (::rename(staged.c_str(), target.c_str()) == 0) return true;
  // Only a move across file systems falls back to copying; any other rename error fails.
  if (errno != EXDEV) return false;
  if (!CopyBytes(staged, target) || ::unlink(staged.c_str()) != 0) return false;
  // The copy is a new file with default mode bits, so the execute bits are set again.
  if (program) MakeStartable(target);
  return true;
}

struct ExtractContext {
  // The files of the current medium, keyed by File key.
  const std::map<std::string, const PackageFile*>* wanted;
  // Collects the names the callback accepted, so that a wanted file the cabinet lacks can be told
  // apart.
  std::set<std::string>* extracted;
};

// Called by libgcab for each cabinet entry, where FALSE skips the entry. Only wanted keys with
// plain names are taken, each written under its own name directly inside the stage folder.
gboolean TakeFile(GCabFile* file, gpointer data) {
  auto* context = static_cast<ExtractContext*>(data);
  const gchar* name = gcab_file_get_name(file);
  if (name == nullptr || context->wanted->count(name) == 0 || !IsPlainName(name)) return FALSE;
  gcab_file_set_extract_name(file, name);
  context->extracted->insert(name);
  return TRUE;
}

// The cabinet's bytes as a stream: an embedded one from the package's streams, else the file
// beside the package.
GInputStream* OpenCabinet(LibmsiDatabase* database, const std::string& cabinet,
                          const std::string& package_directory) {
  if (!cabinet.empty() && cabinet[0] == '#') {
    const std::string name = cabinet.substr(1);
    // The name goes into the SQL between quotes, so a name holding an apostrophe is refused.
    if (name.find('\'') != std::string::npos) return nullptr;
    const std::string sql = "SELECT `Data` FROM `_Streams` WHERE `Name`='" + name + "'";
    GObjectHolder<LibmsiQuery> query(libmsi_query_new(database, sql.c_str(), nullptr));
    if (query.object == nullptr || !libmsi_query_execute(query.object, nullptr, nullptr)) {
      return nullptr;
    }
    GObjectHolder<LibmsiRecord> record(libmsi_query_fetch(query.object, nullptr));
    if (record.object == nullptr) return nullptr;
    GInputStream* stream = libmsi_record_get_stream(record.object, 1);
    if (stream == nullptr) return nullptr;
    // Read whole into memory: the cabinet reader seeks.
    GByteArray* bytes = g_byte_array_new();
    // The stream is read in 64 KiB chunks; a read error ends the loop just as the end of the
    // stream does, and the shortened data then fails when it is loaded or extracted.
    guint8 buffer[65536];
    while (true) {
      const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      g_byte_array_append(bytes, buffer, static_cast<guint>(n));
    }
    g_object_unref(stream);
    // The memory stream holds its own reference to the bytes, which is why the local one is
    // released here.
    GBytes* data = g_byte_array_free_to_bytes(bytes);
    GInputStream* memory = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return memory;
  }
  // Only a plain name is opened, and only in the package's own folder.
  if (!IsPlainName(cabinet)) return nullptr;
  GFile* file = g_file_new_for_path((package_directory + "/" + cabinet).c_str());
  GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  // The caller owns the returned stream and releases it.
  return stream != nullptr ? G_INPUT_STREAM(stream) : nullptr;
}

// The properties of a command line: NAME=value pairs, a value in double quotes ("" inside it
// for a quote) or up to the next blank.
bool ParseProperties(const std::string& text, std::map<std::string, std::string>* properties) {
  // Example: `A=1 B="x ""y"""` gives A "1" and B `x "y"`, and a name given twice keeps its last
  // value. The result is false for a missing "=", an empty name, a name holding a blank or quote,
  // or an unclosed quote; "A=" sets A to empty.
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) return true;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) return false;
    const std::string name = text.substr(at, equals - at);
    if (name.empty() || name.find_first_of(" \t\"") != std::string::npos) return false;
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (true) {
        if (at >= text.size()) return false;
        if (text[at] == '"') {
          if (at + 1 < text.size() && text[at + 1] == '"') {
            value += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value += text[at++];
      }
    } else {
      while (at < text.size() && text[at] != ' ' && text[at] != '\t') value += text[at++];
    }
    (*properties)[name] = value;
  }
}

// The product's key below kMachineProductsKey, named by its packed product code.
std::string ProductKeyPath(const std::string& packed) {
  return std::string(kMachineProductsKey) + "\\" + packed;
}

// The size counts the terminating NUL, as REG_SZ data carries it.
LONG SetAnsiValue(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

// A missing value, one that is not REG_SZ, or one of 4096 bytes or more reads as empty; strnlen
// drops the terminating NUL without reading past the data.
std::string ReadAnsiValue(HKEY key, const char* name) {
  char buffer[4096];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || size == 0) {
    return std::string();
  }
  return std::string(buffer, strnlen(buffer, size));
}

// The installed files' list beside the cached package.
std::string FilesListPath(const std::string& packed) {
  // The file holds the Windows paths of the installed files, one per line, and removal reads it
  // back.
  return "C:\\Windows\\Installer\\" + packed + ".files";
}

}  // namespace

// Mode and attributes are ignored, and each call replaces the thread's log. A null or empty path
// turns logging off, and so does a path that maps nowhere, which also returns
// ERROR_INVALID_PARAMETER.
UINT MsiEnableLogA(DWORD /*mode*/, const char* path, DWORD /*attributes*/) {
  log_path.clear();
  if (path == nullptr || *path == '\0') return ERROR_SUCCESS;
  std::string linux_path;
  if (!msi_internal::LinuxPathOfAnsi(path, &linux_path)) return ERROR_INVALID_PARAMETER;
  log_path = linux_path;
  return ERROR_SUCCESS;
}

// The steps run in order: parse the properties, open the package, check every target, extract
// every cabinet into a stage, place the files, and record the product. Nothing is written to a
// target before every file has been staged; a failure while placing leaves the files already
// placed.
UINT MsiInstallProductA(const char* package_path, const char* command_line) {
  if (package_path == nullptr) return ERROR_INVALID_PARAMETER;
  LogLine(std::string("Installing ") + package_path);
  std::map<std::string, std::string> given;
  // A null command line means no properties.
  if (!ParseProperties(command_line != nullptr ? command_line : "", &given)) {
    return Failure(ERROR_INVALID_COMMAND_LINE, "The command line is not a list of properties.");
  }
  std::string linux_package;
  if (!msi_internal::LinuxPathOfAnsi(package_path, &linux_package)) {
    return Failure(ERROR_INSTALL_PACKAGE_OPEN_FAILED, "The package path maps nowhere.");
  }
  GObjectHolder<LibmsiDatabase> database;
  // A package that cannot be opened and one that opens but fails the check map to different
  // install errors.
  const unsigned opened = msi_internal::OpenCheckedDatabase(linux_package, &database);
  if (opened == ERROR_OPEN_FAILED) {
    return Failure(ERROR_INSTALL_PACKAGE_OPEN_FAILED, "This installation package could not be opened.");
  }
  if (opened != ERROR_SUCCESS) {
    return Failure(ERROR_INSTALL_PACKAGE_INVALID, "This installation package is not valid.");
  }
  std::map<std::string, std::string> properties;
  for (const auto& row : Rows(database.object, "SELECT `Property`, `Value` FROM `Property`")) {
    if (row.size() == 2) properties[row[0]] = row[1];
  }
  // Properties from the command line override those of the Property table.
  for (const auto& [name, value] : given) properties[name] = value;
  // The product code is upper-cased before packing, so the registry key is the same whatever case
  // the package uses.
  MsiProductFacts facts{UpperText(properties["ProductCode"]), properties["ProductName"],
                        properties["ProductVersion"]};
  const std::optional<std::string> packed = PackProductCode(facts.code);
  if (!packed) return Failure(ERROR_INSTALL_PACKAGE_INVALID, "The package has no product code.");

  // A product installed before keeps its place: its record's InstallLocation is the INSTALLDIR
  // that the command line does not give.
  if (given.count("INSTALLDIR") == 0) {
    HKEY record = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKeyPath(*packed) + "\\InstallProperties").c_str(),
                      0, KEY_READ, &record) == ERROR_SUCCESS) {
      const std::string location = ReadAnsiValue(record, "InstallLocation");
      RegCloseKey(record);
      if (!location.empty()) properties["INSTALLDIR"] = location;
    }
  }

  // Where every file goes.
  DirectoryResolver directories(database.object, properties);
  // Maps each component to its Directory key.
  std::map<std::string, std::string> component_directory;
  for (const auto& row :
       Rows(database.object, "SELECT `Component`, `Directory_` FROM `Component`")) {
    if (row.size() == 2) component_directory[row[0]] = row[1];
  }
  std::vector<PackageFile> files;
  // This pass makes no folders: a folder not yet there reads as empty, but a target that maps
  // outside the machine root fails here, before any byte is written.
  TargetFolders checked_folders(false);
  for (const auto& row : Rows(database.object,
                              "SELECT `File`, `Component_`, `FileName`, `Sequence` FROM `File`")) {
    if (row.size() != 4) continue;
    PackageFile file;
    file.key = row[0];
    file.sequence = std::strtol(row[3].c_str(), nullptr, 10);
    const std::string name = LongName(row[2]);
    std::string directory;
    const auto component = component_directory.find(row[1]);
    // A file with an unknown component, an unusable name or an unresolvable directory fails the
    // whole install.
    if (component == component_directory.end() || !IsPlainName(name) ||
        !directories.Resolve(component->second, &directory)) {
      return Failure(ERROR_INSTALL_FAILURE,
                     "Target paths not created. No path exists for entry " + row[1] + ".");
    }
    file.directory = directory;
    file.name = name;
    file.target = directory + name;
    std::string linux_target;
    if (!checked_folders.Target(file.directory, file.name, &linux_target)) {
      return Failure(ERROR_INSTALL_FAILURE, "The path " + file.target + " is not valid.");
    }
    files.push_back(file);
  }
  std::vector<MediaEntry> media;
  for (const auto& row : Rows(database.object, "SELECT `LastSequence`, `Cabinet` FROM `Media`")) {
    if (row.size() == 2) media.push_back({std::strtol(row[0].c_str(), nullptr, 10), row[1]});
  }
  // After sorting, each medium covers the sequences above the previous medium's last and up to its
  // own. Example: LastSequence values 12 and 5 sort to 5 and 12, so a file with sequence 7 comes
  // from the second cabinet.
  std::sort(media.begin(), media.end(),
            [](const MediaEntry& a, const MediaEntry& b) { return a.last_sequence < b.last_sequence; });

  // Every cabinet is read into a staging folder first: a package that fails leaves what is
  // installed as it was.
  std::string stage_parent;
  if (!LinuxOf("C:\\Windows\\Installer", &stage_parent) || !MakeDirectories(stage_parent)) {
    return Failure(ERROR_INSTALL_FAILURE, "The installer's folder cannot be made.");
  }
  std::string stage_template = stage_parent + "/stage-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which data() allows, and creates the folder with
  // owner-only access.
  if (::mkdtemp(stage_template.data()) == nullptr) {
    return Failure(ERROR_INSTALL_FAILURE, "The installer's staging folder cannot be made.");
  }
  const std::string stage = stage_template;
  // The destructor runs on every return, after success too, and clears whatever the placing step
  // left in the stage.
  struct StageRemover {
    std::string path;
    ~StageRemover() {
      // The stage holds only file-key names: remove them one by one, then the folder.
      if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
        }
        ::closedir(dir);
      }
      ::rmdir(path.c_str());
    }
  } remover{stage};
  // The package's folder, used for cabinets that lie beside the package.
  const std::string package_directory = linux_package.substr(0, linux_package.rfind('/'));
  long previous = 0;
  for (const MediaEntry& entry : media) {
    std::map<std::string, const PackageFile*> wanted;
    for (const PackageFile& file : files) {
      // A file whose sequence falls in no medium's range is never wanted; the pass after the loop
      // reports it.
      if (file.sequence > previous && file.sequence <= entry.last_sequence) wanted[file.key] = &file;
    }
    previous = entry.last_sequence;
    // A medium with no files in its range is skipped without opening its cabinet.
    if (wanted.empty()) continue;
    GInputStream* stream = OpenCabinet(database.object, entry.cabinet, package_directory);
    if (stream == nullptr) {
      return Failure(ERROR_INSTALL_FAILURE,
                     "Could not locate source file cabinet: " + entry.cabinet + ".");
    }
    GObjectHolder<GCabCabinet> cabinet(gcab_cabinet_new());
    GErrorHolder error;
    const bool loaded = gcab_cabinet_load(cabinet.object, stream, nullptr, &error.error);
    std::set<std::string> extracted;
    ExtractContext context{&wanted, &extracted};
    // A failed load and a failed extraction are both reported as a corrupt cabinet.
    bool ok = loaded;
    if (ok) {
      GFile* target = g_file_new_for_path(stage.c_str());
      GErrorHolder extract_error;
      ok = gcab_cabinet_extract_simple(cabinet.object, target, TakeFile, &context, nullptr,
                                       &extract_error.error);
      g_object_unref(target);
    }
    g_object_unref(stream);
    if (!ok) return Failure(ERROR_INSTALL_FAILURE, "Corrupt cabinet: " + entry.cabinet + ".");
    for (const auto& [key, file] : wanted) {
      struct stat st;
      // A file must be both accepted by the callback and present in the stage after extraction.
      if (extracted.count(key) == 0 || ::stat((stage + "/" + key).c_str(), &st) != 0) {
        return Failure(ERROR_INSTALL_FAILURE, "The file " + file->target +
                                                  " cannot be installed because the file cannot "
                                                  "be found in cabinet file " + entry.cabinet + ".");
      }
    }
  }
  // This catches files whose sequence lies outside every medium's range, including sequence 0.
  for (const PackageFile& file : files) {
    struct stat st;
    if (::stat((stage + "/" + file.key).c_str(), &st) != 0) {
      return Failure(ERROR_INSTALL_FAILURE, "The file " + file.target + " is in no cabinet.");
    }
  }

  // Then every file goes to its place.
  std::string list;
  // The placing pass makes the folders and reads each one afresh, so it sees what the checking
  // pass could not.
  TargetFolders folders(true);
  for (const PackageFile& file : files) {
    std::string linux_target;
    if (!folders.Target(file.directory, file.name, &linux_target) ||
        !PlaceFile(stage + "/" + file.key, linux_target)) {
      return Failure(ERROR_INSTALL_FAILURE, "Error writing to file: " + file.target);
    }
    LogLine("Installed " + file.target);
    // The list holds only the files placed, in File table order.
    list += file.target + "\n";
  }

  // The record, the cached package and the list of its files.
  LONG rc = RecordProduct(facts);
  // A failure here leaves the placed files where they are, but unrecorded.
  if (rc != ERROR_SUCCESS) return Failure(ERROR_INSTALL_FAILURE, "The product cannot be recorded.");
  const std::string cached = "C:\\Windows\\Installer\\" + *packed + ".msi";
  std::string linux_cached;
  std::string linux_list;
  LinuxOf(cached, &linux_cached);
  LinuxOf(FilesListPath(*packed), &linux_list);
  // Installing from the cached package itself would otherwise copy the file onto itself.
  if (linux_cached != linux_package) CopyBytes(linux_package, linux_cached);
  // The list is truncated, so it names only this install's files; MsiApplyPatchA merges the
  // earlier list back in.
  std::ofstream(linux_list, std::ios::trunc) << list;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKeyPath(*packed) + "\\InstallProperties").c_str(), 0,
                    KEY_WRITE, &key) == ERROR_SUCCESS) {
    SetAnsiValue(key, "LocalPackage", cached);
    std::string location;
    // INSTALLDIR comes from the resolver's cache; a package where it resolves to nothing stores no
    // InstallLocation.
    if (directories.Resolve("INSTALLDIR", &location)) SetAnsiValue(key, "InstallLocation", location);
    RegCloseKey(key);
  }
  LogLine("Product: " + facts.name + " -- Installation operation completed successfully.");
  const auto reboot = properties.find("REBOOT");
  // A REBOOT value beginning with "f" in either case, such as "Force", returns reboot-required;
  // any other value returns plain success.
  if (reboot != properties.end() && LowerText(reboot->second).rfind("f", 0) == 0) {
    return ERROR_SUCCESS_REBOOT_REQUIRED;
  }
  return ERROR_SUCCESS;
}

namespace {

// A text summary property of the open database; empty when it has none.
std::string SummaryText(MSIHANDLE database, UINT property) {
  MSIHANDLE summary = 0;
  if (MsiGetSummaryInformationA(database, nullptr, 0, &summary) != ERROR_SUCCESS) return {};
  // The size passes the buffer's capacity in and the text's length out, and the string is cut to
  // that length.
  std::string text(4096, '\0');
  DWORD size = static_cast<DWORD>(text.size());
  UINT type = 0;
  int number = 0;
  const UINT rc =
      MsiSummaryInfoGetPropertyA(summary, property, &type, &number, nullptr, text.data(), &size);
  MsiCloseHandle(summary);
  // A property that is absent or not a string reads as empty.
  if (rc != ERROR_SUCCESS || type != VT_LPSTR) return {};
  text.resize(size);
  return text;
}

// The first value of the query's first column; empty when there is none.
std::string FirstValue(MSIHANDLE database, const char* query) {
  // Only the first column of the first row is read, into a 256-byte buffer.
  MSIHANDLE view = 0;
  if (MsiDatabaseOpenViewA(database, query, &view) != ERROR_SUCCESS) return {};
  std::string value;
  MSIHANDLE record = 0;
  if (MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
    char text[256] = {};
    DWORD size = sizeof text;
    // The returned size is the text's length without its NUL.
    if (MsiRecordGetStringA(record, 1, text, &size) == ERROR_SUCCESS) value.assign(text, size);
    MsiCloseHandle(record);
  }
  MsiCloseHandle(view);
  return value;
}

std::string Trimmed(const std::string& text) {
  // Only blanks and tabs are trimmed; text made only of them becomes empty.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A product counts as installed on the machine when its InstallProperties key opens.
bool HasMachineRecord(const std::string& packed) {
  HKEY record = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKeyPath(packed) + "\\InstallProperties").c_str(), 0,
                    KEY_READ, &record) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(record);
  return true;
}

// Duplicates collapse and empty lines are dropped; a file that cannot be read gives an empty set.
std::set<std::string> ReadLines(const std::string& linux_path) {
  std::set<std::string> lines;
  std::ifstream in(linux_path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

}  // namespace

// Only a patch path with no install package and an install type of 0 is taken. The patch is
// installed as a package over the product it targets, after which the product's cached package and
// file list are put back and the patch is recorded under the product.
UINT MsiApplyPatchA(const char* patch_path, const char* install_package, int install_type,
                    const char* command_line) {
  if (patch_path == nullptr || install_package != nullptr || install_type != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  LogLine(std::string("Patching with ") + patch_path);
  MSIHANDLE database = 0;
  if (MsiOpenDatabaseA(patch_path, MSIDBOPEN_READONLY | MSIDBOPEN_PATCHFILE, &database) !=
      ERROR_SUCCESS) {
    return Failure(ERROR_PATCH_PACKAGE_OPEN_FAILED, "This patch package could not be opened.");
  }
  // The template lists target product codes separated by ";"; the revision number begins with the
  // patch's own code in braces.
  const std::string targets = SummaryText(database, PID_TEMPLATE);
  const std::string revision = SummaryText(database, PID_REVNUMBER);
  const std::string product_code = UpperText(
      FirstValue(database, "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'"));
  MsiCloseHandle(database);
  const std::size_t close = revision.find('}');
  const std::optional<std::string> packed_patch =
      close == std::string::npos ? std::nullopt : PackProductCode(revision.substr(0, close + 1));
  if (!packed_patch || product_code.empty()) {
    return Failure(ERROR_PATCH_PACKAGE_INVALID, "This patch package is not valid.");
  }
  std::optional<std::string> packed;
  // The "<=" lets an empty list or an empty last segment be looked at once; the first target with
  // a machine record is chosen.
  for (std::size_t start = 0; start <= targets.size() && !packed;) {
    std::size_t end = targets.find(';', start);
    if (end == std::string::npos) end = targets.size();
    const std::optional<std::string> target = PackProductCode(Trimmed(targets.substr(start, end - start)));
    if (target && HasMachineRecord(*target)) packed = target;
    start = end + 1;
  }
  // The chosen target must also be the ProductCode in the patch's own Property table, compared in
  // packed form.
  if (!packed || PackProductCode(product_code) != packed) {
    return Failure(ERROR_PATCH_TARGET_NOT_FOUND,
                   "The upgrade cannot be installed: the program to be upgraded is missing or the "
                   "patch is for another version of it.");
  }

  // The record keeps its cached package and every file it had: the install of the patch's
  // files stands on its own copy, put back afterwards.
  HKEY record = nullptr;
  std::string cached;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKeyPath(*packed) + "\\InstallProperties").c_str(),
                    0, KEY_READ, &record) == ERROR_SUCCESS) {
    cached = ReadAnsiValue(record, "LocalPackage");
    RegCloseKey(record);
  }
  std::string linux_cached;
  std::string linux_aside;
  const bool keep_cached = !cached.empty() && LinuxOf(cached, &linux_cached) &&
                           IsBelowMachineRoot(linux_cached) && ::access(linux_cached.c_str(), F_OK) == 0;
  if (keep_cached) {
    // The install below writes its package to the cached path named by the packed product code, so
    // the product's package is moved aside and put back afterwards, whatever the install returns.
    linux_aside = linux_cached + ".before-patch";
    if (::rename(linux_cached.c_str(), linux_aside.c_str()) != 0) {
      return Failure(ERROR_INSTALL_FAILURE, "The cached package cannot be kept.");
    }
  }
  std::string linux_list;
  LinuxOf(FilesListPath(*packed), &linux_list);
  // The earlier list is read before the install truncates it.
  const std::set<std::string> before = ReadLines(linux_list);
  const UINT installed = MsiInstallProductA(patch_path, command_line);
  if (keep_cached) ::rename(linux_aside.c_str(), linux_cached.c_str());
  // A failed install returns its code, and the patch is not recorded.
  if (installed != ERROR_SUCCESS && installed != ERROR_SUCCESS_REBOOT_REQUIRED) {
    return installed;
  }
  std::set<std::string> files = ReadLines(linux_list);
  // The union makes removal cover both the product's files and the patch's files.
  files.insert(before.begin(), before.end());
  {
    std::ofstream out(linux_list, std::ios::trunc);
    for (const std::string& file : files) out << file << "\n";
  }
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (ProductKeyPath(*packed) + "\\InstallProperties").c_str(),
                    0, KEY_WRITE, &record) == ERROR_SUCCESS) {
    // LocalPackage is set back to the product's own cached package.
    if (!cached.empty()) SetAnsiValue(record, "LocalPackage", cached);
    RegCloseKey(record);
  }
  HKEY patch = nullptr;
  // RegCreateKeyExA also opens an existing key, so applying the same patch again rewrites its
  // record.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      (ProductKeyPath(*packed) + "\\Patches\\" + *packed_patch).c_str(), 0,
                      nullptr, 0, KEY_WRITE, nullptr, &patch, nullptr) != ERROR_SUCCESS) {
    return Failure(ERROR_INSTALL_FAILURE, "The patch cannot be recorded.");
  }
  // The patch path is stored as given, as a Windows path.
  SetAnsiValue(patch, "LocalPackage", patch_path);
  RegCloseKey(patch);
  LogLine("Patch " + revision.substr(0, close + 1) + " applied to " + product_code + ".");
  // The install's result passes through, so reboot-required reaches the caller.
  return installed;
}

// Only removal is carried out, and the install level is ignored.
UINT MsiConfigureProductA(const char* product_code, int /*install_level*/, int install_state) {
  if (product_code == nullptr) return ERROR_INVALID_PARAMETER;
  if (install_state != INSTALLSTATE_ABSENT) return ERROR_INVALID_PARAMETER;
  const std::optional<std::string> packed = PackProductCode(product_code);
  if (!packed) return ERROR_INVALID_PARAMETER;
  const std::string properties_key = ProductKeyPath(*packed) + "\\InstallProperties";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, properties_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    // A product without an InstallProperties key is unknown.
    return Failure(ERROR_UNKNOWN_PRODUCT, std::string("Unknown product ") + product_code + ".");
  }
  const std::string cached = ReadAnsiValue(key, "LocalPackage");
  RegCloseKey(key);
  std::string linux_list;
  std::set<std::string> folders;
  // With no file list, no file is removed and no folder is collected.
  if (LinuxOf(FilesListPath(*packed), &linux_list)) {
    std::ifstream in(linux_list);
    std::string target;
    while (std::getline(in, target)) {
      std::string linux_target;
      // Lines that map nowhere, or to a path outside the machine root, are skipped.
      if (target.empty() || !LinuxOf(target, &linux_target) || !IsBelowMachineRoot(linux_target)) {
        continue;
      }
      ::unlink(linux_target.c_str());
      LogLine("Removed " + target);
      // Every ancestor folder is collected down to, but not including, the machine root. Example:
      // root "/m" and file "/m/c/App/a.exe" give "/m/c/App" and "/m/c". The set sorts a folder
      // before the folders inside it, so walking it in reverse removes the deepest first, and
      // rmdir leaves any folder still holding something.
      for (std::string folder = linux_target.substr(0, linux_target.rfind('/'));
           folder.size() > MachineRoot().size() + 1; folder = folder.substr(0, folder.rfind('/'))) {
        folders.insert(folder);
      }
    }
  }
  // Folders the files leave empty go, the deepest first; others stay.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) ::rmdir(folder->c_str());
  ::unlink(linux_list.c_str());
  std::string linux_cached;
  // The cached package is removed only when it maps below the machine root.
  if (!cached.empty() && LinuxOf(cached, &linux_cached) && IsBelowMachineRoot(linux_cached)) {
    ::unlink(linux_cached.c_str());
  }
  // Win32 RegDeleteKey does not remove a key that still has subkeys, so each subkey goes before
  // its parent.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, properties_key.c_str());
  // The record's patches go with it.
  HKEY patches = nullptr;
  const std::string patches_key = ProductKeyPath(*packed) + "\\Patches";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, patches_key.c_str(), 0, KEY_READ, &patches) == ERROR_SUCCESS) {
    std::vector<std::string> names;
    char name[256];
    // Names are collected first and deleted only after the key is closed, so deleting does not
    // shift the indices while they are enumerated.
    for (DWORD at = 0;; ++at) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(patches, at, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      // The returned length excludes the NUL.
      names.emplace_back(name, length);
    }
    RegCloseKey(patches);
    for (const std::string& patch : names) {
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, (patches_key + "\\" + patch).c_str());
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, patches_key.c_str());
  }
  // The product key goes last, once its subkeys are gone.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ProductKeyPath(*packed).c_str());
  LogLine(std::string("Product ") + product_code + " -- Removal completed successfully.");
  // Success is returned even when single files or folders could not be removed.
  return ERROR_SUCCESS;
}

}  // namespace plat
