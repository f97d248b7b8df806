/*
 * Prepares preferences and download roots for a run from the parsed command line.
 * SetUpRuntimeEnvironment looks up the machine address and decides whether peer-to-peer is used,
 * setting the peer cache and network preferences to match. It then has download priorities
 * computed. Next it picks the package location from the retrieve URL, the last update location,
 * then the file argument's origin, with each later source overriding the earlier. The location
 * sets AllPkgBaseURL and seeds the failover roots, which go to the peer-to-peer action too.
 * AskRequesterForOrigin has the service client proxy resolve a file's origin.
 */
#include "agent/driver/runtime_environment.h"

#include <memory>
#include <string>

#include "agent/download/client/base_url.h"
#include "agent/download/client/p2p_request_action.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver/location_argument.h"
#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/app_database.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/netlib/event_stream.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/com.h"
#include "platform/fs.h"

namespace {

constexpr char kPeerRootAddedText[] = "\1\1i\1P2P added root URL %1$S";

// Preferences hold text, so flags are written back as "True" or "False".
const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// Step 1: the machine's own address looked up once, with a network library of its own.
void LookUpMachineAddress() {
  // A startup and shutdown pair of its own, so the lookup leaves the network library as it found
  // it.
  NetLibraryStartup(0, nullptr);
  const std::string machine = PreferenceValue("MachineName");
  StreamC::Dispose(new InetAddressC(machine.c_str()));
  NetLibraryShutdown();
}

// -a: the last download location the application database records for the package.
std::string LastUpdateLocation(const std::string& name) {
  // Looks up the chosen InstallProfile, or "Private" when none is set. When defaulted it then
  // tries "Public", and finally "5.5 Database". For example, with no profile and no Private
  // record, a Public location is returned.
  std::string profile = PreferenceValue("InstallProfile");
  const std::string kind = PreferenceValue("PkgType");
  const bool defaulted = profile.empty();
  if (defaulted) profile = "Private";
  (void)PreparePackageCacheDirectories(true);
  std::unique_ptr<AppDbEntryC> entry =
      std::make_unique<AppDbEntryC>(name.c_str(), kind.c_str(), nullptr, profile.c_str());
  if (entry->GetLocation() == nullptr && defaulted) {
    entry = std::make_unique<AppDbEntryC>(name.c_str(), kind.c_str(), nullptr, "Public");
  }
  if (entry->GetLocation() == nullptr) {
    entry = std::make_unique<AppDbEntryC>(name.c_str(), kind.c_str(), nullptr, "5.5 Database");
  }
  std::string location = entry->GetLocation() != nullptr ? entry->GetLocation() : "";
  // The entry is destroyed before DestroyAppStoreSet tears down the stores behind it.
  entry.reset();
  DestroyAppStoreSet();
  return location;
}

std::string CurrentDirectoryText(std::size_t limit) {
  char buffer[1024];
  const plat::DWORD length = plat::GetCurrentDirectoryA(sizeof buffer, buffer);
  // Returns empty text when the call fails, when the path does not fit the field limit, or when
  // the result is 1024 or more, which means the directory did not fit the buffer.
  if (length == 0 || length >= limit || length >= sizeof buffer) return {};
  return std::string(buffer, length);
}

}  // namespace

// Returns empty text when there is no proxy, a text does not fit its field, writing or reading
// fails, the reply has another code, or it holds no resolved text.
std::string AskRequesterForOrigin(const std::string& file, const std::string& browser) {
  namespace field = service_record::file_argument;
  svc_ClientProxyI* requester = GetCurrentContext()->GetClientProxy();
  if (requester == nullptr) return {};
  ServiceRecordC record;
  record.Start(ServiceRecordCode::FileArgumentRequest);
  // A text too long for its field is not sent cut short: the requester would resolve another
  // file.
  if (!record.SetTextAt(field::kArgument, file) || !record.SetTextAt(field::kBrowser, browser)) {
    return {};
  }
  // An over-long directory is sent as empty text rather than cut; this call's result is ignored.
  record.SetTextAt(field::kDirectory, CurrentDirectoryText(field::kDirectory.size));
  record.SetInt32At(field::kCurrentDrive, plat::crt::_getdrive());
  std::string origin;
  // The reply is read into the same record that carried the request.
  if (!requester->Write(record) || !requester->Read(&record) ||
      !record.Is(ServiceRecordCode::FileArgumentRequest) ||
      !record.TextAt(field::kResolved, &origin)) {
    return {};
  }
  return origin;
}

