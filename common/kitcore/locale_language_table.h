// The ISO 639-2 language table of the locale objects: the rows that carry a Windows language
// identifier (LANGID), in alphabetical order of the three-letter (terminology) code, "zho"
// twice (Simplified, then Traditional Chinese). Rows of the ISO list without a LANGID take part in
// no lookup and are left out.
#pragma once

#include <cstdint>
#include <span>

#include "common/foundation/string_handle.h"

struct LanguageRowT {
  const char* terminology;  // ISO 639-2 terminology code, "deu"
  const char* iso639_1;     // ISO 639-1 code, "de"; empty where none exists
  std::uint16_t langid;     // below 0x400: a primary language only
};

std::span<const LanguageRowT> LanguageTable();

// The row naming the language of a locale, or null:
// - the first row whose LANGID is the locale's;
// - else, among the rows of the locale's primary language whose ISO 639-1 code is the one the
//   locale itself reports (iso639_1, may be empty), the row of the bare primary language, else
//   the first;
// - else the row of the bare primary language, else the first row of that primary language.
// So Croatian (0x41A) is "hrv", not the Serbian row that shares its primary language, and
// Northern Sami in Norway (0x43B) is "sme".
const LanguageRowT* FindRegionLanguage(std::uint16_t langid, const StringC& iso639_1);

// The first row whose terminology code, or else whose ISO 639-1 code, equals the code (same
// length, letters in either case); null when none does.
const LanguageRowT* FindLanguageByCode(const StringC& code);
