/*
 * Copies preference values from one registry key into an env_EnvironmentI store, and reads trusted
 * and excluded download locations into a TrustListsC. Every read goes through the configuration's
 * ConfRegistryI and names a value by its root (from GetRootName) plus a key path. Open key handles
 * are used only to enumerate value names and sub keys. ReadNames first lists the key's value names
 * into a set, and CopyValue consults that set through present_names_ while the names are read.
 * ReadValue applies the lock test and then copies the value and its "Fixed" and "Fxd" companions.
 * ReadLocations sorts the sub key names and hands each one to ReadLocation.
 */
#include "common/prefs/registry_builder.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/tracer.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/trusted_location.h"
#include "common/runtime/com_string.h"
#include "platform/registry.h"

namespace {

// Where a trusted location that the builder refuses is reported.
TraceChannelC g_registry_locations_channel("Configuring/Preferences/Registry/Locations");

// A value name as the registry compares it.
std::string FoldedName(const StringC& name) {
  // The name is lower-cased and then turned into UTF-8 bytes. For example, "LogLevelFIXED" and
  // "LogLevelFixed" both fold to "loglevelfixed", so a lookup in the set of present names ignores
  // letter case.
  const StringC lower = name.ToLower();
  return std::string(lower.GetUTF8Buffer(), lower.UTF8Length());
}

// Joins with one backslash, so a path "Software\\A" and the name "Symbols" give
// "Software\\A\\Symbols". Neither part is checked for a leading or trailing backslash.
StringC SubPath(const StringC& path, const StringC& name) {
  return path.ConcatChar('\\').Concat(name);
}

// An open key of the registry object, closed at the end of the scope.
class ScopedConfKeyC {
 public:
  explicit ScopedConfKeyC(ConfRegistryI* registry) : registry_(registry) {}
  // The key is closed only when OpenKey stored a handle through Out; a failed open leaves it null,
  // and nothing is closed.
  ~ScopedConfKeyC() {
    if (key_ != nullptr) registry_->CloseKey(key_);
  }
  ScopedConfKeyC(const ScopedConfKeyC&) = delete;
  ScopedConfKeyC& operator=(const ScopedConfKeyC&) = delete;

  // Passed to OpenKey as its output slot. Opening a second time through the same object would
  // overwrite the handle without closing the first one.
  plat::HKEY* Out() { return &key_; }
  plat::HKEY Get() const { return key_; }

 private:
  ConfRegistryI* registry_;
  plat::HKEY key_ = nullptr;
};

// The four parts of a location, in the order they are read.
enum LocationPartE { kPartProtocol, kPartHost, kPartPort, kPartDirectory, kPartCount };
// Indexed by LocationPartE, so this order must stay in step with the enum and with the cases of
// SetPart.
constexpr const char* kPartValueNames[kPartCount] = {"Protocol", "Host", "Port", "Directory"};

// Any part index other than the first three sets the path, so kPartDirectory is handled by the
// default case.
void SetPart(TrustedLocationC& location, int part, const QVTStringC& text) {
  switch (part) {
    case kPartProtocol:
      location.SetScheme(text);
      break;
    case kPartHost:
      location.SetHost(text);
      break;
    case kPartPort:
      location.SetPort(text);
      break;
    default:
      location.SetPath(text);
      break;
  }
}

void TraceSkippedLocation(const StringC& root_name, const StringC& path, const char* reason) {
  // The argument list is built only when the channel is enabled, so a disabled channel costs one
  // check.
  if (!g_registry_locations_channel.IsEnabled()) return;
  ArgListC arguments;
  arguments.AddStringArg(root_name).AddStringArg(path).AddTextArg(reason);
  g_registry_locations_channel.Write("Trusted location %S\\%S skipped: %s", arguments);
}

}  // namespace

env_EnvWinRegistryBuilderC::env_EnvWinRegistryBuilderC(const StringC& key_path)
    : key_path_(key_path) {}

ConfRegistryI* env_EnvWinRegistryBuilderC::Registry() {
  ConfigurationI* configuration = GetConfiguration(1);
  return configuration != nullptr ? configuration->GetRegistry() : nullptr;
}

