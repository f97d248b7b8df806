/*
 * Finds, judges and applies the suite's Windows Installer patches. AddPackagePatches fills the
 * parallel path and owner lists from the contents of installed self-patching packages.
 * ApplySuitePatches runs CheckPatchApplicability on each entry, keeps the required patches and the
 * patch codes made obsolete, drops the obsolete ones, and runs an msiexec line from
 * BuildPatchCommandLine for each of the rest in list order. Outcomes go to the upgrade event logs,
 * which are sent after the loop, followed by the end record with the last exit code. Functions set
 * in the services structure take the place of the installer queries, privileged preferences and
 * program launch.
 */
#include "agent/upgrade/patch/suite_patches.h"

#include <cstdio>
#include <map>
#include <strings.h>

#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_file.h"
#include "agent/describe/lines/web_line.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "agent/upgrade/msidb/msi_database.h"
#include "agent/upgrade/suite/suite_install.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/msi_proxy.h"
#include "common/kit/run_program.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

// A patch command that could not be started.
constexpr std::uint32_t kPatchNotStarted = 0x80004005;

constexpr auto& Log = LogUpgradeStep;

// Reached only for a readable file: CheckPatchApplicability returns before logging when the file
// does not open, so the default here stands for kPatchNotRequired.
const char* ApplicabilityText(int result) {
  switch (result) {
    case kPatchAlreadyApplied:
      return "already installed";
    case kPatchRequired:
      return "required";
    default:
      return "not required";
  }
}

bool ProductInstalled(const SuitePatchServicesS& services, const std::string& code) {
  // An empty target code counts as not installed, without asking the service or Windows Installer.
  if (code.empty()) return false;
  if (services.is_product_installed) return services.is_product_installed(code);
  return IsProductInstalled(QVTStringC::FromText(code.c_str()));
}

std::string Privileged(const SuitePatchServicesS& services, const char* name) {
  // Empty when the service gives no preference reader, so no extra msiexec arguments are added.
  return services.privileged_preference ? services.privileged_preference(name) : std::string();
}

std::string FileNamePart(const std::string& path) {
  // Splits at the last slash of either kind: "C:\pkg\fix.msp" gives "fix.msp", and a name with
  // neither slash is returned whole.
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbsoluteWindowsPath(const std::string& path) {
  // A drive letter ("D:\p.msp") or a UNC prefix ("\\host\share\p.msp") counts as absolute;
  // anything else, such as "sub\p.msp", is relative.
  return (path.size() >= 2 && path[1] == ':') || path.rfind("\\\\", 0) == 0;
}

// One required patch.
struct RequiredPatchS {
  std::string path;
  std::string owner;
  std::string code;
};

// Rebuilds the built-in defaults into the current store, the client proxy out of the context
// meanwhile.
void RebuildDefaults() {
  KRContextC* context = GetCurrentContext();
  svc_ClientProxyI* proxy = context->GetClientProxy();
  context->SetClientProxy(nullptr);
  env_EnvDefaultBuilderC(env_PlainRunIdentityServices()).Build(context->GetEnvironment());
  // The same proxy pointer is put back, so the context ends the build holding what it held before.
  context->SetClientProxy(proxy);
}

}  // namespace

int CheckPatchApplicability(const std::string& patch_path, std::string* product_code,
                            std::string* patch_code, std::unique_ptr<StringArrayC>* obsoleted,
                            const SuitePatchServicesS& services) {
  // The outputs are emptied first, so a file that does not open leaves them empty and the caller
  // reads no stale code or obsoleted list.
  product_code->clear();
  patch_code->clear();
  obsoleted->reset();
  std::unique_ptr<StringArrayC> targets;
  {
    // The database lives in its own block, so the patch file is closed before any product is
    // queried.
    MSIDbC database(FromSystem8(patch_path), MSIDbC::kOpenPatchFile);
    if (!database.IsOk()) {
      Log("Failed to open patch file '%s'", patch_path.c_str());
      return kPatchUnreadable;
    }
    *patch_code = ToSystem8(database.GetPatchCode());
    targets = database.GetTargetProductCodes();
    *obsoleted = database.GetObsoletedPatchCodes();
  }
  int result = kPatchNotRequired;
  // Targets are tried in the file's order. The first installed one decides and ends the loop, and
  // a null or empty target list leaves the result at not required.
  for (std::uint32_t i = 0; targets != nullptr && i < targets->Count(); ++i) {
    const std::string target = ToSystem8(*targets->At(i));
    if (!ProductInstalled(services, target)) continue;
    *product_code = target;
    // Applied needs both the service's query and a non-empty patch code; without either, an
    // installed target makes the patch required. Example: an installed target with
    // is_patch_applied unset gives kPatchRequired (2).
    const bool applied = services.is_patch_applied && !patch_code->empty() &&
                         services.is_patch_applied(target, *patch_code);
    result = applied ? kPatchAlreadyApplied : kPatchRequired;
    break;
  }
  Log("Patch '%1$s' is %2$s.", patch_path.c_str(), ApplicabilityText(result));
  return result;
}

