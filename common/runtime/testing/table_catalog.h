// A catalogue of the thread locale's language answering from a table in memory, and the locale
// source that hands it out: installed with SetCatalogLocale, it makes the process catalogue find
// the table's texts (when the module catalogue has none) without any file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/runtime/catalog_locale.h"
#include "common/runtime/message_catalog.h"

namespace catalog_test {

// One text of the table: its UTF-8 bytes, made into the catalogue's string once when stored (so
// that a lookup costs what one in a loaded catalogue does). Tables are written with plain texts.
struct TableTextT {
  TableTextT() = default;
  TableTextT(const char* text)  // NOLINT(google-explicit-constructor)
      : utf8(text), string(StringC::FromText(text, "utf8")) {}
  TableTextT(const std::string& text)  // NOLINT(google-explicit-constructor)
      : TableTextT(text.c_str()) {}

  std::string utf8;
  StringC string;
};

// Answers the table's UTF-8 text of an id with severity 2, and an empty text for any other id
// (the process catalogue then takes the default text).
class TableCatalogC : public ErrCatalogI {
 public:
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id, const char*,
                      const char*) override {
    *severity = 2;
    const auto found = texts.find(id);
    // Assigned straight from the table: a copy made on the way would cost a handle exchange more.
    if (found != texts.end()) {
      *text = found->second.string;
    } else if (!text->IsEmpty()) {
      *text = StringC();
    }
    return text;
  }
  std::int32_t AddCatalog(const StringC&) override { return 0; }

  std::map<std::uint32_t, TableTextT> texts;
};

// English (United States), with the table as the thread's language catalogue.
class TableLocaleC : public CatalogLocaleI {
 public:
  CatalogLanguageCodesT GetDisplayLanguageCodes() override {
    return {StringC::FromText("eng", "ascii"), StringC::FromText("en", "ascii"),
            StringC::FromText("us", "ascii")};
  }
  ErrCatalogI* GetThreadLanguageCatalog() override { return &catalog; }

  TableCatalogC catalog;
};

}  // namespace catalog_test
