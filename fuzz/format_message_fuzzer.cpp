// Messages by id: FormatMessageById with an arbitrary catalogue text for the id, three arbitrary
// text arguments and an integer, and a default text of arbitrary words around the three
// directives that say how the arguments are read. The catalogue text may hold any directive:
// the values it reads are those the default text declared, never the caller's stack.
//
// Input: a choice byte, then NUL-separated: the catalogue text, the default's words, the three
// arguments.
//
// Checks: the output is one NUL-terminated text that keeps the flags word; an id the catalogue
// lacks gives the default text with the arguments as they stand; a catalogue text of the three
// directives alone gives the arguments as they stand, "%" and all; formatting the same again gives
// the same text.
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/ui/string_manager.h"
#include "common/foundation/string_handle.h"
#include "common/interact_api/output_string.h"
#include "common/runtime/catalog_locale.h"
#include "common/runtime/testing/table_catalog.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::uint32_t kCataloguedId = 0xE0620015;
constexpr std::uint32_t kMissingId = 0xE0620016;

// The language catalogue of the fuzz run, with the input's text for kCataloguedId.
catalog_test::TableLocaleC* Locale() {
  static catalog_test::TableLocaleC* locale = [] {
    auto* made = new catalog_test::TableLocaleC;
    SetCatalogLocale(made);
    return made;
  }();
  return locale;
}

// Printable ASCII: the same bytes in every code page the conversions pass through.
bool Plain(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string WithoutPercent(std::string text) {
  for (char& c : text) {
    if (c == '%') c = '_';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t choice = input.Byte();
  const std::string catalogue_text = input.TextUntil('\0');
  const std::string words = WithoutPercent(input.TextUntil('\0'));
  const std::string first = input.TextUntil('\0');
  const std::string second = input.TextUntil('\0');
  const std::string third = input.Rest();
  const std::int32_t number = static_cast<std::int8_t>(choice);

  const std::string stored = (choice & 1) != 0 ? "%1$s%2$d%3$s" : catalogue_text;
  Locale()->catalog.texts[kCataloguedId] = stored;
  const std::string default_text = "\1\1i\1" + words + "%1$s|%2$d|%3$s";
  const std::uintptr_t flags = (choice & 2) != 0 ? 0 : reinterpret_cast<std::uintptr_t>(&choice);
  const std::uint32_t id = (choice & 4) != 0 ? kMissingId : kCataloguedId;

  ngi_StringManagerC manager;
  ngi_OutputStringC out("before", 7);
  FUZZ_CHECK(FormatMessageById(&manager, &out, flags, id, default_text.c_str(), first.c_str(),
                               number, third.c_str()) == &out);
  FUZZ_CHECK(out.GetFlags() == flags);
  const char* text = out.GetText();
  FUZZ_CHECK(text != nullptr);
  fuzz::ReadAll(text, std::strlen(text) + 1);

  const bool plain = Plain(words) && Plain(first) && Plain(third);
  if (plain && id == kMissingId) {
    FUZZ_CHECK(text == words + first + "|" + std::to_string(number) + "|" + third);
  }
  if (plain && id == kCataloguedId && (choice & 1) != 0) {
    FUZZ_CHECK(text == first + std::to_string(number) + third);
  }
  static_cast<void>(second);

  ngi_OutputStringC sink;
  FUZZ_CHECK(FormatMessageToSink(&manager, &sink, flags, id, default_text.c_str(), first.c_str(),
                                 number, third.c_str()) == 0);
  // The same formatting gives the same text, unless the catalogue text may show what changes
  // between two calls: an address ("%p" of an argument's copy), today's date or the time ("%D",
  // "%T"), the last error's message ("%!").
  if (stored.find_first_of("pDT!") == std::string::npos) {
    FUZZ_CHECK(std::strcmp(sink.GetText(), text) == 0);
  }
  return 0;
}
