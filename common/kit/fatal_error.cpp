/*
 * Reports fatal errors and finds the system's text for error codes. ReportFatalError records the
 * error, then tells the current context's reporter, then has the thread's error buffer report all
 * its entries, in that order. GetSystemErrorText asks FindSystemErrorText, which uses
 * FormatMessageA. When the system has no text, it falls back to a catalogue message formatted by
 * FormatMessageText.
 */
#include "common/kit/fatal_error.h"

#include <cstdarg>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "platform/locale.h"

namespace {

constexpr char kUnknownSystemErrorText[] = "\1\1e\1Error code 0x%1$lX";

// The catalogue's text of the message, formatted from the printf-style arguments.
std::string FormatMessageText(std::uint32_t id, const char* default_text, ...) {
  va_list arguments;
  va_start(arguments, default_text);
  StringC formatted;
  std::int32_t severity = 0;
  FormatCatalogMessageVa(&formatted, &severity, id, default_text, arguments);
  va_end(arguments);
  return Sys8StringBufC(formatted).Text();
}

}  // namespace

bool ReportFatalError(std::uint32_t id, const char* default_text, ...) {
  va_list arguments;
  va_start(arguments, default_text);
  ReportErrorVa(id, default_text, arguments);
  va_end(arguments);
  // Told after ReportErrorVa, so the reporter already sees the new entry in the buffer.
  if (FatalErrorReporterI* reporter = GetCurrentContext()->GetFatalErrorReporter()) {
    reporter->OnFatalError();
  }
  if (ErrBufI* errors = GetThreadErrorBuffer(2)) errors->ReportAll();
  return false;
}

bool FindSystemErrorText(std::uint32_t code, std::string* text) {
  text->clear();
  char* allocated = nullptr;
  const plat::DWORD length =
      plat::FormatMessageA(plat::FORMAT_MESSAGE_ALLOCATE_BUFFER | plat::FORMAT_MESSAGE_FROM_SYSTEM |
                               plat::FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&allocated), 0, nullptr);
  if (length > 0 && allocated != nullptr) text->assign(allocated, length);
  if (allocated != nullptr) plat::LocalFree(allocated);
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return !text->empty();
}

std::string GetSystemErrorText(std::uint32_t code) {
  std::string text;
  if (!FindSystemErrorText(code, &text)) {
    // Code 0x1234ABC gives "Error code 0x1234ABC"; the cast matches the %lX conversion.
    text = FormatMessageText(kUnknownSystemError, kUnknownSystemErrorText,
                             static_cast<unsigned long>(code));
  }
  return text;
}
