/*
 * Runs the command line under the single-instance lock. A usage error is turned away before
 * anything is written. Otherwise the run records the command line in preferences, takes a named
 * semaphore, settles the profile preferences and checks the cache directories, then stops with the
 * usage text when nothing was requested. Otherwise it computes the run-flag word, creates the
 * run's installer and makes it current, logs the options and hands over to DispatchRequest. Every
 * return after the lock is taken releases it, and the installer is unset as current before it is
 * destroyed.
 */
#include "agent/driver/instance_run.h"

#include <memory>
#include <string>

#include "agent/driver/current_interactions.h"
#include "agent/driver/dispatcher.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/instance_lock.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/install/rules/platform_symbols.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/output_string.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/named_sync.h"

namespace {

// The fixed start of the lock name; it is the whole name unless the package name is appended.
constexpr char kLockPrefix[] = "agentgui-";
constexpr char kCannotAccessDirectoriesText[] =
    "\1\1e\1Parcel Steward cannot access the directories describing your Parcel Steward "
    "applications.\nPlease review your application directory settings.\nSee log file for more "
    "details.";
constexpr char kSetSymbolText[] = "\1\1i\1Set symbol \u201c%1$s\u201d to value \u201c%2$s\u201d";
constexpr char kCannotTakeInstanceLockText[] =
    "\1\1e\1Parcel Steward cannot take its single-instance lock \u201c%1$s\u201d; another run may "
    "be working on the same packages.";

struct UsageLineT {
  std::uint32_t id;
  const char* text;
};
// Each id goes to Format together with its text, and the results are joined in this order into one
// message.
constexpr UsageLineT kUsage[] = {
    {0xE06B0192,
     "\1\1i\1agentgui [-h] [-f preferenceFile] [-o tag[=value]] [-a package]\n\t[-d package] [-p "
     "package] [-r URL] [filename]\n"},
    {0xE06B0193, "\1\1i\1\nOptions:\n"},
    {0xE06B0194, "\1\1i\1\t-h: Display this information\n"},
    {0xE06B019A, "\1\1i\1\t-f: Apply preferences as specified in preferenceFile\n"},
    {0xE06B0198, "\1\1i\1\t-o: Pass additional options to Parcel Steward\n"},
    {0xE06B0199,
     "\1\1i\1\t-a: Updates the named package from the last download\n\t   location and runs it\n"},
    {0xE06B0195, "\1\1i\1\t-d: Delete the named package\n"},
    {0xE06B0196, "\1\1i\1\t-p: Run the named package\n"},
    {0xE06B0197, "\1\1i\1\t-r: Retrieve package from the specified URL\n"},
};
constexpr std::uint32_t kUsageTitle = 0xE07A0011;
constexpr char kUsageTitleText[] = "\1\1i\1Command line usage";

// The arguments after the program's path, each not beginning with '-' in double quotes, one
// blank between them. Kept whole: a cut text would resume another command after a restart.
std::string JoinedArguments(std::int32_t count, const char* const* vector) {
  std::string joined;
  for (std::int32_t i = 1; i < count; ++i) {
    const std::string argument = vector[i] != nullptr ? vector[i] : "";
    if (i > 1) joined += ' ';
    joined += !argument.empty() && argument[0] == '-' ? argument : "\"" + argument + "\"";
  }
  return joined;
}

// Logs one line per option in the processor's order; a null option, or a missing name or value, is
// logged as empty text.
void LogSymbols(const zud_CommandLineProcessorC& processor) {
  for (std::int32_t i = 0; i < processor.options.Count(); ++i) {
    const krk_VariableC* option = processor.options.At(i);
    const char* name = option != nullptr ? option->GetName() : nullptr;
    const char* value = option != nullptr ? option->GetValue() : nullptr;
    GetLogManager()->LogMessage('Y', 0, kSetSymbolLog, kSetSymbolText, name ? name : "",
                                value ? value : "");
  }
}

// A requested reboot counts as work on its own, so a run with RequestReboot True goes on to
// dispatch with no switch given.
bool NothingToDo(const zud_CommandLineProcessorC& processor) {
  return !processor.deleteGiven && !processor.packageGiven && !processor.updateGiven &&
         !processor.retrieveGiven && !processor.fileGiven && !PreferenceFlag("RequestReboot");
}

}  // namespace

