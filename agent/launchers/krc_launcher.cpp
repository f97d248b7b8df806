#include "agent/launchers/krc_launcher.h"

#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/describe/archive/krc_archive.h"
#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_file.h"
#include "agent/install/installer/install_results.h"
#include "agent/install/installer/staging_area.h"
#include "agent/install/installer/uninstall.h"
#include "agent/install/records/install_text.h"
#include "agent/launchers/install_destination.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/md5_file.h"
#include "common/files/replacement_file.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/run_program.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace {

constexpr std::uint32_t kArchiveDigestMismatch = 0xE0750404;
constexpr char kArchiveDigestMismatchText[] =
    "\1\1e\1The package file \u201c%1$s\u201d does not have the MD5 digest %2$s; nothing is "
    "installed";
constexpr std::uint32_t kNoApplicationFolder = 0xE0750405;
constexpr char kNoApplicationFolderText[] =
    "\1\1e\1No application folder can be chosen for the package file \u201c%1$s\u201d in the "
    "application cache \u201c%2$s\u201d";
constexpr std::uint32_t kDestinationRefused = 0xE0750406;
constexpr char kDestinationRefusedText[] =
    "\1\1e\1The destination \u201c%1$s\u201d lies outside the agent's own folders; nothing is "
    "installed there (package file \u201c%2$s\u201d)";
constexpr std::uint32_t kArchiveNotInstalled = 0xE0750407;
constexpr char kArchiveNotInstalledText[] =
    "\1\1e\1The package file \u201c%1$s\u201d %2$s; nothing is installed";
constexpr std::uint32_t kFileNotPlaced = 0xE0750408;
constexpr char kFileNotPlacedText[] =
    "\1\1e\1The file \u201c%1$s\u201d could not be written; nothing of the package file "
    "\u201c%2$s\u201d is installed";

constexpr std::uint32_t kProgramRefused = 0xE0750409;
constexpr char kProgramRefusedText[] =
    "\1\1e\1The program \u201c%1$s\u201d does not lie inside the application's folder "
    "\u201c%2$s\u201d; it is not started";
constexpr std::uint32_t kProgramNotStarted = 0xE075040A;
constexpr char kProgramNotStartedText[] =
    "\1\1e\1The program \u201c%1$s\u201d could not be started (launch result %2$s)";

constexpr std::uint32_t kUninstallRefused = 0xE075040B;
constexpr char kUninstallRefusedText[] =
    "\1\1e\1The folder \u201c%1$s\u201d is no application's folder in an application cache of "
    "the agent; nothing of it is removed (contents file \u201c%2$s\u201d)";
constexpr std::uint32_t kContentsNotRead = 0xE075040C;
constexpr char kContentsNotReadText[] =
    "\1\1e\1The contents file \u201c%1$s\u201d %2$s; nothing is removed";
constexpr std::uint32_t kFileNotRemoved = 0xE075040D;
constexpr char kFileNotRemovedText[] =
    "\1\1e\1The file \u201c%1$s\u201d could not be removed; the contents file \u201c%2$s\u201d "
    "is kept";
constexpr std::uint32_t kRemovalRefused = 0xE075040E;
constexpr char kRemovalRefusedText[] =
    "\1\1e\1The file \u201c%1$s\u201d does not lie inside the application's folder; it is not "
    "removed, and the contents file \u201c%2$s\u201d is kept";

constexpr std::uint32_t kOtherApplication = 0xE075040F;
constexpr char kOtherApplicationText[] =
    "\1\1e\1The package file \u201c%1$s\u201d of the package \u201c%2$s\u201d names another "
    "application, \u201c%3$s\u201d; nothing is installed";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder's path joined with the relative name, '\' between all parts.
std::string Joined(const std::string& folder, const std::string& name) {
  std::string joined = folder;
  if (!joined.empty() && !IsSeparator(joined.back())) joined += '\\';
  for (const char c : name) joined += c == '/' ? '\\' : c;
  return joined;
}

