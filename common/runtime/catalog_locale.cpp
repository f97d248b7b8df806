#include "common/runtime/catalog_locale.h"

#include <atomic>

namespace {

class StandInLocaleC final : public CatalogLocaleI {
 public:
  CatalogLanguageCodesT GetDisplayLanguageCodes() override {
    return {StringC::FromText("eng", kEncAscii), StringC::FromText("en", kEncAscii),
            StringC::FromText("au", kEncAscii)};
  }
  ErrCatalogI* GetThreadLanguageCatalog() override { return nullptr; }
};

StandInLocaleC g_stand_in;
std::atomic<CatalogLocaleI*> g_locale{nullptr};

}  // namespace

CatalogLocaleI* GetCatalogLocale() {
  CatalogLocaleI* locale = g_locale.load(std::memory_order_acquire);
  return locale != nullptr ? locale : &g_stand_in;
}

CatalogLocaleI* SetCatalogLocale(CatalogLocaleI* locale) {
  return g_locale.exchange(locale, std::memory_order_acq_rel);
}
