// lod_PkgInstallerC: the one object through which a run installs, executes and removes packages.
// The driver creates it with the run's interaction manager and platform symbol set, keeps it as
// the process-wide current installer and reaches it through lod_PkgInstallerI.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/install/records/launch_request.h"
#include "agent/install/result_messages.h"
#include "agent/install/rules/platform_symbols.h"
#include "common/kit/kit_list.h"
#include "common/runtime/com_string.h"

class PkgSummaryC;
class osd_BaseI;
class osd_ImplementationI;
class ngi_InteractionManagerI;
class ngi_InformInteractionI;
class ngi_LogInteractionI;
class ngi_ProgressInteractionI;
class ngi_StringManagerI;
class zud_LauncherAppC;

inline constexpr std::uint32_t kPackageNotOnComputer = 0xE0020077;
inline constexpr char kPackageNotOnComputerText[] =
    "\1\1i\1Software package \u201c%1$s\u201d is not on the computer\n";
inline constexpr std::uint32_t kCatalogNotInCache = 0xE0750068;
inline constexpr char kCatalogNotInCacheText[] =
    "\1\1e\1The catalog file for \"%1$s\" does not exist in the cache";

// The launch requests of the packages handled in a run, sorted by name and then install profile
// (letter case ignored), each at most once. The list does not own its records; the installer
// does.
class lod_PkgListC : public krk_ListC {
 public:
  lod_PkgListC() : krk_ListC(true, true) {}
  int Compare(const void* a, const void* b) const override;
};

class lod_PkgInstallerI {
 public:
  virtual ~lod_PkgInstallerI() = default;
  // Runs the installed package of the request (a copy the operation owns); the third word is
  // not used. Returns an install result code.
  virtual std::int32_t Execute(LaunchRequestC request, PkgSummaryC* summary,
                               std::uint32_t unused) = 0;
  // Removes the installed package of the request (a copy the operation owns), whose
  // application record may be null. 2 uninstalled, 3 cancelled, 0 failed.
  virtual std::int32_t Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                                 zud_LauncherAppC* record) = 0;
};

class lod_PkgInstallerC : public lod_PkgInstallerI {
 public:
  // Takes the log, progress and inform interactions (in this order) and the string manager of
  // the manager (which may be null) and copies the symbol set.
  lod_PkgInstallerC(ngi_InteractionManagerI* manager, const SymbolSetC& symbols);
  // Empties the package list and gives the interactions and the string manager back.
  ~lod_PkgInstallerC() override;
  lod_PkgInstallerC(const lod_PkgInstallerC&) = delete;
  lod_PkgInstallerC& operator=(const lod_PkgInstallerC&) = delete;

  std::int32_t Execute(LaunchRequestC request, PkgSummaryC* summary, std::uint32_t unused) override;
  // The self-update and self-patch packages are left alone (2). Otherwise the name comes from
  // the request, else from the record; none gives 0. Then a fresh object-model context
  // ("QVT.kR.Launcher.Context") is made and the package's callout package activated in it.
  // This build has no callout manager, so the activation answers false and the operation
  // answers 0 there, before any question or log line; a context that cannot be made gives 0
  // too. The removal itself (the question, the archive handler, the package cache and the
  // Add/Remove Programs entry) follows once a callout package can be activated.
  std::int32_t Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                         zud_LauncherAppC* record) override;

  lod_PkgListC* GetPackageList() { return &package_list_; }
  // Deletes every record of the list; the list stays.
  void ClearPackageList(lod_PkgListC* list);
  // Records a package that enters an install: a request named by the run key, with no
  // application directory or profile, of the package type and with the description's
  // self-update and self-patch flags. Returns the record (the one already there when the list
  // holds an equal record).
  LaunchRequestC* AddHandledPackage(const char* run_key, const QVTStringC& package_type,
                                    bool self_update, bool self_patch);
  // The record whose name equals the run key (letter case ignored), or null.
  LaunchRequestC* FindHandledPackage(const char* run_key) const;

  // Whether the package's files already in the cache are used; the package run hands it to the
  // archive as its "sourceFromCache" attribute.
  bool GetSourceFromCache() const { return source_from_cache_; }
  void SetSourceFromCache(bool source_from_cache) { source_from_cache_ = source_from_cache; }
  // True when the run's install flag (0x2) was clear when the installer was made.
  bool IsInstallFlagClear() const { return install_flag_clear_; }
  bool IsNestedInstall() const { return nested_install_; }
  const SymbolSetC& GetSymbolSet() const { return symbol_set_; }

  // Whether the element has at least one DEPENDENCY (CODEBASE) child.
  bool HasDependency(const osd_BaseI* element) const;
  bool HasCodeBase(const osd_BaseI* element) const;
  // Pushes a copy of the current context, whose fresh preference layer holds what is set for
  // the package from here on (the installer pops it when the package's scope ends), and prepares
  // the implementation's code bases there (HREFs read with '\' as '/'): the first relative HREF,
  // else the last component of the first URL HREF, moves the failover's relative path
  // (zud_BaseUrlC::AdjustBasesRelative) and its last component becomes PkgBaseName; every URL
  // HREF joins the failover as a base. HasCodeBases is "True" when PkgBaseName was set, else
  // "False" (both written raw). True when PkgBaseName was set or a CODEBASE has an empty HREF.
  // A null implementation only pushes the context and sets HasCodeBases to "False".
  bool PrepareCodeBases(const osd_ImplementationI* implementation);

 private:
  // Shows what the thread recorded through the inform interaction.
  void ShowReportedErrors();

  ngi_InteractionManagerI* interaction_manager_;
  ngi_InformInteractionI* inform_interaction_ = nullptr;
  ngi_StringManagerI* string_manager_ = nullptr;
  SymbolSetC symbol_set_;
  ngi_LogInteractionI* log_interaction_ = nullptr;
  ngi_ProgressInteractionI* progress_interaction_ = nullptr;
  lod_PkgListC package_list_;
  bool nested_install_ = false;
  bool install_flag_clear_ = false;
  bool source_from_cache_ = false;
};

// The installer of the run; null when none is set. The main run sets it.
lod_PkgInstallerC* GetCurrentPkgInstaller();
// Sets the installer of the run (null clears it) and returns the previous one.
lod_PkgInstallerC* SetCurrentPkgInstaller(lod_PkgInstallerC* installer);
