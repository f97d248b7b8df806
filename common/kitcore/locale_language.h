// The language part of a locale: its message catalogue. It answers a message id from its
// catalogue file when that has the id; an id of the system's own modules (the program bit and a
// module number) that the file lacks gets an empty text, so that the caller falls back to its
// default text; any other id (Win32 errors, HRESULTs) goes to the system message catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/foundation/string_handle.h"
#include "common/kitcore/system_catalog.h"
#include "common/kitcore_api/locale.h"
#include "common/runtime/message_catalog.h"

class LocaleLanguageC final : public LocaleLanguageI, public ErrCatalogI {
 public:
  // No catalogue file (an ErrCatalogC of the empty path) and a system message catalogue.
  explicit LocaleLanguageC(std::uint32_t lcid);
  ~LocaleLanguageC() override;
  LocaleLanguageC(const LocaleLanguageC&) = delete;
  LocaleLanguageC& operator=(const LocaleLanguageC&) = delete;

  // LocaleLanguageI. A catalogue file being read while the path changes stays open until that
  // lookup ends.
  std::int32_t SetCatalogPath(const StringC& path) override;
  ErrCatalogI* GetCatalog() override { return this; }
  std::int32_t GetReserved() override { return reserved_; }

  // ErrCatalogI: the catalogue file's variant of the id (SelectMessageVariant, which sets the
  // severity; the default text is not used); else an empty text, severity untouched, for ids of
  // the system's modules; else the system catalogue's answer.
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                      const char* default_text, const char* selector) override;
  // Remembers the name for later catalogue files and passes it to the current one.
  std::int32_t AddCatalog(const StringC& name) override;

  std::uint32_t Lcid() const { return lcid_; }
  StringC CatalogPath() const;
  // The name the current catalogue file was given by AddCatalog.
  StringC AddedCatalogName() const;

 private:
  std::shared_ptr<ErrCatalogC> CurrentCatalog() const;

  mutable std::mutex lock_;  // guards the path, the name and the catalogue pointer
  StringC catalog_path_;
  StringC catalog_name_;
  std::shared_ptr<ErrCatalogC> catalog_;
  std::unique_ptr<ErrSystemCatalogC> system_catalog_;
  std::int32_t reserved_ = 0;
  std::uint32_t lcid_;
};
