#include "common/runtime/error_report.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/foundation/text_codec.h"
#include "common/foundation/text_conversions.h"
#include "common/foundation/utf_walk.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/message_text.h"

namespace {

constexpr char kCatalogFilePattern[] = "allcat.%L.cat";
constexpr char kSuiteKey[] = "SOFTWARE\\Veldrane Corp\\Veldrane";
constexpr const char* kInstallDirValues[] = {"InstallDir", "VASKInstallDir", "TOLVInstallDir"};
constexpr char kCommonSubdirectory[] = "common\\";

// The module catalogue: null until the first lookup resolves it, then kept for the life of the
// process.
std::atomic<ErrCatalogC*> g_module_catalog{nullptr};

// Set while this thread resolves the module catalogue, so that a report raised on the way (by
// the registry, say) answers from its default text instead of resolving again.
thread_local bool t_resolving_module_catalog = false;

// A default text as a string: UTF-8 when it carries a marker, else the system code page.
StringC DefaultTextString(const char* text) {
  if (text == nullptr) return StringC();
  return StringC::FromText(text, HasMessageMarker(text) ? kEncUtf8 : kEncSystem8);
}

// The argument list that the default text's directives declare. A default text of ASCII
// characters is its own UTF-8 string (the system code pages keep ASCII), so it is scanned where
// it stands; any other is made into its string first.
void MakeDefaultTextArgList(ArgListC* list, const char* text, va_list arguments) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  if (utf_walk::AsciiPrefix(reinterpret_cast<const std::uint8_t*>(text), length) == length &&
      (HasMessageMarker(text) || Sys8KeepsAscii())) {
    MakeArgList(list, std::string_view(text, length), arguments);
  } else {
    MakeArgList(list, DefaultTextString(text), arguments);
  }
}

void ResolveModuleCatalog() {
  if (g_module_catalog.load(std::memory_order_acquire) != nullptr || t_resolving_module_catalog) {
    return;
  }
  t_resolving_module_catalog = true;
  StringC directory;
  GetCommonDirectory(&directory);
  auto* catalog = new ErrCatalogC(directory.Concat(FromAscii(kCatalogFilePattern)));
  ErrCatalogC* expected = nullptr;
  // Another thread may have resolved it meanwhile; its catalogue is the one kept.
  if (!g_module_catalog.compare_exchange_strong(expected, catalog, std::memory_order_acq_rel)) {
    delete catalog;
  }
  t_resolving_module_catalog = false;
}

// Where the catalogue answers are traced.
TraceChannelC g_fetch_channel("Error/Catalog/Fetch");

void TraceFetch(const char* format, std::uint32_t id, const StringC& text) {
  ArgListC arguments;
  arguments.AddInt32Arg(static_cast<std::int32_t>(MessageSetOf(id)))
      .AddInt32Arg(static_cast<std::int32_t>(MessageNumberOf(id)))
      .AddStringArg(text);
  g_fetch_channel.Write(format, arguments);
}

void RecordError(std::uint32_t id, std::int32_t severity, const StringC& text) {
  if (severity == kSeverityNone) return;
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer != nullptr) buffer->AddError(id, severity, text);
}

}  // namespace

StringC* ErrCatSwitchC::GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                                   const char* default_text, const char* selector) {
  if (text == nullptr) {
    StringC answer;
    GetMessage(&answer, severity, id, default_text, selector);
    return text;
  }
  std::int32_t ignored = 0;
  if (severity == nullptr) severity = &ignored;
  *severity = kDefaultMessageSeverity;
  // The answer is built in the caller's string, which is usually empty already: assigning a
  // string exchanges its handle atomically, which is kept for when it is needed.
  StringC& result = *text;
  if (!result.IsEmpty()) result = StringC();
  if (ErrCatalogC* module = g_module_catalog.load(std::memory_order_acquire)) {
    module->GetMessage(&result, severity, id, "", selector);
    if (!result.IsEmpty() && g_fetch_channel.IsEnabled()) {
      TraceFetch("Message s%dm%d from module catalog: %S", id, result);
    }
  }
  if (result.IsEmpty()) {
    if (ErrCatalogI* language = GetCatalogLocale()->GetThreadLanguageCatalog()) {
      language->GetMessage(&result, severity, id, "", selector);
      if (!result.IsEmpty() && g_fetch_channel.IsEnabled()) {
        TraceFetch("Message s%dm%d from process catalog: %S", id, result);
      }
    }
  }
  if (result.IsEmpty() && default_text != nullptr && default_text[0] != '\0') {
    if (HasMessageMarker(default_text)) {
      result = SelectMessageVariant(default_text, severity, selector);
    } else {
      result = StringC::FromText(default_text, kEncSystem8);
    }
  }
  return text;
}

