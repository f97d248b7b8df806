/*
 * Computes preferences lazily through caches. Each env_FunCacheStringC made by a cache serves one
 * name: when that name is missing from the cache's private store, it calls the cache's Apply once
 * to fill the store, then answers from it. env_ADNameCacheC's Apply first sets its six directory
 * names empty and reads the computer, domain and user preferences. It then finds a domain
 * controller through the network library and asks a name translator there for each name, storing
 * each answer it gets. The translator and network binding come from virtual methods so they can be
 * replaced, and GetComputerSamName builds the computer account that is looked up.
 */
#include "common/prefs/value_functions.h"

#include <cstdint>
#include <mutex>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/com_string.h"
#include "common/runtime/netapi32_proxy.h"
#include "platform/module.h"
#include "platform/security.h"

namespace {

// The preference's name, used as the key in the cache's private store.
StringC NameOf(const PreferenceIdC& id) { return id.Get().GetName(); }

// The characters GetComputerObjectNameW may write, the NUL included.
constexpr plat::ULONG32 kComputerObjectNameChars = 512;

using GetComputerObjectNameWF = plat::BOOL (*)(int format, plat::WCHAR* buffer,
                                               plat::ULONG32* size);

}  // namespace

// ---- env_StringCacheC ---------------------------------------------------------------------------

env_StringCacheC::env_StringCacheC() = default;

env_StringCacheC::~env_StringCacheC() = default;

env_FunCacheStringC* env_StringCacheC::MakeValueFunction(const StringC& name) {
  // Each call adds a new function, even for a name already served; all of them share the one store
  // and die with the cache, so a returned pointer stays valid until the cache is destroyed.
  functions_.push_back(std::make_unique<env_FunCacheStringC>(name, &store_, this));
  return functions_.back().get();
}

void env_StringCacheC::SetCached(const StringC& name, const StringC& value) {
  // When the store gives back no parameter, the value is dropped without a report.
  KrlEnvParamI* parameter = store_.Get(env_EnvOptsC(name));
  if (parameter != nullptr) parameter->SetValue(value);
}

// ---- env_FunCacheStringC ------------------------------------------------------------------------

env_FunCacheStringC::env_FunCacheStringC(const StringC& name, env_EnvironmentC* store,
                                         env_StringCacheC* inner)
    : name_(name), store_(store), inner_(inner) {}

bool env_FunCacheStringC::Evaluate(StringC& value) {
  // Without a store the answer is empty but still counts as success.
  if (store_ == nullptr) {
    value = StringC();
    return true;
  }
  // Only a missing name triggers Apply; as the tests show, a name once read counts as present
  // afterwards, so a name the cache never sets does not make it run again.
  if (!store_->Contains(name_) && inner_ != nullptr) {
    StringC ignored;
    // The caches ignore Apply's argument; what matters is that they fill store_, which is read
    // right after.
    inner_->Apply(ignored);
  }
  KrlEnvParamI* parameter = store_->Get(env_EnvOptsC(name_));
  value = parameter != nullptr ? parameter->GetValue() : StringC();
  return true;
}

// ---- env_ADNameCacheC ---------------------------------------------------------------------------

