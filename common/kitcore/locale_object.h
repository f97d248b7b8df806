// LocaleC, the locale object GetLocale hands out, and the process's locale cache.
//
// The cache maps each LCID to its locale; locales are made on first request and kept until the
// process ends. The locale lock, a process-wide recursive spin lock, guards the cache and the
// making of every part, so a part getter may be called while it is held.
#pragma once

#include <cstdint>

#include "common/kitcore_api/locale.h"
#include "common/runtime/spin_lock.h"

class LocaleRegionC;
class LocaleNumbersC;
class LocaleCalendarC;
class LocaleCurrencyC;
class LocaleLanguageC;

class LocaleC final : public LocaleI {
 public:
  // A locale without parts.
  explicit LocaleC(std::uint32_t lcid);
  // Deletes the parts made (the cache never destroys its locales; tests may).
  ~LocaleC() override;
  LocaleC(const LocaleC&) = delete;
  LocaleC& operator=(const LocaleC&) = delete;

  LocaleRegionI* GetRegion(std::int32_t version) override;
  LocaleNumbersI* GetNumbers(std::int32_t version) override;
  LocaleCalendarI* GetCalendar(std::int32_t version) override;
  LocaleCurrencyI* GetCurrency(std::int32_t version) override;
  LocaleLanguageI* GetLanguage(std::int32_t version) override;

  std::uint32_t Lcid() const { return lcid_; }

 private:
  LocaleRegionC* region_ = nullptr;
  LocaleNumbersC* numbers_ = nullptr;
  LocaleCalendarC* calendar_ = nullptr;
  LocaleCurrencyC* currency_ = nullptr;
  LocaleLanguageC* language_ = nullptr;
  std::uint32_t lcid_;
};

// The lock of the cache and of part creation.
RecursiveSpinLockC& LocaleLock();

// The LCID a GetLocale argument stands for: -1 the thread's locale, -2 the system's
// user-interface language, -3 the display language (locale_ui_language.h); any other value as
// it is.
std::uint32_t ResolveLocaleId(std::int32_t id);