std::int32_t ErrCatSwitchC::AddCatalog(const StringC& name) {
  if (ErrCatalogC* module = g_module_catalog.load(std::memory_order_acquire)) {
    module->AddCatalog(name);
  }
  if (ErrCatalogI* language = GetCatalogLocale()->GetThreadLanguageCatalog()) {
    language->AddCatalog(name);
  }
  return 0;
}

ErrCatalogI* GetErrorCatalog() {
  // Never destroyed: reports may come from the destructors of other static objects.
  static ErrCatSwitchC* const the_switch = new ErrCatSwitchC;
  ResolveModuleCatalog();
  return the_switch;
}

void GetCommonDirectory(StringC* directory) {
  if (directory == nullptr) return;
  *directory = StringC();
  ConfigurationI* configuration = GetConfiguration(1);
  ConfRegistryI* registry = configuration != nullptr ? configuration->GetRegistry() : nullptr;
  if (registry == nullptr) return;
  const StringC key = FromAscii(kSuiteKey);
  for (const char* value_name : kInstallDirValues) {
    StringC value;
    if (registry->ReadString(plat::HKEY_LOCAL_MACHINE, key, FromAscii(value_name), &value) == 0) {
      *directory = value.Concat(FromAscii(kCommonSubdirectory));
      return;
    }
  }
}

StringC FormatCatalogMessageText(std::int32_t* severity, std::uint32_t id,
                                 const char* default_text, const ArgListC& arguments) {
  StringC message;
  GetErrorCatalog()->GetMessage(&message, severity, id, default_text, nullptr);
  return StringC::Format(message, arguments);
}

StringC FormatCatalogMessageTextVa(std::int32_t* severity, std::uint32_t id,
                                   const char* default_text, va_list arguments) {
  ArgListC list;
  MakeDefaultTextArgList(&list, default_text, arguments);
  return FormatCatalogMessageText(severity, id, default_text, list);
}

void FormatCatalogMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                          const char* default_text, const ArgListC& arguments) {
  StringC formatted = FormatCatalogMessageText(severity, id, default_text, arguments);
  if (text != nullptr) *text = std::move(formatted);
}

void FormatCatalogMessageVa(StringC* text, std::int32_t* severity, std::uint32_t id,
                            const char* default_text, va_list arguments) {
  StringC formatted = FormatCatalogMessageTextVa(severity, id, default_text, arguments);
  if (text != nullptr) *text = std::move(formatted);
}

void LookupCatalogMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                          const char* default_text) {
  GetErrorCatalog()->GetMessage(text, severity, id, default_text, nullptr);
}

void GetCatalogMessage(StringC* text, std::uint32_t id, const char* default_text) {
  std::int32_t severity = 0;
  LookupCatalogMessage(text, &severity, id, default_text);
}

std::uint32_t ReportError(std::uint32_t id, const char* default_text, const ArgListC& arguments) {
  std::int32_t severity = kDefaultMessageSeverity;
  const StringC text = FormatCatalogMessageText(&severity, id, default_text, arguments);
  RecordError(id, severity, text);
  return id;
}

std::uint32_t ReportErrorNoArgs(std::uint32_t id, const char* default_text) {
  StringC text;
  std::int32_t severity = kDefaultMessageSeverity;
  LookupCatalogMessage(&text, &severity, id, default_text);
  RecordError(id, severity, text);
  return id;
}

std::uint32_t ReportErrorVa(std::uint32_t id, const char* default_text, va_list arguments) {
  std::int32_t severity = kDefaultMessageSeverity;
  const StringC text = FormatCatalogMessageTextVa(&severity, id, default_text, arguments);
  RecordError(id, severity, text);
  return id;
}

ErrCatalogC* ExchangeModuleCatalog(ErrCatalogC* catalog) {
  return g_module_catalog.exchange(catalog, std::memory_order_acq_rel);
}

void ForgetModuleCatalogForTesting() {
  delete g_module_catalog.exchange(nullptr, std::memory_order_acq_rel);
}
