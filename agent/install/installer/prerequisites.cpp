/*
 * Decides whether an implementation's prerequisites hold on this machine and collects a text for
 * each one that does not. CheckPrerequisites walks the implementation's children and hands
 * software elements to CheckSoftwarePrerequisite and hardware elements to
 * CheckHardwarePrerequisite. Software versions come from Windows Installer, the application caches
 * and the machine's uninstall entries; hardware values come from WMI instances. Both paths compare
 * a wanted value with a found one through EvaluateRule, which picks integer, version or text
 * comparison. Unmet prerequisites add catalogue texts to the caller's list, met ones are logged,
 * and the policy symbol functions write a name and value into a symbol file.
 */
#include "agent/install/installer/prerequisites.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/pkgcache/launcher_app_cache.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/symbol_files.h"
#include "agent/security/secapi/wmi_client.h"
#include "common/files/file_name.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/msi_proxy.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/runtime/com_string.h"
#include "common/runtime/error_report.h"
#include "platform/registry.h"

namespace {

// Level passed with every matched-prerequisite log message.
constexpr std::int32_t kPrereqLogLevel = 0;

// The operator words, by value.
constexpr const char* kRuleWords[] = {"equal",          "notequal", "greater",
                                      "greaterorequal", "less",     "lessorequal"};

// Same length and equal without regard to letter case.
bool EqualsIgnoringCase(const StringC& a, const StringC& b) {
  // Used for application names, prerequisite TYPE texts and operator words, so "Editor" equals
  // "editor" but "less" never equals "less " because their lengths differ.
  return a.Length() == b.Length() && a.CompareIgnoreCase(b) == 0;
}

// The whole text as a signed 64-bit decimal integer; false when it is not one.
bool ParseDecimal(const StringC& text, std::int64_t* value) {
  // ToInt64 reports through status; zero means the text was read as a base-10 number, and anything
  // else, such as letters or a 20-digit value past 64 bits, makes callers treat the text as no
  // number.
  std::uint32_t status = 0;
  *value = text.ToInt64(&status, 10);
  return status == 0;
}

// Used by EvaluateRule to choose the comparison mode; the parsed value is thrown away.
bool IsDecimal(const StringC& text) {
  std::int64_t ignored = 0;
  return ParseDecimal(text, &ignored);
}

// A catalogue text (or its default) with the arguments filled in.
StringC CatalogText(std::uint32_t id, const char* default_text, const ArgListC& arguments) {
  StringC text;
  // The severity that FormatCatalogMessage reports is discarded; only the formatted text is kept.
  std::int32_t severity = 0;
  FormatCatalogMessage(&text, &severity, id, default_text, arguments);
  return text;
}

// Arguments are added in list order, which is the numbering %1$S, %2$S, … that the catalogue texts
// use, so the order of the pointers must follow the text.
ArgListC Strings(std::initializer_list<const StringC*> values) {
  ArgListC arguments;
  for (const StringC* value : values) arguments.AddStringArg(*value);
  return arguments;
}

// A null failure list is allowed: the checks then only return their answer without recording why.
void AddFailure(StringArrayC* failures, const StringC& text) {
  if (failures != nullptr) failures->Add(text);
}

// The element at the index, or the empty text past the end.
StringC ElementOr(const StringArrayC& array, std::uint32_t index) {
  // Lets matches be shorter than values: a missing match reads as empty, which ParseRuleOperator
  // turns into kRuleEqual.
  const StringC* element = array.At(index);
  return element != nullptr ? *element : StringC();
}

// Converts the 8-bit system texts that the description objects and application caches return into
// StringC.
StringC OwnText(const char* text) { return FromSystem8(text); }

// ---- sources of installed versions --------------------------------------------------------------

// An open key of the registry object, closed at the end of the scope.
class ConfKeyC {
 public:
  // The key starts null and is filled through Out() by OpenKey.
  explicit ConfKeyC(ConfRegistryI* registry) : registry_(registry) {}
  ~ConfKeyC() {
    // Nothing is closed while key_ is still null, so a failed open leaves nothing to release.
    if (key_ != nullptr) registry_->CloseKey(key_);
  }
  // Not copyable, so the key is closed exactly once, by this object's destructor.
  ConfKeyC(const ConfKeyC&) = delete;
  ConfKeyC& operator=(const ConfKeyC&) = delete;

  // Passed to OpenKey, which writes the opened handle here.
  plat::HKEY* Out() { return &key_; }
  plat::HKEY Get() const { return key_; }

