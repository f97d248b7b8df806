/*
 * Loads the system help engine at most once per process into one shared record and sends help
 * requests through it. Creating an HtmlHelpLoader triggers the load. Show then either calls the
 * engine's export or reports the error the failed load stored. OpenDialogHelp makes one loader per
 * request and, on a non-zero status, shows a formatted error box. ResetHtmlHelpEngine empties the
 * shared record so that the next request loads again.
 */
#include "agent/desktop/html_help.h"

#include "common/foundation/text_conversions.h"
#include "common/interact_api/output_string.h"
#include "platform/error.h"
#include "platform/module.h"
#include "platform/ui.h"

namespace {

constexpr std::uint16_t kHtmlHelpOrdinal = 14;

using HtmlHelpF = plat::HWND (*)(plat::HWND, const char*, plat::UINT, plat::DWORD_PTR);

// The process's help engine: the module (never freed), its export and the error of a failed
// load. Used on the user-interface thread only.
struct HelpEngineC {
  plat::HMODULE module = nullptr;
  HtmlHelpF html_help = nullptr;
  std::uint32_t error = 0;
};

HelpEngineC& Engine() {
  // The record is allocated and never deleted, so it has no destructor to run at exit and requests
  // made late in shutdown still find it.
  static HelpEngineC* engine = new HelpEngineC();
  return *engine;
}

void LoadEngine() {
  HelpEngineC& engine = Engine();
  // A non-zero error marks a load that was tried and failed, so a failure is never retried until
  // ResetHtmlHelpEngine.
  if (engine.module != nullptr || engine.error != 0) return;
  engine.module = plat::LoadLibraryA("hhctrl.ocx");
  if (engine.module != nullptr) {
    engine.html_help = reinterpret_cast<HtmlHelpF>(
        plat::GetProcAddress(engine.module, plat::OrdinalName(kHtmlHelpOrdinal)));
  }
  // A module without the export counts as a failure too; the module handle stays set and is not
  // freed.
  if (engine.module == nullptr || engine.html_help == nullptr) {
    engine.error = plat::GetLastError();
    // GetLastError can be 0 here; substituting ERROR_MOD_NOT_FOUND keeps the error non-zero, so
    // the failure is remembered and Show returns a non-zero status.
    if (engine.error == 0) engine.error = plat::ERROR_MOD_NOT_FOUND;
  }
}

}  // namespace

HtmlHelpLoader::HtmlHelpLoader(const StringC& help_file) : path_(help_file) { LoadEngine(); }

std::uint32_t HtmlHelpLoader::Show(plat::HWND window, std::uint32_t command, std::uint32_t data) {
  const HelpEngineC& engine = Engine();
  if (engine.html_help == nullptr) {
    status_ = engine.error;
    return status_;
  }
  // The engine's return value is ignored, so a call that reaches the engine always reports status
  // 0.
  engine.html_help(window, ToSystem8(path_).c_str(), command, data);
  status_ = 0;
  return status_;
}

std::uint32_t OpenDialogHelp(plat::HWND window, const StringC& help_file, std::uint32_t context,
                             std::uint32_t command, ngi_StringManagerI* strings) {
  // An empty help file makes no request and shows no box.
  if (help_file.IsEmpty()) return 0;
  HtmlHelpLoader request(help_file);
  const std::uint32_t status = request.Show(window, context, command);
  if (status == 0) return 0;
  ngi_OutputStringC text;
  // The status is split into facility and code: bits 16 to 27 and the low 16 bits. For example,
  // status 126 gives facility 0 and code 126.
  FormatMessageByFacility(strings, &text, 0, (status >> 16) & 0xFFF, status & 0xFFFF, "");
  if (!text.HasText()) {
    FormatMessageById(strings, &text, 0, 0xE0690024, "Details unavailable");
  }
  ngi_OutputStringC title;
  FormatMessageById(strings, &title, 0, 0xE07B0011, "Error starting Windows Help");
  // The default texts are repeated here because the string manager may leave either string empty.
  plat::MessageBoxA(window, text.HasText() ? text.GetText() : "Details unavailable",
                    title.HasText() ? title.GetText() : "Error starting Windows Help",
                    plat::MB_ICONERROR);
  return status;
}

// The old module handle is dropped without being freed.
void ResetHtmlHelpEngine() { Engine() = HelpEngineC(); }
