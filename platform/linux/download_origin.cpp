// The origin URL of a downloaded file, from its extended attribute.
#include "platform/download_origin.h"

#include <sys/xattr.h>

#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"

namespace plat {

bool ParseOriginUrlAttribute(std::string_view raw, std::string* url) {
  if (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if (raw.empty() || raw.size() > kMostOriginUrlBytes) return false;
  for (char c : raw) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  url->assign(raw);
  return true;
}

bool QueryDownloadOriginUrl(const char* path, std::string* url) {
  url->clear();
  if (path == nullptr || *path == '\0') return false;
  std::u16string wide;
  std::string linux_path;
  if (!fs::AnsiToWide(path, &wide) || !WindowsPathToLinux(wide, &linux_path)) return false;
  // One byte more than a URL with its NUL may take: a longer value fails with ERANGE.
  std::vector<char> buffer(kMostOriginUrlBytes + 2);
  const ssize_t length =
      ::getxattr(linux_path.c_str(), kOriginUrlAttribute, buffer.data(), buffer.size());
  if (length <= 0) return false;
  return ParseOriginUrlAttribute(std::string_view(buffer.data(), static_cast<std::size_t>(length)),
                                 url);
}

}  // namespace plat