 private:
  // Not owned; it must outlive this object because the destructor calls CloseKey on it.
  ConfRegistryI* registry_;
  plat::HKEY key_ = nullptr;
};

// A value of the sub-key as text, as ConfRegistryI::ReadString gives it. A string value that fits
// the buffer is read with one query: ReadString asks for the size first and opens the key twice,
// which doubles the cost of the walk over every uninstall entry. Other types and longer values
// go through ReadString.
std::uint32_t ReadEntryText(ConfRegistryI* registry, plat::HKEY key, const StringC& subkey,
                            const StringC& value_name, StringC* text) {
  // Room for 260 UTF-16 units plus one for a terminator; size is passed in bytes, 520 here.
  constexpr std::uint32_t kUnits = 260;
  char16_t buffer[kUnits + 1];
  std::uint32_t size = kUnits * sizeof(char16_t);
  std::uint32_t type = 0;
  // On return size holds the value's byte count and type its registry type.
  const std::uint32_t status = registry->QueryValue(key, subkey, value_name, buffer, &size, &type);
  const bool is_string =
      type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ;
  if (status == 0 && is_string) {
    // size is in bytes, so halving gives units, clamped to 260; a stored string need not end in a
    // terminator, so one is written there. A 10-character name stored with its terminator gives
    // size 22, so index 11 is set.
    buffer[std::min<std::uint32_t>(size / sizeof(char16_t), kUnits)] = u'\0';
    *text = StringC::FromWideText(buffer);
    return 0;
  }
  // Any failure other than a too-small buffer is the entry's answer. A 300-character name
  // overflows the buffer, and a DWORD value succeeds with a non-string type; both fall through to
  // ReadString.
  if (status != 0 && status != kConfRegMoreData) return status;
  return registry->ReadString(key, subkey, value_name, text);
}

// Null when configuration 1 is not available; the caller then finds no uninstall entries.
ConfRegistryI* Registry() {
  ConfigurationI* configuration = GetConfiguration(1);
  return configuration != nullptr ? configuration->GetRegistry() : nullptr;
}

// The applications of the application caches called name: their versions (empty when unknown).
bool CollectCacheVersions(const StringC& name, StringArrayC* versions) {
  zud_LauncherAppCacheC* cache = GetLauncherAppCache();
  // Rescanned on every call so that applications added since the previous scan are seen.
  cache->Rescan();
  bool found = false;
  // Matches the name ignoring letter case and records the version even when it is empty, since an
  // application without a version still counts as found.
  const auto collect = [&](const zud_LauncherAppC* app) {
    if (app == nullptr || !EqualsIgnoringCase(OwnText(app->GetName()), name)) return;
    found = true;
    versions->Add(OwnText(app->GetVersion()));
  };
  // The cache looks an ASCII name up by itself; another may equal names its letter case
  // comparison does not, so every application is looked at.
  const std::string text = Sys8StringBufC(name).Text();
  // An ASCII name such as "Viewer" goes through FindNamed; a name with a non-ASCII byte takes the
  // full walk below.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const zud_LauncherAppC* app : cache->FindNamed(text.c_str())) collect(app);
    return found;
  }
  for (cache->Rewind(); !cache->AtEnd(); cache->Next()) collect(cache->Current());
  return found;
}

// The machine's uninstall entries whose display name is name: their display versions, trimmed
// of spaces. Entries named by a product code ("{...}") are Windows Installer's, asked of it
// already. An entry without a display name names no application, not one called "".
bool CollectUninstallVersions(const StringC& name, StringArrayC* versions) {
  ConfRegistryI* registry = Registry();
  // Without a registry no entry can be read, so the application counts as not found here.
  if (registry == nullptr) return false;
  ConfKeyC key(registry);
  // The key stays open through the enumeration and ConfKeyC closes it on every return path.
  if (registry->OpenKey(plat::HKEY_LOCAL_MACHINE, FromAscii(kUninstallKeyPath), key.Out()) != 0) {
    return false;
  }
  const StringC brace = FromAscii("{");
  const StringC display_name = FromAscii("DisplayName");
  const StringC display_version = FromAscii("DisplayVersion");
  const StringC space = FromAscii(" ");
  bool found = false;
  StringC subkey;
  // EnumKey returns nonzero past the last sub-key, which ends the walk; a nonzero status at any
  // index ends it as well.
  for (std::uint32_t index = 0; registry->EnumKey(key.Get(), index, &subkey) == 0; ++index) {
    if (subkey.StartsWith(brace)) continue;
    StringC entry_name;
    // An entry whose display name cannot be read is skipped as if it had none.
    if (ReadEntryText(registry, key.Get(), subkey, display_name, &entry_name) != 0) continue;
    if (entry_name.IsEmpty() || !EqualsIgnoringCase(entry_name, name)) continue;
    // The version is read only for an entry of the application: reading it for every entry
    // would double the registry's work for nothing.
    StringC version;
    // An unreadable or missing DisplayVersion gives the empty version instead of skipping the
    // entry, so the application still counts as found.
    if (ReadEntryText(registry, key.Get(), subkey, display_version, &version) != 0) {
      version = StringC();
    }
    // Both ends are trimmed: " 1.5 " is recorded as "1.5".
    version.TrimLeft(space);
    version.TrimRight(space);
    versions->Add(version);
    found = true;
  }
  return found;
}