// Contains is tested before Find, so only a companion the store already holds is parsed. Text that
// ParseBoolText does not take as true, or a null parameter, does not lock.
bool env_EnvWinRegistryBuilderC::CompanionLocks(env_EnvironmentI* store, const StringC& name,
                                                const char* suffix) {
  const StringC companion = name.Concat(FromAscii(suffix));
  if (!store->Contains(companion)) return false;
  KrlEnvParamI* parameter = store->Find(env_EnvOptsC(companion));
  return parameter != nullptr && ParseBoolText(parameter->GetValue(), false);
}

bool env_EnvWinRegistryBuilderC::IsLocked(env_EnvironmentI* store, const StringC& name) {
  // The "Fxd" companion is consulted only when "Fixed" does not lock. For example,
  // LogLevelFixed="False" with LogLevelFxd="yes" still locks LogLevel.
  return CompanionLocks(store, name, "Fixed") || CompanionLocks(store, name, "Fxd");
}

env_EnvironmentI* env_EnvWinRegistryBuilderC::BuildNamed(env_EnvironmentI* store,
                                                         StringArrayC* names) {
  ReadNames(store, names, key_path_);
  return store;
}

env_EnvironmentI* env_EnvWinRegistryBuilderC::BuildValues(env_EnvironmentI* store) {
  // Each list goes through ReadNames on its own, so the key's value names are enumerated once per
  // list. Main names are stored before the extra names.
  const StringArrayC main_names = NamesToArray(MainPreferenceNames);
  ReadNames(store, &main_names, key_path_);
  const StringArrayC extra_names = NamesToArray(RegistryExtraNames);
  ReadNames(store, &extra_names, key_path_);
  return store;
}

env_EnvironmentI* env_EnvWinRegistryBuilderC::BuildSecurityValues(env_EnvironmentI* store) {
  const StringArrayC names = NamesToArray(SecurityPreferenceNames);
  ReadNames(store, &names, key_path_);
  return store;
}

void env_EnvWinRegistryBuilderC::ReadTrustedLocations(TrustListsC* lists) {
  ReadLocations(lists, FromAscii(kTrustedLocationsKey));
}

void env_EnvWinRegistryBuilderC::ReadExcludedLocations(TrustListsC* lists) {
  ReadLocations(lists, FromAscii(kExcludedLocationsKey));
}

env_EnvironmentI* env_EnvWinRegistryBuilderC::BuildPreliminary(env_EnvironmentI* store) {
  // The list ends at its null entry. Locks are ignored and only the value itself is read, so
  // companions in the registry never reach the store here.
  for (const PreferenceNameC* const* name = PreliminaryPreferenceNames; *name != nullptr; ++name) {
    ReadValue(store, (*name)->Get(), key_path_, true, true);
  }
  return store;
}

env_EnvironmentI* env_EnvWinRegistryBuilderC::BuildSymbols(env_EnvironmentI* store) {
  ConfRegistryI* registry = Registry();
  if (registry == nullptr || store == nullptr) return store;
  // An unknown root name parses to null, and the store is returned untouched, just as when the
  // Symbols sub key cannot be opened.
  const plat::HKEY root = registry->ParseRoot(GetRootName());
  if (root == nullptr) return store;
  const StringC symbols_path = SubPath(key_path_, FromAscii(kSymbolsKey));
  ScopedConfKeyC key(registry);
  if (registry->OpenKey(root, symbols_path, key.Out()) != 0) return store;

  const StringC fixed = PreferenceNames::Fixed.Get();
  for (std::uint32_t index = 0;; ++index) {
    StringC name;
    if (registry->EnumValue(key.Get(), index, &name, nullptr, nullptr, nullptr) != 0) break;
    // The "Fixed" companions are read with the value they lock; "Fxd" ones are not held back.
    const std::int32_t length = name.Length();
    // A name must be longer than "Fixed" to be skipped, so a value named exactly "Fixed" is still
    // read as a symbol. "ColourFIXED" (11 characters, ending in "FIXED") is skipped here and is
    // read instead as Colour's companion.
    if (length > fixed.Length() &&
        name.Substring(length - fixed.Length()).CompareIgnoreCase(fixed) == 0) {
      continue;
    }
    // present_names_ is null here, so CopyValue queries the registry for each name and each
    // companion, all under the Symbols path.
    ReadValue(store, name, symbols_path, false, false);
  }
  return store;
}

