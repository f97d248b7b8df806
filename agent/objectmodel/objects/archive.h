// KrlArchiveC: the component through which the agent runs one package file. Its caller fills
// its attributes with what it knows of the file ("href": where it comes from; "stageName": where
// it lies or is to lie; "archiveType", "fullName", "lastModified", "launchRqd", ...) and calls
// one of Install, Uninstall or Launch. The archive reserves a local file when the file still has
// to be fetched, creates the launcher for its type (launcher_choice.h), gives it the package
// summary, runs the launcher's operation inside a private copy of the current kit context,
// merges the result flags into its parent launcher's summary and cleans up.
//
// Each operation is self-contained: it pushes and pops its own kit context, creates and releases
// its own launcher, and a temporary file reserved by Install's staging is deleted by the same
// Install, whatever the launcher answered. Of the preferences the launcher changes, only
// "PkgType" (when the caller had none) and "RebootIfRequired" (security patches) reach the
// caller.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/component.h"
#include "common/kit/pkg_summary.h"
#include "platform/com.h"

class QVTKRContextI;

// The status of an operation in which no launcher ran (none for the type, one that refused the
// archive, or no "stageName").
inline constexpr plat::HRESULT kNoLauncherRan = plat::MakeHResult(0x20990001);
// Logged (category 'N', level 0) when no temporary file can be reserved for staging.
inline constexpr std::uint32_t kCannotReserveTempFileMessage = 0xE0080013;
// Logged (category 'N', level 0), with the path, when a staged copy is to be deleted but
// "stageName" names a folder or is empty: nothing is deleted.
inline constexpr std::uint32_t kStageNotAFileMessage = 0xE0080300;

class KrlArchiveC : public KrlComponentC {
 public:
  // Holds the summary (null: one of its own, empty), the parent launcher and the context, each
  // referenced; without a context but with a parent launcher, the parent's context.
  KrlArchiveC(PkgSummaryC* summary, ArchiveLauncherI* parent, QVTKRContextI* context);
  // Releases the context, the parent launcher and a type launcher still held.
  ~KrlArchiveC() override;

  // IUnknown and QVTKRLComponentI give the archive; anything else (InternalComponentI and
  // IDispatch too) E_NOINTERFACE.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;

  // Stages when needed, runs the type launcher's Install and, with "launchRqd" present and the
  // summary's bit 0x1 set, its Launch. The launcher's status, kNoLauncherRan, or E_FAIL when no
  // temporary file could be reserved (then nothing else is done).
  plat::HRESULT Install() override;
  // The type launcher's Uninstall or Launch; kNoLauncherRan when none ran.
  plat::HRESULT Uninstall() override;
  virtual plat::HRESULT Launch();
  // StageArchive.
  virtual plat::HRESULT Stage();
  // Creates the type launcher; with one and a "stageName", hands it the summary and initialises
  // it with the parent launcher, the context and the archive. True when it accepted (0); the
  // launcher is then held until the operation releases it, otherwise released at once.
  virtual bool IsStaged();
  // With a parent launcher: its summary's flags OR this summary's flags, and for a security
  // patch that wants a restart ("IsSecurityPatch" and "SecurityPatchRebootIfRequired" true,
  // summary bit 0x100) "RebootIfRequired" "True" in every layer of the current preferences.
  virtual void UpdateStage();
  // Reserves a file "KRL" + number + "." + the href's package file extension in the preference
  // "TempDirectory" and makes it "stageName"; 0, or E_FAIL after logging
  // kCannotReserveTempFileMessage.
  virtual plat::HRESULT StageArchive();

  PkgSummaryC* Summary() const { return summary_; }

 private:
  // Install's first step: stages an href without "stageName" (then *remove_stage is true),
  // deletes a staged copy without "lastModified" (a folder or empty name stays, and the run goes
  // on without staging), fills "fullName", pushes a copy of the kit context. 0, or
  // StageArchive's failure (nothing pushed).
  plat::HRESULT PrepareRun(bool* remove_stage);
  // Install's last step: carries "PkgType" out of the popped context when the caller's is
  // empty; deletes the reserved file.
  void FinishRun(bool remove_stage);
  // Uninstall and Launch: the type launcher's operation inside a pushed kit context.
  plat::HRESULT RunInContext(plat::HRESULT (ArchiveLauncherI::*operation)());
  void ReleaseTypeLauncher();
  // Deletes the file "stageName" names (a missing one counts as deleted). Only a file: a folder
  // or an empty name (the current folder) is left alone and logged (kStageNotAFileMessage).
  void DeleteStagedFile();

  std::unique_ptr<PkgSummaryC> own_summary_;
  PkgSummaryC* summary_;
  ArchiveLauncherI* parent_;
  QVTKRContextI* context_;
  ArchiveLauncherI* type_launcher_ = nullptr;
};
