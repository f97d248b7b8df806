/*
 * Runs one package through a reference-counted object-model archive and turns the process-wide
 * package summary's flag word into a package outcome. RunPackage sets the archive's attributes
 * from the href, stage name, installer and peer flag, installs, then reads the summary's flags,
 * name and type and looks up the installed package for the caller before releasing the archive. An
 * unrecognised package is reported and ends the run there. For a recognised one, each application
 * directory on the current installer's package list is either removed or swept of its temporary
 * files.
 */
#include "agent/driver/package_run.h"

#include <memory>
#include <string>

#include "agent/driver/current_interactions.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/network_code_base.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/arg_list.h"
#include "common/kit/dir_iterator.h"
#include "common/kit/dir_walk.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_list.h"
#include "common/kit/kit_move.h"
#include "common/kit/pkg_summary.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"

namespace {

// Reported with kCannotInstallFile, with the href as its one argument.
constexpr char kCannotInstallFileText[] =
    "\1\1e\1Parcel Steward cannot install the file \"%1$s\".\n\nIts format is not recognized.";

// The result bits of a successful run and the outcomes they give.
constexpr std::uint32_t kUpdatedBit = 0x10;
constexpr std::uint32_t kRestartAgentBit = 0x20;
constexpr std::uint32_t kUpgradeBit = 0x40;
constexpr std::uint32_t kDependentBit = 0x80;
constexpr std::uint32_t kPatchBit = 0x200;

bool StartsWithTmpDot(const char* name) {
  if (name == nullptr) return false;
  static constexpr char kPrefix[] = "tmp.";
  // Compares exactly four characters, folding A–Z to lower case. A shorter name fails at its
  // terminator, which equals no prefix character, so nothing past it is read. "TMP.2" matches;
  // "tmpx" fails at index 3.
  for (int i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::string Joined(const char* directory, const char* name) {
  char path[1024];
  const char* joined = JoinPath(const_cast<char*>(directory), name, path, sizeof path);
  return joined ? joined : std::string();
}

// One application directory of the run: without its description the directory goes, with the
// package's entry in its cache; with it, only its temporary files.
void CleanApplicationDirectory(const LaunchRequestC& request, krk_MoveC* remover) {
  const char* directory = request.GetApplicationDirectory();
  // Null, empty or non-directory paths are passed over, so a request whose path names a file
  // leaves that file alone.
  if (directory == nullptr || directory[0] == '\0' || !IsDirectoryName(directory)) return;
  if (!IsExistingRegularFile(Joined(directory, "pkg.osd").c_str())) {
    RemoveDirectoryTree(directory, remover, false);
    // The entry is removed from the current store of the package type's store set, by name and
    // install profile. A missing set or store skips this, and the removal's result is ignored.
    if (AppStoreSetC* stores = GetAppStoreSet(request.GetPackageType())) {
      if (lod_MultiAppInfoStoreC* store = stores->GetCurrentStore()) {
        (void)store->RemovePackageByName(QVTStringC::FromText(request.GetName()),
                                         request.GetInstallProfile());
      }
    }
    return;
  }
  SweepTemporaryFiles(directory);
}

}  // namespace

int PackageOutcomeFromFlags(std::uint32_t flags) {
  // Later checks override earlier ones. Restart (3) wins over updated (2). Upgrade and patch
  // together give 9, alone 4 or 10, and only without either does the reboot bit give 8, so
  // 0x1|0x20|0x100 gives 8. The dependent bit gives 5 over all of these. Failure and then
  // cancellation are tested last, so 0x1|0x2 gives 7 and 0x1|0x4 gives 0.
  int outcome = kOutcomeFailed;
  if (flags & kPkgSucceeded) {
    outcome = kOutcomeInstalled;
    if (flags & kUpdatedBit) outcome = 2;
    if (flags & kRestartAgentBit) outcome = 3;
    if ((flags & kUpgradeBit) && (flags & kPatchBit)) {
      outcome = 9;
    } else if (flags & kUpgradeBit) {
      outcome = 4;
    } else if (flags & kPatchBit) {
      outcome = 10;
    } else if (flags & kPkgRebootWanted) {
      outcome = kOutcomeRebootWanted;
    }
    if (flags & kDependentBit) outcome = 5;
  }
  if (flags & kPkgFailed) outcome = kOutcomeFailed;
  if (flags & kPkgCancelled) outcome = kOutcomeCancelled;
  return outcome;
}

int RunPackage(const char* href, const char* stage_name, zud_LauncherAppC** entry,
               LaunchRequestC* request, zud_CommandLineProcessorC* /*processor*/,
               bool peer_request) {
  const std::string href_text = href ? href : "";
  CurrentInteractionsC interactions;
  (void)interactions.Progress();  // held for the install, as the user sees it
  *entry = nullptr;

  PkgSummaryC& summary = GetProcessPackageSummary();
  auto* archive = new KrlArchiveC(&summary, nullptr, GetRunContext());
  // This reference covers the install and the summary lookup; the matching Release comes only
  // after FindExistingPackage.
  archive->AddRef();
  if (stage_name != nullptr) {
    archive->SetAttribute("stageName", stage_name);
  } else {
    archive->SetAttribute("href", href_text.c_str());
  }
  archive->SetAttribute("fullName", href_text.c_str());
  lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
  archive->SetBooleanAttribute("sourceFromCache",
                               installer != nullptr && installer->GetSourceFromCache());
  if (peer_request) archive->SetAttribute("P2PRequest", "None");
  bool recognised = false;
  {
    // A description asked for by its URL is described from the network, whichever root (the
    // peer cache's folder among them) the failover then reads it from.
    const DescriptionLocationNoteC location(href_text);
    // Only the kNoLauncherRan answer counts as unrecognised; any other return, a failed install
    // included, goes on to cleaning.
    recognised = archive->Install() != kNoLauncherRan;
  }
  const int outcome = PackageOutcomeFromFlags(summary.GetFlags());

  const std::unique_ptr<char[]> name = summary.GetName();
  const std::unique_ptr<char[]> type = summary.GetType();
  // An empty or missing name skips the lookup and leaves the entry null.
  if (name && name[0] != '\0') {
    QVTStringC profile = QVTStringC::FromText(type ? type.get() : "");
    (void)FindExistingPackage(QVTStringC::FromText(name.get()), &profile, request, entry);
  }
  archive->Release();

  // Whatever the flags say, an unrecognised package returns kOutcomeCancelled and no directory is
  // cleaned. The error is shown only for a non-empty href.
  if (!recognised) {
    if (!href_text.empty()) {
      ArgListC arguments;
      arguments.AddTextArg(href_text.c_str());
      ReportError(kCannotInstallFile, kCannotInstallFileText, arguments);
      interactions.ReportThreadError(std::string());
    }
    return kOutcomeCancelled;
  }

  zud_SimpleMoveC remover(interactions.Inform(), "");
  if (installer != nullptr) {
    // Every request on the installer's package list is cleaned with the same remover, which
    // reports through the interactions' Inform.
    for (krk_ListIteratorC walk(*installer->GetPackageList()); !walk.AtEnd(); walk.Next()) {
      const auto* handled_request = static_cast<const LaunchRequestC*>(walk.Current());
      if (handled_request != nullptr) CleanApplicationDirectory(*handled_request, &remover);
    }
  }
  return outcome;
}

void SweepTemporaryFiles(const char* directory) {
  krk_MoveC plain;
  // Only entries in file state whose name starts with tmp. are removed. Each is removed by its own
  // directory path and name, and the removal's result is ignored.
  krk_DirIteratorC files(directory, true, false);
  for (files.Rewind(); !files.AtEnd(); files.Fetch()) {
    if (files.GetState() != krk_DirIteratorC::kFile || !StartsWithTmpDot(files.GetFileName())) {
      continue;
    }
    (void)plain.Remove(Joined(files.GetPath(), files.GetFileName()).c_str());
  }
}
