#include "agent/ui/string_manager.h"

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/error_report.h"

std::int32_t ngi_StringManagerC::FormatByIdToSink(ngi_OutputStringI* receiver, std::uintptr_t flags,
                                                  std::uint32_t id, const char* default_text,
                                                  va_list arguments) {
  std::int32_t severity = 0;
  va_list copy;
  va_copy(copy, arguments);
  const StringC text = FormatCatalogMessageTextVa(&severity, id, default_text, copy);
  va_end(copy);
  // The formatted text is passed on exactly: a "%" that an argument brought in stays one. (Doubling
  // every "%" and formatting once more gives the same text; it is not done, since it would hand
  // the arguments' texts to the formatter as a format.)
  if (receiver == nullptr) return 0;
  // The receiver takes text and flags as its SetFrom of an output string made of them would,
  // without making that string's copy of the text first.
  const Sys8StringBufC system_text(text);
  receiver->SetText(system_text.Text());
  receiver->SetFlags(flags);
  return 0;
}

ngi_OutputStringC* ngi_StringManagerC::FormatByFacility(ngi_OutputStringC* out,
                                                        std::uintptr_t flags,
                                                        std::uint32_t facility, std::uint32_t code,
                                                        const char* default_text,
                                                        va_list arguments) {
  if (facility != 0 || code != 0) {
    const std::uint32_t id = 0xE0000000u | (facility & 0xFFF) << 16 | (code & 0xFFFF);
    ngi_OutputStringC formatted;
    FormatByIdToSink(&formatted, flags, id, default_text, arguments);
    out->SetFrom(&formatted);
    return out;
  }
  StringC text;
  if (default_text != nullptr) {
    const StringC format = StringC::FromText(default_text, "ascii");
    ArgListC list;
    va_list copy;
    va_copy(copy, arguments);
    MakeArgList(&list, format, copy);
    va_end(copy);
    text = StringC::Format(format, list);
  }
  const Sys8StringBufC system_text(text);
  out->SetText(system_text.Text());
  out->SetFlags(flags);
  return out;
}

std::int32_t ngi_StringManagerC::FormatByFacilityToSink(ngi_OutputStringI* receiver,
                                                        std::uintptr_t flags,
                                                        std::uint32_t facility, std::uint32_t code,
                                                        const char* default_text,
                                                        va_list arguments) {
  ngi_OutputStringC formatted;
  FormatByFacility(&formatted, flags, facility, code, default_text, arguments);
  if (receiver != nullptr) receiver->SetFrom(&formatted);
  return 0;
}

ngi_StringManagerWithCatalogC::ngi_StringManagerWithCatalogC(const char* catalogue_path) {
  SetCataloguePath(catalogue_path);
}

void ngi_StringManagerWithCatalogC::SetCataloguePath(const char* path) {
  path_.clear();
  has_path_ = path != nullptr;
  if (!has_path_) return;
  path_ = path;
  BindCatalogue();
}

void ngi_StringManagerWithCatalogC::BindCatalogue() {
  if (bound_ || !has_path_) return;
  GetErrorCatalog();  // made on first use; lives until the process ends
  bound_ = true;
}

std::string ReadUiCataloguePath() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return Sys8StringBufC(preferences.GetValueByName(PreferenceNames::UIMsgCatPath)).Text();
}
