// lod_PkgInstallerC: the one object through which a run installs, executes and removes packages.
// The driver creates it with the run's interaction manager and platform symbol set, keeps it as
// the process-wide current installer and reaches it through lod_PkgInstallerI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/installer/result_messages.h"
#include "agent/install/records/launch_request.h"
#include "agent/install/rules/platform_symbols.h"
#include "common/foundation/string_handle.h"
#include "common/kit/kit_list.h"
#include "common/runtime/com_string.h"

class InstalledCopyC;
class PkgSummaryC;
class StringSetC;
class osd_BaseI;
class osd_DependencyI;
class osd_DocumentI;
class osd_ImplementationI;
class ngi_InteractionManagerI;
class ngi_InformInteractionI;
class ngi_LogInteractionI;
class ngi_OutputStringI;
class ngi_ProgressInteractionI;
class ngi_StringManagerI;
class zud_LauncherAppC;

inline constexpr std::uint32_t kPackageNotOnComputer = 0xE0020077;
inline constexpr char kPackageNotOnComputerText[] =
    "\1\1i\1Software package \u201c%1$s\u201d is not on the computer\n";
inline constexpr std::uint32_t kCatalogNotInCache = 0xE0750068;
inline constexpr char kCatalogNotInCacheText[] =
    "\1\1e\1The catalog file for \"%1$s\" does not exist in the cache";
inline constexpr std::uint32_t kPrerequisiteNotMet = 0xE0750076;
inline constexpr char kPrerequisiteNotMetText[] =
    "\1\1i\1The following prerequisite for package '%1$s' was not met: %2$s.";

