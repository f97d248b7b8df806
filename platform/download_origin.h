// The URL a downloaded file came from, in place of asking the web browsers (DDE) and their URL
// cache (WinINet): desktop browsers on Linux write it into the file's extended attribute
// "user.xdg.origin.url" when they save a download.
//
// The attribute is written by whoever could write the file: it is untrusted text. Only a URL of
// printable ASCII (0x21 to 0x7E, no blank), not empty and at most kMostOriginUrlBytes long is
// taken; one NUL at its end (as some writers add) is dropped; anything else is refused as if
// there were no attribute.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// INTERNET_MAX_URL_LENGTH less its NUL.
inline constexpr std::size_t kMostOriginUrlBytes = 2083;
inline constexpr char kOriginUrlAttribute[] = "user.xdg.origin.url";

// The URL in the attribute's raw value, or false when it is refused.
bool ParseOriginUrlAttribute(std::string_view raw, std::string* url);

// The origin URL of the file at the path (Windows syntax, system code page); false when the path
// maps to no Linux file, the file has no such attribute or its value is refused.
bool QueryDownloadOriginUrl(const char* path, std::string* url);

}  // namespace plat
