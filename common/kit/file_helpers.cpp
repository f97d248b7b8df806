/*
 * Path and file helpers for the kit, working on system code page texts and mostly going through
 * the current file service. They test for and create directories, and recognise package files by
 * their first bytes, extension or a cabinet check. They read a file's fixed version and keep the
 * program's folder in the process services under a mutex. They also make unique temporary files
 * and map Windows paths to resolved Linux paths to tell whether one lies below a folder.
 */
#include "common/kit/file_helpers.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/files/cabinet.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_path_text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/c_text.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_services.h"
#include "common/runtime/version_info.h"
#include "platform/fs.h"
#include "platform/version.h"

namespace {

constexpr std::size_t kDescriptionBlockSize = 512;
// A description file is searched in its first 4 × 512 = 2048 bytes at most.
constexpr int kDescriptionBlocks = 4;
// A catalogue's first line is read this far.
constexpr std::size_t kCatalogHeadSize = 11;

using kit_internal::IsEmptyText;
using kit_internal::PathOfText;

// Converts the name to the system code page and returns a caller-owned copy.
std::unique_ptr<char[]> TextOf(const FileNameC& path) {
  return DuplicateText(ToSystem8(path.GetText()).c_str());
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether the bytes hold the lower-case word, letter case ignored. The bytes need no NUL and
// may hold NULs.
bool HoldsWordNoCase(const char* bytes, std::size_t size, const char* word) {
  // The word must be lower case, since only the file's bytes are lowered: "SoftPkg" in a file
  // matches "softpkg".
  const std::size_t length = std::strlen(word);
  for (std::size_t at = 0; at + length <= size; ++at) {
    std::size_t i = 0;
    while (i < length && Lower(bytes[at + i]) == word[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

std::unique_ptr<IOStreamC> OpenForReading(const char* path) {
  const FileNameC file = PathOfText(path);
  return GetFileService()->OpenStream(&file, kOpenExisting, kAccessRead, kShareRead, false);
}

// Reads up to size bytes (fewer only at the end of the file); -1 on failure.
long ReadUpTo(IOStreamC* stream, char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    // Read may return fewer bytes than asked, so the loop goes on until the size is reached or a
    // read returns 0.
    std::int32_t read = stream->Read(buffer + total, static_cast<std::uint32_t>(size - total));
    if (read < 0) return -1;
    if (read == 0) break;
    total += static_cast<std::size_t>(read);
  }
  return static_cast<long>(total);
}

bool IsCatalogFile(const char* path) {
  std::unique_ptr<IOStreamC> stream = OpenForReading(path);
  if (!stream) return false;
  char head[kCatalogHeadSize] = {};
  long read = ReadUpTo(stream.get(), head, sizeof(head));
  // At least the seven bytes of "Format:" are needed; the bytes read are wrapped in a string so
  // the comparison gets a terminated text.
  return read >= 7 && CompareTextNoCaseN(std::string(head, static_cast<std::size_t>(read)).c_str(),
                                         "Format:", 7) == 0;
}

bool IsDescriptionFile(const char* path) {
  std::unique_ptr<IOStreamC> stream = OpenForReading(path);
  if (!stream) return false;
  // Each block is searched on its own, so a word split across two blocks is not found.
  char block[kDescriptionBlockSize];
  for (int i = 0; i < kDescriptionBlocks; ++i) {
    long read = ReadUpTo(stream.get(), block, sizeof(block));
    // An empty file, or one that ends before the word is found, is not a description file.
    if (read <= 0) return false;
    if (HoldsWordNoCase(block, static_cast<std::size_t>(read), "softpkg")) return true;
  }
  return false;
}

// Whether the four characters from the last '.' of the file name are the extension (lower case).
bool HasExtension(const char* path, const char* extension) {
  const char* dot = std::strrchr(GetFileNamePart(path), '.');
  // Letter case is ignored: "setup.EXE" matches ".exe".
  return dot != nullptr && CompareTextNoCaseN(dot, extension, 4) == 0;
}

// Characters no file name may hold; a prefix may not hold a separator either.
constexpr char kForbiddenInPath[] = "*?\"<>|";
constexpr char kForbiddenInName[] = "*?\"<>|\\/:";

bool HoldsAnyOf(const char* text, const char* set) {
  for (; *text; ++text) {
    // Control characters below 0x20 count as forbidden too.
    if (static_cast<unsigned char>(*text) < 0x20 || std::strchr(set, *text)) return true;
  }
  return false;
}

// The program's folder, set during start-up and kept by the process object.
std::mutex g_module_directory_lock;
// One string for the process, stored in the process services under this key.
constinit ProcessServiceKeyT kModuleDirectoryKey{"module directory"};

std::string& ModuleDirectory() { return ProcessServicesC::Get<std::string>(kModuleDirectoryKey); }

}  // namespace

bool IsDirectoryName(const char* path) {
  if (IsEmptyText(path)) return false;
  const FileNameC name = PathOfText(path);
  return GetFileService()->IsDirectory(&name);
}

void CreateDirectoryTree(const char* path) {
  if (IsEmptyText(path)) return;
  const FileNameC name = PathOfText(path);
  static_cast<void>(GetFileService()->CreateDirectory(&name, true));
}

bool IsAbsolutePath(const char* path) {
  if (path == nullptr) return false;
  auto is_separator = [](char c) { return c == '\\' || c == '/' || c == ':'; };
  if (is_separator(path[0])) return true;
  const unsigned char first = static_cast<unsigned char>(path[0]);
  // Only ASCII letters count as drive letters: "C:\x" and "C:/x" are absolute, "C:x" is not.
  return first < 0x80 && std::isalpha(first) && path[1] == ':' && is_separator(path[2]);
}

std::unique_ptr<char[]> GetLongPathText(const char* path) {
  if (IsEmptyText(path)) return nullptr;
  ErrBufMarkC mark;
  const FileNameC name = PathOfText(path);
  std::unique_ptr<FileNameC> long_path = GetFileService()->GetLongPath(&name);
  if (!long_path) return nullptr;
  return TextOf(*long_path);
}

std::unique_ptr<char[]> GetFileVersionText(const char* path) {
  if (IsEmptyText(path)) return nullptr;
  VersionC version(VersionC::kWinPeVersion);
  // A nonzero result means the version information could not be loaded.
  if (version.LoadFileVersionInfo(path) != 0) return nullptr;
  std::uint32_t bytes = 0;
  const unsigned char* value = version.FindValue(true, &bytes);
  if (!value || bytes < sizeof(plat::VS_FIXEDFILEINFO)) return nullptr;
  plat::VS_FIXEDFILEINFO fixed;
  // memcpy copies the found bytes into an aligned struct.
  std::memcpy(&fixed, value, sizeof(fixed));
  const std::string text = std::to_string(fixed.dwFileVersionMS >> 16) + "." +
                           std::to_string(fixed.dwFileVersionMS & 0xFFFF) + "." +
                           std::to_string(fixed.dwFileVersionLS >> 16) + "." +
                           std::to_string(fixed.dwFileVersionLS & 0xFFFF);
  return DuplicateText(text.c_str());
}

bool IsPackageFileOfKind(const char* path, int kind) {
  if (IsEmptyText(path)) return false;
  switch (kind) {
    case kPackageFileCatalog:
      return IsCatalogFile(path);
    case kPackageFileDescription:
      return IsDescriptionFile(path);
    case kPackageFileCabinet:
      return CabinetC(path).IsCabinet(nullptr);
    case kPackageFileZip:
      return HasExtension(path, ".zip");
    case kPackageFileProgram:
      return HasExtension(path, ".exe");
    default:
      // An unknown kind is no package file.
      return false;
  }
}

void SetModuleDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(g_module_directory_lock);
  // A null directory is stored as an empty text.
  ModuleDirectory() = directory ? directory : "";
}

const char* GetModuleDirectory() {
  std::lock_guard<std::mutex> lock(g_module_directory_lock);
  return ModuleDirectory().c_str();
}

std::unique_ptr<char[]> MakeTempFileName(const char* directory, const char* prefix) {
  std::string folder;
  if (!IsEmptyText(directory)) {
    folder = directory;
  } else {
    EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
    // Without a directory argument, the TempDirectory preference of the current context's
    // environment is used.
    folder = Sys8StringBufC(preferences.GetValueByName(PreferenceNames::TempDirectory)).Text();
  }
  if (folder.empty() || HoldsAnyOf(folder.c_str(), kForbiddenInPath)) return nullptr;
  if (prefix == nullptr) prefix = "";
  // A prefix with a separator or colon could place the file outside the folder, so it is refused.
  if (HoldsAnyOf(prefix, kForbiddenInName)) return nullptr;
  // The name is made in the folder itself, so the environment's TMP plays no part.
  const FileNameC folder_name = PathOfText(folder.c_str());
  std::unique_ptr<FileNameC> name = GetFileService()->CreateUniqueFile(
      &folder_name, StringC::FromText(prefix, kEncSystem8), StringC(), false);
  if (!name) return nullptr;
  return TextOf(*name);
}

std::string ResolvedLinuxFolder(const std::string& linux_path) {
  if (linux_path.empty()) return std::string();
  std::error_code error;
  // weakly_canonical resolves links in the part of the path that exists, so two spellings of one
  // folder compare equal.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(linux_path, error);
  if (error) return std::string();
  std::string text = resolved.lexically_normal().string();
  // A folder named with a trailing separator is the same folder.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string ResolvedLinuxPath(const std::string& windows_path) {
  if (windows_path.empty()) return std::string();
  const WideStringBufC wide(FromSystem8(windows_path.c_str()));
  std::u16string full;
  // The text is made full first, so a relative path is resolved before it is mapped to Linux.
  if (!plat::FullWindowsPath(reinterpret_cast<const char16_t*>(wide.Text()), &full)) {
    return std::string();
  }
  std::string linux_path;
  if (!plat::WindowsPathToLinux(full, &linux_path) || linux_path.empty()) return std::string();
  return ResolvedLinuxFolder(linux_path);
}

bool IsBelowResolvedFolder(const std::string& windows_path, const std::string& resolved_folder) {
  const std::string path = ResolvedLinuxPath(windows_path);
  if (path.empty() || resolved_folder.empty()) return false;
  const std::string prefix =
      resolved_folder.back() == '/' ? resolved_folder : resolved_folder + "/";
  // Strictly below: the folder itself, whose path equals the prefix less its '/', is not below.
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}
