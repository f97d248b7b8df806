// An application database "krapps.db" of arbitrary bytes: handles look entries up by name and by
// location file name, then one sets the location of an entry of the file (or of a new one).
//
// Checks: lookups leave the file byte for byte; a rejected file (a newer Format, another Title)
// stays byte for byte also after a change; an accepted one is rewritten with the header lines
// and reads back with the entries it had (in order, with their attributes) and the change
// applied; rewriting it again with the same change gives the same bytes; no temporary file stays
// behind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/install/installer/app_database.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr char kDatabaseFolder[] = "C:\\fuzz\\appdb";
constexpr char kDatabase[] = "C:\\fuzz\\appdb\\krapps.db";
constexpr char kUrl[] = "http://fuzz/a b/\"new\".osd";

// One entry line as the database holds it.
struct EntryT {
  std::string key;
  std::optional<std::string> value;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  bool operator==(const EntryT&) const = default;
};

EntryT EntryOf(const WebHdrC& line) {
  EntryT entry;
  entry.key = line.GetKey() != nullptr ? line.GetKey() : "";
  if (line.GetValue() != nullptr) entry.value = line.GetValue();
  // An empty attribute value is written as none.
  for (const WebAttributeT& attribute : line.GetAttributes()) {
    entry.attributes.emplace_back(attribute.name, attribute.value && !attribute.value->empty()
                                                      ? attribute.value
                                                      : std::nullopt);
  }
  return entry;
}

std::vector<EntryT> DatabaseEntries(const AppDatabaseC& database) {
  std::vector<EntryT> entries;
  for (const auto& line : database.GetLines()) entries.push_back(EntryOf(*line));
  return entries;
}

// The entries with the location set as the database sets it: on the first entry of that kind
// and name (letter case ignored), else on a new entry at the end.
void ApplyLocation(std::vector<EntryT>* entries, const std::string& kind, const std::string& name) {
  for (EntryT& entry : *entries) {
    if (!entry.value || !EqualsAsciiNoCase(entry.key, kind) ||
        !EqualsAsciiNoCase(*entry.value, name)) {
      continue;
    }
    for (auto& attribute : entry.attributes) {
      if (!EqualsAsciiNoCase(attribute.first, "location")) continue;
      attribute = {"location", std::string(kUrl)};
      return;
    }
    entry.attributes.emplace_back("location", std::string(kUrl));
    return;
  }
  entries->push_back(EntryT{kind, name, {{"location", std::string(kUrl)}}});
}

bool HasTemporaryFile() {
  plat::WIN32_FIND_DATAW found;
  plat::HANDLE search = plat::FindFirstFileW(u"C:\\fuzz\\appdb\\*.tmp", &found);
  if (search == plat::INVALID_HANDLE_VALUE) return false;
  plat::FindClose(search);
  return true;
}

void SetLocation(const std::string& name, const std::string& kind) {
  AppDbEntryC entry(name.c_str(), kind.c_str(), nullptr, "Public");
  entry.SetLocation(kUrl);
  FUZZ_CHECK(std::string(entry.GetLocation()) == kUrl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The warnings of bad lines gather in the thread's error buffer; each input starts afresh.
  struct ClearErrorsT {
    ~ClearErrorsT() { foundation_testing::ClearThreadErrors(); }
  } clear_errors;
  static const bool ready = [] {
    if (!fuzz::EnterFuzzFolder()) return false;
    // The public package cache, in a context of its own that lives as long as the process.
    KRContextC* context = GetCurrentContext()->PushCopy();
    EnvPreferencesC(context->GetEnvironment())
        .SetValueByName(FromSystem8("PublicPkgCache"), FromSystem8(kDatabaseFolder), true);
    return true;
  }();
  FUZZ_CHECK(ready);

  FileServiceI* files = GetFileService();
  const FileNameC cache(FromSystem8(kDatabaseFolder));
  FUZZ_CHECK(files->Delete(&cache, true, true));
  FUZZ_CHECK(files->CreateDirectory(&cache, true));
  FUZZ_CHECK(plat::testing::WriteLayerFile(kDatabase, bytes));

  // What the file holds, and lookups that change nothing.
  std::vector<EntryT> entries;
  bool rejected = false;
  std::string name = "Fuzz";
  std::string kind = "Application";
  {
    AppDatabaseC database(FromSystem8("Public"));
    entries = DatabaseEntries(database);
    rejected = database.IsRejected();
    if (!entries.empty()) {
      const WebHdrC& first = *database.GetLines().front();
      name = first.GetValue();
      kind = first.GetKey();
      const WebAttributeT* location = first.FindAttribute("location");
      std::string file_name = "x.osd";
      if (location != nullptr && location->value) {
        const std::size_t slash = location->value->rfind('/');
        if (slash != std::string::npos) file_name = location->value->substr(slash + 1);
      }
      AppDbEntryC by_name(name.c_str(), kind.c_str(), nullptr, "Public");
      AppDbEntryC by_file(nullptr, kind.c_str(), file_name.c_str(), "Public");
      if (by_file.GetName() != nullptr) fuzz::ReadAll(by_file.GetName(), name.size());
    }
  }
  FUZZ_CHECK(plat::testing::ReadLayerFile(kDatabase) == bytes);

  // The handle's kind is one of the five; an entry of another key is not its own.
  SetLocation(name, kind);
  const std::string written = plat::testing::ReadLayerFile(kDatabase);
  FUZZ_CHECK(!HasTemporaryFile());
  if (rejected) {
    FUZZ_CHECK(written == bytes);
    return 0;
  }
  const std::string header = "Format: 1.01\r\nTitle: \"Korrimat application database\"\r\n";
  FUZZ_CHECK(written.compare(0, header.size(), header) == 0);
  {
    AppDbEntryC probe(name.c_str(), kind.c_str(), nullptr, "Public");
    ApplyLocation(&entries, probe.GetKind().CStr(), name);
  }
  {
    AppDatabaseC database(FromSystem8("Public"));
    FUZZ_CHECK(DatabaseEntries(database) == entries);
    FUZZ_CHECK(database.Read());
  }
  // The written form is stable.
  SetLocation(name, kind);
  FUZZ_CHECK(plat::testing::ReadLayerFile(kDatabase) == written);
  return 0;
}
