// File lines of the line format ("File", "Font", "SAFile", "InstFile"): a header line whose value
// is the file's final destination path and whose attributes describe how the file is fetched
// and checked. Also the icon line ("Icon").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/describe/lines/web_line.h"

class WebAppC;

// File flags.
inline constexpr std::uint32_t kWebFileValid = 0x1;
inline constexpr std::uint32_t kWebFileCompressed = 0x2;
inline constexpr std::uint32_t kWebFileHasHref = 0x4;
inline constexpr std::uint32_t kWebFileNeeded = 0x8;
inline constexpr std::uint32_t kWebFileHasUpdateHref = 0x1000;

// The MD5 digest of empty input: a file of size 0 with it is never fetched.
inline constexpr char kEmptyInputMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

inline constexpr std::uint32_t kWebItemHasNoName = 0xE05B0009;
inline constexpr char kWebItemHasNoNameText[] =
    "\1\1e\1An item in the implementation package has no name";
inline constexpr std::uint32_t kWebInvalidVersionChar = 0xE05B000A;
inline constexpr char kWebInvalidVersionCharText[] =
    "\1\1w\1Invalid character '%1$c' in %2$s version of file \"%3$s\"";

class WebFileC : public WebHdrC {
 public:
  // Parses the line; an empty value reports kWebItemHasNoName and leaves the line invalid.
  // Attributes that cannot be read are reported as warnings and skipped. The owner and the base
  // directory (a copy) may be null.
  WebFileC(const char* line, WebAppC* owner, const char* base_directory);

  // 0 for a file line; the sales-agent and install-file lines answer 1 and 2.
  virtual std::int32_t GetFileKind() const { return 0; }

  bool IsValid() const { return (file_flags_ & kWebFileValid) != 0; }
  WebAppC* GetOwner() const { return owner_; }
  void SetOwner(WebAppC* owner) { owner_ = owner; }
  // The final destination path (the value proper); null for an invalid line.
  const char* GetDestination() const { return GetValue(); }
  const char* GetHref() const { return href_ ? href_->c_str() : nullptr; }
  std::uint32_t GetSize() const { return size_; }
  std::uint32_t GetTransferSize() const { return transfer_size_; }
  std::uint32_t GetBlockSize() const { return block_size_; }
  std::uint32_t GetFileFlags() const { return file_flags_; }
  // The "MD5" attribute, at most 32 characters; empty when absent.
  const char* GetDigest() const { return digest_.c_str(); }
  const char* GetBaseDirectory() const {
    return base_directory_ ? base_directory_->c_str() : nullptr;
  }
  const char* GetStageName() const { return stage_name_ ? stage_name_->c_str() : nullptr; }
  // The stage name with the 'g' of its "stg" number changed to 'z'; null when it has none.
  const char* GetCompressedStageName() const {
    return compressed_stage_name_ ? compressed_stage_name_->c_str() : nullptr;
  }

  // The name of the file in a staging area (null: none).
  void SetStageName(const char* name);

  // Writes the line without its "source" attribute, which afterwards stands last.
  bool Write(std::FILE* file, char terminator) override;

 private:
  void ReadFileAttributes();
  void CheckVersion(const char* version);

  WebAppC* owner_;
  std::optional<std::string> href_;
  std::uint32_t size_ = 0;
  std::uint32_t transfer_size_ = 0;
  std::uint32_t file_flags_ = 0;
  std::uint32_t block_size_ = 0;
  std::string digest_;
  std::optional<std::string> base_directory_;
  std::optional<std::string> stage_name_;
  std::optional<std::string> compressed_stage_name_;
};

// A file line of the sales agent ("SAFile").
class WebSalesAgentFileC : public WebFileC {
 public:
  using WebFileC::WebFileC;
  std::int32_t GetFileKind() const override { return 1; }
};

// A file line of the installer ("InstFile").
class WebInstallFileC : public WebFileC {
 public:
  using WebFileC::WebFileC;
  std::int32_t GetFileKind() const override { return 2; }
};

// An icon line (kind 7). An empty value reports kWebItemHasNoName; the first "group" or
// "command" attribute without a value is reported with kWebCannotReadItem.
class WebIconC : public WebHdrC {
 public:
  WebIconC(const char* line, std::int32_t number);
  std::int32_t GetNumber() const { return number_; }

 private:
  std::int32_t number_;
};