// ---- software -----------------------------------------------------------------------------------

bool CheckByProductCode(const StringC& name, const StringC& product_code, RuleOperator op,
                        StringArrayC* failures) {
  // The Windows Installer lookup alone decides; the version is not consulted.
  const bool installed = IsProductInstalled(QVTStringC::FromStringC(product_code));
  // Only equal and notequal reach here, so these two branches cover every failing case and every
  // other combination is met.
  if (installed && op == kRuleNotEqual) {
    AddFailure(failures, CatalogText(kPrereqAnyVersionPresent, kPrereqAnyVersionPresentText,
                                     Strings({&name})));
    return false;
  }
  if (!installed && op == kRuleEqual) {
    AddFailure(failures, CatalogText(kPrereqAnyVersionMissing, kPrereqAnyVersionMissingText,
                                     Strings({&name})));
    return false;
  }
  return true;
}

bool CheckByName(const StringC& name, const StringC& version, const StringC& match, RuleOperator op,
                 StringArrayC* failures) {
  // Versions accumulate from three sources in order: Windows Installer, then the caches, then the
  // uninstall entries. A failure text names the first version in this order that breaks the rule.
  StringArrayC versions;
  bool found = GetInstalledProductVersions(name, &versions);
  // Each collector is called before the || so that every source is always searched; with found on
  // the left, a hit in Windows Installer would skip the other sources and their versions would go
  // unchecked.
  found = CollectCacheVersions(name, &versions) || found;
  found = CollectUninstallVersions(name, &versions) || found;

  // No version wanted: presence alone decides, and every operator except notequal is met once the
  // application exists.
  if (found && version.IsEmpty()) {
    if (op != kRuleNotEqual) return true;
    AddFailure(failures, CatalogText(kPrereqAnyVersionPresent, kPrereqAnyVersionPresentText,
                                     Strings({&name})));
    return false;
  }
  if (found) {
    // Every installed copy must satisfy the rule: Editor at 2.1 and 1.5 with greaterorequal 2.0
    // fails on 1.5.
    for (std::uint32_t i = 0; i < versions.Count(); ++i) {
      const StringC& installed = *versions.At(i);
      if (EvaluateRule(version, installed, match)) continue;
      // Under notequal a copy fails only when it has the wanted version, hence the version-present
      // text.
      if (op == kRuleNotEqual) {
        AddFailure(failures, CatalogText(kPrereqVersionPresent, kPrereqVersionPresentText,
                                         Strings({&name, &version})));
      } else {
        AddFailure(failures, CatalogText(kPrereqWrongVersion, kPrereqWrongVersionText,
                                         Strings({&name, &match, &version, &installed})));
      }
      return false;
    }
    return true;
  }
  // Absent application: only equal fails, so notequal, greater, less and the rest are met; for
  // example, Missing greater 4.0 holds.
  if (op != kRuleEqual) return true;
  if (version.IsEmpty()) {
    AddFailure(failures, CatalogText(kPrereqAnyVersionMissing, kPrereqAnyVersionMissingText,
                                     Strings({&name})));
  } else {
    AddFailure(failures, CatalogText(kPrereqVersionMissing, kPrereqVersionMissingText,
                                     Strings({&name, &version})));
  }
  return false;
}

// ---- hardware -----------------------------------------------------------------------------------

