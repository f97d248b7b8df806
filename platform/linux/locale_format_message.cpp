// FormatMessage over the system's table and the modules' catalogue files, and LocalFree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/linux/locale_internal.h"
#include "platform/linux/locale_messages.h"
#include "platform/locale.h"
#include "platform/machine.h"

namespace plat {
namespace locale_internal {
namespace {

// The catalogue format: "openuict", a big-endian entry count, entries of 12 bytes (set 16 bits,
// length 16 bits, number 32 bits, offset 32 bits) sorted by set and number.
constexpr char kMagic[] = "openuict";
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kEntryBytes = 12;
// A message table larger than this is not read (a table holds texts of a few hundred bytes).
constexpr off_t kMaxTableBytes = 16 << 20;

std::uint32_t Big16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Big32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The whole file, when it is a regular file of a sane size.
bool ReadSmallFile(const std::string& path, std::vector<unsigned char>* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTableBytes;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < bytes->size()) {
      const ssize_t got =
          ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
      if (got <= 0) ok = false;
      done += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }
  ::close(fd);
  return ok;
}

// Binary search of the catalogue for (set, number); every entry is checked against the file.
bool FindInCatalogue(const std::vector<unsigned char>& file, std::uint32_t set,
                     std::uint32_t number, std::string* text) {
  if (file.size() < kHeaderBytes || std::memcmp(file.data(), kMagic, 8) != 0) return false;
  const std::uint64_t count = Big32(file.data() + 8);
  if (kHeaderBytes + count * kEntryBytes > file.size()) return false;
  std::int64_t low = 0;
  std::int64_t high = static_cast<std::int64_t>(count) - 1;
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    const unsigned char* entry = file.data() + kHeaderBytes + mid * kEntryBytes;
    const std::uint32_t entry_set = Big16(entry);
    const std::uint32_t entry_number = Big32(entry + 4);
    if (set < entry_set || (set == entry_set && number < entry_number)) {
      high = mid - 1;
    } else if (set > entry_set || number > entry_number) {
      low = mid + 1;
    } else {
      const std::uint64_t length = Big16(entry + 2);
      const std::uint64_t offset = Big32(entry + 8);
      if (offset + length > file.size()) return false;
      text->assign(reinterpret_cast<const char*>(file.data() + offset),
                   static_cast<std::size_t>(length));
      return true;
    }
  }
  return false;
}

// The Linux file of a module's message table: its Windows file name with ".msg" in place of the
// suffix; false when the module is not loaded.
bool TableFileOf(HMODULE module, std::string* path) {
  // Most module names fit the first buffer; a longer one is asked for again, up to the longest
  // path there is.
  std::vector<WCHAR> buffer(512);
  DWORD length = 0;
  for (;;) {
    length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) break;
    if (buffer.size() >= 32768) return false;
    buffer.resize(buffer.size() * 4);
  }
  std::u16string name(buffer.data(), length);
  const std::size_t slash = name.rfind(u'\\');
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
    name.resize(dot);
  }
  name += u".msg";
  // Finding the Linux file walks the folders of the path, which costs far more than the lookup
  // in the table: the answer is kept for the module's name in the machine of the moment.
  static std::mutex lock;
  static std::map<std::pair<std::u16string, std::string>, std::string> known;
  const auto key = std::make_pair(name, MachineRoot());
  {
    std::lock_guard guard(lock);
    const auto found = known.find(key);
    if (found != known.end()) {
      *path = found->second;
      return true;
    }
  }
  if (!WindowsPathToLinux(name, path)) path->clear();
  std::lock_guard guard(lock);
  if (known.size() >= 256) known.clear();
  known.emplace(key, *path);
  return true;
}

}  // namespace

DWORD ModuleMessageText(HMODULE module, DWORD id, std::string* text) {
  std::string path;
  if (!TableFileOf(module, &path)) return ERROR_INVALID_HANDLE;
  std::vector<unsigned char> file;
  if (path.empty() || !ReadSmallFile(path, &file)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  return FindInCatalogue(file, id >> 16, id & 0xFFFF, text) ? ERROR_SUCCESS
                                                            : ERROR_MR_MID_NOT_FOUND;
}

}  // namespace locale_internal

