// The expansion of outside texts against the preferences: the input is an option byte, up to
// eight preferences as name, NUL, value, NUL, and the text (the rest, up to its first NUL). The
// preferences go into a fresh store that also holds the planted password (fuzz_secret.h) and
// preferences that refer to it one, two and three levels deep; half of them (by the option byte)
// also become variables of the kit's list.
//
// Checks: the password is in no result of the kit's expansion (with and without the list,
// normalised or not, with bare names or not), of the accessor's ExpandText, of the expanded read
// of any preference or of a reference to it, nor in the environment of a started program, nor in
// any log or trace line; a reference to an ordinary preference of the fixture still expands.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/variables.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_secret.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::uint32_t kMaxPreferences = 8;

StringC Sys8(const std::string& text) { return StringC::FromText(text.c_str(), kEncSystem8); }

std::string Text(const StringC& text) {
  const Sys8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

std::string CText(const std::string& bytes) { return std::string(bytes.c_str()); }

// The preferences of the fixture: the password's referrers and one ordinary chain.
const std::pair<const char*, const char*> kFixture[] = {
    {"Linked", "<$(ServerAuthentication)>"}, {"Linked2", "$(Linked)"}, {"Linked3", "[$(Linked2)]"},
    {"Cased", "$(serverAUTHENTICATION)"},    {"Base", "C:\\base"},     {"Ordinary", "$(Base)\\x"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(prepared);
  // Serves every input of the run; never destroyed.
  static fuzz::SecretWatchC& watch = *new fuzz::SecretWatchC;
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  const auto preferences = input.TextPairs(input.Below(kMaxPreferences + 1));
  const std::string text = CText(input.Rest());

  env_test::ContextScope scope;
  env_EnvironmentC& store = scope.Store();
  for (const auto& [name, value] : kFixture) {
    store.Get(env_EnvOptsC(Sys8(name), 0))->SetValue(Sys8(value));
  }
  watch.Plant(&store);
  krk_VariableListC list;
  for (std::size_t i = 0; i < preferences.size(); ++i) {
    const auto& [name, value] = preferences[i];
    if (name.empty()) continue;
    store.Get(env_EnvOptsC(Sys8(name), 0))->SetValue(Sys8(value));
    if ((options >> (i % 8) & 1) != 0) {
      auto variable = std::make_unique<krk_VariableC>(name.c_str(), value.c_str(), true, false);
      if (list.Add(variable.get())->Value() == variable.get()) variable.release();
    }
  }

  for (const bool normalise : {false, true}) {
    for (const bool bare : {false, true}) {
      const std::unique_ptr<char[]> with_list =
          ExpandVariables(&list, text.c_str(), normalise, bare);
      FUZZ_CHECK(with_list != nullptr);
      watch.CheckText("the expansion with the list", with_list.get());
      const std::unique_ptr<char[]> without_list =
          ExpandVariables(nullptr, text.c_str(), normalise, bare);
      FUZZ_CHECK(without_list != nullptr);
      watch.CheckText("the expansion without a list", without_list.get());
    }
  }
  EnvPreferencesC accessor(&store);
  watch.CheckText("ExpandText", Text(accessor.ExpandText(Sys8(text))));

  std::vector<std::string> names;
  for (const auto& [name, value] : kFixture) names.emplace_back(name);
  for (const auto& [name, value] : preferences) names.push_back(name);
  names.emplace_back("ServerAuthentication");
  for (const std::string& name : names) {
    watch.CheckText("an expanded read", Text(accessor.GetValueByName(Sys8(name))));
    const std::unique_ptr<StringArrayC> values = accessor.GetValuesByName(Sys8(name));
    for (std::uint32_t i = 0; i < values->Count(); ++i) {
      watch.CheckText("an expanded list read", Text(*values->At(i)));
    }
    const std::string reference = "$(" + name + ")";
    const std::unique_ptr<char[]> expanded = ExpandVariables(&list, reference.c_str(), false, true);
    watch.CheckText("the expansion of a reference", expanded.get());
  }
  for (const std::string& entry : list.BuildEnvironmentBlock()) {
    watch.CheckText("a started program's environment", entry);
  }
  // An ordinary preference the input did not replace still expands.
  bool replaced = false;
  for (const auto& [name, value] : preferences) {
    replaced = replaced || StringEqualsIgnoreCase(Sys8(name), Sys8("Base")) ||
               StringEqualsIgnoreCase(Sys8(name), Sys8("Ordinary"));
  }
  if (!replaced) {
    FUZZ_CHECK(Text(accessor.GetValueByName(Sys8("Ordinary"))) == "C:\\base\\x");
  }
  watch.CheckOutput();
  return 0;
}
