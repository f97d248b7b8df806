// The boot step's stored record: the bytes of a PendingFileRenameOperations value, which any
// administrator's program (or a damaged registry) may have written.
//
// Checks: every entry but a last unpaired one is paired; writing the entries out and reading
// them back gives the same pairs; a stored path that is accepted becomes a "\\?\" path whose
// "!" marks only a target, and the layer's path parser takes it without harm.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"
#include "platform/fs.h"

namespace {

void CheckStoredPath(const std::u16string& stored, bool is_target) {
  std::u16string path;
  bool replace = false;
  if (!plat::PendingRenamePathToWindows(stored, is_target, &path, &replace)) return;
  FUZZ_CHECK(path.rfind(u"\\\\?\\", 0) == 0);
  FUZZ_CHECK(!replace || is_target);
  FUZZ_CHECK(path.size() + (replace ? 1 : 0) == stored.size());
  std::u16string full;
  (void)plat::FullWindowsPath(path, &full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<plat::PendingFileRename> entries = plat::ParsePendingFileRenames(data, size);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(entries[i].paired || i + 1 == entries.size());
    FUZZ_CHECK(entries[i].paired || entries[i].target.empty());
    CheckStoredPath(entries[i].source, false);
    if (!entries[i].target.empty()) CheckStoredPath(entries[i].target, true);
  }

  const std::vector<std::uint8_t> bytes = plat::FormatPendingFileRenames(entries);
  FUZZ_CHECK(bytes.size() % 2 == 0 && bytes.size() >= 2);
  const std::vector<plat::PendingFileRename> again =
      plat::ParsePendingFileRenames(bytes.data(), bytes.size());
  std::size_t paired = 0;
  for (const plat::PendingFileRename& entry : entries) {
    if (!entry.paired) continue;
    FUZZ_CHECK(paired < again.size());
    FUZZ_CHECK(again[paired].paired);
    FUZZ_CHECK(again[paired].source == entry.source);
    FUZZ_CHECK(again[paired].target == entry.target);
    ++paired;
  }
  FUZZ_CHECK(paired == again.size());
  return 0;
}
