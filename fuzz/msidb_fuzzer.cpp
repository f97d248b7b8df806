// Windows Installer databases as the upgrade agent opens and queries them: the input is the
// bytes of a file, written to C:\fuzz and opened with MSIDbC read-only and as a patch, then
// queried (its tables, a property, the patch summary codes). The seeds are the test suite's
// packages that wixl built, a package of summary information alone, and the packages that
// crashed libmsi in the package reader's corpus.
//
// Checks: no operation faults whatever the file holds (libmsi reads it through in a child first);
// the process-wide query list is never null; a patch code fits its buffer and holds no "}{".
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/upgrade/msidb/msi_database.h"
#include "common/foundation/text_conversions.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteInputFile(
      "database.msi", std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::uint32_t mode : {MSIDbC::kOpenReadOnly, MSIDbC::kOpenPatchFile}) {
    MSIDbC database(FromSystem8(path), mode);
    StringArrayC* tables = database.Query(FromAscii("SELECT `Name` FROM `_Tables`"));
    FUZZ_CHECK(tables != nullptr);
    static_cast<void>(database.GetProperty(FromAscii("ProductCode")));
    const std::string code = ToSystem8(database.GetPatchCode());
    // Read into the 4096-character buffer of the summary texts, cut at the first "}{".
    FUZZ_CHECK(code.size() < 4096);
    FUZZ_CHECK(code.find("}{") == std::string::npos);
    static_cast<void>(database.GetTargetProductCodes());
    static_cast<void>(database.GetObsoletedPatchCodes());
    StringArrayC row;
    if (database.OpenView(FromAscii("SELECT * FROM `Property`"), true)) {
      for (int rows = 0; rows < 64 && database.Fetch(&row); ++rows) {
      }
    }
  }
  return 0;
}