bool IsPatchFileName(const std::string& name) {
  // Compares the last four characters without regard to case: "FIX.MSP" and ".msp" match, while
  // "fix.msp.bak" does not.
  return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".msp") == 0;
}

std::string BuildPatchCommandLine(const PatchCommandS& command) {
  // Example: patch "C:\p.msp", switch "/qn", no log, first and last gives msiexec /p "C:\p.msp"
  // /qn ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus VLDPATCHFIRST=TRUE VLDPATCHLAST=TRUE, then
  // the quoted extras. Each part ends with a space, so the extras need none added.
  std::string line = "msiexec /p \"" + command.patch + "\" " + command.ui_switch + " ";
  if (!command.log_file.empty()) line += "/l*v \"" + command.log_file + "\" ";
  line += "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus ";
  if (command.first) line += "VLDPATCHFIRST=TRUE ";
  if (command.last) line += "VLDPATCHLAST=TRUE ";
  line += QuoteEachArgument(command.extra_arguments);
  return line;
}

void AddPackagePatches(SuitePatchListS* list) {
  // The cache directories are prepared before the store set is asked for; without an application
  // store the list is left unchanged.
  PrepareAppCacheDirectories();
  AppStoreSetC* stores = GetAppStoreSet(QVTStringC::FromText("Application"));
  lod_MultiAppInfoStoreC* store = stores != nullptr ? stores->GetCurrentStore() : nullptr;
  if (store == nullptr) return;
  (void)store->OpenAll();
  for (store->Rewind(); !store->AtEnd(); store->Next()) {
    LaunchRequestC request;
    store->Current(&request);
    // The loaded document is released on every path; the title and directory are read from it
    // before the release.
    if (!request.LoadDocument() || !request.IsSelfPatch()) {
      request.ReleaseDocument();
      continue;
    }
    const std::string owner = request.GetPackageTitle().CStr();
    const char* directory = request.GetApplicationDirectory();
    request.ReleaseDocument();
    if (directory == nullptr || *directory == '\0') continue;
    WebAppC contents;
    std::FILE* file = contents.OpenFile(directory, nullptr, "contents.krc");
    if (file == nullptr) continue;
    (void)contents.ReadHeaders(file);
    while (std::unique_ptr<WebLineC> line = contents.ReadLine(file)) {
      if (line->GetKind() != kWebLineFile) continue;
      const auto* file_line = dynamic_cast<const WebFileC*>(line.get());
      if (file_line == nullptr || file_line->GetDestination() == nullptr) continue;
      std::string name = file_line->GetDestination();
      if (!IsPatchFileName(name)) continue;
      // A name relative to the application's directory is taken there, never from wherever the
      // upgrade agent happens to run.
      if (!IsAbsoluteWindowsPath(name)) name = std::string(directory) + "\\" + name;
      // Path and owner are appended together, so the two lists stay parallel index by index.
      list->paths.push_back(name);
      list->packages.push_back(owner);
    }
    std::fclose(file);
  }
  store->CloseAll();
}

