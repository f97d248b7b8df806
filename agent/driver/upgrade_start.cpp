/*
 * Builds and starts the command lines that hand a run over to the upgrade agent or restart the
 * agent, and refuses that hand-over when it is not allowed. StartUpgradeAgent points the run's
 * caches at the launcher cache and moves any upgrade agent staged under the upgrader path into
 * place. It closes the staging area, then builds the commands with BuildUpgradeCommands and starts
 * them without waiting. RestartAgent builds its single line with BuildAgentRestartCommand from the
 * agent's own argument vector. RefuseSelfUpdate logs the refusal, deletes the staged upgrader
 * while a copy of the context is current, and reports the error.
 */
#include "agent/driver/upgrade_start.h"

#include <memory>

#include "agent/describe/lines/web_file.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/reboot.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/driver_base/user_options.h"
#include "agent/install/installer/staging_area.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/kit/kit_text.h"
#include "common/kit/pkg_summary.h"
#include "common/kit/run_program.h"
#include "common/kit/variables.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/text_utils.h"

namespace {

// The marker is the fourth argument of an upgrade command. The patch marker replaces the first
// command's marker for outcome 10 in either build, the user marker only ever goes into the service
// build's second command, and the desktop marker into the desktop build's only command.
constexpr char kServiceMarker[] = "kr_ServiceRestartArgs";
constexpr char kUserMarker[] = "kr_UserRestartArgs";
constexpr char kDesktopMarker[] = "kr_RestartArgs";
constexpr char kPatchMarker[] = "kr_PatchRestartArgs";

// The preferences handed on with a restart the package asked for, after RequestReboot=True.
const char* const kRebootPreferences[] = {
    "RebootIfRequired",    "ForceReboot",         "AlwaysDisplayReboot",
    "AllowRebootIfLocked", "ForceRebootIfLocked", "UITimeoutWait",
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A value as the agent's command-line processor reads it back whole: as it is, unless white
// space or a double quote would split it or end it, then quoted by the C run-time's rules.
std::string OptionValue(const std::string& value) {
  // An empty value contains none of these characters, so it stays empty: "AlwaysDisplayReboot=".
  // "300" stays as it is, while "yes please" becomes "\"yes please\"" and say "no" becomes "\"say
  // \\\"no\\\"\"".
  if (value.find_first_of(" \t\n\v\"") == std::string::npos) return value;
  return QuotedToolArgument(value);
}

std::string RebootOptions() {
  // RequestReboot=True always comes first, followed by the six preferences in the array's order,
  // each as " -o name=value".
  std::string options = " -o RequestReboot=True";
  for (const char* name : kRebootPreferences) {
    options += " -o ";
    options += name;
    options += '=';
    options += OptionValue(PreferenceValue(name));
  }
  return options;
}

// Starts a command with an empty variable list, not waiting.
void Start(const std::string& command, bool at_requester) {
  krk_VariableListC none;
  (void)RunProgram(command.c_str(), &none, nullptr, false, at_requester, false, nullptr, nullptr,
                   nullptr, false);
}

}  // namespace

// Outcomes 4, 9 and 10 count as upgrades; 3 (the restart) does not.
bool IsUpgradeOutcome(int outcome) {
  return outcome == kOutcomeUpgrade || outcome == kOutcomeUpgradeAndReboot ||
         outcome == kOutcomePatch;
}

bool IsSelfUpdateOutcome(int outcome) {
  return IsUpgradeOutcome(outcome) || outcome == kOutcomeRestartAgent;
}

std::string JoinArguments(std::int32_t count, const char* const* vector) {
  std::string joined;
  // The loop starts at 1 to skip the program itself. A null entry is encoded as the empty text,
  // and the blank is added even when encoding returns nothing. For example, {"prog", "-r", "a b"}
  // gives "%2dr a%20b ", because '-' is encoded as well.
  for (std::int32_t i = 1; i < count; ++i) {
    std::unique_ptr<char[]> encoded = PercentEncode(vector[i] ? vector[i] : "");
    if (encoded) joined += encoded.get();
    joined += ' ';
  }
  return joined;
}

UpgradeCommandsC BuildUpgradeCommands(const UpgradeRequestC& request) {
  // The three paths are wrapped in double quotes as they are, with nothing inside them escaped.
  const std::string paths = Quoted(request.upgrader_path) + " " + Quoted(request.stage_index) +
                            " " + Quoted(request.program_path);
  const bool patch = request.outcome == kOutcomePatch;
  std::string tail;
  // The restart marker always comes before the reboot options, so both commands end in the same
  // tail.
  if (request.restart_marker) tail += " " + *request.restart_marker;
  if (request.reboot_wanted) tail += RebootOptions();

  UpgradeCommandsC commands;
  // The desktop build returns before `user` is set, which leaves it empty; StartUpgradeAgent then
  // starts only one command.
  if (request.build == AgentBuildE::kDesktop) {
    commands.service = paths + " " + (patch ? kPatchMarker : kDesktopMarker) + tail;
    return commands;
  }
  commands.service = paths + " " + (patch ? kPatchMarker : kServiceMarker) + tail;
  commands.user = paths + " " + kUserMarker + tail;
  return commands;
}

bool StartUpgradeAgent(const zud_UserOptionsProcessorI& options, std::int32_t count,
                       const char* const* vector, int outcome, ngi_InformInteractionI* inform,
                       ngi_StringManagerI* strings) {
  // The run's caches become the launcher cache before the staging area below is opened.
  // RefuseSelfUpdate sets PublicAppCache the same way, but in a copy of the context.
  const std::string cache = PreferenceValue("LauncherAppCache");
  SetPreferenceValue("CacheDirectory", cache);
  SetPreferenceValue("PublicAppCache", cache);

  UpgradeRequestC request;
  request.build = GetAgentBuild().build;
  request.upgrader_path = UpgraderPath(cache);
  request.stage_index = StageIndexPath(cache);
  // With a count of 0 or a null first entry, the program path becomes the empty text and is quoted
  // as "".
  request.program_path = count > 0 && vector[0] ? vector[0] : "";
  request.outcome = outcome;
  // The pointer refers into options, which is fine because the request is used only within this
  // call.
  if (options.restartGiven && options.restartArgs) request.restart_marker = &*options.restartArgs;
  request.reboot_wanted = (GetProcessPackageSummary().GetFlags() & kPkgRebootWanted) != 0;

  // Starting at true means that when nothing is staged, whatever already lies at the upgrader path
  // is started.
  bool moved = true;
  {
    zud_StagingAreaC staging("Launcher", inform, strings);
    // The line reads back the path whole and finds the entry the self-update staged under it.
    const std::string line = StagingFileLine(request.upgrader_path);
    WebFileC file(line.c_str(), nullptr, nullptr);
    const char* staged = staging.GetTemporaryName(&file);
    if (staged && IsExistingFile(staged)) {
      // A failure is shown by the remover; an older or half-moved program is not started with
      // the new command lines.
      zud_SimpleMoveC remover(inform, "");
      // Only a result of 1 counts as a move; any other result leaves the staged copy where it is
      // and returns false below.
      moved = remover.Move(staged, request.upgrader_path.c_str()) == 1;
    }
  }  // the staging area writes its index
  if (!moved) return false;

  const UpgradeCommandsC commands = BuildUpgradeCommands(request);
  // The service-side command is started first. Only the user command is started with at_requester
  // set, and neither start waits or checks the result.
  Start(commands.service, false);
  if (!commands.user.empty()) Start(commands.user, true);
  return true;
}

std::string BuildAgentRestartCommand(const std::string& program_path,
                                     const std::string& self_update_url, std::int32_t count,
                                     const char* const* vector) {
  // The joined arguments are quoted as one whole value. A vector of one entry gives restart="".
  return Quoted(program_path) + " -r " + self_update_url +
         " -x restart=" + Quoted(JoinArguments(count, vector));
}

void RestartAgent(std::int32_t count, const char* const* vector) {
  const std::string program = count > 0 && vector[0] ? vector[0] : "";
  const std::string command =
      BuildAgentRestartCommand(program, PreferenceValue("SelfUpdateURL"), count, vector);
  (void)RunProgram(command.c_str(), nullptr, nullptr, false, true, false, nullptr, nullptr, nullptr,
                   false);
}

void RefuseSelfUpdate(int outcome, ngi_InformInteractionI* inform, ngi_StringManagerI* strings) {
  // The refusal is logged for every self-update outcome. Only upgrade outcomes have a staged
  // upgrader to delete; outcome 3 skips that step.
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kSelfUpdateRefused, kSelfUpdateRefusedText);
  if (IsUpgradeOutcome(outcome)) {
    const std::string cache = PreferenceValue("LauncherAppCache");
    // The staging area of the launcher cache as the hand-over opens it, in a context of its own:
    // the run keeps its own caches.
    KRContextC* copy = GetCurrentContext()->PushCopy();
    // PublicAppCache is changed only in the pushed copy, so the run's own caches stay as they were
    // once Pop runs.
    EnvPreferencesC(copy->GetEnvironment())
        .SetValueByName(FromSystem8("PublicAppCache"), FromSystem8(cache.c_str()));
    {
      zud_StagingAreaC staging("Launcher", inform, strings);
      WebFileC file(StagingFileLine(UpgraderPath(cache)).c_str(), nullptr, nullptr);
      const char* staged = staging.GetTemporaryName(&file);
      if (staged != nullptr && IsExistingFile(staged)) {
        const FileNameC name(FromSystem8(staged));
        (void)GetFileService()->Delete(&name, true, false);
      }
    }
    // Pop comes after the staging area's scope closes, so the staging area finishes while the copy
    // with the launcher cache is still current.
    copy->Pop();
  }
  ReportError(kSelfUpdateRefused, kSelfUpdateRefusedText, ArgListC());
  // inform may be null; in that case the error is only reported and logged.
  if (inform != nullptr) inform->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
}
