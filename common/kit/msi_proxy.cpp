/*
 * Binds the Windows Installer library once per process, keeping the handle in a process service
 * slot guarded by a mutex, and gives each MsiProxyC its own table of entry points looked up by the
 * names in kEntryNames. The product queries build a short-lived proxy and enumerate products by
 * index until the enumerator stops returning success, comparing codes or names along the way. When
 * the local search misses, IsProductInstalled asks the requesting client through a service record
 * exchange over the context's client proxy.
 */
#include "common/kit/msi_proxy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_path_text.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/c_text.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/fs.h"

namespace {

// The characters of a product code with its NUL (a braced GUID).
constexpr std::size_t kProductCodeBuffer = 39;
// The buffer of a product property, in characters with the NUL.
constexpr plat::DWORD kPropertyBuffer = 256;

// The process object's library, unloaded when the object ends; null until a load succeeded.
struct MsiLibraryT {
  // Empty after a failed load, which LoadedLibrary then tries again.
  std::unique_ptr<DynLoadC> library;
};
constinit ProcessServiceKeyT kMsiLibraryKey{"msi library"};
// Guards reads and writes of the held library across threads.
std::mutex library_lock;

// Returns the process-wide library, loading it on the first call or after an earlier failure; null
// when the load fails.
DynLoadC* LoadedLibrary() {
  std::unique_ptr<DynLoadC>& library = ProcessServicesC::Get<MsiLibraryT>(kMsiLibraryKey).library;
  std::lock_guard<std::mutex> lock(library_lock);
  if (!library) {
    // A failed load is let go, so that the next proxy tries again.
    library = LoadSystemLibrary("msi");
  }
  return library.get();
}

// A property of a product as text; false when it cannot be read (or does not fit the buffer).
bool ReadProductProperty(MsiProxyC::MsiGetProductInfoAF get_info, const char* product_code,
                         const char* property, std::string* value) {
  char buffer[kPropertyBuffer] = {};
  plat::DWORD size = kPropertyBuffer;
  // On entry, size holds the buffer's capacity; on success the function leaves the value's length
  // in it.
  if (get_info(product_code, property, buffer, &size) != plat::ERROR_SUCCESS) return false;
  // The length is clamped to 255, so a size beyond the buffer still reads only what the buffer
  // holds.
  value->assign(buffer, std::min<std::size_t>(size, kPropertyBuffer - 1));
  return true;
}

// Asks the requester of a worker run whether the product is installed for it.
bool AskRequester(svc_ClientProxyI* proxy, const char* product_code) {
  auto record = std::make_unique<ServiceRecordC>();
  record->Start(ServiceRecordCode::ProductInstalledRequest);
  // A code cut to fit the record would ask about another product.
  if (!record->SetTextAt(service_record::product::kProductCode, product_code)) return false;
  // The same record carries the request out and then receives the reply.
  if (!proxy->Write(*record) || !proxy->Read(record.get())) return false;
  // Any non-zero installed byte counts as yes, but only in a ProductInstalledReply.
  return record->Is(ServiceRecordCode::ProductInstalledReply) &&
         record->ByteAt(service_record::product::kInstalled) != 0;
}

}  // namespace

// Index i must name the export for enum value i, because the constructor binds entries_[i] from
// kEntryNames[i].
const std::array<const char*, MsiProxyC::kEntryCount> MsiProxyC::kEntryNames = {
    "MsiDatabaseOpenViewA",
    "MsiViewClose",
    "MsiViewExecute",
    "MsiViewModify",
    "MsiViewFetch",
    "MsiCreateRecord",
    "MsiRecordClearData",
    "MsiRecordGetStringA",
    "MsiRecordSetStringA",
    "MsiRecordGetInteger",
    "MsiRecordSetInteger",
    "MsiRecordSetStreamA",
    "MsiOpenDatabaseA",
    "MsiOpenPackageA",
    "MsiOpenProductA",
    "MsiGetPropertyA",
    "MsiDatabaseExportA",
    "MsiDatabaseImportA",
    "MsiDatabaseCommit",
    "MsiDatabaseMergeA",
    "MsiSummaryInfoPersist",
    "MsiSummaryInfoSetPropertyA",
    "MsiGetSummaryInformationA",
    "MsiEnumProductsA",
    "MsiEnumRelatedProductsA",
    "MsiEnumPatchesA",
    "MsiGetProductInfoA",
    "MsiGetProductPropertyA",
    "MsiCloseHandle",
    "MsiCloseAllHandles",
    "MsiInstallProductA",
    "MsiEnableLogA",
    "MsiSetInternalUI",
    "MsiSourceListAddSourceA",
    "MsiSourceListClearAllA",
    "MsiSourceListForceResolutionA",
    "MsiQueryProductStateA",
    "MsiEnumComponentsA",
    "MsiGetComponentPathA",
    "MsiGetProductCodeA",
    "MsiIsProductElevatedA",
};

