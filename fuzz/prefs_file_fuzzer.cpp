// Preference files: the input is an option byte, a file's bytes, four NULs (kFileSeparator) and a
// second file's bytes (files in UTF-16 hold NULs of their own).
// The first file is read into a set (PrefsC::ReadFile), changed as a program changes it, written
// fresh and merged into the second file.
//
// Checks: every lookup answers what the set holds; a set written fresh and read back holds the
// same sections, keys and values; a set merged into the second file and read back gives every
// value the program changed.
#include <string>
#include <string_view>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/files/file_name.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::string_view kFileSeparator("\0\0\0\0", 4);

// Every section as "[name]" and every entry as "key=value", one a line, in list order.
std::string Dump(const PrefsC& prefs) {
  std::string out;
  for (const PrefsSectionC* section = prefs.FirstSection(); section != nullptr;
       section = section->next.get()) {
    out += "[" + section->name + "]\n";
    for (const PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      out += entry->key + "=" + entry->value + "\n";
    }
  }
  return out;
}

// Lookups by name find what a walk of the lists finds: names are unique ignoring case once read.
void CheckLookups(const PrefsC& prefs) {
  const char* const* sections = prefs.GetSectionNames();
  FUZZ_CHECK(sections != nullptr);
  std::size_t index = 0;
  for (const PrefsSectionC* section = prefs.FirstSection(); section != nullptr;
       section = section->next.get(), ++index) {
    FUZZ_CHECK(sections[index] != nullptr && section->name == sections[index]);
    FUZZ_CHECK(prefs.FindSection(section->name.c_str()) == &section->entries);
    for (const PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      const char* value = prefs.GetValue(section->name.c_str(), entry->key.c_str(), nullptr);
      FUZZ_CHECK(value != nullptr && entry->value == value);
    }
    const char* const* keys = prefs.GetKeyNames(section->name.c_str());
    FUZZ_CHECK(keys != nullptr);
    std::size_t key = 0;
    for (const PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get(), ++key) {
      FUZZ_CHECK(keys[key] != nullptr && entry->key == keys[key]);
    }
    FUZZ_CHECK(keys[key] == nullptr);
  }
  FUZZ_CHECK(sections[index] == nullptr);
}

// What a program does to a set it read: changes a few values (one of them to a text from the
// input), adds a key and a section.
void Change(PrefsC* prefs, const std::string& text) {
  int changed = 0;
  for (PrefsSectionC* section = prefs->FirstSection(); section != nullptr && changed < 3;
       section = section->next.get()) {
    for (PrefsEntryC* entry = section->entries.First(); entry != nullptr && changed < 3;
         entry = entry->next.get(), ++changed) {
      const std::string value = changed == 0 ? text : entry->value + " changed";
      // A copy: the entry's own texts change under the call.
      const std::string name = section->name;
      const std::string key = entry->key;
      prefs->SetValue(name.c_str(), key.c_str(), value.c_str(), true);
    }
  }
  if (PrefsSectionC* first = prefs->FirstSection()) {
    const std::string name = first->name;
    FUZZ_CHECK(prefs->SetValue(name.c_str(), "fuzz_added", "1", true));
  }
  FUZZ_CHECK(prefs->SetValue("Fuzz Section", "key", "value", true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  const bool clear_on_error = (options & 1) != 0;
  const bool join_continued_lines = (options & 2) != 0;
  const bool change = (options & 4) != 0;
  const std::string first_text = input.TextUntil(kFileSeparator);
  const std::string second_text = input.Rest();

  const std::string first = fuzz::WriteInputFile("first.ini", first_text);
  const std::string second = fuzz::WriteInputFile("second.ini", second_text);
  const std::string fresh = fuzz::InputPath("fresh.ini");
  const std::string merged = fuzz::InputPath("merged.ini");

  PrefsC prefs;
  const bool read = prefs.ReadFile(first.c_str(), clear_on_error, join_continued_lines);
  FUZZ_CHECK(read || clear_on_error);
  if (!read) FUZZ_CHECK(prefs.FirstSection() == nullptr);
  CheckLookups(prefs);
  if (change) {
    // The line of the second file that the program sets as a value.
    Change(&prefs, second_text.substr(0, second_text.find_first_of("\r\n")));
    CheckLookups(prefs);
  }

  FUZZ_CHECK(prefs.WriteFile(fresh.c_str()));
  PrefsC again;
  FUZZ_CHECK(again.ReadFile(fresh.c_str(), true, false));
  FUZZ_CHECK(Dump(again) == Dump(prefs));

  const StringC second_name = StringC::FromText(second.c_str(), kEncSystem8);
  const StringC merged_name = StringC::FromText(merged.c_str(), kEncSystem8);
  FUZZ_CHECK(prefs.MergeIntoFile(FileNameC(second_name), FileNameC(merged_name)));
  PrefsC result;
  FUZZ_CHECK(result.ReadFile(merged.c_str(), false, false));
  for (const PrefsSectionC* section = prefs.FirstSection(); section != nullptr;
       section = section->next.get()) {
    for (const PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      if (entry->origin != kPrefsSetByProgram) continue;
      const char* value = result.GetValue(section->name.c_str(), entry->key.c_str(), nullptr);
      FUZZ_CHECK(value != nullptr && entry->value == value);
    }
  }
  // The merge changes nothing in the set that made it.
  FUZZ_CHECK(Dump(prefs) == Dump(again));
  return 0;
}
