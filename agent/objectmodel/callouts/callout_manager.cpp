#include "agent/objectmodel/callouts/callout_manager.h"

#include <cctype>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/app_database.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/network_code_base.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/guid.h"
#include "agent/objectmodel/objects/plugin_loader.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr char kCalloutsTitleText[] = "\1\1i\1Callouts";
constexpr char kLookupCalloutDetailsText[] = "\1\1i\1Lookup callout details";
constexpr char kInstallingCalloutPackageText[] = "\1\1i\1Installing callout package";
constexpr char kRegisteringCalloutPackageText[] = "\1\1i\1Registering callout package";
constexpr char kProcessingCalloutPackageText[] = "\1\1i\1Processing callout package \"%1$S\"";
constexpr char kFinishedCalloutPackageText[] =
    "\1\1i\1Finished processing callout package \"%1$S\"";

// The preferences of a callout package's install, set in the run's own context.
constexpr struct {
  const char* name;
  const char* value;
} kCalloutInstallSettings[] = {
    {"InstallProfile", "Callout"},
    {"InstallerSetUserDomain", "True"},
    {"IsDependent", "False"},
    {"UserSelect", "False"},
    {"Inherit", "False"},
    {"AskBeforeInstalling", "False"},
    {"PromptOnInstallCompletion", "False"},
    {"AlertExecute", "False"},
};
// The preferences of the requesting package that a callout package's install must not see.
constexpr const char* kRemovedForCallouts[] = {
    "PackageObjectId", "PolicyName", "PolicyGuid",       "PolicyVersion",
    "PolicyType",      "Install",    "PostponePeriod",   "PostponeNoLaterThan",
    "Exclusive",       "Removable",  "PolicyTargetType",
};

// The state rules after an install, in order: the flag word has every bit of `set` and none of
// `clear`.
constexpr struct {
  std::uint32_t set;
  std::uint32_t clear;
  std::int32_t state;
} kStateRules[] = {
    {0x1, 0, kCalloutStateInstalled},
    {0x1 | 0x10, 0, 4},
    {0x1 | 0x20, 0, 6},
    {0x1 | 0x40, 0, 7},
    {0x1 | 0x100, 0x40, 12},
    {0x1 | 0x80, 0, 8},
    {0x2, 0, kCalloutStateFailed},
    {0x4, 0, kCalloutStateStop},
};

StringC Text(const char* text) { return FromSystem8(text); }

StringC WideText(const plat::WCHAR* text) {
  return text != nullptr ? StringC::FromWideText(text) : StringC();
}