MsiProxyC::MsiProxyC() {
  DynLoadC* loaded = LoadedLibrary();
  // Without the library every entry stays null from the value initialisation of entries_.
  if (loaded == nullptr) return;
  for (std::size_t i = 0; i < kEntryCount; ++i)
    entries_[i] = loaded->GetProcAddress(kEntryNames[i]);
}

bool MsiProxyC::IsLoaded() const {
  const MsiLibraryT& held = ProcessServicesC::Get<MsiLibraryT>(kMsiLibraryKey);
  std::lock_guard<std::mutex> lock(library_lock);
  return held.library != nullptr;
}

MsiProxyC::MsiEnumProductsAF MsiProxyC::EnumProducts() const {
  return reinterpret_cast<MsiEnumProductsAF>(Entry(kMsiEnumProductsA));
}

MsiProxyC::MsiGetProductInfoAF MsiProxyC::GetProductInfo() const {
  return reinterpret_cast<MsiGetProductInfoAF>(Entry(kMsiGetProductInfoA));
}

bool IsProductInstalled(const QVTStringC& product_code) {
  MsiProxyC msi;
  MsiProxyC::MsiEnumProductsAF enumerate = msi.EnumProducts();
  if (enumerate == nullptr) return false;
  const std::string code = product_code.CStr();
  char listed[kProductCodeBuffer];
  // The enumerator fills listed with a braced code; any code other than success, including running
  // past the last product, ends the loop.
  for (plat::DWORD index = 0; enumerate(index, listed) == plat::ERROR_SUCCESS; ++index) {
    // The length check stops a shorter text from matching a longer code: "{1111…}" matches its
    // lower-case form, but its first 37 characters do not match.
    if (std::strlen(listed) == code.size() &&
        CompareTextNoCaseN(listed, code.c_str(), code.size()) == 0) {
      return true;
    }
  }
  // Only a context with a client proxy has a requester to ask.
  svc_ClientProxyI* proxy = GetCurrentContext()->GetClientProxy();
  return proxy != nullptr && AskRequester(proxy, code.c_str());
}

bool GetInstalledProductVersions(const StringC& name, StringArrayC* versions) {
  MsiProxyC msi;
  MsiProxyC::MsiEnumProductsAF enumerate = msi.EnumProducts();
  MsiProxyC::MsiGetProductInfoAF get_info = msi.GetProductInfo();
  if (enumerate == nullptr || get_info == nullptr) return false;
  // The name is compared in the system code page, byte for byte.
  const std::string wanted = ToSystem8(name);
  bool found = false;
  RequesterIdentityC requester;
  char code[kProductCodeBuffer];
  for (plat::DWORD index = 0; enumerate(index, code) == plat::ERROR_SUCCESS; ++index) {
    std::string product_name;
    if (!ReadProductProperty(get_info, code, plat::INSTALLPROPERTY_INSTALLEDPRODUCTNAME,
                             &product_name) ||
        product_name != wanted) {
      continue;
    }
    std::string version;
    // A product that reaches this point has the wanted name; without a readable version it is
    // skipped and does not count as found.
    if (!ReadProductProperty(get_info, code, plat::INSTALLPROPERTY_VERSIONSTRING, &version)) {
      continue;
    }
    found = true;
    // An empty version still marks the name as found but adds nothing; a null array just gets the
    // answer.
    if (!version.empty() && versions != nullptr) {
      versions->Add(StringC::FromText(version.c_str(), kEncSystem8));
    }
  }
  return found;
}
