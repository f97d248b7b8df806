// lod_PkgInstallerC::Uninstall.
#include <memory>
#include <optional>
#include <string>

#include "agent/install/callout_packages.h"
#include "agent/install/installed_package.h"
#include "agent/install/pkg_installer.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/records/install_text.h"
#include "agent/objects/com_registry.h"
#include "agent/objects/context.h"

namespace {

// The name under which the object model serves its context.
constexpr char16_t kContextObjectName[] = u"QVT.kR.Launcher.Context";

struct ReleaseObjectT {
  void operator()(plat::IUnknown* object) const { object->Release(); }
};
using ContextHolderT = std::unique_ptr<QVTKRContextI, ReleaseObjectT>;

// A new object-model context through the process registry's names; null when none can be made.
ContextHolderT CreateFreshContext() {
  void* names = nullptr;
  if (plat::FAILED(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names))) {
    return nullptr;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  void* context = nullptr;
  name_registry->CreateInstanceByName(kContextObjectName, IID_QVTKRContextI, &context);
  name_registry->Release();
  return ContextHolderT(static_cast<QVTKRContextI*>(context));
}

bool IsEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

std::int32_t lod_PkgInstallerC::Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                                          zud_LauncherAppC* record) {
  (void)summary;
  if (request.IsSelfUpdate() || request.IsSelfPatch()) return kInstallDone;

  // The name is all this build reads: the version and title (of the request's description or
  // the record) are first shown by the question, which comes after the callout activation.
  std::optional<std::string> name = OptionalText(request.GetName());
  if (record != nullptr && IsEmpty(name)) name = OptionalText(record->GetName());
  if (IsEmpty(name)) return kInstallFailed;

  const ContextHolderT context = CreateFreshContext();
  if (!context) return kInstallFailed;
  // A package is not removed without its callout package.
  if (!ActivateInstalledCalloutPackage(QVTStringC::FromText(name->c_str()), context.get())) {
    return kInstallFailed;
  }
  // The question and the removal (archive handler, package cache, Add/Remove Programs entry)
  // are not part of this build.
  return kInstallFailed;
}