// The path up to its last separator; empty when it has none.
std::string ParentOf(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string LastPart(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool SameNameNoCase(const std::string& a, const std::string& b) { return EqualsAsciiNoCase(a, b); }

FileNameC Name(const std::string& path) { return FileNameC(FromSystem8(path.c_str())); }

bool Exists(const std::string& path) {
  const FileNameC name = Name(path);
  return GetFileService()->Exists(&name);
}

void Delete(const std::string& path, bool recursive) {
  const FileNameC name = Name(path);
  GetFileService()->Delete(&name, false, recursive);
}

std::string ExpandedPreference(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return Sys8StringBufC(preferences.GetValueByName(FromSystem8(name), true)).Text();
}

// The package whose archive runs: the installer names it in the summary of the package's install
// (the description's NAME) before it runs the package's contents.
KrcPackageT RunningPackage(const PkgSummaryC& summary) {
  KrcPackageT package;
  if (const std::unique_ptr<char[]> name = summary.GetName()) package.name = name.get();
  package.launcher_profile = EqualsAsciiNoCase(ExpandedPreference("InstallProfile"), "Launcher");
  return package;
}

// A folder held open by the platform layer's handle, closed at the end of its scope.
class FolderHandleC {
 public:
  FolderHandleC() = default;
  explicit FolderHandleC(plat::HANDLE handle) : handle_(handle) {}
  ~FolderHandleC() {
    if (*this) plat::CloseHandle(handle_);
  }
  FolderHandleC(FolderHandleC&& other) noexcept
      : handle_(std::exchange(other.handle_, plat::INVALID_HANDLE_VALUE)) {}
  FolderHandleC& operator=(FolderHandleC&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  explicit operator bool() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
  plat::HANDLE Get() const { return handle_; }

 private:
  plat::HANDLE handle_ = plat::INVALID_HANDLE_VALUE;
};

// The application's folder opened without following a link in its place: the folder that holds
// it by its path (the layer follows no link that another user put on that way), the application's
// folder by its name from there. Invalid, with the layer's last error, when it cannot be opened.
FolderHandleC OpenApplicationFolder(const std::string& application) {
  const FolderHandleC parent(
      plat::CreateFileW(System8ToUtf16(ParentOf(application)).c_str(), 0,
                        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                        nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return FolderHandleC();
  return FolderHandleC(
      plat::OpenFolderBelow(parent.Get(), System8ToUtf8(LastPart(application)).c_str()));
}

// The folder of the application's folder at the relative name (empty: the application's folder
// itself), each folder on the way opened from the one before, so that a folder swapped for a link
// since the install looked at its path leads nowhere: the open fails (ERROR_STOPPED_ON_SYMLINK).
FolderHandleC OpenFolderOfApplication(const FolderHandleC& application,
                                      const std::string& relative) {
  return FolderHandleC(plat::OpenFolderBelow(application.Get(), System8ToUtf8(relative).c_str()));
}

// Whether the layer's last error says that a link stood on the way.
bool StoppedOnLink() { return plat::GetLastError() == plat::ERROR_STOPPED_ON_SYMLINK; }

// What one install put in place, taken away again unless the install is kept.
class InstallRecordC {
 public:
  InstallRecordC() = default;
  ~InstallRecordC() {
    // The files that a failed install replaced come back out of the unpack folder first; then
    // the unpack folder goes: it lies in the application's folder, which a failed install that
    // made it removes as well.
    if (!kept_) PutBackReplaced();
    if (!unpack_folder_.empty()) Delete(unpack_folder_, true);
    if (!kept_) Undo();
  }
  InstallRecordC(const InstallRecordC&) = delete;
  InstallRecordC& operator=(const InstallRecordC&) = delete;

  // Makes the folder with those above it that are missing, remembering each one made.
  bool MakeFolder(const std::string& folder) {
    std::vector<std::string> missing;
    for (std::string path = folder; !path.empty() && !Exists(path); path = ParentOf(path)) {
      missing.push_back(path);
      if (path.size() <= 3) break;  // a drive's root
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      const FileNameC name = Name(*it);
      if (!GetFileService()->CreateDirectory(&name, false)) return false;
      made_folders_.push_back(*it);
    }
    return true;
  }
  // A fresh folder inside the application's folder for the unpacked files. The unpack folders of
  // an install that was killed go first: no installed package owns them.
  bool MakeUnpackFolder(const std::string& application_folder) {
    (void)RemoveUnpackFoldersIn(Name(application_folder));
    for (int number = 0; number < 1000; ++number) {
      const std::string folder = Joined(application_folder, "~unpack" + std::to_string(number));
      if (Exists(folder)) continue;
      const FileNameC name = Name(folder);
      if (!GetFileService()->CreateDirectory(&name, false)) return false;
      unpack_folder_ = folder;
      return true;
    }
    return false;
  }
  const std::string& UnpackFolder() const { return unpack_folder_; }
  // Whether this install made the folder: then it holds only what the install put there.
  bool Made(const std::string& folder) const {
    for (const std::string& made : made_folders_) {
      if (made == folder) return true;
    }
    return false;
  }
  // Moves the unpacked file to its place. A file already there (an installed version's) is kept
  // for a failed install to put back: a second name for it in the unpack folder, made while it
  // stays in its place, so that the new file replaces it in one step and a kill at any moment
  // leaves one of the two there. Where no second name can be made (the entry is spelt otherwise
  // on disk, say), the file is moved aside first.
  // The second name is made within the target's folder and the unpack folder as the install
  // holds them open (target_folder, unpack_folder).
  bool Place(const std::string& unpacked, const std::string& target,
             const FolderHandleC& target_folder, const FolderHandleC& unpack_folder) {
    const FileNameC from = Name(unpacked);
    const FileNameC to = Name(target);
    if (Exists(target)) {
      const std::string aside_part = "replaced" + std::to_string(replaced_.size());
      const std::string aside = Joined(unpack_folder_, aside_part);
      // The second name is for the entry itself, a link as a link, never what it leads to.
      if (!plat::LinkEntryBelow(target_folder.Get(), System8ToUtf8(LastPart(target)).c_str(),
                                unpack_folder.Get(), aside_part.c_str())) {
        const FileNameC aside_name = Name(aside);
        if (GetFileService()->Rename(&to, &aside_name) != 0) return false;
      }
      replaced_.emplace_back(aside, target);
    }
    if (GetFileService()->Rename(&from, &to) != 0) return false;
    placed_.push_back(target);
    return true;
  }
  // The same to a name that no entry of its folder has in any spelling (in a folder this install
  // made, or one it listed): the file is moved by its names within the unpack folder and the
  // target's folder as the install holds them open, to the name (a Linux name) on disk.
  bool PlaceAtFreeName(const FolderHandleC& unpack_folder, const std::string& unpacked_name,
                       const FolderHandleC& target_folder, const std::string& name,
                       const std::string& target) {
    if (!plat::MoveEntryBelow(unpack_folder.Get(), unpacked_name.c_str(), target_folder.Get(),
                              name.c_str())) {
      return false;
    }
    placed_.push_back(target);
    return true;
  }
  bool PlacedAny() const { return !placed_.empty(); }
  void Keep() { kept_ = true; }

 private:
  // Each file placed goes, and each file it replaced takes its place again.
  void PutBackReplaced() {
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) Delete(*it, false);
    placed_.clear();
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
      const FileNameC aside = Name(it->first);
      const FileNameC target = Name(it->second);
      (void)GetFileService()->Rename(&aside, &target);
    }
    replaced_.clear();
  }
  void Undo() {
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) Delete(*it, false);
  }

  std::vector<std::string> made_folders_;
  std::vector<std::string> placed_;
  // The files moved aside by Place: where each lies in the unpack folder, and its own place.
  std::vector<std::pair<std::string, std::string>> replaced_;
  std::string unpack_folder_;
  bool kept_ = false;
};

// The name as Windows compares it: '\' between folders, ASCII letters in lower case (a name in
// UTF-8 folds the same way).
std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The digests compare without regard to letter case.
bool SameDigest(const std::string& a, const std::string& b) { return EqualsAsciiNoCase(a, b); }

// The MD5 digest of the file at the Linux path as lower-case hexadecimal digits, when it is a
// regular file of the size; empty otherwise, or when it cannot be read.
std::string DigestOfFileOfSize(const std::string& linux_path, std::uintmax_t size) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(linux_path, error);
  if (error || status.type() != fs::file_type::regular) return std::string();
  if (fs::file_size(linux_path, error) != size || error) return std::string();
  std::FILE* file = std::fopen(linux_path.c_str(), "rb");
  if (file == nullptr) return std::string();
  Md5C digest;
  std::vector<char> buffer(64 * 1024);
  std::size_t read = 0;
  std::uintmax_t total = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    digest.Update(buffer.data(), read);
    total += read;
  }
  const bool whole = std::ferror(file) == 0 && total == size;
  std::fclose(file);
  if (!whole) return std::string();
  digest.Final();
  char hex[Md5C::kHexSize];
  digest.ToHex(hex);
  return hex;
}

