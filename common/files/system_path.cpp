#include "common/files/system_path.h"

#include "common/files/text_bytes.h"

namespace {

const char kLongPathPrefix[] = "\\\\?\\";

}  // namespace

StringC GetSystemPathText(const FileNameC& path) {
  StringC resolved = path.GetResolvedText();
  // Only a full path may carry the prefix: '\\?\' in front of a path rooted on the current
  // drive would name nothing.
  if (path.IsRooted() && !path.IsUnc() && path.GetDrive() != 0) {
    return files_internal::FromUtf8(kLongPathPrefix).Concat(resolved);
  }
  return resolved;
}

std::u16string GetSystemPathWide(const FileNameC& path) {
  WideStringBufC wide(GetSystemPathText(path));
  return std::u16string(wide.Text(), wide.Length() / sizeof(char16_t));
}

StringC WithoutLongPathPrefix(const StringC& text) {
  StringC prefix = files_internal::FromUtf8(kLongPathPrefix);
  if (text.StartsWith(prefix)) return text.Substring(prefix.Length());
  return text;
}
