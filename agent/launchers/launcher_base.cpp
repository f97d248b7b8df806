#include "agent/launchers/launcher_base.h"

#include <memory>
#include <utility>

#include "agent/download/client/base_url.h"
#include "agent/download/client/file_retriever.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/network_code_base.h"
#include "agent/install/records/install_text.h"
#include "agent/objectmodel/objects/context.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr std::uint32_t kFetchFailed = 0xE0750401;
constexpr char kFetchFailedText[] =
    "\1\1e\1The package file \u201c%1$s\u201d could not be brought to \u201c%2$s\u201d";

// A whole drive path ("C:\\x", "C:"), or a path from the top of a drive or of a share.
bool IsAbsoluteLocalPath(const std::string& text) {
  if (IsWholeDrivePath(text)) return true;
  return !text.empty() && (text[0] == '\\' || text[0] == '/');
}

// A name that begins like a drive ("C:x.krc") but is no whole drive path is a file name with a
// ':' in it; resolved as it is, its "C:" would be read as a URL scheme.
std::string AsRelativeReference(const std::string& href) {
  if (href.size() >= 2 && href[1] == ':') return "./" + href;
  return href;
}

}  // namespace

std::string ArchiveSourceLocation(const std::string& href) {
  if (IsURLText(href.c_str())) return href;
  // A local path comes from where local paths may come from: the command line, a local
  // description or a share. Next to a package described from the network, the name is one on
  // the server.
  if (IsAbsoluteLocalPath(href) && !PackageDescribedFromNetwork()) return href;
  const UrlTargetC target(href.c_str(), nullptr);
  const std::string base = zud_BaseUrlC().GetCurrentBase(&target);
  if (base.empty() || base == href) return href;
  const URLRecordC record(AsRelativeReference(href).c_str(), base.c_str());
  const std::unique_ptr<char[]> text = record.ToText(true);
  return text != nullptr ? std::string(text.get()) : href;
}

void LogLauncherMessage(std::uint32_t id, const char* text, const char* first, const char* second,
                        const char* third) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text, first, second, third);
}

KrlLauncherBaseC::KrlLauncherBaseC(const char* type) : type_(type) {}

KrlLauncherBaseC::~KrlLauncherBaseC() {
  if (archive_ != nullptr) archive_->Release();
  if (context_ != nullptr) context_->Release();
}

plat::HRESULT KrlLauncherBaseC::Initialize(ArchiveLauncherI* parent, QVTKRContextI* context,
                                           QVTKRLComponentI* archive) {
  has_parent_ = parent != nullptr;
  if (context != nullptr) context->AddRef();
  if (context_ != nullptr) context_->Release();
  context_ = context;
  if (archive != nullptr) archive->AddRef();
  if (archive_ != nullptr) archive_->Release();
  archive_ = archive;
  unavailable_ = false;
  if (archive_ == nullptr) return plat::E_INVALIDARG;
  switch (FetchArchive()) {
    case FetchE::kReady:
      return Prepare();
    case FetchE::kNoFile:
      // Nothing was to be fetched and there is no file: the archive is not for this launcher,
      // and the caller's summary stays as it is.
      return plat::E_FAIL;
    case FetchE::kCancelled:
      MarkCancelled();
      break;
    case FetchE::kFailed:
      MarkFailed();
      break;
  }
  // Refusing the archive would make it one whose format no launcher knows, which the caller
  // would report in place of the failed retrieval.
  unavailable_ = true;
  return plat::S_OK;
}

plat::HRESULT KrlLauncherBaseC::Install() { return unavailable_ ? plat::E_FAIL : InstallFile(); }

plat::HRESULT KrlLauncherBaseC::Uninstall() {
  return unavailable_ ? plat::E_FAIL : UninstallFile();
}

plat::HRESULT KrlLauncherBaseC::Launch() { return unavailable_ ? plat::E_FAIL : LaunchFile(); }

plat::HRESULT KrlLauncherBaseC::GetContext(QVTKRContextI** context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  if (context_ != nullptr) context_->AddRef();
  *context = context_;
  return plat::S_OK;
}

plat::HRESULT KrlLauncherBaseC::GetFirstNameText(plat::BSTR* text) {
  if (text == nullptr) return plat::E_INVALIDARG;
  *text = plat::SysAllocString(u"Veldrane");
  return plat::S_OK;
}

plat::HRESULT KrlLauncherBaseC::GetSecondNameText(plat::BSTR* text) {
  if (text == nullptr) return plat::E_INVALIDARG;
  *text = plat::SysAllocString(System8ToUtf16(type_).c_str());
  return plat::S_OK;
}

plat::HRESULT KrlLauncherBaseC::SetSummary(PkgSummaryC* summary) {
  summary_ = summary;
  return plat::S_OK;
}

plat::HRESULT KrlLauncherBaseC::GetSummary(PkgSummaryC** summary) {
  if (summary == nullptr) return plat::E_INVALIDARG;
  *summary = summary_;
  return plat::S_OK;
}

std::string KrlLauncherBaseC::Attribute(const char* name) const {
  return Sys8StringBufC(GetComponentAttribute(archive_, FromSystem8(name))).Text();
}

bool KrlLauncherBaseC::HasAttribute(const char* name) const {
  QVTAttributeCollectionI* attributes = nullptr;
  if (archive_ == nullptr || plat::FAILED(archive_->get_Attributes(&attributes)) ||
      attributes == nullptr) {
    return false;
  }
  const std::u16string wide = System8ToUtf16(name);
  plat::BSTR bstr = plat::SysAllocString(wide.c_str());
  std::int32_t exists = 0;
  attributes->AttributeExists(bstr, &exists);
  plat::SysFreeString(bstr);
  attributes->Release();
  return exists != 0;
}

void KrlLauncherBaseC::MarkSucceeded() {
  PkgSummaryC* summary = Summary();
  summary->SetFlags((summary->GetFlags() & ~(kPkgFailed | kPkgCancelled)) | kPkgSucceeded);
}

void KrlLauncherBaseC::MarkFailed() {
  PkgSummaryC* summary = Summary();
  summary->SetFlags((summary->GetFlags() & ~kPkgSucceeded) | kPkgFailed);
}

void KrlLauncherBaseC::MarkCancelled() {
  PkgSummaryC* summary = Summary();
  summary->SetFlags((summary->GetFlags() & ~kPkgSucceeded) | kPkgCancelled);
}

KrlLauncherBaseC::FetchE KrlLauncherBaseC::FetchArchive() {
  const std::string stage = StagePath();
  if (stage.empty()) return FetchE::kNoFile;
  const FileNameC stage_name(FromSystem8(stage.c_str()));
  const std::string href = Attribute("href");
  const bool staged_copy_current = HasAttribute("lastModified");
  if (href.empty() || (staged_copy_current && GetFileService()->IsRegularFile(&stage_name))) {
    return GetFileService()->IsRegularFile(&stage_name) ? FetchE::kReady : FetchE::kNoFile;
  }
  const std::string source = ArchiveSourceLocation(href);
  zud_FileRetrieverC retriever(GetCurrentContext()->GetInteractionManager());
  const int result =
      retriever.Retrieve(source.c_str(), stage.c_str(), nullptr, RetrievalOptionsC());
  if (result == kRetrieveDone) return FetchE::kReady;
  // Whatever a failed retrieval left is no copy of the file.
  GetFileService()->Delete(&stage_name, false, false);
  if (result == kRetrieveCancelled) return FetchE::kCancelled;
  LogLauncherMessage(kFetchFailed, kFetchFailedText, source.c_str(), stage.c_str());
  return FetchE::kFailed;
}
