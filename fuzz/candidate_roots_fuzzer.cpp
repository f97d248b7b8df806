// The candidate roots of a package and the server manager's rule expansion. The input: one byte
// of choices (bit 0: AllowPeerToPeer; bits 1 to 3: the PkgType of a table), then texts separated
// by 0x1F: the package URL, the DownloadRootURL value, a rule template, and a server location's
// Protocol, Host, Port, User, Password, Directory and Priority (the location's texts up to
// their first NUL and without '$', so that they hold no preference references).
//
// Checks: the root RewriteWithDownloadRoot finds is a leading part of the URL; the candidate
// roots afterwards are non-empty and held once, and without peer-to-peer the caller's list holds
// exactly the roots added; the location's URL holds no password.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/server_manager.h"
#include "agent/driver_base/command_line_processor.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/com_string.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

namespace N = PreferenceNames;

constexpr char kFieldSeparator = '\x1f';

constexpr const char* kPkgTypes[] = {"",         "Application",    "Policy",
                                     "Schedule", "ClientSettings", "ClientConfiguration",
                                     "Gadget",   "UploadSettings"};

constexpr const char* kLocationAttributes[] = {"Protocol", "Host",      "Port",    "User",
                                               "Password", "Directory", "Priority"};

bool SetUpRoots() {
  static env_test::ContextScope* scope = new env_test::ContextScope();
  (void)scope;
  return fuzz::EnterFuzzFolder();
}

// The text up to its first NUL (attributes are C strings), with every '$' made '_'.
std::string WithoutReferences(std::string text) {
  text.resize(std::strlen(text.c_str()));
  for (char& c : text) {
    if (c == '$') c = '_';
  }
  return text;
}

void SetAttribute(QVTAttributeCollectionI* collection, const char* name, const std::string& value) {
  (void)collection->Add(BSTRHolderC(FromAscii(name), false).Get(),
                        BSTRHolderC(FromSystem8(value), false).Get());
}

// The candidate roots in UTF-8.
std::vector<std::string> Candidates() {
  return env_test::ValuesOf(env_GetCurrentStore()->Find(N::BaseURL_Good));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUpRoots();
  FUZZ_CHECK(ready);

  FuzzInputC input(data, size);
  const std::uint8_t choices = input.Byte();
  const bool peer_to_peer = (choices & 1) != 0;
  const std::string package_url = input.TextUntil(kFieldSeparator);
  const std::string download_roots = input.TextUntil(kFieldSeparator);
  const std::string template_text = input.TextUntil(kFieldSeparator);

  EnvPreferencesC prefs;
  prefs.SetValueByName(N::AllowPeerToPeer, FromAscii(peer_to_peer ? "True" : "False"), true);
  prefs.SetValueByName(N::PkgType, FromAscii(kPkgTypes[(choices >> 1) & 7]), true);
  prefs.SetValueByName(N::DownloadRootURL, FromSystem8(download_roots), true);

  // The process's manager (empty: the fuzz machine has no server keys) with one location, which
  // replaces the one of the previous input.
  ZudServerManagerI* servers = GetServerManager();
  auto* location = new ZudServerLocationC();
  location->put_Name(BSTRHolderC(FromAscii("Fuzz"), false).Get());
  std::string password;
  for (const char* name : kLocationAttributes) {
    const std::string value = WithoutReferences(input.TextUntil(kFieldSeparator));
    if (std::string(name) == "Password") password = value;
    SetAttribute(location, name, value);
  }
  FUZZ_CHECK(servers->AddLocation(location) == plat::S_OK);
  FUZZ_CHECK(servers->GetLocationCount() == 1);

  StringC root;
  const StringC url = FromSystem8(package_url);
  RewriteWithDownloadRoot(root, url);
  FUZZ_CHECK(root.Length() <= url.Length());
  FUZZ_CHECK(url.Left(root.Length()) == root);

  zud_BaseUrlC failover;
  failover.ClearFailover();
  StringArrayC list;
  failover.InitialiseRoots(package_url.c_str(), &list);
  const std::vector<std::string> roots = Candidates();
  const std::set<std::string> unique(roots.begin(), roots.end());
  FUZZ_CHECK(unique.size() == roots.size());
  for (const std::string& candidate : roots) FUZZ_CHECK(!candidate.empty());
  if (!peer_to_peer) {
    FUZZ_CHECK(list.Count() == roots.size());
    for (std::uint32_t i = 0; i < list.Count(); ++i) FUZZ_CHECK(ToUtf8(*list.At(i)) == roots[i]);
  }
  while (failover.CountCandidateRoots() > 0) {
    UrlTargetC target("a.osd", nullptr);
    const char* base = failover.GetCurrentBase(&target);
    fuzz::ReadAll(base, std::strlen(base));
    failover.MarkCurrentAsBad();
  }

  // The location's own URL never carries a password.
  if (ZudServerEntryC* entry = servers->GetServerForPath(FromAscii("/"), location)) {
    FUZZ_CHECK(entry->Url().Password() == nullptr);
    FUZZ_CHECK(ToSystem8(entry->GetPassword()) == password);
    servers->FreeServer(entry);
  }
  // Templates as a rule of a manager of the target's own and as paths.
  static ZudServerManagerC* rules = new ZudServerManagerC();
  FUZZ_CHECK(rules->AddLocation(location) == plat::S_OK);
  (void)rules->Rules().Add(BSTRHolderC(FromAscii("Fuzz"), false).Get(),
                           BSTRHolderC(FromSystem8(template_text), false).Get());
  for (ZudServerEntryC* entry : {rules->GetServerForRule(FromAscii("Fuzz"), nullptr),
                                 rules->GetServerForPath(FromSystem8(template_text), nullptr)}) {
    if (entry == nullptr) continue;
    if (std::unique_ptr<char[]> text = entry->GetUrlText()) {
      fuzz::ReadAll(text.get(), std::strlen(text.get()));
    }
    rules->FreeServer(entry);
  }
  location->Release();
  return 0;
}