struct ReleaseT {
  void operator()(plat::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
template <typename T>
using HeldT = std::unique_ptr<T, ReleaseT>;

// A copy of the current kit context pushed for the scope and popped however it is left.
class PushedContextC {
 public:
  PushedContextC() { GetCurrentContext()->PushCopy(); }
  ~PushedContextC() { GetCurrentContext()->Pop(); }
  PushedContextC(const PushedContextC&) = delete;
  PushedContextC& operator=(const PushedContextC&) = delete;
};

// The progress display of the run: its heading, title, status and detail texts (heading title,
// package title, status and location text of the progress interaction) are kept at the start
// and put back when the run ends. Without a progress interaction every call does nothing.
class CalloutProgressC {
 public:
  CalloutProgressC() : manager_(GetCurrentContext()->GetInteractionManager()) {
    if (manager_ == nullptr) return;
    progress_ =
        static_cast<ngi_ProgressInteractionI*>(manager_->GetInteraction(InteractionIdProgress));
    if (progress_ == nullptr) return;
    strings_ = manager_->GetStringManager();
    Keep(progress_->GetHeadingTitle(), &heading_);
    Keep(progress_->GetPackageTitle(), &title_);
    Keep(progress_->GetStatusText(), &status_);
    Keep(progress_->GetLocationText(), &detail_);
    progress_->SelectStep(0, 0);
    ngi_OutputStringC title;
    FormatMessageById(strings_, &title, 0, kCalloutsTitle, kCalloutsTitleText);
    progress_->SetPackageTitle(&title);
    Status(kLookupCalloutDetails, kLookupCalloutDetailsText, nullptr);
  }
  ~CalloutProgressC() {
    if (progress_ != nullptr) {
      progress_->SetHeadingTitle(&heading_);
      progress_->SetPackageTitle(&title_);
      progress_->SetStatusText(&status_);
      progress_->SetLocationText(&detail_);
      progress_->RefreshProgress(true);
      manager_->ReleaseInteraction(progress_);
    }
    if (strings_ != nullptr) manager_->ReleaseStringManager();
  }
  CalloutProgressC(const CalloutProgressC&) = delete;
  CalloutProgressC& operator=(const CalloutProgressC&) = delete;

  // The status text of the message; the detail too when one is given (empty: null). Refreshed.
  void Status(std::uint32_t id, const char* text, const StringC* detail) {
    if (progress_ == nullptr) return;
    ngi_OutputStringC status;
    FormatMessageById(strings_, &status, 0, id, text);
    progress_->SetStatusText(&status);
    if (id == kLookupCalloutDetails || detail != nullptr) {
      const std::string detail_text =
          detail != nullptr ? std::string(Sys8StringBufC(*detail).Text()) : std::string();
      const ngi_OutputStringC shown(detail_text.c_str());
      progress_->SetLocationText(&shown);
    }
    progress_->RefreshProgress(true);
  }

 private:
  static void Keep(const ngi_OutputStringC* text, ngi_OutputStringC* kept) {
    if (text != nullptr) kept->SetFrom(text);
  }

  ngi_InteractionManagerI* manager_;
  ngi_ProgressInteractionI* progress_ = nullptr;
  ngi_StringManagerI* strings_ = nullptr;
  ngi_OutputStringC heading_, title_, status_, detail_;
};

// The log manager the caller's context serves, or null.
HeldT<log_LogManagerI> ContextLog(QVTKRContextI* context) {
  void* service = nullptr;
  if (context == nullptr || plat::FAILED(context->GetService(IID_log_LogManagerI, &service))) {
    service = nullptr;
  }
  return HeldT<log_LogManagerI>(static_cast<log_LogManagerI*>(service));
}

// The callout package's application directory: the preference CalloutAppCache and the NAME.
StringC CalloutDirectory(const StringC& name) {
  std::string path =
      Sys8StringBufC(EnvPreferencesC().GetValueByName(Text("CalloutAppCache"))).Text();
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += Sys8StringBufC(name).Text();
  return FromSystem8(path);
}

// Whether the text is a full path on a drive (C:\...), none of whose parts is "..".
bool IsFullDrivePath(const std::string& path) {
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/')) {
    return false;
  }
  std::size_t start = 3;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Whether the text names one folder: not empty, no separator, no drive, not only dots.
bool IsPlainFolderName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos &&
         name.find_first_not_of('.') != std::string::npos;
}

// Loads the component modules of the callout package's application directory, as the plug-in
// scan loads its modules (with its trust rule), so that the classes the package installed serve
// its mapper. A directory that CalloutModuleDirectory refuses loads nothing.
void LoadCalloutModules(const StringC& callout_name) {
  const StringC directory = CalloutModuleDirectory(callout_name);
  if (!directory.IsEmpty()) (void)PluginLoaderC::LoadPluginsFrom(directory);
}

// Adds the location the application database has for the package, if any, to the base URLs.
void AddDatabaseLocation(const StringC& name, const StringC& starting_profile) {
  EnvPreferencesC preferences;
  const std::string package = Sys8StringBufC(name).Text();
  const std::string kind = Sys8StringBufC(preferences.GetValueByName(Text("PkgType"))).Text();
  const std::string profile = Sys8StringBufC(starting_profile).Text();
  std::string location;
  {
    AppDbEntryC entry(package.c_str(), kind.c_str(), nullptr, profile.c_str());
    if (entry.GetLocation() != nullptr) location = entry.GetLocation();
  }
  if (location.empty()) {
    AppDbEntryC entry(package.c_str(), kind.c_str(), nullptr, "5.5 Database");
    if (entry.GetLocation() != nullptr) location = entry.GetLocation();
  }
  if (!location.empty()) zud_BaseUrlC().AddBase(location.c_str());
}

// Whether a codebase of the record is refused (RefuseNetworkCodeBase, which logs and reports it
// under the name of the package that names the callout package): that package was described from
// the network, and the callout package would be read, as root, from a local file.
bool RefusesCalloutCodebase(const CalloutPackageC& record) {
  const std::string package = Sys8StringBufC(record.package_name).Text();
  for (std::int32_t i = 0; i < record.CodebaseCount(); ++i) {
    if (RefuseNetworkCodeBase(Sys8StringBufC(record.Codebase(i)).Text(), package)) return true;
  }
  return false;
}

// Installs the record's callout package from its first codebase through an archive whose parent
// is the description launcher; the state after it.
std::int32_t InstallCalloutPackage(const CalloutPackageC& record, QVTKRContextI* context,
                                   std::int32_t state) {
  HeldT<ArchiveLauncherI> launcher(CreateDescriptionLauncher());
  PkgSummaryC summary;
  summary.SetType("Callout");
  auto* archive = new KrlArchiveC(&summary, launcher.get(), context);
  archive->AddRef();
  const StringC codebase = record.Codebase(0);
  archive->SetAttribute(Text("href"), codebase);
  archive->SetAttribute(Text("adjustURL"), codebase);
  (void)archive->Install();
  archive->Release();
  return CalloutStateAfterInstall(summary.GetFlags(), state);
}

// Has the record's registry register (or deregister) the record's mapper: by its CLSID, else by
// its ProgID (resolved through the name registry); with neither there is no mapper to ask and
// the answer is 0.
plat::HRESULT CallMapper(CalloutPackageC& record, QVTKRContextI* context, bool register_them) {
  KrlCalloutRegistryC* registry = record.Registry();
  if (record.clsid != plat::GUID_NULL) {
    return register_them ? registry->RegisterMapperByClsid(record.clsid, context)
                         : registry->DeregisterMapperByClsid(record.clsid, context);
  }
  if (record.prog_id.IsEmpty()) return plat::S_OK;
  const WideStringBufC wide(record.prog_id);
  const auto* prog_id = reinterpret_cast<const plat::WCHAR*>(wide.Text());
  return register_them ? registry->RegisterMapperByProgId(prog_id, context)
                       : registry->DeregisterMapperByProgId(prog_id, context);
}

// The record's mapper class: its CLSID, else the class its ProgID names.
plat::CLSID MapperClass(const CalloutPackageC& record) {
  if (record.clsid != plat::GUID_NULL) return record.clsid;
  if (!record.prog_id.IsEmpty()) return CalloutClassFromName(record.prog_id);
  return plat::GUID_NULL;
}

// Whether an instance of the record's mapper can be made.
bool MapperExists(const CalloutPackageC& record) {
  const plat::CLSID clsid = MapperClass(record);
  if (clsid == plat::GUID_NULL) return false;
  void* mapper = nullptr;
  if (plat::FAILED(GetComRegistry()->CreateInstance(clsid, IID_QVTKRLCalloutMapperI, &mapper)) ||
      mapper == nullptr) {
    return false;
  }
  static_cast<plat::IUnknown*>(mapper)->Release();
  return true;
}

// A new record of one CALLOUT element of the description named `package_name`.
std::unique_ptr<CalloutPackageC> MakeRecord(const osd_CalloutC& callout,
                                            const StringC& package_name) {
  auto record = std::make_unique<CalloutPackageC>();
  record->package_name = package_name;
  bool mandatory = false;
  callout.GetMandatory(&mandatory);
  record->mandatory = mandatory ? 1 : 0;
  const char* clsid_text = nullptr;
  const char* class_text = nullptr;
  const bool has_clsid = callout.GetClsid(&clsid_text) && clsid_text != nullptr;
  if (callout.GetClass(&class_text) && class_text != nullptr) {
    record->prog_id = FromSystem8(class_text);
  }
  if (has_clsid) {
    GuidC clsid;
    (void)clsid.FromText(FromSystem8(clsid_text));
    record->clsid = clsid.Value();
  }
  // The mapper as the description names it.
  record->detail = !record->prog_id.IsEmpty() ? record->prog_id
                   : has_clsid                ? FromSystem8(clsid_text)
                                              : StringC();
  const std::int32_t codebases = callout.GetCodeBaseCount();
  record->SetCodebaseCount(codebases);
  for (std::int32_t i = 0; i < codebases; ++i) {
    const char* href = callout.GetCodeBaseHref(i);
    record->SetCodebase(href != nullptr ? FromSystem8(href) : StringC(), i);
  }
  const StringArrayC& names = callout.GetAttributeNames();
  const StringArrayC& values = callout.GetAttributeValues();
  for (std::uint32_t i = 0; i < names.Count() && i < values.Count(); ++i) {
    (void)record->SetProperty(*names.At(i), *values.At(i));
  }
  return record;
}

}  // namespace

