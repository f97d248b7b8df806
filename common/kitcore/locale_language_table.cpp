/*
 * Holds the language rows and looks them up, either by a locale's LANGID or by a two- or
 * three-letter code. Both searches walk the whole table in order, so where rows share a code or a
 * LANGID, the earlier row wins. Codes are compared as StringC after the ASCII row text is
 * converted, ignoring case but requiring equal length.
 */
#include "common/kitcore/locale_language_table.h"

#include <iterator>

namespace {

// The low 10 bits of a LANGID give its primary language; for example, 0x083B & 0x3FF = 0x3B.
constexpr std::uint16_t kPrimaryMask = 0x3FF;
// Rows with a LANGID below this have no sublanguage bits set and stand for the primary language
// alone.
constexpr std::uint16_t kBareLimit = 0x400;

constexpr LanguageRowT kLanguages[] = {
    {"afr", "af", 0x0036}, {"amh", "am", 0x005E}, {"ara", "ar", 0x0001}, {"asm", "as", 0x004D},
    {"aze", "az", 0x002C}, {"bel", "be", 0x0023}, {"ben", "bn", 0x0045}, {"bod", "bo", 0x0051},
    {"bul", "bg", 0x0002}, {"cat", "ca", 0x0003}, {"ces", "cs", 0x0005}, {"chr", "", 0x005C},
    {"cym", "cy", 0x0052}, {"dan", "da", 0x0006}, {"deu", "de", 0x0007}, {"div", "dv", 0x0065},
    {"ell", "el", 0x0008}, {"eng", "en", 0x0009}, {"est", "et", 0x0025}, {"eus", "eu", 0x002D},
    {"fao", "fo", 0x0038}, {"fas", "fa", 0x0029}, {"fin", "fi", 0x000B}, {"fra", "fr", 0x000C},
    {"fry", "fy", 0x0062}, {"gla", "gd", 0x043C}, {"gle", "ga", 0x083C}, {"glg", "gl", 0x0056},
    {"grn", "gn", 0x0074}, {"guj", "gu", 0x0047}, {"hau", "ha", 0x0068}, {"haw", "", 0x0075},
    {"heb", "he", 0x000D}, {"hin", "hi", 0x0039}, {"hrv", "hr", 0x001A}, {"hun", "hu", 0x000E},
    {"hye", "hy", 0x002B}, {"ibo", "ig", 0x0070}, {"iku", "iu", 0x005D}, {"ind", "id", 0x0021},
    {"isl", "is", 0x000F}, {"ita", "it", 0x0010}, {"jpn", "ja", 0x0011}, {"kan", "kn", 0x004B},
    {"kas", "ks", 0x0060}, {"kat", "ka", 0x0037}, {"kau", "kr", 0x0071}, {"kaz", "kk", 0x003F},
    {"khm", "km", 0x0053}, {"kir", "ky", 0x0040}, {"kok", "", 0x0057},   {"lao", "lo", 0x0054},
    {"lat", "la", 0x0076}, {"lav", "lv", 0x0026}, {"lit", "lt", 0x0027}, {"mal", "ml", 0x004C},
    {"mar", "mr", 0x004E}, {"mkd", "mk", 0x002F}, {"mlt", "mt", 0x003A}, {"mni", "", 0x0058},
    {"mon", "mn", 0x0050}, {"msa", "ms", 0x003E}, {"mya", "my", 0x0055}, {"nep", "ne", 0x0061},
    {"nld", "nl", 0x0013}, {"nno", "nn", 0x0814}, {"nob", "nb", 0x0414}, {"nor", "no", 0x0014},
    {"ori", "or", 0x0048}, {"orm", "om", 0x0072}, {"pan", "pa", 0x0046}, {"pap", "", 0x0079},
    {"pol", "pl", 0x0015}, {"por", "pt", 0x0016}, {"pus", "ps", 0x0063}, {"roh", "rm", 0x0017},
    {"ron", "ro", 0x0018}, {"rus", "ru", 0x0019}, {"san", "sa", 0x004F}, {"sin", "si", 0x005B},
    {"slk", "sk", 0x001B}, {"slv", "sl", 0x0024}, {"sma", "", 0x003B},   {"sme", "se", 0x083B},
    {"smi", "", 0x003B},   {"smj", "", 0x003B},   {"smn", "", 0x243B},   {"sms", "", 0x203B},
    {"snd", "sd", 0x0059}, {"som", "so", 0x0077}, {"spa", "es", 0x000A}, {"sqi", "sq", 0x001C},
    {"srp", "sr", 0x0C1A}, {"swa", "sw", 0x0041}, {"swe", "sv", 0x001D}, {"syr", "", 0x005A},
    {"tam", "ta", 0x0049}, {"tat", "tt", 0x0044}, {"tel", "te", 0x004A}, {"tgl", "tl", 0x0064},
    {"tha", "th", 0x001E}, {"tir", "ti", 0x0073}, {"tmh", "", 0x005F},   {"tso", "ts", 0x0031},
    {"tuk", "tk", 0x0042}, {"tur", "tr", 0x001F}, {"ukr", "uk", 0x0022}, {"urd", "ur", 0x0020},
    {"uzb", "uz", 0x0043}, {"ven", "ve", 0x0033}, {"vie", "vi", 0x002A}, {"xho", "xh", 0x0034},
    {"yid", "yi", 0x003D}, {"yor", "yo", 0x006A}, {"zho", "zh", 0x0804}, {"zho", "zh", 0x0404},
    {"zul", "zu", 0x0035},
};

bool EqualsIgnoringCase(const StringC& text, const char* code) {
  const StringC other = StringC::FromText(code, kEncAscii);
  return text.Length() == other.Length() && text.CompareIgnoreCase(other) == 0;
}

}  // namespace

