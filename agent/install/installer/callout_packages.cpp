/*
 * Drives callout packages through a callout manager object taken from the COM registry. It checks
 * whether a description has callouts, activates a package by name or from its description file,
 * runs the package's actions and then deactivates it, and tells the user when activation fails. It
 * also fetches the descriptions that callouts and dependencies name, each through an archive
 * install on a pushed copy of the current context.
 */
#include "agent/install/installer/callout_packages.h"

#include <memory>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/file_helpers.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"

namespace {

// Deleter that drops one COM reference, so a HeldT owns exactly one reference and releases it at
// scope exit; a null pointer is skipped.
struct ReleaseCalloutObjectT {
  void operator()(plat::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
template <typename InterfaceT>
using HeldT = std::unique_ptr<InterfaceT, ReleaseCalloutObjectT>;

HeldT<QVTKRLCalloutManagerI> CreateCalloutManager() {
  void* manager = nullptr;
  // The out pointer is reset on failure, so a failed creation gives an empty holder.
  if (plat::FAILED(GetComRegistry()->CreateInstance(CLSID_KrlCalloutManager,
                                                    IID_QVTKRLCalloutManagerI, &manager))) {
    manager = nullptr;
  }
  return HeldT<QVTKRLCalloutManagerI>(static_cast<QVTKRLCalloutManagerI*>(manager));
}

// The pointer views the buffer's text and is valid only while that buffer lives; the callers pass
// named locals that outlive each call.
const plat::WCHAR* Wide(const WideStringBufC& text) {
  return reinterpret_cast<const plat::WCHAR*>(text.Text());
}

}  // namespace

// Visits each CALLOUT child of each IMPLEMENTATION child in document order. A visitor that returns
// false stops the walk, and only then does the function return false, so a document with no
// callouts gives true.
bool ForEachImplementationCallout(const osd_BaseI* document,
                                  const std::function<bool(const osd_CalloutC&)>& visit) {
  osd_IteratorC it;
  osd_IteratorC end;
  for (document->Begin(&it); it.NotEquals(*document->End(&end)); it.Next()) {
    const osd_BaseI* implementation = it.Current();
    if (!osd_IsA<osd_ImplementationC>(implementation)) continue;
    osd_IteratorC child;
    osd_IteratorC child_end;
    for (implementation->Begin(&child); child.NotEquals(*implementation->End(&child_end));
         child.Next()) {
      if (!osd_IsA<osd_CalloutC>(child.Current())) continue;
      if (!visit(*static_cast<const osd_CalloutC*>(child.Current()))) return false;
    }
  }
  return true;
}

bool DescriptionHasCallout(const QVTStringC& path) {
  osd_DocumentFactoryC factory;
  osd_DocumentI* document = factory.LoadDocument(path.CStr(), nullptr);
  if (document == nullptr) return false;
  // A visitor that stops at the first callout makes the walk return false exactly when some
  // implementation has a callout.
  const bool has_callout =
      !ForEachImplementationCallout(document, [](const osd_CalloutC&) { return false; });
  factory.ReleaseDocument(document);
  return has_callout;
}

// True only when a manager exists and ProcessCalloutPackage returns 0; from_file tells the manager
// whether the reference is a file path (1) or a package name (0). Without a manager, the failure
// is logged through the context's log service when one is available.
bool ActivateCalloutPackage(const QVTStringC& reference, QVTKRContextI* context, bool from_file) {
  bool activated = false;
  if (HeldT<QVTKRLCalloutManagerI> manager = CreateCalloutManager()) {
    const WideStringBufC name(reference.ToStringC());
    activated = manager->ProcessCalloutPackage(Wide(name), from_file ? 1 : 0, context) == 0;
  } else if (context != nullptr) {
    void* service = nullptr;
    if (plat::SUCCEEDED(context->GetService(IID_log_LogManagerI, &service)) && service != nullptr) {
      auto* log = static_cast<log_LogManagerI*>(service);
      log->LogMessage(kLogCategoryGeneral, 0, kCalloutManagerActivationFailed,
                      kCalloutManagerActivationFailedText);
      log->Release();
    }
  }
  // A missing manager and a refused package both end in the same report to the user.
  if (!activated) ReportCalloutPackageRequired(reference);
  return activated;
}

// A package that is not installed, or whose installed description has no callout, is activated by
// name; otherwise its description file is processed.
bool ActivateInstalledCalloutPackage(const QVTStringC& name, QVTKRContextI* context) {
  LaunchRequestC request;
  FindInstalledApplication(&request, name);
  QVTStringC path;
  if (!request.GetInstallProfile().IsEmpty()) {
    path = request.GetDescriptionFilePath(kInstalledDescriptionFile);
  }
  if (path.IsEmpty() || !DescriptionHasCallout(path)) {
    return ActivateCalloutPackage(name, context, false);
  }
  return ActivateCalloutPackageFile(path, context);
}

// Anything other than a description file that has a callout needs no activation and counts as
// success.
bool ActivateCalloutPackageFile(const QVTStringC& path, QVTKRContextI* context) {
  if (IsPackageFileOfKind(path.CStr(), kPackageFileDescription) && DescriptionHasCallout(path)) {
    return ActivateCalloutPackage(path, context, true);
  }
  return true;
}

// Returns false when no manager can be made; otherwise it returns the result of InvokeActions
// alone, since the deactivation's result is discarded.
bool InvokeCalloutActions(const QVTStringC& name, QVTKRContextI* context) {
  HeldT<QVTKRLCalloutManagerI> manager = CreateCalloutManager();
  if (!manager) return false;
  const WideStringBufC wide(name.ToStringC());
  const bool ran = manager->InvokeActions(Wide(wide), context) == 0;
  // This is the end of the package's run: its callouts go with it, so that its mappers are
  // deregistered and its actions fire for no later package of this process.
  (void)manager->DeactivateCalloutPackages(Wide(wide), context);
  return ran;
}

// Records the callout-package-required error through ReportError and, when the current context has
// an interaction manager, shows it through the inform interaction. Each object taken from the
// manager is given back afterwards.
void ReportCalloutPackageRequired(const QVTStringC&) {
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  ngi_InformInteractionI* inform = nullptr;
  ngi_StringManagerI* strings = nullptr;
  if (manager != nullptr) {
    inform = static_cast<ngi_InformInteractionI*>(manager->GetInteraction(InteractionIdInform));
    strings = manager->GetStringManager();
  }
  ngi_OutputStringC title;
  FormatMessageById(strings, &title, 0, kCalloutPackageRequiredTitle,
                    kCalloutPackageRequiredTitleText);
  ReportError(kCalloutPackageRequired, kCalloutPackageRequiredText, ArgListC());
  if (inform != nullptr) inform->ReportThreadError(&title, 0, nullptr, nullptr, nullptr);
  if (manager != nullptr) {
    if (inform != nullptr) manager->ReleaseInteraction(inform);
    if (strings != nullptr) manager->ReleaseStringManager();
  }
}

namespace {

// The object the registry serves under the name, asked for the interface; null when it cannot be
// made.
void* CreateNamedObject(const char16_t* name, const plat::IID& interface_id) {
  // The name registry is a second interface of the COM registry; its holder releases it when this
  // function returns, after the object has been made.
  void* names = nullptr;
  if (plat::FAILED(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names)) ||
      names == nullptr) {
    return nullptr;
  }
  HeldT<ComNameRegistryI> registry(static_cast<ComNameRegistryI*>(names));
  void* object = nullptr;
  if (plat::FAILED(registry->CreateInstanceByName(reinterpret_cast<const plat::WCHAR*>(name),
                                                  interface_id, &object))) {
    object = nullptr;
  }
  return object;
}

}  // namespace

// The caller owns the returned reference and releases it, as FetchReferencedDescription does; the
// result is null when the registry cannot make the object.
ArchiveLauncherI* CreateDescriptionLauncher() {
  return static_cast<ArchiveLauncherI*>(
      CreateNamedObject(kDescriptionLauncherName, IID_ArchiveLauncherI));
}

QVTKRContextI* CreateObjectModelContext() {
  return static_cast<QVTKRContextI*>(CreateNamedObject(kObjectContextName, IID_QVTKRContextI));
}

// Fetches the description named by the first code base of each CALLOUT child, skipping callouts
// that have no code base. The result is that of the last fetch, or kInstallDone when none ran, so
// a failure followed by a success yields kInstallDone.
std::int32_t lod_PkgInstallerC::FetchCalloutDescriptions(const osd_BaseI* element) {
  std::int32_t result = kInstallDone;
  osd_IteratorC it;
  osd_IteratorC end;
  for (element->Begin(&it); it.NotEquals(*element->End(&end)); it.Next()) {
    if (!osd_IsA<osd_CalloutC>(it.Current())) continue;
    const auto* callout = static_cast<const osd_CalloutC*>(it.Current());
    if (callout->GetCodeBaseCount() < 1) continue;
    const char* href = callout->GetCodeBaseHref(0);
    result = FetchReferencedDescription(FromSystem8(href));
  }
  return result;
}

std::int32_t lod_PkgInstallerC::FetchDependencyDescriptions(const osd_BaseI* element,
                                                            const std::string& package) {
  // Every code base is checked before the first fetch: a description is fetched as root, and one
  // that would name a local file must not be read, nor its neighbours fetched for a package that
  // fails.
  if (RefusesDependencyCodeBases(element, package)) return kInstallFailed;
  // As with callouts, only the last fetch's result is returned, but here every non-null HREF of
  // every DEPENDENCY child is fetched.
  std::int32_t result = kInstallDone;
  osd_IteratorC it;
  osd_IteratorC end;
  for (element->Begin(&it); it.NotEquals(*element->End(&end)); it.Next()) {
    const osd_BaseI* dependency = it.Current();
    if (!osd_IsA<osd_DependencyC>(dependency)) continue;
    osd_IteratorC child;
    osd_IteratorC child_end;
    for (dependency->Begin(&child); child.NotEquals(*dependency->End(&child_end)); child.Next()) {
      if (!osd_IsA<osd_CodeBaseC>(child.Current())) continue;
      const char* href = nullptr;
      if (!static_cast<const osd_CodeBaseC*>(child.Current())->GetHref(&href) || href == nullptr) {
        continue;
      }
      result = FetchReferencedDescription(FromSystem8(href));
    }
  }
  return result;
}

std::int32_t lod_PkgInstallerC::FetchReferencedDescription(const StringC& reference) {
  // The pushed copy is popped only after the archive is finished, on the single return path, so
  // each push stays paired with one pop.
  GetCurrentContext()->PushCopy();
  ArchiveLauncherI* launcher = CreateDescriptionLauncher();
  PkgSummaryC summary;
  // The explicit AddRef is matched by the Release before return; the launcher may be null when the
  // registry cannot make it.
  auto* archive = new KrlArchiveC(&summary, launcher, GetRunContext());
  archive->AddRef();

  const QVTStringC text = QVTStringC::FromStringC(reference);
  zud_BaseUrlC().AdjustBasesRelative(text.CStr());
  const std::string whole = text.CStr();
  const std::size_t slash = whole.rfind('/');
  const std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
  archive->SetAttribute("href", last.c_str());
  archive->SetAttribute("archiveType", "osd");
  // The description is fetched as an osd archive through a synchronous request.
  archive->SetAttribute("P2PRequest", "Sync");
  (void)archive->Install();

  // The summary's bits, each tested on its own: cancelled wins over failed.
  const std::uint32_t flags = summary.GetFlags();
  std::int32_t result = kInstallDone;
  if ((flags & kPkgFailed) != 0) result = kInstallFailed;
  if ((flags & kPkgCancelled) != 0) result = kInstallCancelled;

  if (launcher != nullptr) launcher->Release();
  GetCurrentContext()->Pop();
  archive->Release();
  return result;
}