std::int32_t CalloutStateAfterInstall(std::uint32_t flags, std::int32_t state) {
  for (const auto& rule : kStateRules) {
    if ((flags & rule.set) == rule.set && (flags & rule.clear) == 0) state = rule.state;
  }
  return state;
}

StringC CalloutModuleDirectory(const StringC& callout_name) {
  const std::string cache =
      Sys8StringBufC(EnvPreferencesC().GetValueByName(Text("CalloutAppCache"))).Text();
  if (!IsFullDrivePath(cache) || !IsPlainFolderName(Sys8StringBufC(callout_name).Text())) {
    return StringC();
  }
  return CalloutDirectory(callout_name);
}

// ---- KrlCalloutManagerC

KrlCalloutManagerC::~KrlCalloutManagerC() = default;

StringC KrlCalloutManagerC::LoadCalloutPackages(const StringC& path) {
  osd_DocumentFactoryC factory;
  osd_DocumentI* document = factory.LoadDocument(Sys8StringBufC(path).Text(), nullptr);
  if (document == nullptr) return StringC();
  const char* name_text = nullptr;
  const StringC name =
      document->GetName(&name_text) && name_text != nullptr ? FromSystem8(name_text) : StringC();
  (void)ForEachImplementationCallout(document, [this, &name](const osd_CalloutC& callout) {
    records_.push_back(MakeRecord(callout, name));
    return true;
  });
  factory.ReleaseDocument(document);
  return name;
}