bool env_ADNameCacheC::Evaluate(StringC& /*ignored*/) {
  // The six names are set before anything is read: reading the inputs below may expand a
  // reference to one of these very names, which then finds it here (empty) instead of asking
  // the cache again without end.
  const StringC computer_dn = NameOf(PreferenceNames::ComputerDN);
  const StringC computer_id = NameOf(PreferenceNames::ComputerUniqueId);
  const StringC user_dn = NameOf(PreferenceNames::UserDN);
  const StringC user_display = NameOf(PreferenceNames::UserDisplayName);
  const StringC user_principal = NameOf(PreferenceNames::UserPrincipalName);
  const StringC user_id = NameOf(PreferenceNames::UserUniqueId);
  // Setting them here also means every early return below leaves all six present and empty.
  for (const StringC* name :
       {&computer_dn, &computer_id, &user_dn, &user_display, &user_principal, &user_id}) {
    SetCached(*name, StringC());
  }

  EnvPreferencesC preferences;
  const StringC computer = preferences.GetValueByName(PreferenceNames::ComputerName, true);
  const StringC domain = preferences.GetValueByName(PreferenceNames::ComputerNTDomain, true);
  const StringC user = preferences.GetValueByName(PreferenceNames::UserName, true);
  const StringC user_domain = preferences.GetValueByName(PreferenceNames::UserNTDomain, true);
  const bool system_user = preferences.GetBoolByName(PreferenceNames::SystemUser, false);

  // Neither an empty domain nor a missing controller is a failure: the names stay empty and the
  // result is true.
  if (domain.IsEmpty()) return true;
  const StringC controller = FindDomainController(domain);
  if (controller.IsEmpty()) return true;

  std::unique_ptr<NameTranslatorI> translator = CreateTranslator();
  // This and a failed Init are the only two ways the result is false.
  if (!translator) return false;

  // A LocalSystem run has no user to look up.
  StringC user_account;
  if (!system_user) {
    // For example user alice in domain EXAMPLE gives EXAMPLE\alice; an empty user domain gives
    // alice alone.
    user_account = user_domain.IsEmpty() ? user : user_domain + FromAscii("\\") + user;
  }
  // With EXAMPLE and HOST this is EXAMPLE\HOST$ unless the security library answers otherwise.
  const StringC computer_account = GetComputerSamName(domain, computer);

  // A failed Init does not stop the lookups; each translation is still tried, and a failure only
  // leaves its own name empty.
  const bool initialised = plat::SUCCEEDED(translator->Init(kInitTypeServer, controller));
  if (!computer_account.IsEmpty()) {
    // Every Translate sets the account again before its Get, so one failing pair does not affect
    // the next.
    Translate(*translator, computer_account, kFormatDistinguishedName, computer_dn);
    Translate(*translator, computer_account, kFormatGuid, computer_id);
  }
  if (!user_account.IsEmpty()) {
    Translate(*translator, user_account, kFormatDistinguishedName, user_dn);
    Translate(*translator, user_account, kFormatDisplayName, user_display);
    Translate(*translator, user_account, kFormatUserPrincipalName, user_principal);
    Translate(*translator, user_account, kFormatGuid, user_id);
  }
  return initialised;
}

env_ADNameCacheC* env_ADNameCacheC::MakeProcessWide() {
  // Never destroyed: parameters of stores that outlive static destruction may still hold the
  // caches' value functions.
  static std::mutex* const lock = new std::mutex;
  // The mutex guards the vector against concurrent callers; growth moves the unique_ptrs, not the
  // caches, so earlier pointers stay valid.
  static auto* const caches = new std::vector<std::unique_ptr<env_ADNameCacheC>>;
  std::lock_guard<std::mutex> guard(*lock);
  caches->push_back(std::make_unique<env_ADNameCacheC>());
  return caches->back().get();
}

namespace {

// The directory client's name translator behind the cache's small interface.
class DirectoryNameTranslatorC : public env_ADNameCacheC::NameTranslatorI {
 public:
  explicit DirectoryNameTranslatorC(plat::IADsNameTranslate* translator)
      : translator_(translator) {}
  // The wrapper holds the one reference returned by CreateNameTranslator and releases it here;
  // copying is deleted so it is released only once.
  ~DirectoryNameTranslatorC() override { translator_->Release(); }
  DirectoryNameTranslatorC(const DirectoryNameTranslatorC&) = delete;
  DirectoryNameTranslatorC& operator=(const DirectoryNameTranslatorC&) = delete;

  plat::HRESULT Init(std::int32_t init_type, const StringC& path) override {
    // The BSTR form of the text lives only until the call returns.
    BSTRHolderC text(path, false);
    return translator_->Init(init_type, text.Get());
  }
  plat::HRESULT Set(std::int32_t format, const StringC& name) override {
    BSTRHolderC text(name, false);
    return translator_->Set(format, text.Get());
  }
  plat::HRESULT Get(std::int32_t format, StringC* name) override {
    plat::BSTR answer = nullptr;
    const plat::HRESULT result = translator_->Get(format, &answer);
    // On failure name is left as it was; a successful null answer becomes empty. The answer is
    // freed after conversion on every path.
    if (plat::SUCCEEDED(result) && name != nullptr) {
      *name = answer != nullptr ? StringC::FromWideText(answer) : StringC();
    }
    FreeBSTR(answer);
    return result;
  }

