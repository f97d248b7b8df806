/*
 * Runs one request of the agent, from starting the tracer to returning the exit code.
 * StartObjectModel registers class objects, the trace, launcher names and plug-ins, then creates
 * the context. If the name registry or the context is missing, the run reports it and returns 1
 * before anything else starts. Otherwise RunInstallationAgent may rewrite and reparse the command
 * line, prepares caches, logging, the run-time environment, the network library and the callout
 * manager, and runs under the instance lock. Teardown then releases the lock, callouts and caches,
 * logs the exit, restores the directory, unloads plug-ins, clears the context and stops the
 * tracer.
 */
#include "agent/driver/main_run.h"

#include <clocale>
#include <memory>
#include <utility>

#include "agent/download/client/network_library.h"
#include "agent/driver/current_interactions.h"
#include "agent/driver/instance_lock.h"
#include "agent/driver/instance_run.h"
#include "agent/driver/requester_file.h"
#include "agent/driver/run_log_frame.h"
#include "agent/driver/runtime_environment.h"
#include "agent/driver/temporary_caches.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "agent/objectmodel/objects/object_trace.h"
#include "agent/objectmodel/objects/plugin_loader.h"
#include "common/foundation/arg_list.h"
#include "common/kitcore_api/tracer.h"
#include "common/log/log_manager.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"

namespace {

// Pairs a catalogue message id with its fallback text; both go to Format or LogMessage together.
struct CatalogueTextT {
  std::uint32_t id;
  const char* text;
};
constexpr CatalogueTextT kTraceProgramName = {0xE07A005F, "\1\1i\1agentgui"};
constexpr CatalogueTextT kTraceSettingsFile = {0xE07A0060, "\1\1i\1agentgui.trace"};
constexpr CatalogueTextT kTraceDataFile = {0xE07A0061, "\1\1i\1agentgui.trd"};
constexpr CatalogueTextT kSeparator = {
    0xE0020137, "\1\1i\1\n------------------------------------------------------------"};
constexpr char kCannotStartObjectModelText[] =
    "\1\1e\1Parcel Steward cannot start its object model: \u201c%1$s\u201d is not available.";
constexpr char16_t kContextName[] = u"QVT.kR.Launcher.Context";

// The vector's texts as the argument array the parsers take, null-terminated.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  // The pointers borrow each string's buffer, so the result is valid only while that vector lives
  // unchanged.
  std::vector<const char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  pointers.push_back(nullptr);
  return pointers;
}

void ReportMissing(const char* what) {
  ArgListC arguments;
  arguments.AddTextArg(what);
  ReportError(kCannotStartObjectModel, kCannotStartObjectModelText, arguments);
  CurrentInteractionsC().ReportThreadError(std::string());
}

// The object model of the run: the names, the class objects, the trace, the plug-ins and the
// context. Null when the name registry or the context cannot be had; what came up then stays as
// it would after a run.
QVTKRContextI* StartObjectModel(PluginLoaderC* plugins) {
  ComRegistryC* registry = GetComRegistry();
  ComNameRegistryI* names = nullptr;
  if (registry == nullptr ||
      plat::FAILED(
          registry->QueryInterface(IID_ComNameRegistryI, reinterpret_cast<void**>(&names))) ||
      names == nullptr) {
    // Nothing has been started yet at this point, so the caller only has to undo the tracer and
    // plug-in loader.
    ReportMissing("ComNameRegistryI");
    return nullptr;
  }
  // These results are ignored; only a missing context makes the start fail.
  if (ComServerC* server = GetCurrentClassServer()) (void)server->RegisterClassObjects(registry);
  (void)InitObjectModelTrace();
  (void)RegisterLauncherClassNames(names);
  (void)plugins->LoadPlugins();
  QVTKRContextI* context = nullptr;
  (void)names->CreateInstanceByName(reinterpret_cast<const plat::WCHAR*>(kContextName),
                                    IID_QVTKRContextI, reinterpret_cast<void**>(&context));
  // The name registry is released on both outcomes; any context reference passes to the caller.
  names->Release();
  if (context == nullptr) ReportMissing("QVT.kR.Launcher.Context");
  return context;
}

}  // namespace