// Every rule of the prerequisite as "match value", separated by " / ".
StringC RuleList(const StringArrayC& values, const StringArrayC& matches) {
  // Example: values 1 and 8 with matches less and equal give "less 1 / equal 8"; a missing match
  // leaves a leading blank, " 3".
  StringC list;
  const StringC separator = FromAscii(" / ");
  for (std::uint32_t k = 0; k < values.Count(); ++k) {
    if (k > 0) list.Append(separator);
    list.Append(ElementOr(matches, k)).AppendChar(' ').Append(*values.At(k));
  }
  return list;
}

// ---- prerequisite elements ----------------------------------------------------------------------

bool CheckSoftwareElement(const osd_PrerequisiteI* prerequisite, StringArrayC* failures) {
  const char* name = nullptr;
  const char* version = nullptr;
  const char* match = nullptr;
  const char* product_code = nullptr;
  // GetSoftware fills the four texts from the element's attributes.
  prerequisite->GetSoftware(&name, &version, &match, &product_code);
  // The argument order differs from GetSoftware's: the product code comes before the match here.
  return CheckSoftwarePrerequisite(OwnText(name), OwnText(version), OwnText(product_code),
                                   OwnText(match), failures);
}

bool CheckHardwareElement(const osd_PrerequisiteI* prerequisite, StringArrayC* failures) {
  const char* class_name = nullptr;
  const char* property = nullptr;
  prerequisite->GetHardware(&class_name, &property);
  StringArrayC values;
  StringArrayC matches;
  osd_IteratorC it;
  osd_IteratorC end;
  // Values and matches are added in the same step, so matches[k] always belongs to values[k] and
  // both arrays have the same length.
  for (prerequisite->Begin(&it); it.NotEquals(*prerequisite->End(&end)); it.Next()) {
    // Children other than hardware value elements are skipped.
    if (!osd_IsA<osd_HardwareValueC>(it.Current())) continue;
    const auto* value_element = static_cast<const osd_HardwareValueI*>(it.Current());
    const char* value = nullptr;
    const char* value_match = nullptr;
    value_element->GetValue(&value);
    value_element->GetMatch(&value_match);
    values.Add(OwnText(value));
    matches.Add(OwnText(value_match));
  }
  return CheckHardwarePrerequisite(OwnText(class_name), OwnText(property), values, matches,
                                   failures);
}

}  // namespace

bool CheckPrerequisites(const osd_ImplementationI* implementation, StringArrayC* failures) {
  // A null list returns false before any element is looked at, so nothing is checked or logged.
  if (failures == nullptr) return false;
  if (implementation == nullptr) return true;
  const StringC software = FromAscii("Software");
  const StringC hardware = FromAscii("Hardware");
  bool result = true;
  osd_IteratorC it;
  osd_IteratorC end;
  // Children are visited in document order.
  for (implementation->Begin(&it); it.NotEquals(*implementation->End(&end)); it.Next()) {
    if (!osd_IsA<osd_PrerequisiteC>(it.Current())) continue;
    const auto* prerequisite = static_cast<const osd_PrerequisiteI*>(it.Current());
    const char* type_text = nullptr;
    prerequisite->GetType(&type_text);
    const StringC type = OwnText(type_text);
    bool ok = true;
    // Any other TYPE, or none, leaves ok true, so the element is skipped without effect.
    if (EqualsIgnoringCase(type, software)) {
      ok = CheckSoftwareElement(prerequisite, failures);
    } else if (EqualsIgnoringCase(type, hardware)) {
      ok = CheckHardwareElement(prerequisite, failures);
    }
    // The check has already run before this line, so one failure never stops later elements from
    // being checked.
    result = ok && result;
  }
  return result;
}

bool CheckSoftwarePrerequisite(const StringC& name, const StringC& version,
                               const StringC& product_code, const StringC& match,
                               StringArrayC* failures) {
  // Parsed here only to pick the branch; CheckByName still receives the raw match so failure texts
  // show it as written, e.g. "GreaterOrEqual".
  const RuleOperator op = ParseRuleOperator(match);
  // The product code decides only with equal or notequal; greater or less with a code falls back
  // to the search by name.
  const bool result = !product_code.IsEmpty() && (op == kRuleEqual || op == kRuleNotEqual)
                          ? CheckByProductCode(name, product_code, op, failures)
                          : CheckByName(name, version, match, op, failures);
  // Only met prerequisites are logged; unmet ones go to the failure list instead.
  if (result) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, kPrereqLogLevel, kPrereqSoftwareMatched,
                                kPrereqSoftwareMatchedText, &name, &version, &match);
  }
  return result;
}

