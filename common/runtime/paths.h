// Path operations on NUL-terminated 8-bit texts in Windows syntax. "Separator" means a character
// of the set "\/:". Every operation that writes into a caller's buffer takes its size in bytes
// and fails (null, buffer untouched) when the result and its NUL do not fit.
#pragma once

#include <cstddef>
#include <memory>

// The directory, a '\' when the directory is not empty and does not end in a separator, then the
// name, into out (out_size bytes). A null out means in place: out is the directory's buffer.
// Null when the directory or the name is null, or when the result does not fit.
char* JoinPath(char* directory, const char* name, char* out, std::size_t out_size);
// JoinPath in place; directory_size is the size of the directory's buffer.
char* AppendPath(char* directory, std::size_t directory_size, const char* name);
// JoinPath, then trailing separators of the appended name removed, never its first character,
// never a drive's ':' and never one that follows a ':'. Returns the directory (in place) or out.
char* JoinPathTrimmed(char* directory, const char* name, char* out, std::size_t out_size);

// The text just after the last separator, or the path itself (null for null).
const char* GetFileNamePart(const char* path);
inline char* GetFileNamePart(char* path) {
  return const_cast<char*>(GetFileNamePart(static_cast<const char*>(path)));
}

// The directory part of the path: everything before the file-name part, without trailing
// separators (a root such as "C:\" keeps its backslash, a drive's ':' is never cut), "." when
// the path has no separator. Trailing separators of the path itself are first cut in place. With
// a null out (or out == path) the path is cut in place; an empty path then has no room for "."
// and the result is null. Examples: "C:\dir\file" gives "C:\dir", "C:\file" "C:\", "file" ".".
char* GetDirectoryPart(char* path, char* out, std::size_t out_size);

// The file-name part of the path into out (a null out, or out == path: moved to the start of the
// path); when a suffix is given and the name is at least as long and ends with it (ASCII case
// ignored), the suffix is cut. Returns out (or the path); null for a null path or when out is too
// small.
char* GetBaseNameWithoutSuffix(char* path, char* out, std::size_t out_size, const char* suffix);

// A new copy in which every run of backslashes after the first character becomes one (a leading
// pair stays), then trailing backslashes are removed, never the first character, never the
// second of a leading pair and never the backslash of a root such as "C:\". Null for null.
std::unique_ptr<char[]> NormalizeDirectoryPath(const char* path);
