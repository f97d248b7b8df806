// A directory scan with a POSIX-like open, read, close interface over the layer's search of names
// (the run time's wide find-first and find-next without reading each entry). Every entry is
// returned, "." and ".." included; callers skip them.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for any name of up to 260 UTF-16 units in UTF-8 (at most 3 bytes a unit) and a NUL.
inline constexpr std::size_t kDirectoryEntryNameSize = 3 * 260 + 1;

// One entry, filled by the reads and owned by the caller.
struct DirectoryEntryC {
  std::uint16_t inode;          // always 0
  std::uint16_t record_length;  // the size of this record
  std::uint16_t name_length;    // bytes of the name without the NUL
  char name[kDirectoryEntryNameSize];
};

struct DirectoryScanC;

// A new scan of every entry of the directory ("*.*" below it), or null when the path is null,
// empty, or not an existing directory. The 8-bit form takes the path in the system code page.
DirectoryScanC* OpenDirectory(const char16_t* path);
DirectoryScanC* OpenDirectoryA(const char* path);

// Reads the next entry into entry and points *out at it: 0. At the end *out becomes null and the
// result is 0 (and stays so on later reads). -1 for a null argument or a failed read (the scan
// stays usable for CloseDirectory), and, for the 8-bit form, for a name the system code page
// cannot hold. The name is UTF-8 (ReadDirectory) or in the system code page (ReadDirectoryA);
// ReadDirectoryLower is ReadDirectoryA with the name in ASCII lower case.
int ReadDirectory(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out);
int ReadDirectoryA(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out);
int ReadDirectoryLower(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out);

// Ends the scan and frees it: 0, or -1 for null.
int CloseDirectory(DirectoryScanC* scan);
