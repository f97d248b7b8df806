// Cabinet recognition: the input is a whole file (a cabinet or anything else), written into the
// fuzz machine root and tested as CabinetC tests it; the header parser also reads the input from a
// heap block of its exact size.
//
// Checks: a file is recognised exactly when it has at least the header's bytes, the signature
// "MSCF" and version bytes 03 01; the set identifier given back is the 16-bit value at offset 32;
// only a wrong version of a signed header is recorded as an error, with the version found; the
// parser reads nothing past the block and agrees with the file test.
#include <cstring>
#include <memory>
#include <string_view>

#include "common/files/cabinet.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool long_enough = size >= kCabinetHeaderSize;
  const bool signed_header = long_enough && std::memcmp(data, "MSCF", 4) == 0;
  const std::uint16_t version =
      signed_header ? static_cast<std::uint16_t>(data[24] | data[25] << 8) : std::uint16_t{0};
  const bool cabinet = signed_header && version == kCabinetVersion;

  // An exact-size copy: the input's own buffer may have room behind it that hides an overread.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
  if (size > 0) std::memcpy(block.get(), data, size);
  CabinetInfoC info;
  CabinetErrorC parse_error;
  FUZZ_CHECK(ParseCabinetHeader(block.get(), size, &info, &parse_error) == cabinet);
  if (cabinet) {
    FUZZ_CHECK(info.set_id == (data[32] | data[33] << 8));
    FUZZ_CHECK(info.file_count == (data[28] | data[29] << 8));
  }

  const std::string path = fuzz::WriteInputFile(
      "input.cab", std::string_view(reinterpret_cast<const char*>(data), size));
  CabinetC file(path.c_str());
  std::uint16_t set_id = 0;
  FUZZ_CHECK(file.IsCabinet(&set_id) == cabinet);
  if (cabinet) FUZZ_CHECK(set_id == info.set_id);
  const bool version_error = signed_header && !cabinet;
  FUZZ_CHECK(file.Error().error == version_error);
  FUZZ_CHECK(parse_error.error == version_error);
  if (version_error) {
    FUZZ_CHECK(file.Error().code == kCabinetErrorUnknownVersion);
    FUZZ_CHECK(file.Error().type == version);
  }
  return 0;
}
