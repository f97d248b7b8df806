/*
 * Turns package-type names into bit masks and compares them with the allowed types. A list is
 * split into pieces, and each piece is looked up by name in a fixed table, with the bits ORed
 * together. A dependency's TYPE attribute and the AllowedPkgTypes preference both go through the
 * same parse, so callers can AND the two masks.
 */
#include "agent/install/installer/allowed_types.h"

#include <memory>
#include <string_view>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"

namespace {

// One table row: a type name and the bit it sets. Two names share each of the first three bits.
struct TypeBitT {
  std::string_view name;
  PackageTypeMask bit;
};

// Searched in this order; the first equal name gives the bit.
constexpr TypeBitT kTypeBits[] = {
    {"Application", kPackageTypeApplication}, {"Package", kPackageTypeApplication},
    {"ClientSettings", kPackageTypeSettings}, {"UploadSettings", kPackageTypeSettings},
    {"Policy", kPackageTypePolicy},           {"PolicyProfile", kPackageTypePolicy},
    {"Profile", kPackageTypeProfile},         {"Schedule", kPackageTypeSchedule},
};

PackageTypeMask BitOfName(const StringC& piece) {
  const UTF8StringBufC text(piece);
  const std::string_view name(text.Text(), text.Length());
  for (const TypeBitT& entry : kTypeBits) {
    // The whole piece must equal a name, so "Applications" matches nothing.
    if (EqualsAsciiNoCase(name, entry.name)) return entry.bit;
  }
  return 0;
}

}  // namespace

PackageTypeMask ParsePackageTypeMask(const QVTStringC& list) {
  const std::unique_ptr<StringArrayC> pieces =
      SplitString(list.ToStringC(), StringC::FromText(";,", kEncAscii), true, false);
  PackageTypeMask mask = 0;
  // When splitting gives no array, the mask is 0.
  if (!pieces) return mask;
  // For example, "Policy, Profile" gives 4 | 8 = 12.
  for (std::uint32_t i = 0; i < pieces->Count(); ++i) mask |= BitOfName(*pieces->At(i));
  return mask;
}

PackageTypeMask GetDependencyTypeMask(const osd_DependencyI* element) {
  if (element == nullptr) return 0;
  const char* type = nullptr;
  // A TYPE that is present but empty is parsed and gives 0. Only a failed GetType or a null text
  // falls through to the application default.
  if (element->GetType(&type) && type != nullptr) {
    return ParsePackageTypeMask(QVTStringC::FromText(type));
  }
  return kPackageTypeApplication;
}

PackageTypeMask GetAllowedPackageTypes() {
  env_EnvironmentI* store = env_GetCurrentStore();
  // A missing store or preference allows every type; a present but empty one parses to 0.
  if (store == nullptr || !store->Contains(PreferenceNames::AllowedPkgTypes)) {
    return kAllPackageTypes;
  }
  EnvPreferencesC preferences(store);
  return ParsePackageTypeMask(
      QVTStringC::FromStringC(preferences.GetValueByName(PreferenceNames::AllowedPkgTypes)));
}
