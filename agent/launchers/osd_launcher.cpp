#include "agent/launchers/osd_launcher.h"

#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/download/client/base_url.h"
#include "agent/download/client/file_retriever.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr std::uint32_t kNotADescription = 0xE0750402;
constexpr char kNotADescriptionText[] =
    "\1\1e\1The file \u201c%1$s\u201d is not a package description";
constexpr std::uint32_t kNotWellFormed = 0xE0750431;
constexpr char kNotWellFormedText[] =
    "\1\1e\1The package description \u201c%1$s\u201d is not well-formed XML; nothing is installed "
    "or run\n%2$s";
constexpr std::uint32_t kNoInstaller = 0xE0750403;
constexpr char kNoInstallerText[] =
    "\1\1e\1No installer is at hand for the package description \u201c%1$s\u201d";

// A copy of the file in the agent's temporary folder, read with the requester's rights; empty
// when the file cannot be read so. The copy's name carries this process's id, so that the copy of
// a run killed before it deleted it is removed by a later one.
std::string CopyAsRequester(const std::string& path) {
  const std::string folder = PreferenceValue("TempDirectory");
  const std::unique_ptr<char[]> name =
      MakeTempFileName(folder.c_str(), OwnedTempPrefix(kDescriptionCopyTempKind).c_str());
  if (name == nullptr) return std::string();
  zud_FileRetrieverC retriever(GetCurrentContext()->GetInteractionManager());
  if (retriever.Retrieve(path.c_str(), name.get(), nullptr, RetrievalOptionsC()) == kRetrieveDone) {
    return name.get();
  }
  const FileNameC copy(FromSystem8(name.get()));
  GetFileService()->Delete(&copy, false, false);
  return std::string();
}

}  // namespace

KrlOsdLauncherC::KrlOsdLauncherC() : KrlLauncherBaseC("osd") {}

KrlOsdLauncherC::~KrlOsdLauncherC() {
  ReleaseDocument();
  delete factory_;
}

void KrlOsdLauncherC::ReleaseDocument() {
  if (document_ != nullptr) factory_->ReleaseDocument(document_);
  document_ = nullptr;
}

plat::HRESULT KrlOsdLauncherC::Prepare() {
  ReleaseDocument();
  if (factory_ == nullptr) factory_ = new osd_DocumentFactoryC();
  const std::string stage = StagePath();
  ngi_InteractionManagerI* manager = GetCurrentContext()->GetInteractionManager();
  if (Attribute("href").empty() && GetCurrentContext()->GetClientProxy() != nullptr) {
    // A description that the requesting user named where it lies is read with that user's
    // rights: the retriever copies it (as the user) into a file of the agent's own.
    const std::string copy = CopyAsRequester(stage);
    if (!copy.empty()) {
      document_ = factory_->LoadDocument(copy.c_str(), manager);
      const FileNameC copy_name(FromSystem8(copy.c_str()));
      GetFileService()->Delete(&copy_name, false, false);
      if (document_ != nullptr) document_->SetSourcePath(stage.c_str());
    }
  } else {
    document_ = factory_->LoadDocument(stage.c_str(), manager);
  }
  // A parse goes on past its errors and may still give a document, but what it made of the text
  // is not what its author wrote: such a description is neither installed nor run.
  const char* report = factory_->GetParseReport();
  if (report[0] != '\0') {
    ReleaseDocument();
    LogLauncherMessage(kNotWellFormed, kNotWellFormedText, stage.c_str(), report);
    MarkFailed();
    return plat::E_FAIL;
  }
  if (document_ != nullptr) return plat::S_OK;
  LogLauncherMessage(kNotADescription, kNotADescriptionText, stage.c_str());
  MarkFailed();
  return plat::E_FAIL;
}

plat::HRESULT KrlOsdLauncherC::InstallFile() {
  // On another launcher's behalf (the installer fetching the descriptions a package refers to)
  // the description is only fetched, which Initialize did: the package is not installed. A
  // callout package's archive (the callout manager marks it with "adjustURL") is installed all
  // the same: the manager runs it to bring the callout package into the callout cache.
  if (HasParent() && !HasAttribute("adjustURL") && document_ != nullptr) return plat::S_OK;
  lod_PkgInstallerC* installer = GetCurrentPkgInstaller();
  if (document_ == nullptr || installer == nullptr) {
    if (installer == nullptr)
      LogLauncherMessage(kNoInstaller, kNoInstallerText, StagePath().c_str());
    MarkFailed();
    return plat::E_FAIL;
  }
  if (HasAttribute("adjustURL")) {
    // A callout package's files lie beside its description: the base URLs follow it there, as
    // they follow a dependency's description (in the context the callout run pushed).
    zud_BaseUrlC failover;
    failover.AdjustBasesRelative(Attribute("adjustURL").c_str());
    failover.SetLocationPreferences();
  }
  LaunchRequestC request;
  const std::int32_t result =
      static_cast<lod_PkgInstallerI*>(installer)->Install(document_, Summary(), &request);
  return lod_PkgInstallerC::IsCompletedResult(result) ? plat::S_OK : plat::E_FAIL;
}
