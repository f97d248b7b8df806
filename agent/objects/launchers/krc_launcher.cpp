#include "agent/objects/launchers/krc_launcher.h"

#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "agent/describe/lines/web_app.h"
#include "agent/install/records/install_text.h"
#include "agent/objects/launchers/install_destination.h"
#include "agent/objects/launchers/krc_archive.h"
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

// What one install put in place, taken away again unless the install is kept.
class InstallRecordC {
 public:
  InstallRecordC() = default;
  ~InstallRecordC() {
    // The unpack folder goes first: it lies in the application's folder, which a failed install
    // that made it removes as well.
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
  // A fresh folder inside the application's folder for the unpacked files.
  bool MakeUnpackFolder(const std::string& application_folder) {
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
  // Moves the unpacked file to its place.
  bool Place(const std::string& unpacked, const std::string& target) {
    const FileNameC from = Name(unpacked);
    const FileNameC to = Name(target);
    if (GetFileService()->Rename(&from, &to) != 0) return false;
    placed_.push_back(target);
    return true;
  }
  // The same into a folder this install made, where no other spelling of the name can be: the
  // file is moved by its Linux paths (both folders resolved once by the caller).
  bool PlaceInMadeFolder(const std::string& unpacked_linux, const std::string& target_linux,
                         const std::string& target) {
    if (::rename(unpacked_linux.c_str(), target_linux.c_str()) != 0) return false;
    placed_.push_back(target);
    return true;
  }
  void Keep() { kept_ = true; }

 private:
  void Undo() {
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) Delete(*it, false);
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) Delete(*it, false);
  }

  std::vector<std::string> made_folders_;
  std::vector<std::string> placed_;
  std::string unpack_folder_;
  bool kept_ = false;
};

// Unpacks the archive's files into the unpack folder, each under its number.
class UnpackSinkC final : public KrcFileSinkI {
 public:
  // folder: the unpack folder, which the install made; linux_folder: its resolved Linux path.
  UnpackSinkC(std::string folder, std::string linux_folder, std::vector<std::string> reserved)
      : folder_(std::move(folder)),
        linux_folder_(std::move(linux_folder)),
        reserved_(std::move(reserved)) {}
  ~UnpackSinkC() override { Close(); }

  bool BeginFile(const WebFileC& line) override {
    const std::string name = line.GetDestination();
    for (const std::string& reserved : reserved_) {
      if (SameNameNoCase(name, reserved)) return false;
    }
    const std::string number = std::to_string(unpacked_.size());
    // The folder is the install's own and fresh: its files are made by their Linux paths.
    file_ = std::fopen((linux_folder_ + "/" + number).c_str(), "wbx");
    if (file_ == nullptr) return false;
    unpacked_.push_back(Joined(folder_, number));
    return true;
  }
  bool WriteData(const void* data, std::size_t length) override {
    return std::fwrite(data, 1, length, file_) == length;
  }
  bool EndFile(const WebFileC&) override { return Close(); }

  const std::vector<std::string>& Unpacked() const { return unpacked_; }
  std::string UnpackedLinux(std::size_t index) const {
    return linux_folder_ + "/" + std::to_string(index);
  }

