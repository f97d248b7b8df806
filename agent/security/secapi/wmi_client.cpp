/*
 * Reads WMI through COM. Connect loads ole32 at run time, initialises COM and the process's
 * security, creates a locator, and connects it to "\\<server>\root\cimv2", keeping the resulting
 * IWbemServices in services_. EnumerateInstances walks a class's instances through that connection
 * and collects their __RELPATH strings. GetObject wraps an instance in a WmiObjectC, whose
 * GetProperty turns a value into text through VariantToText and turns CIM date-times into
 * timestamps. Each failure reports one warning through ReportError and leaves an empty result. The
 * process-wide client is a pointer held in a function-local static; it is made once and never
 * deleted.
 */
#include "agent/security/secapi/wmi_client.h"

#include <cstdlib>

#include "agent/security/secapi/variant_text.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/error_report.h"
#include "common/runtime/iso_date_time.h"
#include "platform/com.h"

namespace {

// Default texts for the error report; %1$s is replaced by the single argument that ReportWithName
// adds.
constexpr char kCannotInitializeText[] =
    "\1\1w\1WARNING: WMI cannot be initialized - WMI may not be installed";
constexpr char kNoSuchClassText[] = "\1\1w\1WARNING: WMI class '%1$s' does not exist";
constexpr char kNoSuchInstanceText[] = "\1\1w\1WARNING: WMI class instance '%1$s' does not exist";
constexpr char kNoSuchPropertyText[] = "\1\1w\1WARNING: WMI property '%1$s' does not exist";

using CoInitializeExF = plat::HRESULT (*)(void*, plat::DWORD);
using CoInitializeSecurityF = plat::HRESULT (*)(void*, std::int32_t, void*, void*, plat::DWORD,
                                                plat::DWORD, void*, plat::DWORD, void*);
using CoSetProxyBlanketF = plat::HRESULT (*)(plat::IUnknown*, plat::DWORD, plat::DWORD,
                                             plat::WCHAR*, plat::DWORD, plat::DWORD, void*,
                                             plat::DWORD);

// Passes the name as the report's only argument, converted to the system's 8-bit text.
void ReportWithName(std::uint32_t id, const char* default_text, const StringC& name) {
  ArgListC arguments;
  arguments.AddTextArg(Sys8StringBufC(name).Text());
  ReportError(id, default_text, arguments);
}

// A BSTR of a text, freed when the holder goes.
class BstrHolderC {
 public:
  explicit BstrHolderC(const StringC& text) {
    WideStringBufC wide(text);
    // Length() is divided by sizeof(char16_t) to give the count of characters that
    // SysAllocStringLen takes.
    bstr_ = plat::SysAllocStringLen(wide.Text(), wide.Length() / sizeof(char16_t));
  }
  ~BstrHolderC() { plat::SysFreeString(bstr_); }
  BstrHolderC(const BstrHolderC&) = delete;
  BstrHolderC& operator=(const BstrHolderC&) = delete;

  plat::BSTR Get() const { return bstr_; }

 private:
  plat::BSTR bstr_ = nullptr;
};

// The result of a step that needs an export of ole32: the thread's last error when the library
// or the export is missing.
plat::HRESULT MissingExportResult() {
  // If the last error is 0, HRESULT_FROM_WIN32 gives S_OK. E_FAIL is used then, so a missing
  // export still stops the connection.
  const plat::HRESULT result = plat::HRESULT_FROM_WIN32(plat::GetLastError());
  return plat::FAILED(result) ? result : plat::E_FAIL;
}

// A CIM date-time (yyyymmddHHMMSS.mmmmmmsUUU) as the timestamp text with its zone; false when a
// part does not read as a decimal number or the date and time are not valid.
bool CimDateTimeToTimestamp(const StringC& text, StringC* timestamp) {
  // In "20070314101523.000000+600", index 14 is the '.', indexes 15 to 20 are the microseconds,
  // and 21 is the sign of the offset in minutes. A text no longer than 21 has no offset.
  constexpr std::int32_t kOffsetIndex = 21;
  if (text.Length() <= kOffsetIndex) return false;
  struct Field {
    std::int32_t start;
    std::int32_t count;
  };
  // The microseconds are not among the fields, so the timestamp drops them, for example ".123456".
  constexpr Field kFields[] = {
      {0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {kOffsetIndex, -1}};
  std::int32_t values[std::size(kFields)] = {};
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    std::uint32_t status = 0;
    values[i] = text.Substring(kFields[i].start, kFields[i].count).ToInt32(&status, 10);
    // Any field that does not read as a number makes the whole conversion fail, for example
    // "********" or an offset of ":000", and the caller then keeps the raw text.
    if (status != 0) return false;
  }
  const std::int32_t offset_minutes = values[6];
  plat::crt::TimeFields fields{};
  // struct tm counts years from 1900 and months from 0.
  fields.tm_year = values[0] - 1900;
  fields.tm_mon = values[1] - 1;
  fields.tm_mday = values[2];
  fields.tm_hour = values[3];
  fields.tm_min = values[4];
  fields.tm_sec = values[5];
  fields.tm_isdst = 0;
  IsoDateTimeC when;
  // The zone in the HHMM form that the time of day reads.
  when.FromTm(&fields, kZoneKindLocal, offset_minutes / 60 * 100 + offset_minutes % 60);
  // IsValid rejects a date such as month 13. A nonzero result from ToString also counts as
  // failure.
  return when.IsValid() && when.ToString(timestamp, true) == 0;
}

// Returns a reference, so CreateInstance can set the static pointer that later calls see.
WmiClientC*& ProcessClient() {
  static WmiClientC* client = nullptr;
  return client;
}

}  // namespace

