/*
 * Decides whether a file is a cabinet of the one accepted version by reading only the fixed header
 * at its start. ParseCabinetHeader works on a byte buffer: it checks the signature, then the
 * version, and only then decodes the little-endian fields into the caller's record. CabinetC keeps
 * a path and opens the file read-only. It reads up to kCabinetHeaderSize bytes, closes the file,
 * and hands the bytes to the parser, which writes a version mismatch into the object's error
 * record.
 */
#include "common/files/cabinet.h"

#include <cstring>

#include "platform/fs.h"

namespace {

// Low byte first: the bytes 03 01 give 0x0103.
std::uint16_t Word16At(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Two 16-bit halves, the lower half first, so the bytes at at..at+3 make one little-endian word.
std::uint32_t Word32At(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint32_t>(Word16At(bytes, at)) |
         static_cast<std::uint32_t>(Word16At(bytes, at + 2)) << 16;
}

// Offsets of the header's fields.
constexpr std::size_t kSizeAt = 8;
constexpr std::size_t kVersionAt = 24;
constexpr std::size_t kFolderCountAt = 26;
constexpr std::size_t kFileCountAt = 28;
constexpr std::size_t kFlagsAt = 30;
constexpr std::size_t kSetIdAt = 32;
constexpr std::size_t kCabinetIndexAt = 34;

constexpr std::uint16_t kFlagPrevious = 0x1;
constexpr std::uint16_t kFlagNext = 0x2;
constexpr std::uint16_t kFlagReserve = 0x4;

// Read-only and binary. The cabinet interface also asks for sequential access (0x0020), a caching
// hint that the run time's layer here does not take.
constexpr int kOpenFlags = plat::crt::_O_RDONLY | plat::crt::_O_BINARY;

}  // namespace

bool ParseCabinetHeader(const std::uint8_t* bytes, std::size_t size, CabinetInfoC* info,
                        CabinetErrorC* error) {
  // The size check comes before any field read, so every offset read below, up to 35, lies inside
  // the buffer; these failures leave `error` untouched.
  if (bytes == nullptr || size < kCabinetHeaderSize || std::memcmp(bytes, "MSCF", 4) != 0) {
    return false;
  }
  const std::uint16_t version = Word16At(bytes, kVersionAt);
  if (version != kCabinetVersion) {
    // Replaces the whole record; `type` carries the version word actually found.
    if (error != nullptr) *error = {kCabinetErrorUnknownVersion, version, true};
    return false;
  }
  // `info` is written only after both checks pass, so a false result leaves it as it was.
  if (info != nullptr) {
    const std::uint16_t flags = Word16At(bytes, kFlagsAt);
    info->cabinet_size = Word32At(bytes, kSizeAt);
    info->folder_count = Word16At(bytes, kFolderCountAt);
    info->file_count = Word16At(bytes, kFileCountAt);
    info->has_previous = (flags & kFlagPrevious) != 0;
    info->has_next = (flags & kFlagNext) != 0;
    info->has_reserve = (flags & kFlagReserve) != 0;
    info->set_id = Word16At(bytes, kSetIdAt);
    info->cabinet_index = Word16At(bytes, kCabinetIndexAt);
  }
  return true;
}

CabinetC::CabinetC(const char* path) {
  // With no path kept, IsCabinet returns false before any open.
  if (path != nullptr) path_.emplace(path);
}

bool CabinetC::IsCabinet(std::uint16_t* set_id) {
  if (!path_) return false;
  const int file = plat::crt::_open(path_->c_str(), kOpenFlags, 0);
  if (file < 0) return false;
  std::uint8_t header[kCabinetHeaderSize];
  std::size_t got = 0;
  // A read may stop short of the count before the end; only a read of nothing is the end.
  while (got < sizeof header) {
    const int read =
        plat::crt::_read(file, header + got, static_cast<unsigned>(sizeof header - got));
    // A negative result (error) or 0 (end) stops the loop; `got` then stays below the header size
    // and the parser rejects the buffer.
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  // The file is closed before parsing, so no return below leaves it open.
  plat::crt::_close(file);

  CabinetInfoC info;
  // Only a version mismatch writes error_, so a record left by an earlier call on this object
  // stays in place.
  if (!ParseCabinetHeader(header, got, &info, &error_)) return false;
  if (set_id != nullptr) *set_id = info.set_id;
  return true;
}
