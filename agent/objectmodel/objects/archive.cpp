/*
 * Runs one package file through the launcher for its type. Install brackets the work between
 * PrepareRun and FinishRun, which stage the file, push and pop a copy of the kit context, and
 * delete a file Install reserved; Uninstall and Launch use RunInContext, which only pushes and
 * pops. Each operation first has IsStaged create and initialise a fresh type launcher, and
 * releases it once UpdateStage has merged the summary flags into the parent launcher's summary.
 */
#include "agent/objectmodel/objects/archive.h"

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr char kCannotReserveTempFileText[] =
    "\1\1e\1Parcel Steward cannot reserve a temporary file in directory \u201c%1$s\u201d for "
    "writing. Download of package components cannot proceed. Check that the current user has the "
    "appropriate permissions and that too many temporary files do not already exist.";

constexpr char kStageNotAFileText[] =
    "\1\1w\1The staged file \u201c%1$s\u201d is not deleted: the name is empty or names a folder.";

constexpr std::uint32_t kSummaryLaunchFlag = 0x1;
constexpr std::uint32_t kSummaryRebootFlag = 0x100;

// Reads whichever kit context is current at the call, so before and after a Pop it gives different
// preferences.
EnvPreferencesC CurrentPreferences() {
  return EnvPreferencesC(GetCurrentContext()->GetEnvironment());
}

// The launcher's summary holder, or null.
SummaryHolderI* SummaryHolderOf(ArchiveLauncherI* launcher) {
  // A non-null result carries a reference that the caller must Release.
  void* holder = nullptr;
  if (plat::FAILED(launcher->QueryInterface(IID_SummaryHolderI, &holder))) return nullptr;
  return static_cast<SummaryHolderI*>(holder);
}

}  // namespace

// own_summary_ is declared before summary_, so it already exists when summary_ takes its address
// in the no-summary case.
KrlArchiveC::KrlArchiveC(PkgSummaryC* summary, ArchiveLauncherI* parent, QVTKRContextI* context)
    : own_summary_(summary == nullptr ? std::make_unique<PkgSummaryC>() : nullptr),
      summary_(summary != nullptr ? summary : own_summary_.get()),
      parent_(parent),
      context_(context) {
  if (context_ != nullptr) context_->AddRef();
  if (parent_ != nullptr) {
    parent_->AddRef();
    // The parent's context is used only when none was given; a given context takes precedence.
    if (context_ == nullptr) parent_->GetContext(&context_);
  }
}

KrlArchiveC::~KrlArchiveC() {
  ReleaseTypeLauncher();
  if (context_ != nullptr) context_->Release();
  if (parent_ != nullptr) parent_->Release();
}

plat::HRESULT KrlArchiveC::QueryInterface(plat::REFIID iid, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  if (iid != plat::IID_IUnknown && iid != IID_QVTKRLComponentI) return plat::E_NOINTERFACE;
  *object = static_cast<QVTKRLComponentI*>(this);
  AddRef();
  return plat::S_OK;
}

plat::HRESULT KrlArchiveC::Install() {
  bool remove_stage = false;
  const plat::HRESULT prepared = PrepareRun(&remove_stage);
  if (prepared != plat::S_OK) return prepared;
  // Stays the result when IsStaged finds no launcher, a refusal, or no "stageName".
  plat::HRESULT result = kNoLauncherRan;
  if (IsStaged()) {
    result = type_launcher_->Install();
    UpdateStage();
    // Launch runs only when both the "launchRqd" attribute and summary bit 0x1 are present; either
    // alone does not launch.
    if (HasAttribute(FromAscii("launchRqd")) && (summary_->GetFlags() & kSummaryLaunchFlag) != 0) {
      type_launcher_->Launch();
    }
    ReleaseTypeLauncher();
  }
  // Runs whenever PrepareRun succeeded, so its pushed context is always popped even if no launcher
  // ran.
  FinishRun(remove_stage);
  return result;
}

plat::HRESULT KrlArchiveC::Uninstall() { return RunInContext(&ArchiveLauncherI::Uninstall); }

plat::HRESULT KrlArchiveC::Launch() { return RunInContext(&ArchiveLauncherI::Launch); }

plat::HRESULT KrlArchiveC::RunInContext(plat::HRESULT (ArchiveLauncherI::*operation)()) {
  GetCurrentContext()->PushCopy();
  plat::HRESULT result = kNoLauncherRan;
  if (IsStaged()) {
    result = (type_launcher_->*operation)();
    UpdateStage();
    ReleaseTypeLauncher();
  }
  GetCurrentContext()->Pop();
  return result;
}

plat::HRESULT KrlArchiveC::Stage() { return StageArchive(); }

