// The text of a path as the file service hands it to the system, and back.
#pragma once

#include <string>

#include "common/files/file_name.h"

// The resolved text of the path; a full path with a drive letter gets the long-path prefix
// "\\?\" in front ('C:\a\..\b' gives '\\?\C:\b'), so that long paths work. UNC paths, relative
// paths and paths rooted on the current drive ('\a') are passed as they are.
StringC GetSystemPathText(const FileNameC& path);

// The same as NUL-terminated wide text.
std::u16string GetSystemPathWide(const FileNameC& path);

// A text the system handed back, without a leading "\\?\".
StringC WithoutLongPathPrefix(const StringC& text);