// The span refers to the static array, so it stays valid for the life of the process.
std::span<const LanguageRowT> LanguageTable() { return kLanguages; }

const LanguageRowT* FindRegionLanguage(std::uint16_t langid, const StringC& iso639_1) {
  const std::uint16_t primary = langid & kPrimaryMask;
  const LanguageRowT* same_code_bare = nullptr;
  const LanguageRowT* same_code_first = nullptr;
  const LanguageRowT* bare = nullptr;
  const LanguageRowT* first = nullptr;
  for (const LanguageRowT& row : kLanguages) {
    // An exact LANGID ends the search at once, whatever candidates earlier rows gave.
    if (row.langid == langid) return &row;
    if ((row.langid & kPrimaryMask) != primary) continue;
    const bool is_bare = row.langid < kBareLimit;
    // A row with no ISO 639-1 code, or an empty argument, never counts as a code match, so an
    // empty code cannot pair with an empty row code.
    if (!iso639_1.IsEmpty() && row.iso639_1[0] != '\0' &&
        EqualsIgnoringCase(iso639_1, row.iso639_1)) {
      if (is_bare && same_code_bare == nullptr) same_code_bare = &row;
      if (same_code_first == nullptr) same_code_first = &row;
    }
    if (is_bare && bare == nullptr) bare = &row;
    if (first == nullptr) first = &row;
  }
  // Worked case, 0x043B with code "se": no row has 0x043B. The rows of primary 0x3B are sma, sme,
  // smi, smj, smn and sms, and only sme has "se", so same_code_first is sme even though it is not
  // bare. With an empty code, bare would pick sma, the first of those rows below 0x400.
  if (same_code_bare != nullptr) return same_code_bare;
  if (same_code_first != nullptr) return same_code_first;
  // The result is null only when no row shares the primary language.
  return bare != nullptr ? bare : first;
}

const LanguageRowT* FindLanguageByCode(const StringC& code) {
  for (const LanguageRowT& row : kLanguages) {
    // Within a row, the terminology code is tested before the ISO 639-1 code, and rows are taken
    // in order. So "zh" and "zho" both give the 0x0804 row, and an empty code matches nothing.
    if (EqualsIgnoringCase(code, row.terminology) ||
        (row.iso639_1[0] != '\0' && EqualsIgnoringCase(code, row.iso639_1))) {
      return &row;
    }
  }
  return nullptr;
}