// ---- WmiObjectC -------------------------------------------------------------------------------

WmiObjectC::WmiObjectC(plat::IWbemServices* services, const StringC& path) {
  // Without a connection the object stays empty, and nothing is reported.
  if (services == nullptr) return;
  BstrHolderC text(path);
  plat::IWbemClassObject* object = nullptr;
  // A failed call and a successful call that yields no object are both reported as a missing
  // instance.
  if (plat::FAILED(services->GetObject(text.Get(), 0, nullptr, &object, nullptr)) ||
      object == nullptr) {
    ReportWithName(kWmiNoSuchInstanceMessage, kNoSuchInstanceText, path);
    return;
  }
  object_ = object;
}

WmiObjectC::~WmiObjectC() { Release(); }

StringC WmiObjectC::GetProperty(const StringC& name) {
  StringC text;
  if (object_ == nullptr) return text;
  plat::VARIANT value;
  plat::VariantInit(&value);
  plat::CIMTYPE type = 0;
  WideStringBufC wide_name(name);
  if (plat::FAILED(object_->Get(wide_name.Text(), 0, &value, &type, nullptr))) {
    ReportWithName(kWmiNoSuchPropertyMessage, kNoSuchPropertyText, name);
    return text;
  }
  // The variant is cleared only after the conversion, because the text is read from it. A null
  // buffer leaves the text empty.
  plat::WCHAR* buffer = VariantToText(type, &value, nullptr);
  plat::VariantClear(&value);
  if (buffer != nullptr) {
    text = StringC::FromWideText(buffer);
    std::free(buffer);
  }
  StringC timestamp;
  // The conversion is tried only on CIM_DATETIME text; on failure, or for any other type, the text
  // stays as VariantToText wrote it.
  if (type == plat::CIM_DATETIME && CimDateTimeToTimestamp(text, &timestamp)) text = timestamp;
  return text;
}

void WmiObjectC::Release() {
  // Checking first lets Release run more than once, and lets the destructor run after an explicit
  // Release.
  if (object_ == nullptr) return;
  object_->Release();
  object_ = nullptr;
}

// ---- WmiClientC -------------------------------------------------------------------------------

WmiClientC* WmiClientC::GetInstance() { return CreateInstance(StringC::FromText(".", kEncAscii)); }

WmiClientC* WmiClientC::CreateInstance(const StringC& server) {
  WmiClientC*& client = ProcessClient();
  // Kept until the process ends: the connection belongs to the thread's apartment.
  if (client == nullptr) client = new WmiClientC(server);
  return client;
}

WmiClientC::WmiClientC(const StringC& server) { Connect(server); }

WmiClientC::~WmiClientC() { Disconnect(); }

