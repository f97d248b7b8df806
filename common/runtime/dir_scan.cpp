/*
 * Lists a directory in the manner of opendir and readdir, over the CRT's wide find-first and
 * find-next calls. OpenDirectory checks that the path names a directory and stores a "*.*" search
 * pattern. The first Read runs find-first and each later one find-next, copying each found name
 * into the caller's entry either as UTF-8 or in the system code page. When the CRT reports no more
 * files (errno ENOENT), the scan is marked finished, and every later read returns 0 with a null
 * entry. CloseDirectory closes any open find handle and frees the scan.
 */
#include "common/runtime/dir_scan.h"

#include <cstring>
#include <string>
#include <system_error>

#include "common/foundation/string_handle.h"
#include "common/runtime/text_utils.h"
#include "platform/crt.h"
#include "platform/fs.h"

// State kept across one scan's calls: handle stays -1 until find-first succeeds, and data holds
// the last entry found.
struct DirectoryScanC {
  bool started = false;
  bool finished = false;
  std::u16string pattern;
  std::intptr_t handle = -1;
  plat::crt::_wfinddata64_t data{};
};

namespace {

enum class NameForm { kUtf8, kSystem };

// The name of the current find data into the entry; false when it cannot be converted or does
// not fit.
bool FillEntry(const DirectoryScanC& scan, NameForm form, DirectoryEntryC* entry) {
  const char16_t* wide = scan.data.name;
  std::size_t units = 0;
  while (units < plat::MAX_PATH && wide[units] != 0) ++units;
  std::string name;
  if (form == NameForm::kUtf8) {
    const StringC text = StringC::FromBytes(wide, static_cast<std::uint32_t>(units * 2), kEncWchar);
    UTF8StringBufC utf8(text);
    name.assign(utf8.Text(), utf8.Length());
  } else if (units > 0) {
    // UTF-8 holds every name and takes no "default used" flag.
    plat::BOOL lossy = 0;
    plat::BOOL* lossy_flag = plat::GetACP() == plat::CP_UTF8 ? nullptr : &lossy;
    const int bytes = plat::WideCharToMultiByte(plat::CP_ACP, 0, wide, static_cast<int>(units),
                                                nullptr, 0, nullptr, lossy_flag);
    // A name that would need default characters fails the read instead of being returned changed.
    if (bytes <= 0 || lossy) return false;
    name.resize(static_cast<std::size_t>(bytes));
    plat::WideCharToMultiByte(plat::CP_ACP, 0, wide, static_cast<int>(units), name.data(), bytes,
                              nullptr, nullptr);
  }
  // The name and its NUL must fit in the entry's fixed buffer.
  if (name.size() >= sizeof(entry->name)) return false;
  std::memcpy(entry->name, name.c_str(), name.size() + 1);
  entry->inode = 0;
  entry->record_length = static_cast<std::uint16_t>(sizeof(DirectoryEntryC));
  entry->name_length = static_cast<std::uint16_t>(name.size());
  return true;
}

int Read(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out, NameForm form) {
  if (!scan || !entry || !out) return -1;
  if (scan->finished) {
    *out = nullptr;
    return 0;
  }
  bool found = false;
  if (!scan->started) {
    scan->started = true;
    scan->handle = plat::crt::_wfindfirstnames(scan->pattern.c_str(), &scan->data);
    found = scan->handle != -1;
  } else {
    // A failed find-first leaves handle at -1, so later reads never call find-next on it.
    found = scan->handle != -1 && plat::crt::_wfindnextnames(scan->handle, &scan->data) == 0;
  }
  if (!found) {
    // Only ENOENT ends the listing. Any other error returns -1 without setting finished.
    if (plat::crt::GetErrno() == static_cast<int>(std::errc::no_such_file_or_directory)) {
      scan->finished = true;
      *out = nullptr;
      return 0;
    }
    return -1;
  }
  if (!FillEntry(*scan, form, entry)) return -1;
  *out = entry;
  return 0;
}

}  // namespace

DirectoryScanC* OpenDirectory(const char16_t* path) {
  if (!path || !*path) return nullptr;
  const plat::DWORD attributes = plat::GetFileAttributesW(path);
  if (attributes == plat::INVALID_FILE_ATTRIBUTES ||
      (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return nullptr;
  }
  auto* scan = new DirectoryScanC;
  scan->pattern = path;
  // The path is non-empty here, so back() is safe. "C:\dir" becomes "C:\dir\*.*", while "C:\"
  // becomes "C:\*.*".
  scan->pattern += scan->pattern.back() == u'\\' ? u"*.*" : u"\\*.*";
  return scan;
}

DirectoryScanC* OpenDirectoryA(const char* path) {
  if (!path || !*path) return nullptr;
  // With length -1 the count includes the NUL, so the converted NUL ends the wide path.
  const int units = plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, wide.data(), units);
  return OpenDirectory(wide.c_str());
}

int ReadDirectory(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out) {
  return Read(scan, entry, out, NameForm::kUtf8);
}

int ReadDirectoryA(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out) {
  return Read(scan, entry, out, NameForm::kSystem);
}

int ReadDirectoryLower(DirectoryScanC* scan, DirectoryEntryC* entry, DirectoryEntryC** out) {
  const int result = ReadDirectoryA(scan, entry, out);
  // The name is lowered only when an entry was read.
  if (result == 0 && *out) ToLowerInPlace((*out)->name);
  return result;
}

int CloseDirectory(DirectoryScanC* scan) {
  if (!scan) return -1;
  // Only a handle from a successful find-first is closed.
  if (scan->started && scan->handle != -1) plat::crt::_findclose(scan->handle);
  delete scan;
  return 0;
}
