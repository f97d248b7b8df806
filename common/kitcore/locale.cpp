#include "common/kitcore_api/locale.h"

#include <functional>

#include "common/foundation/string_hash.h"
#include "common/kitcore/locale_language.h"
#include "common/kitcore/locale_object.h"
#include "common/kitcore/locale_parts.h"
#include "common/kitcore/locale_ui_language.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/locale.h"

namespace {

// An LCID is its own hash value.
struct LcidHashT {
  std::uint32_t operator()(std::uint32_t lcid) const { return lcid; }
};
using LocaleCacheT = HashMapM<std::uint32_t, LocaleC*, LcidHashT, std::equal_to<std::uint32_t>>;

// Kept with its locales until the process ends: objects that live to the end (error reports made
// from destructors of other static objects included) may still hold or ask for a locale.
LocaleCacheT& LocaleCache() {
  static auto* const cache = new LocaleCacheT;
  return *cache;
}

bool IsAcceptedVersion(std::int32_t version) {
  return version == kLocalePartVersion1 || version == kLocalePartVersion2;
}

// The part in its slot, made under the locale lock on first request.
template <typename Part>
Part* PartOf(Part*& slot, std::uint32_t lcid, std::int32_t version) {
  if (!IsAcceptedVersion(version)) return nullptr;
  SpinLockGuardM<RecursiveSpinLockC> guard(LocaleLock());
  if (slot == nullptr) slot = new Part(lcid);
  return slot;
}

}  // namespace

LocaleC::LocaleC(std::uint32_t lcid) : lcid_(lcid) {}

LocaleC::~LocaleC() {
  delete region_;
  delete numbers_;
  delete calendar_;
  delete currency_;
  delete language_;
}

LocaleRegionI* LocaleC::GetRegion(std::int32_t version) { return PartOf(region_, lcid_, version); }
LocaleNumbersI* LocaleC::GetNumbers(std::int32_t version) {
  return PartOf(numbers_, lcid_, version);
}
LocaleCalendarI* LocaleC::GetCalendar(std::int32_t version) {
  return PartOf(calendar_, lcid_, version);
}
LocaleCurrencyI* LocaleC::GetCurrency(std::int32_t version) {
  return PartOf(currency_, lcid_, version);
}
LocaleLanguageI* LocaleC::GetLanguage(std::int32_t version) {
  return PartOf(language_, lcid_, version);
}

RecursiveSpinLockC& LocaleLock() {
  static RecursiveSpinLockC lock;
  return lock;
}

std::uint32_t ResolveLocaleId(std::int32_t id) {
  switch (id) {
    case kThreadLocaleId:
      return plat::GetThreadLocale();
    case kSystemUILocaleId:
      return UILanguageLocale(false);
    case kDisplayLocaleId:
      return DisplayLanguageLocale();
    default:
      return static_cast<std::uint32_t>(id);
  }
}

LocaleI* GetLocale(std::int32_t lcid) {
  // The special identifiers are resolved before the lock is taken: the display language reads
  // the registry.
  const std::uint32_t resolved = ResolveLocaleId(lcid);
  SpinLockGuardM<RecursiveSpinLockC> guard(LocaleLock());
  LocaleCacheT& cache = LocaleCache();
  if (LocaleC** found = cache.FindValue(resolved)) return *found;
  auto* locale = new LocaleC(resolved);
  cache.Set(resolved, locale);
  return locale;
}
