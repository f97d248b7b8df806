// Recognition of cabinet files (MS-CAB) by their header. Nothing is extracted: cabinet packages
// go to their installers whole, so only the 36-byte header at the start of the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The bytes of the header that a recognition reads; it begins the file.
inline constexpr std::size_t kCabinetHeaderSize = 36;
// The one format version recognised: major byte 1, minor byte 3.
inline constexpr std::uint16_t kCabinetVersion = 0x0103;
// Error code of a header whose version is not kCabinetVersion, as the cabinet interface numbers it.
inline constexpr std::int32_t kCabinetErrorUnknownVersion = 3;

// What a failed recognition leaves, in the cabinet interface's error-record form.
struct CabinetErrorC {
  std::int32_t code = 0;
  // For kCabinetErrorUnknownVersion, the version found.
  std::int32_t type = 0;
  // Set with every error.
  bool error = false;
};

// The header's fields as the cabinet interface reports them (little-endian in the file).
struct CabinetInfoC {
  std::uint32_t cabinet_size = 0;
  std::uint16_t folder_count = 0;
  std::uint16_t file_count = 0;
  bool has_previous = false;  // flag 0x1
  bool has_next = false;      // flag 0x2
  bool has_reserve = false;   // flag 0x4
  std::uint16_t set_id = 0;
  std::uint16_t cabinet_index = 0;  // the number of this cabinet in its set
};

// Reads the header from the first `size` bytes: true, with `info` filled (when not null), for the
// signature "MSCF" and version kCabinetVersion. Fewer than kCabinetHeaderSize bytes or another
// signature give false and leave `error` alone; another version gives false and records
// kCabinetErrorUnknownVersion with that version in `error` (when not null).
bool ParseCabinetHeader(const std::uint8_t* bytes, std::size_t size, CabinetInfoC* info,
                        CabinetErrorC* error);

// A file that may be a cabinet, named by a path in the system code page.
class CabinetC {
 public:
  // Keeps a copy of the path; a null path makes every test answer false.
  explicit CabinetC(const char* path);
  CabinetC(const CabinetC&) = delete;
  CabinetC& operator=(const CabinetC&) = delete;

  // True when the file begins with a valid cabinet header; its set identifier then goes to
  // `set_id` when that is not null. A file that cannot be opened or read is no cabinet. A wrong
  // version is recorded in the error record; the file is closed again in every case.
  bool IsCabinet(std::uint16_t* set_id);

  const CabinetErrorC& Error() const { return error_; }

 private:
  std::optional<std::string> path_;
  CabinetErrorC error_;
};
