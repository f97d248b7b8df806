// File and path helpers of the kit: directory tests and creation, absolute paths, long paths,
// file versions, what kind of package file a file is, the program's directory and temporary
// names. Texts are NUL-terminated in the system code page; a returned unique_ptr is a new text
// that the caller owns.
#pragma once

#include <memory>
#include <string>

// True when the file service reports the path as a directory; false for null or empty.
bool IsDirectoryName(const char* path);
// Creates the directory and its missing parents; null or empty does nothing. Failures are not
// reported.
void CreateDirectoryTree(const char* path);
// True when the first character is '\', '/' or ':', or the path is an ASCII letter, ':' and one
// of '\', '/' or ':'.
bool IsAbsolutePath(const char* path);
// The long form of the path, null when there is none; errors met on the way are dropped.
std::unique_ptr<char[]> GetLongPathText(const char* path);
// The file version of the file's version resource as "%d.%d.%d.%d"; null when it has none.
std::unique_ptr<char[]> GetFileVersionText(const char* path);

// The kinds IsPackageFileOfKind tells apart.
enum PackageFileKindE {
  kPackageFileCatalog = 0,      // the first line starts with "Format:"
  kPackageFileDescription = 1,  // "softpkg" in one of the first four 512-byte blocks
  kPackageFileCabinet = 2,      // a cabinet header
  kPackageFileZip = 3,          // a name whose extension starts with ".zip"
  kPackageFileProgram = 4,      // a name whose extension starts with ".exe"
};
// Whether the file is of the kind (case ignored throughout); false for any other kind and for a
// null or empty path.
bool IsPackageFileOfKind(const char* path, int kind);

// Remembers a copy of the program's directory (null forgets it).
void SetModuleDirectory(const char* directory);
// The remembered directory, the empty text when none was set; valid until the next
// SetModuleDirectory.
const char* GetModuleDirectory();

// A name in the directory (null or empty: the preference TempDirectory of the current context)
// that names no existing file, starting with the prefix (null: none). The file is not created.
// Null when there is no directory or when the prefix or the directory holds characters that no
// name may hold (the prefix also no separator, so the name stays in the directory).
std::unique_ptr<char[]> MakeTempFileName(const char* directory, const char* prefix);

// The Linux path that the Windows path (system code page) stands for, with "." and ".." and the
// links of its existing part resolved; empty when the path maps to nothing. A Windows path can
// lead anywhere on the Linux tree (drive Z: is "/", other drives are what machine.conf maps, and
// a link on the way can point elsewhere), so a place is judged by the Linux path it resolves to.
std::string ResolvedLinuxPath(const std::string& windows_path);
// The resolved form of a Linux folder (links of its existing part followed, "." and ".."
// removed, no trailing separator); empty when it cannot be resolved.
std::string ResolvedLinuxFolder(const std::string& linux_path);
// Whether the Windows path resolves to a place strictly below the folder, given as resolved
// (ResolvedLinuxPath, ResolvedLinuxFolder). False when the path maps to nothing or the folder is
// empty.
bool IsBelowResolvedFolder(const std::string& windows_path, const std::string& resolved_folder);