 private:
  bool Close() {
    if (file_ == nullptr) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

  std::string folder_;
  std::string linux_folder_;
  std::vector<std::string> reserved_;
  std::vector<std::string> unpacked_;
  std::FILE* file_ = nullptr;
};

// Writes contents.krc: the archive's header section, an empty line, and its file lines without
// their bytes.
bool WriteContentsFile(const std::string& path, KrcArchiveReaderC& archive) {
  const FileNameC target = Name(path);
  ReplacementFileC temporary;
  if (temporary.Create(target) != 0) return false;
  std::FILE* file = OpenFileOrStdStream(Sys8StringBufC(temporary.path().GetText()).Text(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  WebAppC& description = archive.GetDescription();
  for (const auto* lines : {&description.GetHeaderLines(), &description.GetCommandLines()}) {
    for (const std::unique_ptr<WebLineC>& line : *lines) {
      written = std::fprintf(file, "%s\r\n", line->GetText()) >= 0 && written;
    }
  }
  written = std::fputs("\r\n", file) >= 0 && written;
  for (const std::unique_ptr<WebFileC>& line : archive.GetFileLines()) {
    written = std::fprintf(file, "%s\r\n", ContentsLineText(*line).c_str()) >= 0 && written;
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

// Whether the archive's file line names the program its Execute line starts.
bool IsExecuteProgram(const WebFileC& line, const std::string& program) {
  if (program.empty() || line.GetDestination() == nullptr) return false;
  std::string name = line.GetDestination();
  std::string wanted = program;
  for (std::string* text : {&name, &wanted}) {
    for (char& c : *text) {
      if (c == '/') c = '\\';
    }
  }
  return SameNameNoCase(name, wanted);
}

// Gives the unpacked file the execute bits of its reader classes, so that it can be started.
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

// The folders that hold the listed name inside the application's folder, innermost first
// ("a\b\c.txt": "a\b", then "a").
std::vector<std::string> FoldersOf(const std::string& name) {
  std::vector<std::string> folders;
  for (std::string folder = ParentOf(name); !folder.empty(); folder = ParentOf(folder)) {
    folders.push_back(folder);
  }
  return folders;
}

// The name as Windows compares it: '\' between folders, letters in lower case.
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

plat::HRESULT KrlKrcLauncherC::Install() {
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
  const std::string unpack_linux = ResolvedLinuxPath(record.UnpackFolder());
  if (unpack_linux.empty()) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, record.UnpackFolder().c_str(),
                       stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  KrcArchiveReaderC archive;
  UnpackSinkC unpacked(record.UnpackFolder(), unpack_linux, reserved);
  const KrcReadStatusE status = archive.Read(stage.c_str(), package, &unpacked);
  if (status != KrcReadStatusE::kOk) {
    std::string reason = KrcReadStatusText(status);
    if (!archive.GetFailedName().empty()) reason += " (\"" + archive.GetFailedName() + "\")";
    LogLauncherMessage(kArchiveNotInstalled, kArchiveNotInstalledText, stage.c_str(),
                       reason.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }

  // The program that running the package starts must be executable; every other file keeps the
  // plain mode it was unpacked with.
  const std::string program = ExecuteProgram(archive.GetDescription());
  for (std::size_t i = 0; i < archive.GetFileLines().size(); ++i) {
    if (IsExecuteProgram(*archive.GetFileLines()[i], program) &&
        !MarkExecutable(unpacked.UnpackedLinux(i))) {
      LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, program.c_str(), stage.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
  }

  // The application's folder lies below the machine root, so a file below it does too.
  const std::string resolved_application = ResolvedLinuxPath(application);
  const std::vector<std::unique_ptr<WebFileC>>& lines = archive.GetFileLines();
  // The folders already made and checked, so that the files of one folder cost one check, with
  // the resolved Linux path of each that this install made.
  std::map<std::string, std::string> ready_folders = {
      {application, record.Made(application) ? resolved_application : std::string()}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string target = Joined(application, lines[i]->GetDestination());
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
      ready_folders.emplace(folder,
                            record.Made(folder) ? ResolvedLinuxPath(folder) : std::string());
    }
    const std::string& made_linux = ready_folders.at(folder);
    if (!made_linux.empty()) {
      const std::string name = System8ToUtf8(LastPart(target));
      if (!record.PlaceInMadeFolder(unpacked.UnpackedLinux(i), made_linux + "/" + name, target)) {
        LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, target.c_str(), stage.c_str());
        MarkFailed();
        return plat::E_FAIL;
      }
      continue;
    }
    if (!record.Place(unpacked.Unpacked()[i], target)) {
      LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, target.c_str(), stage.c_str());
      MarkFailed();
      return plat::E_FAIL;
    }
  }

  const std::string contents = Joined(application, kContentsFileName);
  if (!WriteContentsFile(contents, archive)) {
    LogLauncherMessage(kFileNotPlaced, kFileNotPlacedText, contents.c_str(), stage.c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  record.Keep();
  MarkSucceeded();
  return plat::S_OK;
}

plat::HRESULT KrlKrcLauncherC::Launch() {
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

plat::HRESULT KrlKrcLauncherC::Uninstall() {
  const std::string contents = StagePath();
  const std::string application = ParentOf(contents);
  if (application.empty() || !IsApplicationFolder(application, contents)) {
    MarkFailed();
    return plat::E_FAIL;
  }
  KrcArchiveReaderC listed;
  const KrcReadStatusE status = listed.ReadContents(contents.c_str());
  if (status != KrcReadStatusE::kOk) {
    LogLauncherMessage(kContentsNotRead, kContentsNotReadText, contents.c_str(),
                       KrcReadStatusText(status));
    MarkFailed();
    return plat::E_FAIL;
  }

  const std::string resolved_application = ResolvedLinuxPath(application);
  bool complete = true;
  // The folders of the removed files, by their folded names, each once.
  std::map<std::string, std::string> folders;
  for (const std::unique_ptr<WebFileC>& line : listed.GetFileLines()) {
    const char* name = line->GetDestination() != nullptr ? line->GetDestination() : "";
    const std::string target = Joined(application, name);
    // Only a name that Install could have placed, in a folder that still lies inside the
    // application's folder: a link on the way is not followed out of it.
    if (!IsPlainRelativeName(name) ||
        (ParentOf(target) != application &&
         !IsBelowResolvedFolder(ParentOf(target), resolved_application))) {
      LogLauncherMessage(kRemovalRefused, kRemovalRefusedText, target.c_str(), contents.c_str());
      complete = false;
      continue;
    }
    if (RemoveListedFile(target) == RemovalE::kFailed) {
      LogLauncherMessage(kFileNotRemoved, kFileNotRemovedText, target.c_str(), contents.c_str());
      complete = false;
    }
    for (const std::string& folder : FoldersOf(name)) folders.emplace(FoldedName(folder), folder);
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
