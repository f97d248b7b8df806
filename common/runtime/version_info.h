// Reading strings of version resources, and the program's own version texts for its banners.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/module.h"

class VersionC {
 public:
  // Indexes of the key table.
  enum KeyIndex : int {
    kBuildNumber = 0,
    kCompanyName = 1,
    kLegalCopyright = 2,
    kOriginalFilename = 3,
    kProductName = 4,
    kTargetPlatform = 5,
    kProductVersion = 6,
    kComments = 7,
    kFileVersion = 8,
    kWinPeVersion = 9,  // the fixed file-information block instead of a string
    kFileDescription = 10,
    kInternalName = 11,
    kLegalTrademarks = 12,
    kPrivateBuild = 13,
    kSpecialBuild = 14,
    kLanguage = 15,  // the language and code-page key of the string table
    kKeyCount = 16,
  };

  // The key of an index ("ProductName"), null outside the table.
  static const char* KeyName(int key_index);

  explicit VersionC(int key_index);
  virtual ~VersionC();
  VersionC(const VersionC&) = delete;
  VersionC& operator=(const VersionC&) = delete;

  // The value of the key in the version resource of the module's file; null when the module's
  // file name cannot be had or has no such value.
  std::unique_ptr<char[]> GetModuleVersionString(plat::HMODULE module);
  // The value of the key in the file's version resource (path in the system code page), converted
  // to the system code page; null when there is none. The fixed block (kWinPeVersion) is no
  // text: null.
  std::unique_ptr<char[]> GetFileVersionString(const char* path);

  // Reads the file's version information into the object: 0, 1 for a null path, 5 when the file
  // has none or cannot be read (the buffer is then empty).
  int LoadFileVersionInfo(const char* path);

  // The key's value in the loaded information: a pointer into the buffer (UTF-16 text for
  // strings and the table key, the VS_FIXEDFILEINFO for kWinPeVersion) and its length in bytes
  // (the text without its NUL). Null when the buffer is empty or not version information, or the
  // key is missing. Only the UTF-16 layout is read (the one the platform delivers); asking for the
  // 8-bit layout gives null.
  const unsigned char* FindValue(bool utf16_layout, std::uint32_t* value_bytes = nullptr) const;

  std::uint32_t BufferSize() const { return buffer_size_; }

 private:
  int key_index_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint32_t buffer_size_ = 0;
};

// A string of the program's own version resource (of the module whose instance handle the
// application context holds, else the program's main module): for indexes 0 to 8, 10 and 12 the
// value cut to its first 64 characters with trailing spaces, tabs, LF and CR removed; the empty
// text when there is none and for every other index. Never null.
std::unique_ptr<char[]> GetOwnVersionText(int key_index);