plat::HRESULT KrlCalloutManagerC::ProcessCalloutPackage(const plat::WCHAR* package,
                                                        plat::BOOL from_file,
                                                        QVTKRContextI* context) {
  // Declared first, so that the progress texts are put back before the context is popped.
  PushedContextC pushed;
  EnvPreferencesC preferences;
  const StringC starting_profile = preferences.GetValueByName(Text("InstallProfile"));
  for (const auto& setting : kCalloutInstallSettings) {
    preferences.SetValueByName(Text(setting.name), Text(setting.value), true);
  }
  for (const char* name : kRemovedForCallouts) preferences.RemoveByName(Text(name));
  CalloutProgressC progress;

  const StringC reference = WideText(package);
  StringC name;
  if (from_file) {
    name = reference.IsEmpty() ? StringC() : LoadCalloutPackages(reference);
    if (name.IsEmpty()) return plat::E_FAIL;
  } else {
    name = reference;
    LaunchRequestC request;
    FindInstalledApplication(&request, QVTStringC::FromStringC(reference));
    QVTStringC path;
    if (request.HasDescriptionFile())
      path = request.GetDescriptionFilePath(kInstalledDescriptionFile);
    if (path.IsEmpty() || !DescriptionHasCallout(path)) return plat::S_OK;
    (void)LoadCalloutPackages(path.ToStringC());
  }
  AddDatabaseLocation(name, starting_profile);
  HeldT<log_LogManagerI> log = ContextLog(context);

  std::int32_t state = kCalloutStateInstalled;
  for (const std::unique_ptr<CalloutPackageC>& owned : records_) {
    CalloutPackageC& record = *owned;
    if (!KeyEqualsExact(record.package_name, name)) continue;
    bool refused = false;
    {
      // The record is the action context while it is processed: the mapper reaches it so.
      PushedContextC record_context;
      GetCurrentContext()->SetActionContext(record.AsActionContext());
      StringC callout_name;
      (void)record.GetProperty(Text("NAME"), &callout_name);
      if (record.mandatory != 0) state = kCalloutStateFailed;
      if (log) {
        log->LogMessage(kLogCategoryGeneral, 0, kProcessingCalloutPackageLog,
                        kProcessingCalloutPackageText, &callout_name);
      }
      // A refused callout package is neither fetched nor looked for: the package that names it
      // fails as it does for a refused code base of its own.
      refused = record.CodebaseCount() > 0 && RefusesCalloutCodebase(record);
      if (record.CodebaseCount() > 0 && !refused) {
        progress.Status(kInstallingCalloutPackage, kInstallingCalloutPackageText, &record.detail);
        state = InstallCalloutPackage(record, context, state);
        (void)record.SetProperty(Text("DIR"), CalloutDirectory(callout_name));
        record.installed = state == kCalloutStateInstalled ? 1 : 0;
        if (record.installed != 0) {
          progress.Status(kRegisteringCalloutPackage, kRegisteringCalloutPackageText, nullptr);
          LoadCalloutModules(callout_name);
          record.registered = CallMapper(record, context, true) == plat::S_OK ? 1 : 0;
        }
      }
      if (!refused && (record.installed == 0 || record.registered == 0)) {
        // The mapper may be there already, from an earlier installation.
        (void)record.SetProperty(Text("DIR"), CalloutDirectory(callout_name));
        LoadCalloutModules(callout_name);
        if (MapperExists(record)) {
          record.installed = 1;
          record.registered = CallMapper(record, context, true) == plat::S_OK ? 1 : 0;
          if (record.registered != 0) state = kCalloutStateInstalled;
        }
      }
      if (log) {
        log->LogMessage(kLogCategoryGeneral, 0, kFinishedCalloutPackageLog,
                        kFinishedCalloutPackageText, &callout_name);
      }
      GetCurrentContext()->SetActionContext(nullptr);
    }
    if (state == kCalloutStateStop) break;
    if (refused || (record.mandatory != 0 && (record.installed == 0 || record.registered == 0))) {
      state = kCalloutStateFailed;
      break;
    }
  }
  if (state == kCalloutStateInstalled) return plat::S_OK;
  const WideStringBufC wide_name(name);
  (void)DeactivateCalloutPackages(reinterpret_cast<const plat::WCHAR*>(wide_name.Text()), context);
  return plat::E_FAIL;
}