 private:
  plat::IADsNameTranslate* translator_;
};

}  // namespace

std::unique_ptr<env_ADNameCacheC::NameTranslatorI> env_ADNameCacheC::CreateTranslator() {
  // The class exists only where the directory client is: on a machine joined to a domain.
  void* object = nullptr;
  // A failed HRESULT and a null object both give null, which Evaluate turns into a false result.
  if (plat::FAILED(plat::CreateNameTranslator(plat::IID_IADsNameTranslate, &object)) ||
      object == nullptr) {
    return nullptr;
  }
  return std::make_unique<DirectoryNameTranslatorC>(static_cast<plat::IADsNameTranslate*>(object));
}

NETAPI32ProxyC& env_ADNameCacheC::GetNetApi() { return NETAPI32ProxyC::GetInstance(); }

StringC env_ADNameCacheC::FindDomainController(const StringC& domain) {
  NETAPI32ProxyC& netapi = GetNetApi();
  // The pointer is null when the network library or its export could not be bound; no controller
  // is then sought.
  if (netapi.DsGetDcNameA == nullptr) return StringC();  // E_NOTIMPL
  plat::DOMAIN_CONTROLLER_INFOA* info = nullptr;
  const Sys8StringBufC domain_text(domain);
  const plat::DWORD status =
      netapi.DsGetDcNameA(nullptr, domain_text.Text(), nullptr, nullptr, kDcQueryFlags, &info);
  // Any nonzero status counts as no controller.
  if (status != 0 || info == nullptr) return StringC();
  StringC controller;
  if (info->DomainControllerName != nullptr) {
    // For example \\dc.example.com becomes dc.example.com; a name of two characters or fewer is
    // kept whole.
    controller = StringC::FromText(info->DomainControllerName, kEncSystem8);
    // The name comes with its leading backslashes.
    if (controller.Length() > 2) controller = controller.Substring(2);
  }
  // The buffer goes back to the library only when its free function was bound.
  if (netapi.NetApiBufferFree != nullptr) netapi.NetApiBufferFree(info);
  return controller;
}

void env_ADNameCacheC::Translate(NameTranslatorI& translator, const StringC& account,
                                 std::int32_t format, const StringC& name) {
  // The input is always the NT4 account form. On a failed Set or Get the store is not touched, so
  // the name keeps the empty value set at the start of Evaluate.
  if (plat::FAILED(translator.Set(kFormatNt4Account, account))) return;
  StringC value;
  if (plat::FAILED(translator.Get(format, &value))) return;
  SetCached(name, value);
}

// ---- GetComputerSamName -------------------------------------------------------------------------

StringC GetComputerSamName(const StringC& domain, const StringC& computer) {
  // The fallback: EXAMPLE and HOST give EXAMPLE\HOST$, while an empty domain gives HOST$.
  StringC account = domain.IsEmpty() ? StringC() : domain + FromAscii("\\");
  account = account + computer + FromAscii("$");

  // The security library is bound at run time; when it or its export is absent, the fallback is
  // the answer.
  plat::HMODULE library = plat::LoadLibraryA("secur32");
  if (library == nullptr) return account;
  auto get_name = reinterpret_cast<GetComputerObjectNameWF>(
      plat::GetProcAddress(library, "GetComputerObjectNameW"));
  if (get_name != nullptr) {
    plat::WCHAR buffer[kComputerObjectNameChars] = {};
    plat::ULONG32 size = kComputerObjectNameChars;
    constexpr int kNameSamCompatible = 2;
    // size comes back as the characters written; the answer is taken by that length, so a
    // full buffer without its NUL is never read past its end.
    if (get_name(kNameSamCompatible, buffer, &size) && size < kComputerObjectNameChars) {
      // size counts characters, so the byte length doubles it for two-byte wide characters:
      // EXAMPLE\HOST$ has 13 characters, giving 26 bytes.
      account = StringC::FromBytes(buffer, size * sizeof(plat::WCHAR), kEncWchar);
    }
  }
  // Every loaded library is freed here, after the answer has been copied out of buffer.
  plat::FreeLibrary(library);
  return account;
}
