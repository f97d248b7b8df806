// The server roots a package description's code bases name: the input is a list of CODEBASE
// HREFs (separated by 0x1F; only printable ASCII is kept, each written as an XML attribute),
// made into a description with one implementation and read through the installer as an
// installed package's description is.
//
// Checks: every candidate root the failover holds afterwards is non-empty and held once; a list
// without any URL adds nothing.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/pkg_installer.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr char kHrefSeparator = '\x1f';

// The text as an attribute value in single quotes.
std::string AttributeText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool SetUpContext() {
  static env_test::ContextScope* scope = new env_test::ContextScope();
  (void)scope;
  return fuzz::EnterFuzzFolder();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUpContext();
  FUZZ_CHECK(ready);
  static lod_PkgInstallerC* installer = new lod_PkgInstallerC(nullptr, SymbolSetC());

  FuzzInputC input(data, size);
  std::string description = "<SOFTPKG NAME='Fuzz' VERSION='1,0,0,0'><IMPLEMENTATION>";
  bool any_url = false;
  for (int i = 0; i < 16 && !input.Empty(); ++i) {
    const std::string href = AttributeText(input.TextUntil(kHrefSeparator));
    std::string slashed = href;
    for (char& c : slashed) {
      if (c == '\\') c = '/';
    }
    any_url = any_url || IsURLText(slashed.c_str());
    description += "<CODEBASE HREF='" + href + "'/>";
  }
  description += "</IMPLEMENTATION></SOFTPKG>";

  zud_BaseUrlC failover;
  failover.ClearFailover();
  installer->AddBaseUrlsFromFile(
      QVTStringC::FromText(fuzz::WriteInputFile("pkg.osd", description).c_str()));
  const std::vector<std::string> roots =
      env_test::ValuesOf(env_GetCurrentStore()->Find(PreferenceNames::BaseURL_Good));
  const std::set<std::string> unique(roots.begin(), roots.end());
  FUZZ_CHECK(unique.size() == roots.size());
  for (const std::string& root : roots) FUZZ_CHECK(!root.empty());
  FUZZ_CHECK(any_url || roots.empty());
  return 0;
}