plat::HRESULT KrlCalloutManagerC::DeactivateCalloutPackages(const plat::WCHAR* package_name,
                                                            QVTKRContextI* context) {
  const StringC name = WideText(package_name);
  for (auto it = records_.begin(); it != records_.end();) {
    CalloutPackageC& record = **it;
    if (!KeyEqualsExact(record.package_name, name)) {
      ++it;
      continue;
    }
    if (record.registered != 0) {
      // The mapper is deregistered only when no other record in the list names it.
      std::size_t same_mapper = 0;
      for (const auto& other : records_) {
        if (KeyEqualsExact(other->detail, record.detail)) ++same_mapper;
      }
      if (same_mapper == 1) (void)CallMapper(record, context, false);
    }
    it = records_.erase(it);
  }
  return plat::S_OK;
}

plat::HRESULT KrlCalloutManagerC::GetEventActions(const plat::WCHAR* event_name,
                                                  QVTKRLCalloutActionI** actions) {
  if (actions != nullptr) *actions = nullptr;
  const StringC package = EnvPreferencesC().GetValueByName(Text("PkgName"));
  auto* combined = new KrlCalloutMultiActionC();
  combined->AddRef();
  for (const std::unique_ptr<CalloutPackageC>& record : records_) {
    if (!package.IsEmpty() && !KeyEqualsExact(record->package_name, package)) continue;
    KrlCalloutMultiActionC* registered = nullptr;
    if (record->Registry()->GetMultiAction(event_name, &registered) == plat::S_OK &&
        registered != nullptr) {
      combined->AddEntry(registered, record.get(), nullptr);
      registered->Release();
    }
  }
  if (combined->EntryCount() > 0 && actions != nullptr) {
    *actions = combined;
  } else {
    combined->Release();
  }
  return plat::S_OK;
}

plat::HRESULT KrlCalloutManagerC::InvokeActions(const plat::WCHAR* name, QVTKRContextI* context) {
  QVTKRLCalloutActionI* found = nullptr;
  (void)GetEventActions(name, &found);
  if (found == nullptr) return plat::S_OK;
  HeldT<QVTKRLCalloutActionI> actions(found);
  HeldT<KrlCalloutEventC> event(new KrlCalloutEventC());
  event->AddRef();
  event->SetName(name);
  event->SetContext(context);
  std::uint32_t result = 0;
  (void)actions->Run(event.get(), &result);
  return plat::S_OK;
}

// ---- KrlCalloutManagerFactoryC

KrlCalloutManagerFactoryC::~KrlCalloutManagerFactoryC() {
  if (manager_ != nullptr) manager_->Release();
}

plat::IUnknown* KrlCalloutManagerFactoryC::Create() {
  if (manager_ == nullptr) {
    manager_ = new KrlCalloutManagerC();
    manager_->AddRef();
  }
  return manager_;
}