std::uint32_t ApplySuitePatches(const std::string& ui_switch, const SuitePatchListS& patches,
                                const SuitePatchServicesS& services) {
  Log("Initiate Managed Device system patching ...");
  RebuildDefaults();
  PrepareEventLogSettings(services.read_user_layers);
  UpgradeEventLogsC events(services.event_hooks);

  std::vector<RequiredPatchS> required;
  std::map<std::string, std::string> obsoleted_by;
  // Only indexes that both lists hold are judged; entries past the end of the shorter list are
  // ignored.
  const std::size_t count = std::min(patches.paths.size(), patches.packages.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = patches.paths[i];
    const std::string& owner = patches.packages[i];
    std::string product;
    std::string code;
    std::unique_ptr<StringArrayC> obsoleted;
    const int code_result = CheckPatchApplicability(path, &product, &code, &obsoleted, services);
    switch (code_result) {
      case kPatchUnreadable:
        // Patches named by setup.ini have an empty owner and get no event for being unreadable or
        // not required.
        if (!owner.empty()) events.Write(owner, kEventPatchUnreadable, "", 0);
        break;
      case kPatchNotRequired:
        if (!owner.empty()) events.Write(owner, kEventNotRequired, "", 0);
        break;
      case kPatchRequired:
        required.push_back({path, owner, code});
        break;
      default:
        break;
    }
    // A patch that is applied makes its predecessors obsolete as much as one about to be: an
    // older patch applied after it would take the product back.
    if (code_result == kPatchRequired || code_result == kPatchAlreadyApplied) {
      for (std::uint32_t j = 0; obsoleted != nullptr && j < obsoleted->Count(); ++j) {
        // Maps each obsoleted patch code to the code of the patch that obsoletes it; a later patch
        // naming the same code overwrites the entry, and only the key's presence is tested.
        obsoleted_by[ToSystem8(*obsoleted->At(j))] = code;
      }
    }
  }
  // Obsolete patches at the end are dropped, so that the last one applied carries the mark.
  while (!required.empty() && obsoleted_by.count(required.back().code) != 0) {
    if (!required.back().owner.empty()) events.Write(required.back().owner, kEventNotRequired, "", 0);
    required.pop_back();
  }

  std::uint32_t first_failure = 0;
  std::int32_t last_exit_code = 0;
  bool first = true;
  for (std::size_t i = 0; i < required.size(); ++i) {
    const RequiredPatchS& patch = required[i];
    if (obsoleted_by.count(patch.code) != 0) {
      if (!patch.owner.empty()) events.Write(patch.owner, kEventNotRequired, "", 0);
      continue;
    }
    PatchCommandS command;
    command.patch = patch.path;
    command.ui_switch = ui_switch;
    // A log file is added only while the LogFile preference is set. MsiPatchLogFile is rewritten
    // for each patch and read back expanded, naming a "<patch file>-msi.log" under the temp
    // directory.
    if (!PreferenceValue("LogFile").empty()) {
      SetRawPreference("MsiPatchLogFile",
                       "$(TempDirectory)Veldrane\\" + FileNamePart(patch.path) + "-msi.log");
      command.log_file = PreferenceValue("MsiPatchLogFile");
    }
    // first turns false only after a patch actually runs, so skipped obsolete patches never take
    // VLDPATCHFIRST. last is judged by position, and the trimming above makes sure the final
    // position runs.
    command.first = first;
    command.last = i + 1 == required.size();
    command.extra_arguments = Privileged(services, "VldMsiArgs");
    first = false;
    const std::string line = BuildPatchCommandLine(command);

    // Stays 0 if the runner does not set it, so a command that never started is recorded as 0 in
    // last_exit_code.
    std::uint32_t exit_code = 0;
    const std::int32_t ran =
        services.run ? services.run(line, &exit_code)
                     : RunProgram(line.c_str(), nullptr, &exit_code, false, false, false, nullptr,
                                  nullptr, nullptr, true);
    const int exit_number = static_cast<int>(exit_code);
    last_exit_code = static_cast<std::int32_t>(exit_code);
    // Exit 0 is a plain install; any other code IsMsiexecSuccess accepts is reported as needing a
    // reboot. Everything else, including a launch that did not start, is a failure. Events for run
    // patches are written even when the owner is empty.
    if (ran == kLaunchStarted && exit_code == 0) {
      events.Write(patch.owner, kEventInstalled, line, exit_number);
      Log("TOLV system patch applied \"%s\"", patch.path.c_str());
    } else if (ran == kLaunchStarted && IsMsiexecSuccess(exit_code)) {
      events.Write(patch.owner, kEventRebootRequired, line, exit_number);
      Log("TOLV system patch applied \"%s\"", patch.path.c_str());
    } else {
      events.Write(patch.owner, kEventFailed, line, exit_number);
      Log("Failed to execute \"%s\"", line.c_str());
      // Only the first failure is returned: its msiexec code folded by FoldMsiError, or
      // kPatchNotStarted when the command did not start. Later failures only show in the log and
      // the events.
      if (first_failure == 0) {
        first_failure = ran == kLaunchStarted ? FoldMsiError(exit_code) : kPatchNotStarted;
      }
    }
  }
  // Events are sent once, after every patch has run. The end record follows with the exit code of
  // the last command run, or 0 when none ran.
  events.Send();
  if (services.send_end_record) services.send_end_record(last_exit_code);
  return first_failure;
}
