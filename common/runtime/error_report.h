// The program-wide error report and the process catalogue.
//
// Wherever a message is raised, the caller passes its id with the default text compiled beside
// the call. The text shown comes, in this order, from the suite's module catalogue file
// (<common directory>allcat.<language>.cat), from the process catalogue of the thread locale's
// language part (catalog_locale.h), or from that default text. ReportError formats it with the
// arguments and records it in the calling thread's error buffer, unless its severity is 0, and
// returns the id, so that a caller can return it as its own status.
//
// Default texts in the variant-list or flag-prefix form (message_text.h) are UTF-8; plain default
// texts are in the system code page.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/message_catalog.h"

// The process catalogue. It has no state of its own: it asks the module catalogue, then the
// thread locale's language catalogue, each with an empty default text, and falls back to the
// default text.
class ErrCatSwitchC : public ErrCatalogI {
 public:
  // The first non-empty answer of the module catalogue or the language catalogue; else the
  // default text: through SelectMessageVariant when it has a marker, else read in the system code
  // page with the severity the catalogues left (4 when they had nothing).
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                      const char* default_text, const char* selector) override;
  // Passes the name to the module catalogue and to the language catalogue; returns 0.
  std::int32_t AddCatalog(const StringC& name) override;
};

// The process catalogue, made on first use together with the module catalogue, whose file is
// resolved once: a catalogue installed later is not seen by a running process. Never null; lives
// until the process ends.
ErrCatalogI* GetErrorCatalog();

// The suite's common directory: the first of the values "InstallDir", "VASKInstallDir" and
// "TOLVInstallDir" of HKEY_LOCAL_MACHINE\SOFTWARE\Veldrane Corp\Veldrane that reads, with
// "common\" appended (the stored value ends with a backslash); empty when none reads.
void GetCommonDirectory(StringC* directory);

// The text of the id and its severity from the process catalogue, with the arguments filled in
// (StringC::Format).
void FormatCatalogMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                          const char* default_text, const ArgListC& arguments);
// As FormatCatalogMessage, with the arguments read from the va_list as the default text's
// printf-style directives declare them (MakeArgList; null counts as empty).
void FormatCatalogMessageVa(StringC* text, std::int32_t* severity, std::uint32_t id,
                            const char* default_text, va_list arguments);
// The formatted text itself, as FormatCatalogMessage and FormatCatalogMessageVa make it.
StringC FormatCatalogMessageText(std::int32_t* severity, std::uint32_t id,
                                 const char* default_text, const ArgListC& arguments);
StringC FormatCatalogMessageTextVa(std::int32_t* severity, std::uint32_t id,
                                   const char* default_text, va_list arguments);
// The text of the id and its severity, not formatted.
void LookupCatalogMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                          const char* default_text);
// The text of the id, not formatted, without its severity.
void GetCatalogMessage(StringC* text, std::uint32_t id, const char* default_text);

// Formats the message and records it in the calling thread's error buffer with its severity
// (nothing for severity 0, or when the thread has no buffer). Returns the id.
std::uint32_t ReportError(std::uint32_t id, const char* default_text, const ArgListC& arguments);
// As ReportError with the text unformatted.
std::uint32_t ReportErrorNoArgs(std::uint32_t id, const char* default_text);
// As ReportError with FormatCatalogMessageVa.
std::uint32_t ReportErrorVa(std::uint32_t id, const char* default_text, va_list arguments);

// Puts the catalogue (owned by the process from now on) in the module catalogue's place and
// returns the one that was there (null when none was resolved yet), which the caller deletes once
// no lookup can be using it. A catalogue put in place this way is not resolved again.
ErrCatalogC* ExchangeModuleCatalog(ErrCatalogC* catalog);

// For tests: drops the module catalogue, so that the next lookup resolves it again from the
// registry and the current directory of that moment. No lookup may run at the same time.
// Kept: the module catalogue is the process's, reached through the free functions above.
void ForgetModuleCatalogForTesting();