// A folder of the application that was there before the install, as the install found it: its
// resolved Linux path and its entries, listed once, by their names folded by FoldedName.
struct FoundFolderT {
  struct EntryT {
    std::string name;    // as spelt on disk
    bool plain = false;  // a regular file, not a link
    // Whether another entry has the same name but for case: which of them a name stands for is
    // the file service's to decide.
    bool ambiguous = false;
  };
  std::string linux_path;  // empty: no folder there, or one that is not the application's
  std::map<std::string, EntryT> entries;
};

// Unpacks the archive's files into the unpack folder, each under its number. A file that is
// already in its place with the archive's bytes (the same size, then the same digest) is passed
// over: a repair or a re-install writes only what is missing or damaged. Of each file it keeps
// only its name; its line as contents.krc lists it goes to a file of the unpack folder
// (kLinesName), so that an archive of many files costs little memory. Its files are written
// through the platform layer's streams for new files, so that a full or failing disk fails the
// unpack, which then names the file it could not write.
class UnpackSinkC final : public KrcFileSinkI {
 public:
  // folder: the unpack folder, which the install made and holds open (held); linux_folder: its
  // resolved Linux path; application: the application's folder, resolved_application its
  // resolved Linux path.
  UnpackSinkC(std::string folder, const FolderHandleC& held, std::string linux_folder,
              std::vector<std::string> reserved, std::string application,
              std::string resolved_application)
      : folder_(std::move(folder)),
        held_(held),
        linux_folder_(std::move(linux_folder)),
        reserved_(std::move(reserved)),
        application_(std::move(application)),
        resolved_application_(std::move(resolved_application)) {}
  ~UnpackSinkC() override {
    Close();
    if (lines_ != nullptr) std::fclose(lines_);
  }

  // The file of the unpack folder that holds the contents lines of the files unpacked.
  static constexpr char kLinesName[] = "lines";

  bool BeginFile(const WebFileC& line) override {
    const std::string name = line.GetDestination();
    for (const std::string& reserved : reserved_) {
      if (SameNameNoCase(name, reserved)) return false;
    }
    const std::size_t number = unchanged_.size();
    const FoundFolderT& folder = FoundFolder(ParentOf(name));
    const auto entry = folder.entries.find(FoldedName(System8ToUtf8(LastPart(name))));
    if (entry != folder.entries.end() && entry->second.plain && !entry->second.ambiguous &&
        SameDigest(
            DigestOfFileOfSize(folder.linux_path + "/" + entry->second.name, line.GetLength()),
            line.GetDigest())) {
      unchanged_.push_back(true);
      return true;
    }
    unchanged_.push_back(false);
    file_name_ = name;
    // The folder is the install's own and fresh: its files are made by their names in it as the
    // install holds it open, wherever a link put in its place would lead.
    file_ = plat::crt::OpenNewLinuxFileBelow(held_.Get(), UnpackedName(number).c_str());
    return file_ != nullptr || Unwritten(file_name_);
  }
  bool WriteData(const void* data, std::size_t length) override {
    return file_ == nullptr || std::fwrite(data, 1, length, file_) == length ||
           Unwritten(file_name_);
  }
  bool EndFile(const WebFileC& line) override {
    if (!Close()) return Unwritten(file_name_);
    if (lines_ == nullptr) {
      lines_ = plat::crt::OpenNewLinuxFileBelow(held_.Get(), kLinesName);
    }
    if (lines_ == nullptr || std::fprintf(lines_, "%s\r\n", ContentsLineText(line).c_str()) < 0) {
      return Unwritten(kContentsFileName);
    }
    names_.emplace_back(line.GetDestination());
    return true;
  }
  // The file whose bytes the unpack could not write, as the application's file it stands for
  // (contents.krc for the contents lines); empty when every write succeeded.
  const std::string& UnwrittenFile() const { return unwritten_; }
  // Ends the contents lines: their file's Linux path (empty when no file was unpacked), or
  // nullopt when they could not all be written.
  std::optional<std::string> FinishLines() {
    if (lines_ == nullptr) return std::string();
    const bool closed = std::fclose(lines_) == 0;
    lines_ = nullptr;
    if (!closed) return std::nullopt;
    return linux_folder_ + "/" + kLinesName;
  }

  // The names of the files, in the archive's order, as their lines give them.
  const std::vector<std::string>& Names() const { return names_; }

