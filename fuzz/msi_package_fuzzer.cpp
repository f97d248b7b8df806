// Windows Installer packages as "vmachine msi record" reads them: the input is the bytes of a
// .msi file, written to C:\fuzz and read with the layer's ReadPackageProduct (libmsi beneath),
// then recorded in the fuzz machine's registry store. The seeds are packages that wixl built from
// small .wxs files of one product (with and without a cabinet, several codes and versions).
//
// Checks: a package that reads gives a product code that packs, a name and a version within
// their bounds that hold no control character, and a version of decimal fields and dots; its
// record is then written and msi.dll's query answers the version.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/msi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteInputFile(
      "package.msi", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::u16string wide(path.begin(), path.end());
  plat::MsiProductFacts facts;
  const plat::UINT result = plat::ReadPackageProduct(wide.c_str(), &facts);
  FUZZ_CHECK(result == plat::ERROR_SUCCESS || result == plat::ERROR_INSTALL_PACKAGE_INVALID);
  if (result != plat::ERROR_SUCCESS) return 0;

  const std::optional<std::string> packed = plat::PackProductCode(facts.code);
  FUZZ_CHECK(packed.has_value());
  FUZZ_CHECK(!facts.name.empty() && facts.name.size() <= plat::kMaxProductTextBytes);
  for (char c : facts.name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  FUZZ_CHECK(!facts.version.empty() && facts.version.size() <= plat::kMaxProductTextBytes);
  for (char c : facts.version) FUZZ_CHECK((c >= '0' && c <= '9') || c == '.');

  FUZZ_CHECK(plat::RecordProduct(facts) == 0);
  char version[plat::kMaxProductTextBytes + 1];
  plat::DWORD length = sizeof version;
  FUZZ_CHECK(plat::MsiGetProductInfoA(facts.code.c_str(), plat::INSTALLPROPERTY_VERSIONSTRING,
                                      version, &length) == plat::ERROR_SUCCESS);
  FUZZ_CHECK(std::string(version, length) == facts.version);
  return 0;
}
