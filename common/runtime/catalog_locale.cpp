/*
 * Gives the message catalogues a locale source. By default this is an object that asks kitcore's
 * GetLocale; otherwise it is one installed with SetCatalogLocale. The source is held in an atomic
 * pointer, where null means the default.
 */
#include "common/runtime/catalog_locale.h"

#include <atomic>

#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"

namespace {

class KitcoreLocaleC final : public CatalogLocaleI {
 public:
  CatalogLanguageCodesT GetDisplayLanguageCodes() override {
    LocaleI* locale = GetLocale(kDisplayLocaleId);
    LocaleRegionI* region = locale != nullptr ? locale->GetRegion(kLocalePartVersion2) : nullptr;
    // A missing locale or region gives empty codes.
    if (region == nullptr) return {};
    return {region->GetLanguageCode().ToLower(), region->GetLanguageCode2().ToLower(),
            region->GetCountryCode().ToLower()};
  }
  ErrCatalogI* GetThreadLanguageCatalog() override {
    LocaleI* locale = GetLocale(kThreadLocaleId);
    LocaleLanguageI* language =
        locale != nullptr ? locale->GetLanguage(kLocalePartVersion1) : nullptr;
    return language != nullptr ? language->GetCatalog() : nullptr;
  }
};

KitcoreLocaleC g_kitcore_locale;
// Acquire and release ordering let a source installed on one thread be read complete on another.
std::atomic<CatalogLocaleI*> g_locale{nullptr};

}  // namespace

CatalogLocaleI* GetCatalogLocale() {
  CatalogLocaleI* locale = g_locale.load(std::memory_order_acquire);
  return locale != nullptr ? locale : &g_kitcore_locale;
}

CatalogLocaleI* SetCatalogLocale(CatalogLocaleI* locale) {
  return g_locale.exchange(locale, std::memory_order_acq_rel);
}