void env_EnvWinRegistryBuilderC::ReadNames(env_EnvironmentI* store, const StringArrayC* names,
                                           const StringC& key_path) {
  if (names == nullptr) return;
  // Most names are absent from a key: its value names are listed once, and only those are read.
  ConfRegistryI* registry = Registry();
  const plat::HKEY root = registry != nullptr ? registry->ParseRoot(GetRootName()) : nullptr;
  if (root == nullptr) return;
  // The set lives on this stack frame. present_names_ points at it only between the assignment
  // below and its reset to null.
  std::unordered_set<std::string> present;
  {
    // The key is closed when this block ends, before any value is read. Those reads address values
    // by root and path, not through the handle.
    ScopedConfKeyC key(registry);
    if (registry->OpenKey(root, key_path, key.Out()) != 0) return;
    for (std::uint32_t index = 0;; ++index) {
      StringC name;
      if (registry->EnumValue(key.Get(), index, &name, nullptr, nullptr, nullptr) != 0) break;
      present.insert(FoldedName(name));
    }
  }
  present_names_ = &present;
  for (std::uint32_t i = 0; i < names->Count(); ++i) {
    ReadValue(store, *names->At(i), key_path, false, false);
  }
  // Reset so that later ReadValue calls from BuildPreliminary or BuildSymbols query the registry
  // instead of reading a set that no longer exists.
  present_names_ = nullptr;
}

bool env_EnvWinRegistryBuilderC::CopyValue(ConfRegistryI* registry, env_EnvironmentI* store,
                                           const StringC& key_path, const StringC& name) {
  const plat::HKEY root = registry->ParseRoot(GetRootName());
  if (root == nullptr) return false;
  // Companions are filtered the same way. If "LogLevelFxd" is not among the enumerated names, it
  // is skipped without a registry query.
  if (present_names_ != nullptr && present_names_->count(FoldedName(name)) == 0) return false;
  const env_EnvOptsC opts(name);
  // A list written back whole as a multi-string is read back whole: each of its strings becomes
  // one value of a multi-valued preference, in place of the values it held. Any other value, and
  // a multi-string of a single-valued preference, gives one text.
  std::uint32_t type = 0;
  // All three tests must hold: the preference is flagged multi-valued, the value can be queried,
  // and its type is REG_MULTI_SZ. Otherwise the text path below is taken.
  if (store->Find(opts)->GetOptions()->HasFlags(kEnvOptMultiValued) &&
      registry->QueryValue(root, key_path, name, nullptr, nullptr, &type) == 0 &&
      type == plat::REG_MULTI_SZ) {
    std::unique_ptr<StringArrayC> strings;
    if (registry->ReadStringArray(root, key_path, name, &strings) != 0 || !strings) return false;
    KrlEnvParamI* parameter = store->Get(opts);
    // The count is taken once and the first value is removed that many times, which empties the
    // parameter before the strings are added.
    for (std::int32_t count = parameter->GetCount(); count > 0; --count) {
      parameter->MoveFirst();
      parameter->RemoveCurrent();
    }
    for (std::uint32_t i = 0; i < strings->Count(); ++i) {
      parameter->MoveToEnd();
      parameter->SetValue(*strings->At(i));
    }
    return true;
  }
  StringC text;
  // ReadString turns other types into text too. The tests expect DWORD 120 to read "120",
  // 0xFFFFFFFF to read "-1", and a multi-string of a single-valued preference to give its first
  // string.
  if (registry->ReadString(root, key_path, name, &text) != 0) return false;
  // SetValue writes at the parameter's cursor. The tests show that for an existing list the text
  // is added after the current values rather than replacing them.
  store->Get(opts)->SetValue(text);
  return true;
}

void env_EnvWinRegistryBuilderC::ReadValue(env_EnvironmentI* store, const StringC& name,
                                           const StringC& key_path, bool ignore_locks,
                                           bool value_only) {
  if (store == nullptr) return;
  if (!ignore_locks && IsLocked(store, name)) return;
  ConfRegistryI* registry = Registry();
  if (registry == nullptr) return;
  // The result of CopyValue is not checked, so the companions are still read when the value itself
  // is missing from the key.
  CopyValue(registry, store, key_path, name);
  if (value_only) return;
  CopyValue(registry, store, key_path, name.Concat(PreferenceNames::Fixed.Get()));
  CopyValue(registry, store, key_path, name.Concat(PreferenceNames::Fxd.Get()));
}