// The answers of the allowance and platform checks.
inline constexpr std::int32_t kInstallAllowedAnswer = 9;
inline constexpr std::int32_t kInstallNotAllowedAnswer = 11;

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
  // Installs the package of the description as a top-level package: the entry of the object
  // model. Returns an install result code.
  virtual std::int32_t Install(osd_DocumentI* description, PkgSummaryC* summary,
                               LaunchRequestC* request) = 0;
  // Runs the installed package of the request (a copy the operation owns); the third word is
  // not used. Returns an install result code.
  virtual std::int32_t Execute(LaunchRequestC request, PkgSummaryC* summary,
                               std::uint32_t unused) = 0;
  // Removes the installed package of the request (a copy the operation owns), whose
  // application record may be null. 2 uninstalled, 3 cancelled, 0 failed.
  virtual std::int32_t Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                                 zud_LauncherAppC* record) = 0;
  // Whether installing is allowed in this run: kInstallAllowedAnswer or
  // kInstallNotAllowedAnswer.
  virtual std::int32_t CheckInstallAllowed(osd_DocumentI* description) = 0;
  // True when the package of the description may be installed on this machine.
  virtual bool CheckPrerequisites(osd_DocumentI* description) = 0;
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

  // Clears the nested-install mark and installs the package as a top-level one.
  std::int32_t Install(osd_DocumentI* description, PkgSummaryC* summary,
                       LaunchRequestC* request) override;
  // Runs the installed package: publishes PkgName, PkgTitle and PkgVersion, installs its
  // contents first when HasCodeBases is true and none are in its application directory, applies
  // the symbols of the description and of its applicable implementation, and launches the
  // application through an archive on the application's contents.krc. 2 done or nothing to do,
  // 0 failed, 11 no implementation applies, or the contents install's result.
  std::int32_t Execute(LaunchRequestC request, PkgSummaryC* summary, std::uint32_t unused) override;
  // The installed application of the request in the application caches, by the "Application"
  // header of its pkg.krc, else (a cabinet package) by the last dotted part of its name; null
  // when there is no name or no match. The record belongs to the process-wide cache list.
  zud_LauncherAppC* FindRunnableApplication(LaunchRequestC* request);
  // The self-update and self-patch packages are left alone (2). Otherwise the name comes from
  // the request, else from the record; none gives 0. Then a fresh object-model context
  // ("QVT.kR.Launcher.Context") is made and the package's callout package activated in it;
  // a context that cannot be made, or a callout package that cannot be activated, gives 0. The
  // removal itself (the question, the archive handler, the package cache and the Add/Remove
  // Programs entry) is not part of this build: 0.
  std::int32_t Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                         zud_LauncherAppC* record) override;

  // The first answer of a run is kept: with SetInstallAllowed true the answer is InstallAllowed;
  // otherwise the prerequisites decide, and InstallAllowed ("True" or "False") and
  // SetInstallAllowed ("True") record the answer for the rest of the run.
  std::int32_t CheckInstallAllowed(osd_DocumentI* description) override;
  // The description needs a NAME and an implementation that fits the platform, with a CODEBASE
  // or a DEPENDENCY child. A security-patch package (IsSecurityPatch "True" or "False" records
  // which) must pass its status check, after which its status is written to the policy symbol
  // file. Then the implementation's prerequisites must hold; each unmet one is logged.
  bool CheckPrerequisites(osd_DocumentI* description) override;

  // The install of one package (top_level: not a dependency). Returns an install result code.
  virtual std::int32_t InstallPackage(osd_DocumentI* description, LaunchRequestC* request,
                                      PkgSummaryC* summary, bool top_level);
  // kInstallAllowedAnswer when the element (a DEPENDENCY) fits the platform: one of its OS
  // children applies (or it has none), and its languages and architectures, where listed,
  // include the platform's; else kInstallNotAllowedAnswer.
  virtual std::int32_t CheckPlatformMatch(const osd_BaseI* element);
  // Asks whether an installed newer version may be replaced by the description's. Returns an
  // install result code.
  virtual std::int32_t ConfirmDowngrade(osd_DocumentI* description, LaunchRequestC* request,
                                        PkgSummaryC* summary, bool top_level);

  // Ends the package's own context (pushed when its code bases were prepared) and shows the
  // splash image of the context current again. True.
  bool EndPackageScope();
  // Whether to ask the user before installing: AskBeforeInstalling for a top-level package,
  // AskAboutDependencies for a dependency (both false when missing).
  bool ShouldAskBeforeInstall(bool top_level) const;

  // Whether the description is a security-patch package, with the patch's bulletin, name and
  // download location (the outs are left as given otherwise).
  bool DetectSecurityPatchPackage(const osd_DocumentI* description, StringC* bulletin_id,
                                  StringC* patch_name, StringC* download_location);
  // Whether the security-patch package may go on, by what the security analysis knows of its
  // patch; the status is written to the preference SecurityPatchStatus.
  bool CheckSecurityPatchStatus(const osd_DocumentI* description, const StringC& bulletin_id,
                                const StringC& patch_name, const StringC& download_location);

  // Fetch the descriptions of the element's callout packages (the first CODEBASE of each
  // CALLOUT child) and of its dependencies (every CODEBASE with an HREF of each DEPENDENCY
  // child) through the description launcher, so that a peer cache holds them. The result of the
  // last fetch, kInstallDone when there was none; a failed fetch does not stop the walk.
  // The dependencies' code bases are first checked as the package's (the package named) are
  // (RefusesDependencyCodeBases): when one is refused, nothing is fetched and the result is
  // kInstallFailed.
  std::int32_t FetchCalloutDescriptions(const osd_BaseI* element);
  std::int32_t FetchDependencyDescriptions(const osd_BaseI* element, const std::string& package);
  // Fetches one description by the last segment of its reference (the failover's relative base
  // follows the whole reference) in a context of its own: kInstallDone, kInstallFailed or
  // kInstallCancelled by the summary's bits.
  std::int32_t FetchReferencedDescription(const StringC& reference);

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
  // Whether a code base of the package (the HREF as written) is refused because the package was
  // described from the network (network_code_base.h) and the HREF would name a local file; a
  // refusal is logged and reported under the package's name.
  bool RefusesNetworkCodeBase(const char* href, const std::string& package);
  // The same for every CODEBASE child of the element (null: none) and of its CALLOUT children, up
  // to the first refused.
  bool RefusesNetworkCodeBases(const osd_BaseI* element, const std::string& package);
  // The same for the CODEBASE children of the element's DEPENDENCY children (null: none), up to
  // the first refused.
  bool RefusesDependencyCodeBases(const osd_BaseI* element, const std::string& package);

  // Makes every SYMBOL child of the element, in document order, a preference of the current
  // store: NAME set to VALUE unless its "Fixed"/"Fxd" companion locks it, then marked as a user
  // symbol (kEnvOptUserSymbol) and logged; MODE "Fixed" (letter case ignored) then sets the
  // companion NAME + "Fixed" to "True". A VALUE of "QlnRemove" (letter case ignored), a SYMBOL
  // without NAME and one that names a secret preference (secret_preferences.h) are skipped. With a
  // seen set, a name already in it is skipped and every other name joins it, so that over several
  // elements the first symbol of a name wins.
  void ApplyDescriptionSymbols(const osd_BaseI* element, StringSetC* seen);
  // Whether the package has contents to fetch: always with a code base; without one, unless its
  // type (the description's TYPE, else the preference PkgType) is "Policy" or "PolicyProfile"
  // (letter case ignored).
  bool ExpectsContents(const osd_DocumentI* description, const QVTStringC& code_base) const;

  // ---- Install results (install_results.cpp) ----
  // The result of a step (next) after the results so far (previous): next when it does not let
  // the install go on, else the one of the two with the higher rank, previous on a tie.
  static std::int32_t CombineResults(std::int32_t previous, std::int32_t next, bool flag);
  // True for the results that let an install go on: 2, 4, 8, 9, 11 and 12.
  static bool IsContinuingResult(std::int32_t result);
  // The continuing results and 7.
  static bool IsCompletedResult(std::int32_t result);
  // The rank of a result when two are combined; the flag ranks 2 above 11 instead of below.
  static std::int32_t ResultRank(std::int32_t result, bool flag);
  // Fetches and installs a package's contents through an archive component whose launcher is
  // chosen by the contents' file kind, staged as "tmp" (a base-package run: "basetmp") plus the
  // kind's extension in the request's application directory, and translates the flag word the
  // component leaves in the summary into an install result. Settles the preference SelfHeal
  // against the description's properties first. 0 without an application directory.
  std::int32_t RunContentsArchive(LaunchRequestC* request, const osd_DocumentI* document,
                                  std::int32_t file_kind, QVTStringC package_base_name,
                                  PkgSummaryC* summary, const char* version,
                                  const SymbolSetC* symbols, const char* digest,
                                  StringC installed_digest);

  // ---- Install profile (install_profile.cpp) ----
  // Decides the install profile of the package ("Public", "Private", "Launcher" or "Callout",
  // or "Highest" when left to the user) from the description, the preferences, the user's
  // rights on the two user profiles, the description's USERDOMAIN and what the caches hold, and
  // writes it to InstallProfile (with InstallerSetUserDomain "True"). The request of the profile
  // searched is filled when the package is found there. *found: the package is already in the
  // chosen profile; *keep: the user is to choose later (AskInstallProfile); *launcher: the
  // agent's self-update package. 2 chosen, 0 when the user may not install it anywhere (the
  // error is shown).
  std::int32_t ChooseInstallProfile(const osd_DocumentI* description,
                                    LaunchRequestC* public_request, LaunchRequestC* private_request,
                                    LaunchRequestC* launcher_request,
                                    LaunchRequestC* callout_request, bool* found, bool* keep,
                                    bool* launcher);
  // Asks whether the package (its title) goes to all users or to the user alone, preselecting
  // *profile when it is "Private"; update words the question for an installed package. Runs
  // without the install flag take the preselection without asking. 2 chosen (*profile and
  // InstallProfile set), 3 cancelled by the user, 0 otherwise.
  std::int32_t AskInstallProfile(bool update, const QVTStringC& title, QVTStringC* profile);

  // ---- Install question, license agreement and splash screen (install_question.cpp) ----
  // Asks whether to install the package (the question and heading as the caller formatted
  // them), showing its abstract and home-page link, and then has the user accept its license.
  // 4 install, 1 cancel; other answers are passed through. Runs whose UserInteractionLevel is
  // "Auto" or "Quiet", and packages of a type other than "Application" and "Package", answer 4
  // without asking.
  std::int32_t AskInstallQuestion(const osd_DocumentI* description,
                                  const ngi_OutputStringI* question,
                                  const ngi_OutputStringI* heading);
  // Downloads the description's LICENSE and reads it (*text, when text is not null; null when
  // there is none): 2 retrieved, 3 failed (the user is told) or cancelled, 9 no license to show.
  std::int32_t RetrieveLicenseText(const osd_DocumentI* description, std::unique_ptr<char[]>* text);
  // The regular file's text, read in text mode, with CR LF line ends; null when the path names
  // no regular file or cannot be read.
  static std::unique_ptr<char[]> ReadTextFileCrLf(const char* path);
  // The text with every CR dropped and every LF made CR LF; null gives the empty text.
  static std::unique_ptr<char[]> ToCrLf(const char* text);
  // Downloads the description's splash image into a temporary file and has the progress display
  // show it (SplashScreenFile); the image's path, empty when there is none or the download did
  // not succeed (no file is left behind then).
  QVTStringC RetrieveSplashScreen(const osd_DocumentI* description,
                                  ngi_ProgressInteractionI* progress);
  // Moves a downloaded splash image into the request's application directory as "tmp.bmp" and
  // shows it from there; nothing for an empty path.
  void PlaceSplashScreen(const QVTStringC& path, const LaunchRequestC* request,
                         ngi_ProgressInteractionI* progress);
  // Whether the request's application directory holds the package's splash image ("pkg.bmp",
  // or StagedPrefix + ".bmp" while sourceFromCache is set); shows it when a progress
  // interaction is given.
  bool UseCachedSplashScreen(const LaunchRequestC* request, ngi_ProgressInteractionI* progress);

  // ---- Contents (install_contents.cpp) ----
  // Installs the package's contents once its profile is decided: asks when ask is set, lets the
  // user choose the profile when keep is set (found: the package is in the cache already), places
  // the package in its cache, handles postponement, installs the dependencies, checks the disk
  // space, fetches and installs the contents and commits the cache entry. installed_digest: the
  // digest of the installed copy's description, empty without one. Returns an install result.
  std::int32_t InstallContents(osd_DocumentI* description, bool ask, PkgSummaryC* summary,
                               LaunchRequestC* request, bool keep, bool found, bool top_level,
                               StringC installed_digest);
  // The short form for contents unchanged and already in the cache (file_kind: theirs): no
  // questions, no profile choice, no postponement, no disk check.
  std::int32_t ReinstallFromCache(osd_DocumentI* description, LaunchRequestC* request,
                                  PkgSummaryC* summary, std::int32_t file_kind);
  // With HasCodeBases true, the failover's current base for PkgBaseName; else empty.
  QVTStringC GetContentsUrl();

  // ---- Dependent packages (install_dependencies.cpp) ----
  // Installs the element's dependent packages after the results so far (previous) and combines
  // the results; *failed when the dependencies did not let the install go on (the failure is
  // logged, reported and shown).
  std::int32_t InstallDependencies(PkgSummaryC* summary, const osd_BaseI* element,
                                   std::int32_t previous, bool* failed, LaunchRequestC* request);
  // The walk over the element's DEPENDENCY children (kInstallNothingDone when there is none):
  // each applicable one is installed in a pushed copy of the context with the preferences of a
  // dependent install. For packages of type Application or Package (or none) the results are
  // combined and the walk stops at the first one that does not let the install go on; for other
  // types the dependencies' results change nothing. After a Transforms dependency the run flag
  // 0x20 is set and the base description's ("base.osd" of the request) symbols are merged
  // under the element's own.
  std::int32_t ProcessDependencies(PkgSummaryC* summary, const osd_BaseI* element,
                                   LaunchRequestC* request);
  // One dependency: kInstallDone when its type is not allowed; otherwise the install of its
  // first CODEBASE or nested SOFTPKG child, kInstallFailed without either. *action: "Install",
  // "Execute" or "Transforms".
  std::int32_t InstallDependency(const osd_DependencyI* dependency, LaunchRequestC* request,
                                 PkgSummaryC* summary, std::string* action);
  // The dependency's CODEBASE child at the position: its description is fetched (or, while the
  // package's files come from the cache, copied from the cache) into a "DEP" temporary file,
  // loaded and installed; a code-base install records the package's location in the
  // application database. The temporary file is deleted on every path.
  std::int32_t InstallCodeBaseDependency(const osd_DependencyI* dependency, std::int32_t position,
                                         const std::string& action, LaunchRequestC* request,
                                         PkgSummaryC* summary);
  // Fetches the description at the reference into a new "DEP" temporary file (*path, empty when
  // none could be named) through the description launcher: kInstallDone, kInstallFailed or
  // kInstallCancelled by the summary's bits.
  std::int32_t FetchDescription(const QVTStringC& href, QVTStringC* path);
  // Installs the dependent package of the description (a Transforms action: as a base package),
  // after its callout check, and runs it for the Execute action. The caller's summary takes the
  // nested install's flags, application directory and install profile.
  std::int32_t InstallNestedPackage(osd_DocumentI* description, const std::string& action,
                                    PkgSummaryC* summary);

  // ---- Base URLs (base_urls.cpp) ----
  // The server roots named by a description's code bases join the base-URL failover as
  // candidates; nothing is ever removed. A file that does not load adds nothing.
  void AddBaseUrlsFromFile(const QVTStringC& path);
  // Through the implementation that applies to this machine (none: nothing).
  void AddBaseUrlsFromDocument(const osd_DocumentI* description);
  // The relative name is the first relative HREF, else the last segment of the first URL HREF;
  // every HREF that ends with it (compared as text, backslashes read as '/') gives the text in
  // front of it, which is added when it is a URL. Null: nothing.
  void AddBaseUrlsFromImplementation(const osd_ImplementationI* implementation);

 private:
  // Shows what the thread recorded through the inform interaction.
  void ShowReportedErrors();
  // Execute's launch of the installed application through the description launcher; 2 when the
  // archive's Launch answered 0, else 0.
  std::int32_t LaunchApplication(const zud_LauncherAppC* application, const LaunchRequestC& request,
                                 const QVTStringC& version, PkgSummaryC* summary);

  // The phases of InstallPackage (install_package.cpp) over the install's working state.
  struct InstallStateT;
  // Identity, applicability and code bases; *done when the install ends here with the result.
  std::int32_t PreparePackage(InstallStateT* state, bool* done);
  // The run record, the progress steps, the profile choice and the first install or update.
  std::int32_t ChooseAndInstall(InstallStateT* state);
  void AddPackageSteps(InstallStateT* state, const std::string& source, std::int32_t source_kind);
  // The run that only seeds the peer download cache.
  std::int32_t SeedPeerCache(InstallStateT* state, const std::string& source,
                             std::int32_t source_kind);
  // The first install of a package (also of one whose installed description is gone).
  std::int32_t InstallAsNew(InstallStateT* state);
  // The update of a package already in its cache: compare, decide, ask, and install, repair,
  // upgrade or downgrade (install_update.cpp).
  std::int32_t UpdateInstalledPackage(InstallStateT* state);
  // The progress subtitle "Version <version>", and a refresh.
  void ShowVersionSubtitle(InstallStateT* state);
  // The progress title of the message for the summary's title, the version subtitle and a
  // refresh.
  void ShowUpdateTitle(InstallStateT* state, std::uint32_t id, const char* text);
  // Logs and shows that the package has no version for this machine and reports the answer.
  std::int32_t ReportNotApplicable(InstallStateT* state, std::int32_t answer, bool in_scope);
  // The package whose code base was refused ends as a package whose archive could not be
  // fetched: its outcome line says it failed, and nothing of it is fetched or installed.
  std::int32_t ReportRefusedCodeBase(InstallStateT* state);
  // The outcome line, the run record, the end of the package's scope and its symbol files.
  std::int32_t CompleteInstall(InstallStateT* state);
  // Whether the package of the run key is being installed further up this install's chain of
  // dependencies.
  bool IsBeingInstalled(const std::string& run_key) const;
  // A package that needs itself through its dependencies: logged and reported, and a failure.
  std::int32_t StopDependencyLoop(InstallStateT* state);
  // The disk-space question when the implementation needs more than the application directory's
  // drive has free: false when the user chose to stop.
  bool ConfirmDiskSpace(const osd_ImplementationI* implementation, const LaunchRequestC* request,
                        PkgSummaryC* summary);
  // Puts back the installed version kept in the copy when its cache entry is gone: the entry
  // made again with its committed files and record, and the contents re-installed from it. What
  // happened is logged.
  void PutBackInstalledVersion(const InstalledCopyC& copy);
  // Whether the description's contents for this machine can be installed as far as can be told
  // without installing them: an implementation applies, and the contents (when there are any to
  // fetch) are fetched into a temporary copy that has the implementation's digest. What fails
  // is logged. The copy is removed again.
  bool VerifyNewContents(osd_DocumentI* description);
  // Ticks the license step, selects the prerequisites step and suspends the step list; true
  // when the prerequisites step was selected.
  bool BeginDependencySteps();
  void EndDependencySteps(bool step_selected, bool failed, std::int32_t result);

  ngi_InteractionManagerI* interaction_manager_;
  ngi_InformInteractionI* inform_interaction_ = nullptr;
  ngi_StringManagerI* string_manager_ = nullptr;
  SymbolSetC symbol_set_;
  ngi_LogInteractionI* log_interaction_ = nullptr;
  ngi_ProgressInteractionI* progress_interaction_ = nullptr;
  lod_PkgListC package_list_;
  // The run keys of the packages whose install has begun and not yet ended, outermost first.
  std::vector<std::string> installing_;
  bool nested_install_ = false;
  bool install_flag_clear_ = false;
  bool source_from_cache_ = false;
};

// The full path of the installed application's contents.krc (its directory, its name, the file),
// through which its archive handler runs and removes it.
std::string ApplicationContentsPath(const zud_LauncherAppC& application);

// The installer of the run; null when none is set. The main run sets it.
lod_PkgInstallerC* GetCurrentPkgInstaller();
// Sets the installer of the run (null clears it) and returns the previous one.
lod_PkgInstallerC* SetCurrentPkgInstaller(lod_PkgInstallerC* installer);