bool WmiClientC::Connect(const StringC& server) {
  // A second connection replaces the first, whose reference and COM initialisation go with it.
  Disconnect();
  DynLoadC ole32(StringC::FromText("ole32.dll", kEncAscii), false);
  plat::HRESULT result = plat::S_OK;

  auto initialize = reinterpret_cast<CoInitializeExF>(ole32.GetProcAddress("CoInitializeEx"));
  // COM is initialised apartment-threaded on the calling thread. If the thread was already
  // initialised, the call still succeeds, and Disconnect's CoUninitialize balances it.
  result = initialize ? initialize(nullptr, plat::COINIT_APARTMENTTHREADED) : MissingExportResult();

  if (plat::SUCCEEDED(result)) {
    auto security =
        reinterpret_cast<CoInitializeSecurityF>(ole32.GetProcAddress("CoInitializeSecurity"));
    result = security ? security(nullptr, -1, nullptr, nullptr, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                                 plat::RPC_C_IMP_LEVEL_IDENTIFY, nullptr, plat::EOAC_NONE, nullptr)
                      : MissingExportResult();
    // RPC_E_TOO_LATE means the process's security was already set; the connection accepts that and
    // goes on.
    if (result == plat::RPC_E_TOO_LATE) result = plat::S_OK;
  }

  plat::IWbemLocator* locator = nullptr;
  if (plat::SUCCEEDED(result)) {
    void* created = nullptr;
    result = plat::CoCreateInstance(plat::CLSID_WbemLocator, nullptr, plat::CLSCTX_INPROC_SERVER,
                                    plat::IID_IWbemLocator, &created);
    locator = static_cast<plat::IWbemLocator*>(created);
    // A success that yields no locator is turned into a failure, so locator is never dereferenced
    // while null.
    if (plat::SUCCEEDED(result) && locator == nullptr) result = plat::E_FAIL;
  }

  if (plat::SUCCEEDED(result)) {
    // For the server "." the path is \\.\root\cimv2.
    const StringC path = StringC::FromText("\\\\", kEncAscii) + server +
                         StringC::FromText("\\root\\cimv2", kEncAscii);
    BstrHolderC name_space(path);
    plat::IWbemServices* services = nullptr;
    result = locator->ConnectServer(name_space.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                    nullptr, &services);
    if (plat::SUCCEEDED(result) && services == nullptr) result = plat::E_FAIL;
    // services_ is set before the proxy blanket, so a failure there is undone by the Disconnect
    // below.
    if (plat::SUCCEEDED(result)) services_ = services;
  }

  if (plat::SUCCEEDED(result)) {
    auto blanket = reinterpret_cast<CoSetProxyBlanketF>(ole32.GetProcAddress("CoSetProxyBlanket"));
    result = blanket ? blanket(services_, plat::RPC_C_AUTHN_WINNT, plat::RPC_C_AUTHZ_NONE, nullptr,
                               plat::RPC_C_AUTHN_LEVEL_CALL, plat::RPC_C_IMP_LEVEL_IMPERSONATE,
                               nullptr, plat::EOAC_NONE)
                     : MissingExportResult();
  }

  // The locator is needed only for ConnectServer, so it is released on every path once it exists.
  if (locator != nullptr) locator->Release();
  if (plat::FAILED(result)) {
    // Disconnect does anything only when services_ was set; the report follows for any failed
    // step.
    Disconnect();
    ReportErrorNoArgs(kWmiCannotInitializeMessage, kCannotInitializeText);
    return false;
  }
  return true;
}

bool WmiClientC::Disconnect() {
  // CoUninitialize is paired only with a held connection, so a call without one leaves COM alone.
  if (services_ == nullptr) return false;
  services_->Release();
  services_ = nullptr;
  plat::CoUninitialize();
  return true;
}

std::unique_ptr<StringArrayC> WmiClientC::EnumerateInstances(const StringC& class_name) {
  auto paths = std::make_unique<StringArrayC>();
  // Without a connection the result is empty and nothing is reported.
  if (services_ == nullptr) return paths;
  BstrHolderC name(class_name);
  plat::IEnumWbemClassObject* instances = nullptr;
  // WBEM_FLAG_SHALLOW lists the instances of the class itself and leaves out those of its
  // subclasses.
  if (plat::FAILED(services_->CreateInstanceEnum(name.Get(), plat::WBEM_FLAG_SHALLOW, nullptr,
                                                 &instances)) ||
      instances == nullptr) {
    ReportWithName(kWmiNoSuchClassMessage, kNoSuchClassText, class_name);
    return paths;
  }
  while (true) {
    plat::IWbemClassObject* instance = nullptr;
    plat::ULONG returned = 0;
    // Instances are fetched one at a time and waiting without a time limit. Any result other than
    // WBEM_S_NO_ERROR ends the walk, whether it is the end of the list or a failure. A class
    // without instances therefore gives an empty array and no report.
    if (instances->Next(plat::WBEM_INFINITE, 1, &instance, &returned) != plat::WBEM_S_NO_ERROR) {
      break;
    }
    plat::VARIANT path;
    plat::VariantInit(&path);
    if (plat::SUCCEEDED(instance->Get(u"__RELPATH", 0, &path, nullptr, nullptr)) &&
        path.vt == plat::VT_BSTR) {
      paths->Add(StringC::FromWideText(path.bstrVal != nullptr ? path.bstrVal : u""));
    }
    plat::VariantClear(&path);
    instance->Release();
  }
  instances->Release();
  return paths;
}

std::unique_ptr<WmiObjectC> WmiClientC::GetObject(const StringC& path) {
  if (services_ == nullptr) return nullptr;
  auto object = std::make_unique<WmiObjectC>(services_, path);
  // The constructor has already reported a path that did not resolve, so here only the object is
  // dropped.
  if (!object->IsValid()) return nullptr;
  return object;
}
