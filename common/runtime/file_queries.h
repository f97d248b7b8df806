// Small file helpers of the runtime on 8-bit paths in the system code page (Windows syntax).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Removes the file; when that fails and force is set, clears its read-only attribute and tries
// once more. True when the file was removed.
bool RemoveFileForced(const char* path, bool force);

// True with the size in bytes when the path is a regular file; false with 0 otherwise.
bool GetRegularFileSize(const char* path, std::uint64_t* size);

// True when the path exists and is neither a directory nor a device.
bool IsExistingFile(const char* path);
// True when the path exists and is not a regular file.
bool IsExistingDirectory(const char* path);
// True when the path exists and is a regular file.
bool IsExistingRegularFile(const char* path);
// IsExistingRegularFile or IsExistingDirectory.
bool PathExists(const char* path);

// Makes the path, normalised by NormalizeDirectoryPath, the current directory: 0, or -1 when it
// fails or the path is null.
int ChangeDirectory(const char* path);

// The length of the current directory's text (at most 259 characters are read). When the buffer
// is not null and capacity (characters, without the NUL: the buffer holds capacity + 1 bytes) is
// at least that length, the text is copied with one trailing separator removed when it is longer
// than 3 characters ("C:\" keeps its backslash); the length returned is the one measured before.
// 0 (and an empty text in a given buffer) when the current directory cannot be read.
std::size_t GetCurrentDirectoryText(char* buffer, std::size_t capacity);
// The same text as a string: the current directory, or empty when it cannot be read.
std::string GetCurrentDirectoryString();
