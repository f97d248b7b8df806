// What the message catalogues take from the locale objects of the common services library: the
// language and country codes that name the display language's catalogue files, and the catalogue
// of the thread locale's language part, which answers ids of the system and of loaded modules
// from their message tables.
//
// Both come from kitcore's exported GetLocale (kitcore.h): the display language's locale (-3)
// and the thread's locale (-1). Tests may install another source with SetCatalogLocale; the
// setting is the process's, seen by the program and by libkitcore.so alike.
#pragma once

#include "common/foundation/string_handle.h"

class ErrCatalogI;

// The codes of a locale, each in lower case.
struct CatalogLanguageCodesT {
  StringC language3;  // ISO 639-2 ("eng")
  StringC language2;  // ISO 639-1 ("en")
  StringC country;    // ISO 3166 ("au")
};

class CatalogLocaleI {
 public:
  // The codes of the configured display language.
  virtual CatalogLanguageCodesT GetDisplayLanguageCodes() = 0;
  // The catalogue of the thread locale's language part, or null; the locale keeps ownership.
  virtual ErrCatalogI* GetThreadLanguageCatalog() = 0;

 protected:
  ~CatalogLocaleI() = default;
};

// The process's locale source: the one set last, else kitcore's locale objects.
CatalogLocaleI* GetCatalogLocale();
// Sets the locale source (null: kitcore's locale objects again) and returns the previous one,
// null for kitcore's. The object must outlive its use; it is not deleted.
CatalogLocaleI* SetCatalogLocale(CatalogLocaleI* locale);
