/*
 * Launcher for "osd" package descriptions. Prepare loads the staged file into a document through a
 * document factory that it creates on first use. Install passes that document to the current
 * package installer, so Prepare must have succeeded first. The document belongs to the factory and
 * is handed back to it on each reload and on destruction, always before the factory is deleted.
 */
#include "agent/objects/launchers/osd_launcher.h"

#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/install/pkg_installer.h"
#include "agent/install/records/launch_request.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr std::uint32_t kNotADescription = 0xE0750402;
constexpr char kNotADescriptionText[] =
    "\1\1e\1The file \u201c%1$s\u201d is not a package description";
constexpr std::uint32_t kNoInstaller = 0xE0750403;
constexpr char kNoInstallerText[] =
    "\1\1e\1No installer is at hand for the package description \u201c%1$s\u201d";

}  // namespace

KrlOsdLauncherC::KrlOsdLauncherC() : KrlLauncherBaseC("osd") {}

// The document must go first, because it is returned through factory_, which the next line
// deletes.
KrlOsdLauncherC::~KrlOsdLauncherC() {
  ReleaseDocument();
  delete factory_;
}

void KrlOsdLauncherC::ReleaseDocument() {
  // document_ is set only after Prepare has made factory_, so a non-null document always has a
  // factory to return to.
  if (document_ != nullptr) factory_->ReleaseDocument(document_);
  document_ = nullptr;
}

plat::HRESULT KrlOsdLauncherC::Prepare() {
  // A repeated Prepare returns the earlier document first. The factory made by the first call is
  // reused.
  ReleaseDocument();
  if (factory_ == nullptr) factory_ = new osd_DocumentFactoryC();
  const std::string stage = StagePath();
  document_ = factory_->LoadDocument(stage.c_str(), GetCurrentContext()->GetInteractionManager());
  if (document_ != nullptr) return plat::S_OK;
  // A stage file that does not load as a description is logged with its path, and the launcher is
  // marked failed.
  LogLauncherMessage(kNotADescription, kNotADescriptionText, stage.c_str());
  MarkFailed();
  return plat::E_FAIL;
}

plat::HRESULT KrlOsdLauncherC::Install() {
  // On another launcher's behalf (the installer fetching the descriptions a package refers to)
  // the description is only fetched, which Initialize did: the package is not installed.
  if (HasParent() && document_ != nullptr) return plat::S_OK;
  lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
  // With no document the launcher is only marked failed. The message is logged only when the
  // installer is missing.
  if (document_ == nullptr || installer == nullptr) {
    if (installer == nullptr)
      LogLauncherMessage(kNoInstaller, kNoInstallerText, StagePath().c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  LaunchRequestC request;
  const std::int32_t result =
      static_cast<lod_PkgInstallerI*>(installer)->Install(document_, Summary(), &request);
  // Whatever the installer returns is reduced to S_OK or E_FAIL by IsCompletedResult.
  return lod_PkgInstallerC::IsCompletedResult(result) ? plat::S_OK : plat::E_FAIL;
}