  // Whether the file of that number was in its place already, and so was not unpacked.
  bool Unchanged(std::size_t index) const { return unchanged_[index]; }
  std::string Unpacked(std::size_t index) const { return Joined(folder_, std::to_string(index)); }
  // The name of the file of that number in the unpack folder.
  static std::string UnpackedName(std::size_t index) { return std::to_string(index); }
  // The Linux name of the named file in a folder that was there before the install and lies in
  // the application's folder: with the spelling on disk of the entry it names (in any case), or
  // as named when there is none (*existing false); empty when the folder is no such folder.
  std::string FoundName(const std::string& name, bool* existing) {
    const FoundFolderT& folder = FoundFolder(ParentOf(name));
    *existing = false;
    if (folder.linux_path.empty()) return std::string();
    const std::string last = System8ToUtf8(LastPart(name));
    const auto entry = folder.entries.find(FoldedName(last));
    *existing = entry != folder.entries.end();
    return *existing ? entry->second.name : last;
  }

 private:
  // Notes the file (its name in the application's folder) whose write failed; false, which stops
  // the read.
  bool Unwritten(const std::string& name) {
    unwritten_ = Joined(application_, name);
    return false;
  }

  bool Close() {
    if (file_ == nullptr) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

  // The folder of the application (relative name, empty for the application's own) as the
  // install found it, looked up and listed on first use.
  const FoundFolderT& FoundFolder(const std::string& relative) {
    const auto [found, added] = found_folders_.try_emplace(FoldedName(relative));
    if (!added) return found->second;
    FoundFolderT& folder = found->second;
    const std::string path = relative.empty() ? application_ : Joined(application_, relative);
    std::string linux_path = ResolvedLinuxPath(path);
    // A link on the way could lead anywhere: only a folder inside the application's folder is
    // looked into (the application's folder itself is checked when it is chosen).
    if (resolved_application_.empty() ||
        (!relative.empty() && !IsBelowResolvedFolder(path, resolved_application_))) {
      return folder;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::symlink_status(linux_path, error).type() != fs::file_type::directory) return folder;
    for (fs::directory_iterator it(linux_path, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code kind_error;
      const bool plain = it->symlink_status(kind_error).type() == fs::file_type::regular;
      const auto [entry, added] =
          folder.entries.emplace(FoldedName(name), FoundFolderT::EntryT{name, plain});
      if (!added) entry->second.ambiguous = true;
    }
    if (error) {
      folder.entries.clear();
      return folder;
    }
    folder.linux_path = std::move(linux_path);
    return folder;
  }

  std::string folder_;
  const FolderHandleC& held_;
  std::string linux_folder_;
  std::vector<std::string> reserved_;
  std::string application_;
  std::string resolved_application_;
  std::map<std::string, FoundFolderT> found_folders_;
  std::vector<bool> unchanged_;
  std::vector<std::string> names_;
  std::FILE* file_ = nullptr;
  std::string file_name_;  // the name of the file that file_ writes
  std::FILE* lines_ = nullptr;
  std::string unwritten_;
};

// Writes contents.krc: the archive's header section, an empty line, and its file lines without
// their bytes (ContentsLineText), which the file at the Linux path lines_path holds (none when it
// is empty).
bool WriteContentsFile(const std::string& path, WebAppC& description,
                       const std::string& lines_path) {
  const FileNameC target = Name(path);
  ReplacementFileC temporary;
  if (temporary.Create(target) != 0) return false;
  std::FILE* file = OpenFileOrStdStream(Sys8StringBufC(temporary.path().GetText()).Text(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (const auto* lines : {&description.GetHeaderLines(), &description.GetCommandLines()}) {
    for (const std::unique_ptr<WebLineC>& line : *lines) {
      written = std::fprintf(file, "%s\r\n", line->GetText()) >= 0 && written;
    }
  }
  written = std::fputs("\r\n", file) >= 0 && written;
  if (!lines_path.empty()) {
    std::FILE* lines = std::fopen(lines_path.c_str(), "rb");
    written = lines != nullptr && written;
    std::vector<char> buffer(lines != nullptr ? 64 * 1024 : 0);
    for (std::size_t read = 0;
         lines != nullptr && (read = std::fread(buffer.data(), 1, buffer.size(), lines)) > 0;) {
      written = std::fwrite(buffer.data(), 1, read, file) == read && written;
    }
    if (lines != nullptr) written = std::ferror(lines) == 0 && std::fclose(lines) == 0 && written;
  }
  written = std::fclose(file) == 0 && written;
  if (!written || temporary.FlushToDisk() != 0) return false;
  return temporary.ReplaceTarget(target) == 0;
}

// The value of the first "Execute" line of the description's commands; empty when it has none.
std::string ExecuteProgram(const WebAppC& description) {
  for (const std::unique_ptr<WebLineC>& line : description.GetCommandLines()) {
    if (line->GetKey() != nullptr && EqualsAsciiNoCase(line->GetKey(), "Execute")) {
      return line->GetValue() != nullptr ? line->GetValue() : "";
    }
  }
  return std::string();
}

// Whether the archive's file name is the program its Execute line starts.
bool IsExecuteProgram(const std::string& destination, const std::string& program) {
  if (program.empty()) return false;
  std::string name = destination;
  std::string wanted = program;
  for (std::string* text : {&name, &wanted}) {
    for (char& c : *text) {
      if (c == '/') c = '\\';
    }
  }
  return SameNameNoCase(name, wanted);
}

// Gives the file the execute bits of its reader classes, so that it can be started.
bool MarkExecutable(const std::string& linux_path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms read_bits = fs::status(linux_path, error).permissions();
  if (error) return false;
  fs::perms exec_bits = fs::perms::none;
  if ((read_bits & fs::perms::owner_read) != fs::perms::none) exec_bits |= fs::perms::owner_exec;
  if ((read_bits & fs::perms::group_read) != fs::perms::none) exec_bits |= fs::perms::group_exec;
  if ((read_bits & fs::perms::others_read) != fs::perms::none) exec_bits |= fs::perms::others_exec;
  fs::permissions(linux_path, exec_bits, fs::perm_options::add, error);
  return !error;
}

// Whether something at the path is a link (on Windows a reparse point).
bool IsLink(const std::string& path) {
  const plat::DWORD attributes = plat::GetFileAttributesW(System8ToUtf16(path).c_str());
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Writes the data of every file of the file system that holds the folder to the disk.
bool FlushFileSystemOf(const std::string& folder) {
  const plat::HANDLE handle =
      plat::CreateFileW(System8ToUtf16(folder).c_str(), 0,
                        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                        nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == plat::INVALID_HANDLE_VALUE) return false;
  const bool flushed = plat::FlushFileBuffers(handle) != 0;
  plat::CloseHandle(handle);
  return flushed;
}

// The upgrade agent a self-update brings, as the archive names it below the application's folder.
constexpr char kSelfUpdateUpgrader[] = "system\\upgrader.exe";

// A self-update of the agent hands over to the upgrade agent it brings: a copy of the package's
// "system\upgrader.exe" waits, executable, in the "Launcher" staging area of the launcher cache
// under the entry of the cache's own "system\upgrader.exe", which the agent moves into place and
// starts once the run is over. False when the copy could not be staged; true also when the
// package brings no upgrade agent (*staged false then).
bool StageUpgradeAgent(const std::string& application, bool* staged) {
  *staged = false;
  const std::string upgrader = Joined(application, kSelfUpdateUpgrader);
  if (!Exists(upgrader)) return true;
  const std::string launcher_cache = ExpandedPreference("LauncherAppCache");
  if (launcher_cache.empty() || !IsBelowMachineRoot(launcher_cache)) return false;
  // The staging area of the launcher cache, as the agent opens it for the hand-over.
  KRContextC* copy = GetCurrentContext()->PushCopy();
  EnvPreferencesC(copy->GetEnvironment())
      .SetValueByName(FromSystem8("PublicAppCache"), FromSystem8(launcher_cache.c_str()));
  bool copied = false;
  {
    zud_StagingAreaC staging("Launcher", nullptr, nullptr);
    WebFileC line(StagingFileLine(UpgraderPath(launcher_cache)).c_str(), nullptr, nullptr);
    const char* temporary = staging.GetTemporaryName(&line);
    const std::string folder = temporary != nullptr ? ResolvedLinuxPath(ParentOf(temporary)) : "";
    const std::string from = ResolvedLinuxPath(upgrader);
    if (!folder.empty() && !from.empty()) {
      // The copy is made new at the staged name (whatever stood there goes first), so that
      // nothing but the package's bytes is started.
      const std::string target = folder + "/" + System8ToUtf8(LastPart(temporary));
      std::error_code error;
      std::filesystem::remove(target, error);
      copied = std::filesystem::copy_file(from, target, error) && !error && MarkExecutable(target);
      if (!copied) std::filesystem::remove(target, error);
    }
  }  // the staging area writes its index
  copy->Pop();
  *staged = copied;
  return copied;
}

enum class RemovalE { kRemoved, kGone, kFailed };

// Removes the file at the path; a link there goes itself, never what it leads to. A folder in
// the file's place is not the package's file and stays (kFailed).
RemovalE RemoveListedFile(const std::string& path) {
  const std::u16string name = System8ToUtf16(path);
  const plat::DWORD attributes = plat::GetFileAttributesW(name.c_str());
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) {
    const plat::DWORD error = plat::GetLastError();
    return error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND
               ? RemovalE::kGone
               : RemovalE::kFailed;
  }
  const bool link = (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool folder = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !link) return RemovalE::kFailed;
  // A link that leads to a folder is removed as a folder is; the folder stays.
  const plat::BOOL removed =
      folder ? plat::RemoveDirectoryW(name.c_str()) : plat::DeleteFileW(name.c_str());
  return removed ? RemovalE::kRemoved : RemovalE::kFailed;
}

// Removes the folder when it is an empty folder of its own; a link, or a folder that still holds
// something, stays.
void RemoveEmptyFolder(const std::string& path) {
  const std::u16string name = System8ToUtf16(path);
  const plat::DWORD attributes = plat::GetFileAttributesW(name.c_str());
  if (attributes == plat::INVALID_FILE_ATTRIBUTES ||
      (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return;
  }
  plat::RemoveDirectoryW(name.c_str());
}

// The listed files of one folder of the application: the folder's path, and the name of each file
// in it as listed, by that name in UTF-8 as FoldedName folds it.
struct ListedFolderT {
  std::string path;
  std::map<std::string, std::string> files;
};

// Removes the folder's listed files, as RemoveListedFile does, with one search of the folder: each
// plain file the search finds is removed by its name in the folder the search holds open, so
// that its path is not looked up again component by component. What the search hands out as a
// folder or a link, and every listed name it does not hand out (gone, or spelt in another case
// beyond ASCII), goes to RemoveListedFile by its path. The folder's list is used up. The paths of
// the files that could not be removed.
std::vector<std::string> RemoveListedFiles(ListedFolderT* folder) {
  std::vector<std::string> failed;
  std::map<std::string, std::string>& left = folder->files;
  plat::crt::_wfinddata64_t found{};
  const std::intptr_t search =
      plat::crt::_wfindfirstnames(System8ToUtf16(Joined(folder->path, "*")).c_str(), &found);
  if (search != -1) {
    do {
      const auto listed =
          left.find(FoldedName(UTF8StringBufC(StringC::FromWideText(found.name)).Text()));
      if (listed == left.end() || (found.attrib & (plat::FILE_ATTRIBUTE_DIRECTORY |
                                                   plat::FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        continue;
      }
      if (!plat::DeleteFoundFileW(search)) failed.push_back(Joined(folder->path, listed->second));
      left.erase(listed);
    } while (plat::crt::_wfindnextnames(search, &found) == 0);
    plat::crt::_findclose(search);
  }
  for (const auto& [folded, name] : left) {
    const std::string target = Joined(folder->path, name);
    if (RemoveListedFile(target) == RemovalE::kFailed) failed.push_back(target);
  }
  return failed;
}

// The folders that hold the listed name inside the application's folder, innermost first
// ("a\b\c.txt": "a\b", then "a").
std::vector<std::string> FoldersOf(const std::string& name) {
  std::vector<std::string> folders;
  for (std::string folder = ParentOf(name); !folder.empty(); folder = ParentOf(folder)) {
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace

const char* AppCachePreferenceName(const std::string& profile) {
  if (EqualsAsciiNoCase(profile, "Callout")) return "CalloutAppCache";
  if (EqualsAsciiNoCase(profile, "Private")) return "PrivateAppCache";
  if (EqualsAsciiNoCase(profile, "Launcher")) return "LauncherAppCache";
  return "PublicAppCache";
}

KrlKrcLauncherC::KrlKrcLauncherC() : KrlLauncherBaseC("krc") {}

bool KrlKrcLauncherC::ChooseApplicationFolder(const std::string& stage, const KrcPackageT& package,
                                              const WebAppC& header, std::string* folder) {
  const std::string cache =
      ExpandedPreference(AppCachePreferenceName(ExpandedPreference("InstallProfile")));
  std::string chosen;
  const std::string stage_folder = ParentOf(stage);
  const std::string resolved_cache = ResolvedLinuxPath(cache);
  if (!resolved_cache.empty() && !stage_folder.empty() &&
      ResolvedLinuxPath(ParentOf(stage_folder)) == resolved_cache) {
    // Staged in an application's folder: the package's own, or another's that it may not touch.
    const std::string name = LastPart(stage_folder);
    if (!IsOwnApplication(name, package, (header.GetFlags() & kWebAppSelfUpdate) != 0)) {
      LogLauncherMessage(kOtherApplication, kOtherApplicationText, stage.c_str(),
                         package.name.c_str(), name.c_str());
      return false;
    }
    chosen = stage_folder;
  } else if (const char* application = header.FindHeaderValue("Application");
             !cache.empty() && application != nullptr) {
    // The header's name, which the archive's reader found to be the package's own.
    chosen = Joined(cache, application);
  }
  if (chosen.empty()) {
    LogLauncherMessage(kNoApplicationFolder, kNoApplicationFolderText, stage.c_str(),
                       cache.c_str());
    return false;
  }
  // A link in the folder's place would lead the files into whatever folder it names, another
  // application's among them.
  if (!IsBelowMachineRoot(chosen) || !IsBelowMachineRoot(cache) || IsLink(chosen)) {
    LogLauncherMessage(kDestinationRefused, kDestinationRefusedText, chosen.c_str(), stage.c_str());
    return false;
  }
  *folder = chosen;
  return true;
}

plat::HRESULT KrlKrcLauncherC::InstallFile() {
  const std::string stage = StagePath();
  const std::string expected_digest = Attribute("MD5");
  if (!expected_digest.empty()) {
    char digest[Md5C::kHexSize] = {};
    if (ComputeFileMd5Hex(stage.c_str(), digest) != 0 || !SameDigest(digest, expected_digest)) {
      LogLauncherMessage(kArchiveDigestMismatch, kArchiveDigestMismatchText, stage.c_str(),
                         expected_digest.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
  }

  // The archive installs into the package's own application only: its header is checked before
  // anything is written.
  const KrcPackageT package = RunningPackage(*Summary());
  KrcArchiveReaderC header;
  const KrcReadStatusE header_status = header.ReadHeader(stage.c_str(), package);
  if (header_status == KrcReadStatusE::kOtherApplication) {
    LogLauncherMessage(kOtherApplication, kOtherApplicationText, stage.c_str(),
                       package.name.c_str(), header.GetFailedName().c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  if (header_status != KrcReadStatusE::kOk) {
    LogLauncherMessage(kArchiveNotInstalled, kArchiveNotInstalledText, stage.c_str(),
                       KrcReadStatusText(header_status));
    MarkFailed();
    return plat::E_FAIL;
  }

  std::string application;
  if (!ChooseApplicationFolder(stage, package, header.GetDescription(), &application)) {
    MarkFailed();
    return plat::E_FAIL;
  }

  InstallRecordC record;
  if (!record.MakeFolder(application) || !record.MakeUnpackFolder(application)) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, application.c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }

  // The names the install keeps for itself: its contents.krc, and the stage file when it lies in
  // the application's folder.
  std::vector<std::string> reserved = {kContentsFileName};
  if (SameNameNoCase(ParentOf(stage), application)) reserved.push_back(LastPart(stage));
  // What the install writes into the application's folder goes through the folders as it holds
  // them open, each opened from the application's folder without following a link: a folder that
  // a user swaps for a link once the install has looked at its path leads nothing elsewhere.
  const FolderHandleC application_folder = OpenApplicationFolder(application);
  if (!application_folder) {
    const bool link = StoppedOnLink();
    LogLauncherMessage(link ? kDestinationRefused : kFileNotPlaced,
                       link ? kDestinationRefusedText : kFileNotPlacedText, application.c_str(),
                       stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  const FolderHandleC unpack_folder =
      OpenFolderOfApplication(application_folder, LastPart(record.UnpackFolder()));
  const bool unpack_link = !unpack_folder && StoppedOnLink();
  const std::string unpack_linux = ResolvedLinuxPath(record.UnpackFolder());
  if (!unpack_folder || unpack_linux.empty()) {
    LogLauncherMessage(unpack_link ? kDestinationRefused : kFileNotPlaced,
                       unpack_link ? kDestinationRefusedText : kFileNotPlacedText,
                       record.UnpackFolder().c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  // The application's folder lies below the machine root, so a file below it does too.
  const std::string resolved_application = ResolvedLinuxPath(application);
  KrcArchiveReaderC archive;
  archive.SetKeepFileLines(false);
  UnpackSinkC unpacked(record.UnpackFolder(), unpack_folder, unpack_linux, reserved, application,
                       resolved_application);
  const KrcReadStatusE status = archive.Read(stage.c_str(), package, &unpacked);
  if (status != KrcReadStatusE::kOk && !unpacked.UnwrittenFile().empty()) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, unpacked.UnwrittenFile().c_str(),
                       stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  if (status != KrcReadStatusE::kOk) {
    LogLauncherMessage(kArchiveNotInstalled, kArchiveNotInstalledText, stage.c_str(),
                       archive.ReasonText(status).c_str());
    MarkFailed();
    return plat::E_FAIL;
  }

  // The program that running the package starts must be executable; every other file keeps the
  // plain mode it was unpacked with.
  const std::string program = ExecuteProgram(archive.GetDescription());
  const std::vector<std::string>& names = unpacked.Names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!IsExecuteProgram(names[i], program)) continue;
    // A file in its place already is reached from the application's folder, an unpacked one in
    // the unpack folder; neither through a link.
    bool existing = false;
    const bool unchanged = unpacked.Unchanged(i);
    const std::string name =
        unchanged ? unpacked.FoundName(names[i], &existing) : UnpackSinkC::UnpackedName(i);
    const FolderHandleC found_folder =
        unchanged ? OpenFolderOfApplication(application_folder, ParentOf(names[i]))
                  : FolderHandleC();
    if ((unchanged && !found_folder) ||
        !plat::AddExecuteModeBelow(unchanged ? found_folder.Get() : unpack_folder.Get(),
                                   name.c_str())) {
      const bool link = StoppedOnLink();
      LogLauncherMessage(link ? kDestinationRefused : kFileNotPlaced,
                         link ? kDestinationRefusedText : kFileNotPlacedText,
                         link ? Joined(application, names[i]).c_str() : program.c_str(),
                         stage.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
  }

  // The folders already made and checked, so that the files of one folder cost one check, with
  // whether this install made each.
  std::map<std::string, bool> ready_folders = {{application, record.Made(application)}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A file already in its place with the archive's bytes stays as it is.
    if (unpacked.Unchanged(i)) continue;
    const std::string target = Joined(application, names[i]);
    const std::string folder = ParentOf(target);
    if (ready_folders.count(folder) == 0) {
      if (!record.MakeFolder(folder)) {
        LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, target.c_str(), stage.c_str());
        MarkFailed();
        return plat::E_FAIL;
      }
      // A link inside the application's folder could lead the file anywhere. (A link in the
      // file's own place is replaced by the file, not followed.)
      if (!IsBelowResolvedFolder(folder, resolved_application)) {
        LogLauncherMessage(kDestinationRefused, kDestinationRefusedText, target.c_str(),
                           stage.c_str());
        MarkFailed();
        return plat::E_FAIL;
      }
      ready_folders.emplace(folder, record.Made(folder));
    }
    // Each file's folder is opened anew from the application's folder: a folder on the way that
    // was swapped for a link since it was checked stops the install here.
    const FolderHandleC target_folder =
        OpenFolderOfApplication(application_folder, ParentOf(names[i]));
    if (!target_folder) {
      const bool link = StoppedOnLink();
      LogLauncherMessage(link ? kDestinationRefused : kFileNotPlaced,
                         link ? kDestinationRefusedText : kFileNotPlacedText, target.c_str(),
                         stage.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
    const std::string unpacked_name = UnpackSinkC::UnpackedName(i);
    if (ready_folders.at(folder)) {
      const std::string name = System8ToUtf8(LastPart(target));
      if (!record.PlaceAtFreeName(unpack_folder, unpacked_name, target_folder, name, target)) {
        LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, target.c_str(), stage.c_str());
        MarkFailed();
        return plat::E_FAIL;
      }
      continue;
    }
    // A name that no entry of the folder the install found has, in any case, is free: the file
    // goes there by its name as into a folder the install made. Whatever is in the file's place
    // (a file, a link, a folder) is left to the file service, which replaces it as Windows does.
    bool existing = true;
    const std::string found_name = unpacked.FoundName(names[i], &existing);
    const bool placed =
        !found_name.empty() && !existing
            ? record.PlaceAtFreeName(unpack_folder, unpacked_name, target_folder, found_name,
                                     target)
            : record.Place(unpacked.Unpacked(i), target, target_folder, unpack_folder);
    if (!placed) {
      LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, target.c_str(), stage.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
  }

  // The files are put in place without waiting for each to reach the disk; one flush of the
  // file system makes all of them durable before contents.krc, written durably itself, says that
  // the package is installed.
  if (record.PlacedAny() && !FlushFileSystemOf(application)) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, application.c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  // A self-update of the agent in the launcher profile hands over to its upgrade agent (summary
  // bit 0x40), which is staged before the install is recorded.
  bool hand_over = false;
  if ((header.GetDescription().GetFlags() & kWebAppSelfUpdate) != 0 && package.launcher_profile &&
      !StageUpgradeAgent(application, &hand_over)) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText,
                       Joined(application, kSelfUpdateUpgrader).c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  const std::string contents = Joined(application, kContentsFileName);
  const std::optional<std::string> lines = unpacked.FinishLines();
  if (!lines || !WriteContentsFile(contents, archive.GetDescription(), *lines)) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, contents.c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  record.Keep();
  MarkSucceeded();
  if (hand_over) Summary()->SetFlags(Summary()->GetFlags() | kSummaryDoneOther);
  return plat::S_OK;
}

plat::HRESULT KrlKrcLauncherC::LaunchFile() {
  const std::string contents = StagePath();
  WebAppC description;
  if (std::FILE* file = OpenFileOrStdStream(contents.c_str(), "rb")) {
    description.ReadHeaders(file);
    std::fclose(file);
  }
  const std::string program = ExecuteProgram(description);
  if (program.empty()) return plat::S_OK;

  // Only a program the package installed may be started: a plain name inside the folder, and no
  // link on the way that leads out of it.
  const std::string application = ParentOf(contents);
  const std::string target = Joined(application, program);
  const std::string resolved_application = ResolvedLinuxPath(application);
  if (application.empty() || !IsPlainRelativeName(program) || resolved_application.empty() ||
      !IsBelowResolvedFolder(target, resolved_application)) {
    LogLauncherMessage(kProgramRefused, kProgramRefusedText, program.c_str(), application.c_str());
    return plat::E_FAIL;
  }

  // In a run for a requesting user the program is that user's to run: the requester starts it
  // in its own session, never the agent with its own rights.
  const std::string command_line = "\"" + target + "\"";
  const std::int32_t kind = RunProgram(command_line.c_str(), nullptr, nullptr, false, true, false,
                                       nullptr, nullptr, nullptr, false);
  if (kind != kLaunchStarted) {
    char code[16];
    std::snprintf(code, sizeof code, "%d", static_cast<int>(kind));
    LogLauncherMessage(kProgramNotStarted, kProgramNotStartedText, target.c_str(), code);
    return plat::E_FAIL;
  }
  // The application runs on its own; the agent does not wait for the user to end it.
  return plat::S_OK;
}

bool KrlKrcLauncherC::IsApplicationFolder(const std::string& folder, const std::string& contents) {
  const std::string resolved = ResolvedLinuxPath(folder);
  const std::string resolved_parent = ResolvedLinuxPath(ParentOf(folder));
  const plat::DWORD attributes = plat::GetFileAttributesW(System8ToUtf16(folder).c_str());
  // A link would lead the removal wherever it points.
  bool in_cache = !resolved.empty() && IsBelowMachineRoot(folder) &&
                  attributes != plat::INVALID_FILE_ATTRIBUTES &&
                  (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                  std::filesystem::path(resolved).parent_path().string() == resolved_parent;
  if (in_cache) {
    in_cache = false;
    for (const char* profile : {"Public", "Private", "Launcher", "Callout"}) {
      const std::string cache = ExpandedPreference(AppCachePreferenceName(profile));
      if (!cache.empty() && IsBelowMachineRoot(cache) &&
          ResolvedLinuxPath(cache) == resolved_parent) {
        in_cache = true;
        break;
      }
    }
  }
  if (!in_cache) {
    LogLauncherMessage(kUninstallRefused, kUninstallRefusedText, folder.c_str(), contents.c_str());
  }
  return in_cache;
}

plat::HRESULT KrlKrcLauncherC::UninstallFile() {
  const std::string contents = StagePath();
  const std::string application = ParentOf(contents);
  if (application.empty() || !IsApplicationFolder(application, contents)) {
    MarkFailed();
    return plat::E_FAIL;
  }
  bool complete = true;
  // The folders of the removed files, by their folded names, each once.
  std::map<std::string, std::string> folders;
  // The listed files by the folder that holds them, so that each folder is checked and looked
  // through once, not every component of every file's path. Only the names are kept of the
  // lines, so that a package of many files costs little memory.
  std::map<std::string, ListedFolderT> listed_folders;
  KrcArchiveReaderC listed;
  listed.SetKeepFileLines(false);
  const KrcReadStatusE status = listed.ReadContents(contents.c_str(), [&](const WebFileC& line) {
    const char* name = line.GetDestination() != nullptr ? line.GetDestination() : "";
    // Only a name that Install could have placed.
    if (!IsPlainRelativeName(name)) {
      LogLauncherMessage(kRemovalRefused, kRemovalRefusedText, Joined(application, name).c_str(),
                         contents.c_str());
      complete = false;
      return;
    }
    const std::string folder = ParentOf(name);
    auto [entry, added] = listed_folders.try_emplace(FoldedName(folder));
    if (added) entry->second.path = folder.empty() ? application : Joined(application, folder);
    entry->second.files.emplace(FoldedName(System8ToUtf8(LastPart(name))), LastPart(name));
    for (const std::string& outer : FoldersOf(name)) folders.emplace(FoldedName(outer), outer);
  });
  if (status != KrcReadStatusE::kOk) {
    LogLauncherMessage(kContentsNotRead, kContentsNotReadText, contents.c_str(),
                       KrcReadStatusText(status));
    MarkFailed();
    return plat::E_FAIL;
  }

  const std::string resolved_application = ResolvedLinuxPath(application);
  for (auto& [folded, folder] : listed_folders) {
    // A folder that no longer lies inside the application's folder (a link on the way) is not
    // followed out of it: nothing listed in it is touched.
    if (folder.path != application && !IsBelowResolvedFolder(folder.path, resolved_application)) {
      for (const auto& [folded_name, name] : folder.files) {
        LogLauncherMessage(kRemovalRefused, kRemovalRefusedText, Joined(folder.path, name).c_str(),
                           contents.c_str());
      }
      complete = false;
      continue;
    }
    for (const std::string& target : RemoveListedFiles(&folder)) {
      LogLauncherMessage(kFileNotRemoved, kFileNotRemovedText, target.c_str(), contents.c_str());
      complete = false;
    }
  }

  // Deepest first: a folder's name is longer than those of the folders that hold it. A folder
  // that still holds something (what the package did not install) stays.
  std::vector<std::string> by_depth;
  for (const auto& [folded, folder] : folders) by_depth.push_back(folder);
  std::sort(by_depth.begin(), by_depth.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : by_depth) {
    const std::string path = Joined(application, folder);
    if (IsBelowResolvedFolder(path, resolved_application)) RemoveEmptyFolder(path);
  }

  if (!complete) {
    MarkFailed();
    return plat::E_FAIL;
  }
  if (RemoveListedFile(contents) == RemovalE::kFailed) {
    LogLauncherMessage(kFileNotRemoved, kFileNotRemovedText, contents.c_str(), contents.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  RemoveEmptyFolder(application);
  MarkSucceeded();
  return plat::S_OK;
}