int RunInstallationAgent(const std::string& arguments, zud_CommandLineProcessorC* processor,
                         std::vector<std::string> argument_vector) {
  TracerI* tracer = ProcessTracer();
  {
    // The texts are copied into strings, so they outlive this scoped interactions object.
    CurrentInteractionsC interactions;
    const std::string program = interactions.Format(kTraceProgramName.id, kTraceProgramName.text);
    const std::string settings =
        interactions.Format(kTraceSettingsFile.id, kTraceSettingsFile.text);
    const std::string data = interactions.Format(kTraceDataFile.id, kTraceDataFile.text);
    if (tracer != nullptr) tracer->Initialize(program.c_str(), settings.c_str(), data.c_str());
  }

  PluginLoaderC plugins;
  QVTKRContextI* context = StartObjectModel(&plugins);
  // Failure path: no lock, caches, locale, log banner or directory change has happened, so only
  // the exit, plug-ins and tracer are undone.
  if (context == nullptr) {
    // The run cannot work without its object model: it ends before anything is changed.
    LogProgramExit(1);
    (void)plugins.UnloadPlugins();
    if (tracer != nullptr) tracer->Shutdown();
    return 1;
  }
  SetRunContext(context);
  // From here on only SetRunContext keeps the context; this pointer is not used again.
  context->Release();

  // A worker run: a file argument that only the requester can read becomes a -r file URL, and
  // the rewritten arguments are parsed again.
  std::string text = arguments;
  std::unique_ptr<zud_CommandLineProcessorC> reparsed;
  std::vector<const char*> pointers = Pointers(argument_vector);
  // Every non-desktop run takes the remapped text and vector. The processor is swapped only when
  // the argument changed, and reparsed must live to the end because processor may point into it.
  if (!IsDesktopBuild()) {
    std::string remapped_text;
    std::vector<std::string> remapped_vector;
    const bool changed = RemapRequesterFileArgument(arguments, argument_vector, *processor,
                                                    &remapped_text, &remapped_vector);
    text = std::move(remapped_text);
    argument_vector = std::move(remapped_vector);
    // Rebuilt because the old pointers referred to strings that the move assignment destroyed.
    pointers = Pointers(argument_vector);
    reparsed = std::make_unique<zud_CommandLineProcessorC>(
        static_cast<std::int32_t>(argument_vector.size()), pointers.data());
    if (changed) processor = reparsed.get();
  }

  const std::string started_in = GetCurrentDirectoryString();
  // The name of the run's temporary cache folder, handed back to RemoveTemporaryCaches.
  const std::string caches = SetUpTemporaryCaches(*processor);
  // Time formatting follows the environment's locale before the banner is logged.
  std::setlocale(LC_TIME, "");
  (void)GetLogManager();
  LogStartupBanner(text.c_str());
  (void)SetUpRuntimeEnvironment(processor);
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kSeparator.id, kSeparator.text);
  (void)StartNetworkLibrary();

  QVTKRLCalloutManagerI* callouts = nullptr;
  (void)GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager, IID_QVTKRLCalloutManagerI,
                                         reinterpret_cast<void**>(&callouts));

  const int exit_code = RunWithInstanceLock(
      processor, static_cast<std::int32_t>(argument_vector.size()), pointers.data());
  // Whatever way the run returned, the lock is not kept past it.
  ReleaseCurrentInstanceLock();

  if (callouts != nullptr) callouts->Release();
  RemoveTemporaryCaches(*processor, caches);
  LogProgramExit(exit_code);
  if (!started_in.empty()) (void)ChangeDirectory(started_in.c_str());
  (void)plugins.UnloadPlugins();
  SetRunContext(nullptr);
  if (tracer != nullptr) tracer->Shutdown();
  return exit_code;
}