bool KrlArchiveC::IsStaged() {
  // Drops a launcher left from an earlier call, so repeated calls never hold two.
  ReleaseTypeLauncher();
  type_launcher_ = KrlLauncherC::Create(this);
  if (type_launcher_ == nullptr) return false;
  bool accepted = false;
  if (HasAttribute(FromAscii("stageName"))) {
    if (SummaryHolderI* holder = SummaryHolderOf(type_launcher_)) {
      holder->SetSummary(summary_);
      holder->Release();
    }
    accepted = type_launcher_->Initialize(parent_, context_, this) == plat::S_OK;
  }
  // A launcher that is not to run is not kept past the test.
  if (!accepted) ReleaseTypeLauncher();
  return accepted;
}

void KrlArchiveC::UpdateStage() {
  if (parent_ == nullptr) return;
  if (SummaryHolderI* holder = SummaryHolderOf(parent_)) {
    PkgSummaryC* parent_summary = nullptr;
    holder->GetSummary(&parent_summary);
    if (parent_summary != nullptr) {
      // ORs flags into the parent's summary and never clears any: a bit set by any archive stays
      // set for the parent.
      parent_summary->SetFlags(parent_summary->GetFlags() | summary_->GetFlags());
    }
    holder->Release();
  }
  // The reboot preference is touched only when this archive's own summary has 0x100, not the
  // merged parent flags.
  if ((summary_->GetFlags() & kSummaryRebootFlag) == 0) return;
  EnvPreferencesC preferences = CurrentPreferences();
  if (preferences.GetBoolByName(FromAscii("IsSecurityPatch"), false) &&
      preferences.GetBoolByName(FromAscii("SecurityPatchRebootIfRequired"), false)) {
    env_GetCurrentStore()->SetInAllLayers(env_EnvOptsC(FromAscii("RebootIfRequired")),
                                          FromAscii("True"));
  }
}

plat::HRESULT KrlArchiveC::StageArchive() {
  // For example, an href whose package file extension is "zip" gives suffix ".zip"; an empty
  // extension gives no suffix and no dot.
  const StringC extension = GetPackageFileExtension(GetAttribute(FromAscii("href")));
  const StringC suffix = extension.IsEmpty() ? StringC() : FromAscii(".") + extension;
  const FileNameC directory(CurrentPreferences().GetValueByName(FromAscii("TempDirectory")));
  const std::unique_ptr<FileNameC> file =
      GetFileService()->CreateUniqueFile(&directory, FromAscii("KRL"), suffix, true);
  if (file != nullptr) {
    SetAttribute(FromAscii("stageName"), file->GetText());
    return plat::S_OK;
  }
  GetLogManager()->LogMessage('N', 0, kCannotReserveTempFileMessage, kCannotReserveTempFileText,
                              Sys8StringBufC(directory.GetText()).Text());
  return plat::E_FAIL;
}

plat::HRESULT KrlArchiveC::PrepareRun(bool* remove_stage) {
  *remove_stage = false;
  if (!GetAttribute(FromAscii("href")).IsEmpty()) {
    if (!HasAttribute(FromAscii("stageName"))) {
      const plat::HRESULT staged = StageArchive();
      if (staged != plat::S_OK) return staged;
      *remove_stage = true;
    } else if (!HasAttribute(FromAscii("lastModified"))) {
      DeleteStagedFile();
    }
  }
  // When staging has not set "stageName", this copies an empty value into "fullName".
  if (!HasAttribute(FromAscii("fullName"))) {
    SetAttribute(FromAscii("fullName"), GetAttribute(FromAscii("stageName")));
  }
  // Pushed last, so every early return above leaves the context stack unchanged.
  GetCurrentContext()->PushCopy();
  return plat::S_OK;
}

void KrlArchiveC::FinishRun(bool remove_stage) {
  // Read before Pop because the inner context's "PkgType" is lost once popped.
  const StringC package_type = CurrentPreferences().GetValueByName(FromAscii("PkgType"));
  GetCurrentContext()->Pop();
  EnvPreferencesC outer = CurrentPreferences();
  // Only fills a missing outer "PkgType"; a value the caller already had is never overwritten.
  if (!package_type.IsEmpty() && outer.GetValueByName(FromAscii("PkgType")).IsEmpty()) {
    outer.SetValueByName(FromAscii("PkgType"), package_type);
  }
  if (remove_stage) DeleteStagedFile();
}

void KrlArchiveC::ReleaseTypeLauncher() {
  if (type_launcher_ == nullptr) return;
  type_launcher_->Release();
  type_launcher_ = nullptr;
}

void KrlArchiveC::DeleteStagedFile() {
  const StringC name = GetAttribute(FromAscii("stageName"));
  const FileNameC stage(name);
  FileServiceI* files = GetFileService();
  // An empty name would name the current folder, so it is refused with the same log as a
  // directory.
  if (name.IsEmpty() || files->IsDirectory(&stage)) {
    GetLogManager()->LogMessage('N', 0, kStageNotAFileMessage, kStageNotAFileText,
                                Sys8StringBufC(name).Text());
    return;
  }
  files->Delete(&stage, false, false);
}