void env_EnvWinRegistryBuilderC::ReadLocations(TrustListsC* lists, const StringC& list_name) {
  ConfRegistryI* registry = Registry();
  if (registry == nullptr || lists == nullptr) return;
  const plat::HKEY root = registry->ParseRoot(GetRootName());
  if (root == nullptr) return;

  // Sub key names are collected while the key is open, and the key is closed before any location
  // is read.
  std::vector<StringC> entries;
  {
    ScopedConfKeyC key(registry);
    if (registry->OpenKey(root, SubPath(key_path_, list_name), key.Out()) != 0) return;
    for (std::uint32_t index = 0;; ++index) {
      StringC name;
      if (registry->EnumKey(key.Get(), index, &name) != 0) break;
      entries.push_back(name);
    }
  }
  // Key names are unique without regard to letter case, and so is their order.
  std::sort(entries.begin(), entries.end(), [](const StringC& a, const StringC& b) {
    const std::int32_t order = a.CompareIgnoreCase(b);
    return order != 0 ? order < 0 : a.Compare(b) < 0;
  });
  // Of names equal ignoring case, the first one in the sort order is kept and the others are
  // dropped.
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const StringC& a, const StringC& b) { return a.CompareIgnoreCase(b) == 0; }),
      entries.end());
  for (const StringC& entry : entries) ReadLocation(lists, list_name, entry);
}

void env_EnvWinRegistryBuilderC::ReadLocation(TrustListsC* lists, const StringC& list_name,
                                              const StringC& entry_name) {
  ConfRegistryI* registry = Registry();
  if (registry == nullptr || lists == nullptr) return;
  const StringC root_name = GetRootName();
  const plat::HKEY root = registry->ParseRoot(root_name);
  if (root == nullptr) return;
  // Only an exact, case-sensitive "TrustedLocations" selects the trusted list. Any other list
  // name, including "trustedlocations", is read as excluded.
  const bool trusted = list_name.Length() == FromAscii(kTrustedLocationsKey).Length() &&
                       list_name.Compare(FromAscii(kTrustedLocationsKey)) == 0;
  const StringC path = SubPath(SubPath(key_path_, list_name), entry_name);

  TrustedLocationC location;
  location.SetName(QVTStringC::FromStringC(entry_name));
  const QVTStringC any = QVTStringC::FromText("*");
  int parts_given = 0;
  bool wrong_type = false;
  for (int part = 0; part < kPartCount; ++part) {
    const StringC value_name = FromAscii(kPartValueNames[part]);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The type and size are queried without reading the data, so the type can be checked before
    // the text is read.
    const bool exists = registry->QueryValue(root, path, value_name, nullptr, &size, &type) == 0;
    if (exists && type == plat::REG_SZ) {
      StringC text;
      // A REG_SZ value that cannot be read still counts as given, as empty text.
      if (registry->ReadString(root, path, value_name, &text) != 0) text = StringC();
      SetPart(location, part, QVTStringC::FromStringC(text));
      ++parts_given;
      continue;
    }
    // A value of any other type, such as REG_EXPAND_SZ or a DWORD, marks the entry but still
    // becomes "*" for the excluded case below.
    if (exists) wrong_type = true;
    SetPart(location, part, any);
  }

  if (trusted) {
    // A "*" put in for an unusable part would widen a trusted entry to hosts and ports its
    // author never named, so such an entry trusts nothing rather than everything.
    if (wrong_type) {
      TraceSkippedLocation(root_name, path, "a part is not a REG_SZ value");
      return;
    }
    if (parts_given == 0) {
      TraceSkippedLocation(root_name, path, "it has no Protocol, Host, Port or Directory value");
      return;
    }
    lists->AddTrusted(location);
  } else {
    // Excluded entries are added whatever their parts, so a sub key with no values gives
    // "a,*,*,*,*" and excludes every location.
    lists->AddExcluded(location);
  }
}