// Returns whether any location source was given on the command line, not whether a location was
// found.
bool SetUpRuntimeEnvironment(zud_CommandLineProcessorC* processor) {
  LookUpMachineAddress();

  // Peer-to-peer downloads: not for a local file.
  bool p2p = PreferenceFlag("AllowPeerToPeer");
  // The peer-to-peer request action, made by its class id.
  P2PRequestActionI* p2p_action = nullptr;
  // The action is created before a local file can turn peer-to-peer off; it is released at the end
  // in every case.
  if (p2p) {
    void* object = nullptr;
    if (plat::SUCCEEDED(GetComRegistry()->CreateInstance(CLSID_KrlP2PRequestAction,
                                                         IID_P2PRequestActionI, &object))) {
      p2p_action = static_cast<P2PRequestActionI*>(object);
    }
  }
  if (processor->fileGiven) p2p = false;
  SetPreferenceValue("AllowPeerToPeer", TrueFalse(p2p));
  const bool apply_policy = PreferenceFlag("ApplyPolicy");
  const bool download_policy = PreferenceFlag("DownloadPolicy");
  if (p2p) {
    // An update, or applying a policy without downloading it, uses the peer cache. Downloading a
    // policy without applying it updates the cache instead.
    if (processor->updateGiven || (apply_policy && !download_policy)) {
      SetPreferenceValue("UsePeerCache", "True");
    } else if (download_policy && !apply_policy) {
      SetPreferenceValue("UpdatePeerCache", "True");
    }
    SetPreferenceValue("NetworkSense", "False");
    SetPreferenceValue("AllowByteLevel", "False");
    SetPreferenceValue("NetworkRetries", "0");
  }

  // The network-selection plug-in computes download priorities for a context of its own.
  if (!p2p || download_policy) {
    auto* context = new KrlContextC;
    context->AddRef();
    (void)CalculateDownloadPriorities(context);
    context->Release();
  }

  zud_BaseUrlC failover;
  std::string location;
  bool named = false;
  // The retrieve URL enters the failover bases only without peer-to-peer and only when it is URL
  // text.
  if (processor->retrieveGiven && processor->retrieveUrl) {
    location = *processor->retrieveUrl;
    named = true;
    if (!p2p && IsURLText(location.c_str())) {
      URLRecordC record(location.c_str(), nullptr);
      failover.AddBaseUrl(record);
    }
  }
  // A found last update location overrides the retrieve URL; it becomes a failover base only with
  // UseLastUpdateLocation.
  if (processor->updateGiven && processor->packageName) {
    named = true;
    const std::string last = LastUpdateLocation(*processor->packageName);
    if (!last.empty()) {
      location = last;
      if (PreferenceFlag("UseLastUpdateLocation")) failover.AddBase(last.c_str());
    }
  }
  if (processor->fileGiven && processor->fileName) {
    named = true;
    const std::string& file = *processor->fileName;
    // An explicit override wins. Otherwise the desktop build asks the browser and a worker asks
    // the requester; with no origin, the file is resolved as a location argument.
    std::string origin = processor->urlOverride ? *processor->urlOverride : std::string();
    if (origin.empty()) {
      origin = IsDesktopBuild() ? ResolveSourceUrlFromBrowser(file)
                                : AskRequesterForOrigin(file, PreferenceValue("BROWSER"));
    }
    std::string text;
    if (!origin.empty()) {
      failover.AddBase(origin.c_str());
      text = origin;
    } else {
      URLRecordC record;
      ResolveLocationArgument(&record, file.c_str());
      if (std::unique_ptr<char[]> resolved = record.ToText(true)) text = resolved.get();
      failover.AddBaseUrl(record);
    }
    if (!text.empty()) location = text;
  }

  if (IsURLText(location.c_str())) {
    // As it has always been cut: from the length of the rewritten text on, up to the next '/'.
    StringC rewritten;
    RewriteWithDownloadRoot(rewritten, FromSystem8(location));
    // Searches from one past the rewritten text's length and keeps up to and including the next
    // '/'. For example, a 10-character rewrite searches from index 11; with no slash there,
    // AllPkgBaseURL is set empty.
    const std::size_t slash = location.find('/', ToSystem8(rewritten).size() + 1);
    SetPreferenceValue("AllPkgBaseURL",
                       slash == std::string::npos ? std::string() : location.substr(0, slash + 1));
  }

  if (!location.empty()) {
    StringArrayC roots;
    // Roots are collected only for peer-to-peer, then logged and handed to the action when it
    // exists.
    failover.InitialiseRoots(location.c_str(), p2p ? &roots : nullptr);
    if (p2p && p2p_action != nullptr) {
      for (std::uint32_t i = 0; i < roots.Count(); ++i) {
        GetLogManager()->LogMessage('N', 3, kPeerRootAdded, kPeerRootAddedText, roots.At(i));
      }
      p2p_action->SetRootUrls(roots);
    }
  }
  if (p2p_action != nullptr) p2p_action->Release();
  return named;
}
