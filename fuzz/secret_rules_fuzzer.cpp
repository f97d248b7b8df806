// The installer's rules over a downloaded description: the input is the description's bytes,
// loaded (entity references read the preferences) in a fresh store that holds the planted
// password (fuzz_secret.h) and a preference that refers to it. Its SYMBOL elements become
// preferences (ApplyDescriptionSymbols, on the document and on every IMPLEMENTATION), then the
// implementation is chosen for a WinNT 5.1 platform, which compares the ENVSYMBOL elements of OS
// elements with the preferences and logs each comparison, and every element's OS children are
// rated.
//
// Checks: the password is in no symbol text the description gives, no expanded read of any
// preference of the store, no log or trace line; ServerAuthentication keeps the planted value.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/rules/implementation_rules.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_secret.h"
#include "fuzz/fuzz_target.h"

namespace {

// Deeper documents are not walked further.
constexpr int kMaxDepth = 64;

StringC Sys8Literal(const char* text) { return StringC::FromText(text, kEncSystem8); }

std::string ValueText(const StringC& text) {
  const Sys8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

// Applies the SYMBOL children of every element to the store, checks their texts and rates the
// OS children of each element.
void Walk(const fuzz::SecretWatchC& watch, lod_PkgInstallerC* installer, const osd_BaseI* element,
          int depth) {
  if (element == nullptr || depth > kMaxDepth) return;
  installer->ApplyDescriptionSymbols(element, nullptr);
  static_cast<void>(RateElementOs(element, SymbolSetC("WinNT", "5.1")));
  osd_IteratorC it;
  osd_IteratorC end;
  for (element->Begin(&it); it.NotEquals(*element->End(&end)); it.Next()) {
    const osd_BaseI* child = it.Current();
    if (osd_IsA<osd_SymbolC>(child)) {
      const auto* symbol = static_cast<const osd_SymbolC*>(child);
      const char* text = nullptr;
      if (symbol->GetName(&text) && text != nullptr) watch.CheckText("a symbol's name", text);
      text = nullptr;
      if (symbol->GetValue(&text) && text != nullptr) watch.CheckText("a symbol's value", text);
    }
    Walk(watch, installer, child, depth + 1);
  }
}

// Checks the expanded value of every preference of the store.
class CheckEveryPreferenceC : public env_OptFunctionI {
 public:
  CheckEveryPreferenceC(const fuzz::SecretWatchC& watch, env_EnvironmentC* store)
      : watch_(watch), store_(store) {}
  bool Apply(const StringC& name, KrlEnvParamI*) override {
    names_.push_back(name);
    return true;
  }
  void Check() {
    EnvPreferencesC preferences(store_);
    for (const StringC& name : names_) {
      watch_.CheckText("an expanded read", ValueText(preferences.GetValueByName(name)));
    }
  }

 private:
  const fuzz::SecretWatchC& watch_;
  env_EnvironmentC* store_;
  std::vector<StringC> names_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(prepared);
  // Serves every input of the run; never destroyed.
  static fuzz::SecretWatchC& watch = *new fuzz::SecretWatchC;
  static osd_DocumentFactoryC* factory = new osd_DocumentFactoryC;

  env_test::ContextScope scope;
  env_EnvironmentC& store = scope.Store();
  store.Get(env_EnvOptsC(Sys8Literal("Linked"), 0))
      ->SetValue(Sys8Literal("<$(ServerAuthentication)>"));
  watch.Plant(&store);

  const std::string path = fuzz::WriteInputFile(
      "description.osd", std::string(reinterpret_cast<const char*>(data), size));
  osd_DocumentI* document = factory->LoadDocument(path.c_str(), nullptr);
  if (document != nullptr) {
    lod_PkgInstallerC installer(nullptr, SymbolSetC());
    Walk(watch, &installer, document, 0);
    SymbolSetC chosen;
    static_cast<void>(SelectImplementation(document, SymbolSetC("WinNT", "5.1"), &chosen));
  }
  factory->ReleaseDocument(document);
  watch.CheckOutput();

  CheckEveryPreferenceC check(watch, &store);
  store.ForEach(&check);
  check.Check();
  FUZZ_CHECK(ValueText(EnvPreferencesC(&store).GetValueByName(PreferenceNames::ServerAuthentication,
                                                              false)) == watch.Password());
  watch.CheckOutput();
  return 0;
}
