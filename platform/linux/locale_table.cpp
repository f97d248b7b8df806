// The Windows locale identifiers this layer knows: the locales the system and its tests use, the
// user-interface languages that the code-page rule can give, and the invariant locale. Names,
// separators and the other conventions come from the glibc locale named in each row.
#include <iterator>

#include "platform/linux/locale_internal.h"

namespace plat::locale_internal {
namespace {

// Sorted by LCID.
constexpr LocaleRow kLocales[] = {
    {0x007F, "C", "IVL", "iv", "IV", "Invariant Language", "Invariant Country",
     "International Monetary Fund", 1252, 437, "MM/dd/yyyy", "dddd, dd MMMM yyyy", "HH:mm:ss"},
    {0x0401, "ar_SA", "ARA", "ar", "SA", "Arabic", "Saudi Arabia", "ريال سعودي", 1256, 720,
     "dd/MM/yy", "dd/MMMM/yyyy", "hh:mm:ss tt"},
    {0x0404, "zh_TW", "CHT", "zh", "TW", "Chinese", "Taiwan", "新台幣", 950, 950, "yyyy/M/d",
     "yyyy'年'M'月'd'日'", "tt hh:mm:ss"},
    {0x0405, "cs_CZ", "CSY", "cs", "CZ", "Czech", "Czech Republic", "Koruna Česká", 1250, 852,
     "d.M.yyyy", "d. MMMM yyyy", "H:mm:ss"},
    {0x0406, "da_DK", "DAN", "da", "DK", "Danish", "Denmark", "Dansk krone", 1252, 850,
     "dd-MM-yyyy", "d. MMMM yyyy", "HH:mm:ss"},
    {0x0407, "de_DE", "DEU", "de", "DE", "German", "Germany", "Euro", 1252, 850, "dd.MM.yyyy",
     "dddd, d. MMMM yyyy", "HH:mm:ss"},
    {0x0408, "el_GR", "ELL", "el", "GR", "Greek", "Greece", "ευρώ", 1253, 737, "d/M/yyyy",
     "dddd, d MMMM yyyy", "h:mm:ss tt"},
    {0x0409, "en_US", "ENU", "en", "US", "English", "United States", "US Dollar", 1252, 437,
     "M/d/yyyy", "dddd, MMMM dd, yyyy", "h:mm:ss tt"},
    {0x040A, "es_ES", "ESP", "es", "ES", "Spanish", "Spain", "Euro", 1252, 850, "dd/MM/yyyy",
     "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss"},
    {0x040B, "fi_FI", "FIN", "fi", "FI", "Finnish", "Finland", "euro", 1252, 850, "d.M.yyyy",
     "d. MMMM'ta 'yyyy", "H:mm:ss"},
    {0x040C, "fr_FR", "FRA", "fr", "FR", "French", "France", "euro", 1252, 850, "dd/MM/yyyy",
     "dddd d MMMM yyyy", "HH:mm:ss"},
    {0x040D, "he_IL", "HEB", "he", "IL", "Hebrew", "Israel", "שקל חדש", 1255, 862, "dd/MM/yyyy",
     "dddd dd MMMM yyyy", "HH:mm:ss"},
    {0x040E, "hu_HU", "HUN", "hu", "HU", "Hungarian", "Hungary", "forint", 1250, 852,
     "yyyy. MM. dd.", "yyyy. MMMM d.", "H:mm:ss"},
    {0x0410, "it_IT", "ITA", "it", "IT", "Italian", "Italy", "euro", 1252, 850, "dd/MM/yyyy",
     "dddd d MMMM yyyy", "H.mm.ss"},
    {0x0411, "ja_JP", "JPN", "ja", "JP", "Japanese", "Japan", "円", 932, 932, "yyyy/MM/dd",
     "yyyy'年'M'月'd'日'", "H:mm:ss"},
    {0x0412, "ko_KR", "KOR", "ko", "KR", "Korean", "Korea", "원", 949, 949, "yyyy-MM-dd",
     "yyyy'년' M'월' d'일' dddd", "tt h:mm:ss"},
    {0x0413, "nl_NL", "NLD", "nl", "NL", "Dutch", "Netherlands", "euro", 1252, 850, "d-M-yyyy",
     "dddd d MMMM yyyy", "H:mm:ss"},
    {0x0414, "nb_NO", "NOR", "nb", "NO", "Norwegian (Bokmål)", "Norway", "Norsk krone", 1252, 850,
     "dd.MM.yyyy", "d. MMMM yyyy", "HH:mm:ss"},
    {0x0415, "pl_PL", "PLK", "pl", "PL", "Polish", "Poland", "Złoty", 1250, 852, "yyyy-MM-dd",
     "d MMMM yyyy", "HH:mm:ss"},
    {0x0416, "pt_BR", "PTB", "pt", "BR", "Portuguese", "Brazil", "Real", 1252, 850, "d/M/yyyy",
     "dddd, d' de 'MMMM' de 'yyyy", "H:mm:ss"},
    {0x0419, "ru_RU", "RUS", "ru", "RU", "Russian", "Russia", "рубль", 1251, 866, "dd.MM.yyyy",
     "d MMMM yyyy 'г.'", "H:mm:ss"},
    {0x041A, "hr_HR", "HRV", "hr", "HR", "Croatian", "Croatia", "euro", 1250, 852, "d.M.yyyy",
     "d. MMMM yyyy", "H:mm:ss"},
    {0x041D, "sv_SE", "SVE", "sv", "SE", "Swedish", "Sweden", "Svensk krona", 1252, 850,
     "yyyy-MM-dd", "'den 'd MMMM yyyy", "HH:mm:ss"},
    {0x041E, "th_TH", "THA", "th", "TH", "Thai", "Thailand", "บาท", 874, 874, "d/M/yyyy",
     "d MMMM yyyy", "H:mm:ss"},
    {0x041F, "tr_TR", "TRK", "tr", "TR", "Turkish", "Turkey", "Türk Lirası", 1254, 857,
     "dd.MM.yyyy", "dd MMMM yyyy dddd", "HH:mm:ss"},
    {0x0426, "lv_LV", "LVI", "lv", "LV", "Latvian", "Latvia", "Lats", 1257, 775, "yyyy.MM.dd.",
     "dddd, yyyy'. gada 'd. MMMM", "H:mm:ss"},
    {0x042A, "vi_VN", "VIT", "vi", "VN", "Vietnamese", "Vietnam", "Đồng", 1258, 1258, "dd/MM/yyyy",
     "dd MMMM yyyy", "h:mm:ss tt"},
    {0x043B, "se_NO", "SME", "se", "NO", "Sami (Northern)", "Norway", "kruvdno", 1252, 850,
     "dd.MM.yyyy", "MMMM d'. b. 'yyyy", "HH:mm:ss"},
    {0x0804, "zh_CN", "CHS", "zh", "CN", "Chinese", "People's Republic of China", "人民币", 936,
     936, "yyyy-M-d", "yyyy'年'M'月'd'日'", "H:mm:ss"},
    {0x0807, "de_CH", "DES", "de", "CH", "German", "Switzerland", "Schweizer Franken", 1252, 850,
     "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss"},
    {0x0809, "en_GB", "ENG", "en", "GB", "English", "United Kingdom", "Pound Sterling", 1252, 850,
     "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss"},
    {0x081A, "sr_RS@latin", "SRL", "sr", "RS", "Serbian", "Serbia", "Dinar", 1250, 852, "d.M.yyyy",
     "d. MMMM yyyy", "H:mm:ss"},
    {0x0C09, "en_AU", "ENA", "en", "AU", "English", "Australia", "Australian Dollar", 1252, 850,
     "d/MM/yyyy", "dddd, d MMMM yyyy", "h:mm:ss tt"},
    {0x0C0A, "es_ES", "ESN", "es", "ES", "Spanish", "Spain", "Euro", 1252, 850, "dd/MM/yyyy",
     "dddd, d' de 'MMMM' de 'yyyy", "H:mm:ss"},
    {0x0C1A, "sr_RS", "SRB", "sr", "RS", "Serbian", "Serbia", "динар", 1251, 855, "d.M.yyyy",
     "d. MMMM yyyy", "H:mm:ss"},
};

}  // namespace

// Exact, whole-value match by linear scan: 0x0407 gives the de_DE row. An LCID carrying sort bits,
// such as 0x10407, or one that is not listed, such as 0x0C07, gives null.
const LocaleRow* FindLocaleRow(LCID locale) {
  // Table order is not needed for correctness. Two rows may share a glibc name (0x040A and 0x0C0A
  // are both es_ES) and are still told apart by LCID.
  for (const LocaleRow& row : kLocales) {
    if (row.lcid == locale) return &row;
  }
  return nullptr;
}

// Returns the row whose sublanguage is SUBLANG_DEFAULT if one exists, otherwise the earliest row
// in table order with that primary language. For primary 0x07, 0x0407 (de_DE) is returned at once,
// ahead of 0x0807. For primary 0x0A, 0x040A (ESP) wins over 0x0C0A. For 0x7F, the invariant row
// 0x007F has sublanguage 0 and is still returned through the earliest-row fallback.
const LocaleRow* FirstRowOfLanguage(WORD primary_language) {
  const LocaleRow* first = nullptr;
  for (const LocaleRow& row : kLocales) {
    // The LANGID is the low 16 bits of the LCID, so any sort bits are ignored here.
    const LANGID language = LANGIDFROMLCID(row.lcid);
    if (PRIMARYLANGID(language) != primary_language) continue;
    // A default-sublanguage row ends the scan at once, even if earlier rows of the same language
    // were seen.
    if (SUBLANGID(language) == SUBLANG_DEFAULT) return &row;
    // Only the earliest non-default row is remembered, so later rows of the language cannot
    // replace it.
    if (first == nullptr) first = &row;
  }
  // Null only when no row has this primary language.
  return first;
}

}  // namespace plat::locale_internal