bool CheckHardwarePrerequisite(const StringC& class_name, const StringC& property,
                               const StringArrayC& values, const StringArrayC& matches,
                               StringArrayC* failures) {
  bool matched = false;
  StringArrayC texts;
  WmiClientC* client = WmiClientC::GetInstance();
  // A null list from EnumerateInstances, as for an unknown class, leaves the loop empty: nothing
  // matches and no text is kept.
  const std::unique_ptr<StringArrayC> paths = client->EnumerateInstances(class_name);
  for (std::uint32_t i = 0; paths != nullptr && i < paths->Count(); ++i) {
    std::unique_ptr<WmiObjectC> instance = client->GetObject(*paths->At(i));
    // An instance that cannot be opened is skipped and adds no text.
    if (instance == nullptr) continue;
    // A property the instance lacks reads as the empty text, which equal "x" fails but less "x"
    // meets.
    const StringC found = instance->GetProperty(property);
    StringC text;
    for (std::uint32_t j = 0; j < values.Count(); ++j) {
      const StringC& value = *values.At(j);
      const StringC match = ElementOr(matches, j);
      // Each rule is tried on its own; any rule that holds on any instance makes the prerequisite
      // met, and each holding rule writes its own log line with the full rule list.
      if (EvaluateRule(value, found, match)) {
        matched = true;
        const StringC list = RuleList(values, matches);
        GetLogManager()->LogMessage(kLogCategoryGeneral, kPrereqLogLevel, kPrereqHardwareMatched,
                                    kPrereqHardwareMatchedText, &class_name, &property, &list,
                                    &found);
      } else if (j == 0) {
        // The first rule starts the instance's text and later failing rules append "or match
        // value", e.g. "must equal '1' or equal 2".
        text = CatalogText(kPrereqHardwareMust, kPrereqHardwareMustText,
                           Strings({&class_name, &property, &match, &value}));
      } else {
        text.AppendChar(' ').Append(
            CatalogText(kPrereqHardwareOr, kPrereqHardwareOrText, Strings({&match, &value})));
      }
    }
    // The found value closes the text after a blank, which gives the " , but the value…" seen in
    // the failure texts.
    text.AppendChar(' ').Append(
        CatalogText(kPrereqHardwareFound, kPrereqHardwareFoundText, Strings({&found})));
    // Texts are kept per instance and reported only when no instance matched at all.
    texts.Add(text);
    instance->Release();
  }
  if (!matched) {
    for (std::uint32_t i = 0; i < texts.Count(); ++i) AddFailure(failures, *texts.At(i));
  }
  return matched;
}

RuleOperator ParseRuleOperator(const StringC& match) {
  // Walks the enum values 0 to 5 as indexes into kRuleWords, so the word list must keep the enum's
  // order and length.
  for (std::int32_t value = kRuleEqual; value <= kRuleLessOrEqual; ++value) {
    // Only the exact word, with letter case ignored, is accepted: "greater " with a blank or
    // "great" falls through to kRuleEqual.
    if (EqualsIgnoringCase(FromAscii(kRuleWords[value]), match)) {
      return static_cast<RuleOperator>(value);
    }
  }
  return kRuleEqual;
}

bool EvaluateRule(const StringC& wanted, const StringC& found, const StringC& match) {
  const RuleOperator op = ParseRuleOperator(match);
  // Both texts must be plain decimal integers: "9" and "10" compare as 9 < 10, not as text.
  if (IsDecimal(wanted) && IsDecimal(found)) return CompareIntegerRule(wanted, found, op);
  const StringC comma = FromAscii(",");
  const StringC dot = FromAscii(".");
  const StringC nothing;
  // Removing the separators only tests whether the texts are numbers; the comparison below still
  // gets the originals. "1.10" becomes "110" and goes to version mode, while "1.2a" becomes "12a"
  // and goes to text.
  const StringC bare_wanted = wanted.Replace(comma, nothing).Replace(dot, nothing);
  const StringC bare_found = found.Replace(comma, nothing).Replace(dot, nothing);
  if (IsDecimal(bare_wanted) && IsDecimal(bare_found)) {
    return CompareVersionRule(wanted, found, op);
  }
  return CompareTextRule(wanted, found, op);
}