// Example: stagedonly gives 0x1, and 0x9 with the cache bit. With no staging switch the run takes
// kRunFlagsDefault, and with the cache in use the tests see 0xFFFFFFCF. Without the application
// cache, whatever staging was asked for, the result is always 0xFFFFFFC7.
std::uint32_t ComputeRunFlags(const zud_CommandLineProcessorC& processor) {
  std::uint32_t flags = 0;
  if (processor.stagedOnly) flags |= 0x1;
  if (processor.stagedInstall) flags |= 0x2 | 0x4;
  if (flags == 0) flags = KRContextC::kRunFlagsDefault;
  if (processor.useAppCache) return flags | 0x8;
  return 0xFFFFFFC7;
}

void ShowUsage() {
  CurrentInteractionsC interactions;
  std::string usage;
  for (const UsageLineT& line : kUsage) usage += interactions.Format(line.id, line.text);
  // The help file's reference goes with the windowed message box, which is not built.
  interactions.Show(usage, interactions.Format(kUsageTitle, kUsageTitleText), 0);
}

int RunWithInstanceLock(zud_CommandLineProcessorC* processor, std::int32_t count,
                        const char* const* vector) {
  std::string lock_name = kLockPrefix;
  // Checked before any preference is written, so a usage error leaves CmdLineArgs and ExeName
  // untouched.
  if (processor->usageError) {
    ShowUsage();
    return 1;
  }
  // CmdLineArgs gets the program's path and ExeName the joined arguments.
  SetPreferenceValue("CmdLineArgs", count > 0 && vector[0] != nullptr ? vector[0] : "");
  SetPreferenceValue("ExeName", JoinedArguments(count, vector));
  // The package name is appended only with AllowMultipleInstances, so runs on different packages
  // then take different semaphores. Otherwise every run uses the same name.
  if (PreferenceFlag("AllowMultipleInstances") && processor->packageName) {
    lock_name += *processor->packageName;
  }
  std::unique_ptr<SimpleSemaphoreC> lock = CreateSimpleSemaphore(FromSystem8(lock_name), 0, 1);
  // A semaphore that could not be created and one that could not be acquired both end the run with
  // 1, before the profile preferences or the directories are touched.
  if (lock == nullptr || !lock->Acquire()) {
    // Two runs must not work on one cache at once.
    ArgListC arguments;
    arguments.AddTextArg(lock_name.c_str());
    ReportError(kCannotTakeInstanceLock, kCannotTakeInstanceLockText, arguments);
    CurrentInteractionsC().ReportThreadError(std::string());
    return 1;
  }
  // From here on every return must release the lock.
  SetCurrentInstanceLock(std::move(lock));

  // A preset InstallProfile is kept, and only InstallerSetUserDomain becomes True. Without one,
  // the Launcher profile is set with InstallerSetUserDomain and IsDependent False.
  if (!PreferenceValue("InstallProfile").empty()) {
    SetPreferenceValue("InstallerSetUserDomain", "True");
  } else {
    SetPreferenceValue("InstallerSetUserDomain", "False");
    SetPreferenceValue("IsDependent", "False");
    SetPreferenceValue("InstallProfile", "Launcher");
  }
  // Set on every run that gets this far, whatever the preferences held before.
  SetPreferenceValue("PkgChanged", "True");

  if (!PreparePackageCacheDirectories(true) || !PrepareAppCacheDirectories()) {
    ReportErrorNoArgs(kCannotAccessDirectories, kCannotAccessDirectoriesText);
    CurrentInteractionsC().ReportThreadError(std::string());
    ReleaseCurrentInstanceLock();
    return 1;
  }
  // migrateApps with no other request still counts as nothing to do, but it suppresses the usage
  // text.
  if (NothingToDo(*processor)) {
    if (!processor->migrateApps) ShowUsage();
    ReleaseCurrentInstanceLock();
    return 0;
  }
  const std::uint32_t flags = ComputeRunFlags(*processor);
  GetCurrentContext()->SetRunFlags(flags);
  {
    SymbolSetC symbols;
    GetPlatformSymbolSet(&symbols);
    auto installer =
        std::make_unique<lod_PkgInstallerC>(GetCurrentContext()->GetInteractionManager(), symbols);
    // Example: stagedinstall gives 0xE, which lacks 0x1 and has 0x2, so the source is the cache.
    // 0x9, 0xFFFFFFCF and 0xFFFFFFC7 all carry 0x1, so only cachedversion turns it on for them.
    installer->SetSourceFromCache(processor->cachedVersion || (!(flags & 0x1) && (flags & 0x2)));
    SetCurrentPkgInstaller(installer.get());
    LogSymbols(*processor);
    const int status = DispatchRequest(processor, count, vector, nullptr);
    // The installer is unset as current before it is destroyed, and the lock is released only
    // after the installer is gone.
    SetCurrentPkgInstaller(nullptr);
    installer.reset();
    ReleaseCurrentInstanceLock();
    return status;
  }
}
