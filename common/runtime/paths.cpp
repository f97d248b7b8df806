/*
 * Implements the paths.h operations by building the result in a std::string and then copying it
 * back through Store. Store writes the caller's buffer only when the text and its NUL fit.
 * IsSeparator counts ':' as a separator, so "C:file" splits after the drive. CutTrailingSeparators
 * serves both JoinPathTrimmed and GetDirectoryPart, and it never removes a ':' or the separator
 * right after one. NormalizeDirectoryPath returns a new heap copy instead of writing into a
 * caller's buffer.
 */
#include "common/runtime/paths.h"

#include <cstring>
#include <string>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Writes text into out when it fits with its NUL.
char* Store(const std::string& text, char* out, std::size_t out_size) {
  // The size must be strictly less than out_size to leave room for the NUL. "C:\dir\a" has 8
  // characters and so needs 9 bytes.
  if (!out || text.size() >= out_size) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string Joined(const char* directory, const char* name) {
  std::string joined(directory);
  // No backslash is added after an empty directory or after an existing separator: "C:" + "a"
  // gives "C:a", and "" + "a" gives "a".
  if (!joined.empty() && !IsSeparator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

// Cuts trailing separators while more than `keep` characters remain, never a ':' and never one
// that follows a ':'.
void CutTrailingSeparators(std::string* text, std::size_t keep) {
  // The size > 1 test keeps at least one character even when keep is 0.
  while (text->size() > keep && text->size() > 1) {
    const char last = text->back();
    // The loop stops at a ':', at any non-separator, or at a separator right after a ':', so "D:\"
    // keeps its root.
    if (last == ':' || !IsSeparator(last) || (*text)[text->size() - 2] == ':') break;
    text->pop_back();
  }
}

}  // namespace

char* JoinPath(char* directory, const char* name, char* out, std::size_t out_size) {
  if (!directory || !name) return nullptr;
  return Store(Joined(directory, name), out ? out : directory, out_size);
}

char* AppendPath(char* directory, std::size_t directory_size, const char* name) {
  return JoinPath(directory, name, nullptr, directory_size);
}

char* JoinPathTrimmed(char* directory, const char* name, char* out, std::size_t out_size) {
  if (!directory || !name) return nullptr;
  std::string joined = Joined(directory, name);
  const std::size_t name_length = std::strlen(name);
  // The appended name keeps its first character.
  const std::size_t keep = joined.size() - name_length + (name_length > 0 ? 1 : 0);
  CutTrailingSeparators(&joined, keep);
  return Store(joined, out ? out : directory, out_size);
}

const char* GetFileNamePart(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  return name;
}

char* GetDirectoryPart(char* path, char* out, std::size_t out_size) {
  if (!path) return nullptr;
  const bool in_place = !out || out == path;
  {
    // The caller's path itself is trimmed, even when out is given and even if the result later
    // fails to fit. For example, "C:\dir\sub\" becomes "C:\dir\sub".
    std::string trimmed(path);
    CutTrailingSeparators(&trimmed, 1);
    path[trimmed.size()] = '\0';
  }
  const char* name = GetFileNamePart(path);
  // A name that differs from path means a separator exists. The directory runs up to and including
  // the last one, then its separators are trimmed with keep 1. "C:\file" stays "C:\" because its
  // '\' follows ':', and "\file" stays "\" because of keep.
  if (*path && name != path) {
    std::string directory(path, static_cast<std::size_t>(name - path));
    CutTrailingSeparators(&directory, 1);
    if (in_place) {
      // The directory is a prefix of the path, so a NUL at its length is enough.
      path[directory.size()] = '\0';
      return path;
    }
    return Store(directory, out, out_size);
  }
  if (in_place) {
    if (!*path) return nullptr;
    // After trimming the path is not empty, so at least two bytes exist for "." and its NUL.
    path[0] = '.';
    path[1] = '\0';
    return path;
  }
  return Store(".", out, out_size);
}

char* GetBaseNameWithoutSuffix(char* path, char* out, std::size_t out_size, const char* suffix) {
  if (!path) return nullptr;
  std::string name(GetFileNamePart(path));
  // A suffix longer than the name leaves the name unchanged, as "ex" with ".exe" does.
  if (suffix && *suffix && name.size() >= std::strlen(suffix)) {
    const std::size_t start = name.size() - std::strlen(suffix);
    bool matches = true;
    for (std::size_t i = 0; suffix[i]; ++i) {
      char a = name[start + i], b = suffix[i];
      // Only ASCII letters are folded, so ".EXE" matches ".exe".
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) {
        matches = false;
        break;
      }
    }
    // "Agent.EXE" becomes "Agent", and ".exe" becomes empty text.
    if (matches) name.resize(start);
  }
  if (!out || out == path) {
    // The name is never longer than the path it came from.
    std::memmove(path, name.c_str(), name.size() + 1);
    return path;
  }
  return Store(name, out, out_size);
}

std::unique_ptr<char[]> NormalizeDirectoryPath(const char* path) {
  if (!path) return nullptr;
  std::string text;
  const std::size_t length = std::strlen(path);
  for (std::size_t i = 0; i < length; ++i) {
    // A run after the first character becomes one backslash; a leading pair stays.
    if (path[i] == '\\' && i >= 2 && path[i - 1] == '\\') continue;
    text += path[i];
  }
  while (text.size() > 1 && text.back() == '\\') {
    const std::size_t last = text.size() - 1;
    if (last == 1 && text[0] == '\\') break;  // the second of a leading pair
    if (last == 2 && text[1] == ':') break;   // the root of "C:\"
    text.pop_back();
  }
  // The caller owns the copy; empty input gives a one-byte copy holding just the NUL.
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}