bool CompareIntegerRule(const StringC& wanted, const StringC& found, RuleOperator op) {
  std::int64_t wanted_value = 0;
  std::int64_t found_value = 0;
  // An empty text stays 0; any other text that does not parse makes every operator false, even
  // notequal.
  if (!wanted.IsEmpty() && !ParseDecimal(wanted, &wanted_value)) return false;
  if (!found.IsEmpty() && !ParseDecimal(found, &found_value)) return false;
  switch (op) {
    case kRuleEqual:
      return found_value == wanted_value;
    case kRuleNotEqual:
      return found_value != wanted_value;
    case kRuleGreater:
      return found_value > wanted_value;
    case kRuleGreaterOrEqual:
      return found_value >= wanted_value;
    case kRuleLess:
      return found_value < wanted_value;
    case kRuleLessOrEqual:
      return found_value <= wanted_value;
  }
  // Reached only for a value outside the enum.
  return false;
}

bool CompareVersionRule(const StringC& wanted, const StringC& found, RuleOperator op) {
  // Equal and the inclusive operators are the negations of the strict ones, so only notequal,
  // greater and less are worked out below: 1.2.0 lessorequal 1.2 is "not (1.2.0 greater 1.2)",
  // which is true.
  switch (op) {
    case kRuleEqual:
      return !CompareVersionRule(wanted, found, kRuleNotEqual);
    case kRuleLessOrEqual:
      return !CompareVersionRule(wanted, found, kRuleGreater);
    case kRuleGreaterOrEqual:
      return !CompareVersionRule(wanted, found, kRuleLess);
    default:
      break;
  }
  const StringC separators = FromAscii(",.");
  std::unique_ptr<StringArrayC> wanted_pieces = SplitString(wanted, separators, true, true);
  std::unique_ptr<StringArrayC> found_pieces = SplitString(found, separators, true, true);
  // The shorter list is padded with "0" pieces, so 2.0 and 2 both compare as [2, 0].
  const StringC zero = FromAscii("0");
  while (wanted_pieces->Count() < found_pieces->Count()) wanted_pieces->Add(zero);
  while (found_pieces->Count() < wanted_pieces->Count()) found_pieces->Add(zero);
  for (std::uint32_t i = 0; i < wanted_pieces->Count(); ++i) {
    StringC wanted_piece = *wanted_pieces->At(i);
    StringC found_piece = *found_pieces->At(i);
    // Leading zeros are dropped: "02" reads as 2, and "00" becomes empty, which CompareIntegerRule
    // reads as 0.
    wanted_piece.TrimLeft(zero);
    found_piece.TrimLeft(zero);
    // The first unequal piece decides with op: 1.9 and 1.10 differ at 9 and 10, so greater holds.
    if (!CompareIntegerRule(wanted_piece, found_piece, kRuleEqual)) {
      return CompareIntegerRule(wanted_piece, found_piece, op);
    }
  }
  // All pieces are equal, and none of notequal, greater or less holds for equal versions.
  return false;
}

bool CompareTextRule(const StringC& wanted, const StringC& found, RuleOperator op) {
  // Both sides are lowered first so the comparison ignores letter case.
  const StringC wanted_lower = wanted.ToLower();
  const StringC found_lower = found.ToLower();
  const std::int32_t order = wanted_lower.Compare(found_lower);
  // Equality needs equal length as well as a zero order.
  const bool equal = wanted_lower.Length() == found_lower.Length() && order == 0;
  switch (op) {
    case kRuleEqual:
      return equal;
    case kRuleNotEqual:
      return !equal;
    case kRuleGreater:
      // The found value is on the left, so greater means the wanted text sorts first: wanted
      // "alpha" with found "beta" gives an order below zero, and the rule holds.
      return order < 0;
    case kRuleGreaterOrEqual:
      return order <= 0;
    case kRuleLess:
      return order > 0;
    case kRuleLessOrEqual:
      return order >= 0;
  }
  return false;
}

void SavePolicySymbolFile(StringC name, StringC value) {
  EnvPreferencesC preferences(nullptr);
  // Per the tests, $(...) references in the preference are expanded before use.
  const StringC file = preferences.GetValueByName(FromAscii("PolicySymbolFile"));
  // An unset or empty preference writes nothing.
  if (file.IsEmpty()) return;
  SavePolicySymbol(FileNameC(file), name, value);
}

void SavePolicySymbol(const FileNameC& file, const StringC& name, const StringC& value) {
  // The buffers are locals, so the 8-bit texts they hold stay valid until SaveSymbolToFile
  // returns.
  const Sys8StringBufC path(file.GetText());
  const Sys8StringBufC name_text(name);
  const Sys8StringBufC value_text(value);
  SaveSymbolToFile(path.Text(), name_text.Text(), value_text.Text());
}