namespace {

bool IsEnglishOrNeutral(DWORD language) {
  const WORD primary = PRIMARYLANGID(static_cast<LANGID>(language));
  return language == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// The stored text for the flags; 0 with the text, or the error.
DWORD StoredText(DWORD flags, const std::u16string* source_text, DWORD id, DWORD language,
                 const void* source, std::u16string* text) {
  if ((flags & FORMAT_MESSAGE_FROM_STRING) != 0) {
    if (source_text == nullptr) return ERROR_INVALID_PARAMETER;
    *text = *source_text;
    return ERROR_SUCCESS;
  }
  DWORD error = ERROR_INVALID_PARAMETER;
  if ((flags & FORMAT_MESSAGE_FROM_HMODULE) != 0) {
    HMODULE module = static_cast<HMODULE>(const_cast<void*>(source));
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    std::string utf8;
    error = locale_internal::ModuleMessageText(module, id, &utf8);
    if (error == ERROR_SUCCESS) {
      *text = fs::FromUtf8(utf8);
      return ERROR_SUCCESS;
    }
  }
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0) {
    if (!IsEnglishOrNeutral(language)) return ERROR_RESOURCE_LANG_NOT_FOUND;
    const char* system = locale_internal::SystemMessageText(id);
    if (system == nullptr) return ERROR_MR_MID_NOT_FOUND;
    *text = fs::FromUtf8(system) + u"\r\n";
    return ERROR_SUCCESS;
  }
  return error;
}

// The escapes of a message processed; false when it holds an insert (not filled here).
bool ProcessEscapes(const std::u16string& stored, std::u16string* text) {
  text->clear();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const char16_t c = stored[i];
    if (c != u'%') {
      text->push_back(c);
      continue;
    }
    if (++i >= stored.size()) break;
    const char16_t next = stored[i];
    if (next == u'0') return true;  // the end, without a line break
    if (next >= u'1' && next <= u'9') return false;
    switch (next) {
      case u'n':
        *text += u"\r\n";
        break;
      case u'r':
        text->push_back(u'\r');
        break;
      case u't':
        text->push_back(u'\t');
        break;
      default:
        text->push_back(next);  // "%%", "% ", "%.", "%!"
        break;
    }
  }
  return true;
}

// The finished message for the flags; false with the last error set.
bool MessageFor(DWORD flags, const std::u16string* source_text, DWORD id, DWORD language,
                const void* source, std::u16string* text) {
  std::u16string stored;
  const DWORD error = StoredText(flags, source_text, id, language, source, &stored);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0) {
    *text = std::move(stored);
    return true;
  }
  if (!ProcessEscapes(stored, text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Stores count units of text (and a NUL) as the flags say; returns count, 0 on failure.
template <typename Char>
DWORD Deliver(DWORD flags, const Char* text, std::size_t count, Char* buffer, DWORD size) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    const std::size_t units = std::max<std::size_t>(count + 1, size);
    auto* memory = static_cast<Char*>(std::calloc(units, sizeof(Char)));
    if (memory == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(memory, text, count * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = memory;
    return static_cast<DWORD>(count);
  }
  if (count + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, count * sizeof(Char));
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

}  // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language,
                     WCHAR* buffer, DWORD size, va_list*) {
  std::u16string source_text;
  if ((flags & FORMAT_MESSAGE_FROM_STRING) != 0 && source != nullptr) {
    source_text = static_cast<const WCHAR*>(source);
  }
  std::u16string text;
  if (!MessageFor(flags, source != nullptr ? &source_text : nullptr, message_id, language, source,
                  &text)) {
    return 0;
  }
  return Deliver<WCHAR>(flags, text.data(), text.size(), buffer, size);
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language,
                     char* buffer, DWORD size, va_list*) {
  std::u16string source_text;
  if ((flags & FORMAT_MESSAGE_FROM_STRING) != 0 && source != nullptr) {
    fs::AnsiToWide(static_cast<const char*>(source), &source_text);
  }
  std::u16string text;
  if (!MessageFor(flags, source != nullptr ? &source_text : nullptr, message_id, language, source,
                  &text)) {
    return 0;
  }
  const std::string narrow = fs::WideToAnsi(text);
  return Deliver<char>(flags, narrow.data(), narrow.size(), buffer, size);
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace plat
