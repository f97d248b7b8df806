// A staging area opened over an index "stage.idx" of arbitrary bytes: the area reads it at its
// first request, hands out a temporary name for a new destination and writes the index back when
// it is destroyed; a second area then reads what the first wrote.
//
// Checks: every name handed out lies in the stage directory (no separator after it); the written
// index is the eight comment lines and then lines of exactly four non-empty tab-separated fields
// whose temporary names lie in the stage directory; the second area gives the new destination the
// same name and writes the index back byte for byte; nothing outside the cache is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/describe/lines/web_file.h"
#include "agent/install/installer/staging_area.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr char kCacheBase[] = "C:\\fuzz\\cache";
constexpr char kLauncherCache[] = "C:\\fuzz\\cache\\Launcher\\";
constexpr char kStage[] = "C:\\fuzz\\cache\\Launcher\\stage\\";
constexpr char kIndex[] = "C:\\fuzz\\cache\\Launcher\\stage.idx";
constexpr char kOutsideFile[] = "C:\\fuzz\\outside.txt";
constexpr char kNewLine[] = "File: C:\\fuzz\\new\\fresh.bin";

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

// A name in the stage directory itself, not below it nor outside it.
bool IsInStage(const std::string& name) {
  return StartsWithNoCase(name, kStage) &&
         name.find_first_of("\\/", sizeof kStage - 1) == std::string::npos;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

void CheckWrittenIndex(const std::string& bytes) {
  static const char* const kHeader[] = {
      "#",
      "# This file maps the final file name destinations to their temporary names",
      "# while in the staging area.",
      "# The first column contains the final destination name of the file.",
      "# The second column is the temporary staging name.",
      "# The third column is the digest of the destination file.",
      "# The fourth column is the byte offset to resume download from for BLU.",
      "#",
  };
  // Lines end in CR LF on disk.
  FUZZ_CHECK(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
  std::vector<std::string> lines = Split(bytes.substr(0, bytes.size() - 2), '\n');
  FUZZ_CHECK(lines.size() > 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (i + 1 < lines.size()) {
      FUZZ_CHECK(!line.empty() && line.back() == '\r');
      line.pop_back();
    }
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    if (i < 8) {
      FUZZ_CHECK(line == kHeader[i]);
      continue;
    }
    const std::vector<std::string> fields = Split(line, '\t');
    FUZZ_CHECK(fields.size() == 4);
    for (const std::string& field : fields) FUZZ_CHECK(!field.empty());
    FUZZ_CHECK(fields[0][0] != '#');
    FUZZ_CHECK(IsInStage(fields[1]));
  }
}

// One area's life over the index: the new destination's temporary name, and the index written.
std::string OpenArea(std::string* index_after) {
  std::string name;
  {
    zud_StagingAreaC area("Launcher", nullptr, nullptr);
    FUZZ_CHECK(area.GetIndexPath() == kIndex);
    WebFileC line(kNewLine, nullptr, nullptr);
    // None is left only when the index claims the highest number.
    const char* temporary = area.GetTemporaryName(&line);
    if (temporary != nullptr) {
      name = temporary;
      FUZZ_CHECK(IsInStage(name));
      FUZZ_CHECK(area.GetDigest(&line) != nullptr);
    }
  }
  *index_after = plat::testing::ReadLayerFile(kIndex);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const bool ready = [] {
    if (!fuzz::EnterFuzzFolder()) return false;
    fuzz::WriteInputFile("outside.txt", "outside");
    // The public application cache, in a context of its own that lives as long as the process.
    KRContextC* context = GetCurrentContext()->PushCopy();
    EnvPreferencesC(context->GetEnvironment())
        .SetValueByName(FromSystem8("PublicAppCache"), FromSystem8(kCacheBase), true);
    return true;
  }();
  FUZZ_CHECK(ready);

  FileServiceI* files = GetFileService();
  const FileNameC cache(FromSystem8(kCacheBase));
  FUZZ_CHECK(files->Delete(&cache, true, true));
  const FileNameC stage(FromSystem8(kStage));
  FUZZ_CHECK(files->CreateDirectory(&stage, true));
  FUZZ_CHECK(plat::testing::WriteLayerFile(std::string(kStage) + "stg00001.txt", "hello"));
  FUZZ_CHECK(plat::testing::WriteLayerFile(kIndex, bytes));

  std::string first_index;
  const std::string first = OpenArea(&first_index);
  if (!first.empty()) CheckWrittenIndex(first_index);
  std::string second_index;
  FUZZ_CHECK(OpenArea(&second_index) == first);
  FUZZ_CHECK(second_index == first_index);
  FUZZ_CHECK(plat::testing::ReadLayerFile(kOutsideFile) == "outside");
  FUZZ_CHECK(plat::testing::LayerPathExists(kLauncherCache));
  return 0;
}
