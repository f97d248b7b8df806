// Class objects and object creation: the process's table of registered class objects, the
// threads' initialisation counts and models, ProgIDs from HKEY_CLASSES_ROOT, GUIDs from the
// kernel's random source.
#include <sys/random.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/wmi.h"

namespace plat {

namespace {

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // the table's reference
  std::thread::id thread;
  bool in_apartment;  // registered while the thread was initialised
};

struct ClassTable {
  std::mutex lock;
  std::vector<Registration> entries;  // in order of registration
  DWORD next_cookie = 1;
};

ClassTable& Table() {
  // Never destroyed: class objects may be revoked by code that runs at exit.
  static ClassTable* table = new ClassTable();
  return *table;
}

thread_local std::uint32_t init_count = 0;
// The threading model of the thread's first initialisation; meaningful while init_count > 0.
thread_local DWORD init_model = COINIT_APARTMENTTHREADED;

// The process's security, set once by CoInitializeSecurity. The access-control object is kept for
// the life of the process (never released: no call can come in after the process ends).
struct ProcessSecurity {
  std::mutex lock;
  bool done = false;
  IAccessControl* access_control = nullptr;
};

ProcessSecurity& TheProcessSecurity() {
  static ProcessSecurity* security = new ProcessSecurity();
  return *security;
}

// The GUID whose text form lists the 16 bytes in order (Data1 to Data3 big-endian).
GUID GuidFromBytes(const std::uint8_t (&bytes)[16]) {
  GUID guid;
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// The class object that serves the class, with one reference for the caller; null when none.
IUnknown* FindClassObject(REFCLSID clsid) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
    if (it->clsid == clsid) {
      it->object->AddRef();
      return it->object;
    }
  }
  return nullptr;
}

// The system classes that the layer's built-in modules serve, as their registered in-process
// servers would on Windows.
struct BuiltinClass {
  const CLSID* clsid;
  const char* module;
};

constexpr BuiltinClass kBuiltinClasses[] = {
    {&CLSID_WbemLocator, "wbemprox.dll"},
    {&CLSID_ShellLink, "shell32.dll"},
};

using DllGetClassObjectF = HRESULT (*)(REFCLSID, REFIID, void**);

// The class object of a built-in class asked for the interface, through its module's
// DllGetClassObject; REGDB_E_CLASSNOTREG when no module serves the class or the module is absent.
HRESULT GetBuiltinClassObject(REFCLSID clsid, REFIID iid, void** object) {
  for (const BuiltinClass& entry : kBuiltinClasses) {
    if (!(*entry.clsid == clsid)) continue;
    HMODULE module = LoadLibraryA(entry.module);
    if (module == nullptr) return REGDB_E_CLASSNOTREG;
    auto get = reinterpret_cast<DllGetClassObjectF>(GetProcAddress(module, "DllGetClassObject"));
    const HRESULT result = get ? get(clsid, iid, object) : REGDB_E_CLASSNOTREG;
    // The built-in modules' class objects live as long as the process: nothing is unloaded.
    FreeLibrary(module);
    return result;
  }
  return REGDB_E_CLASSNOTREG;
}

// Takes every registration the thread made while initialised out of the table and releases it
// (outside the lock, since a release may run an object's code that registers or revokes).
void RevokeThreadClassObjects(std::thread::id thread) {
  std::vector<IUnknown*> released;
  {
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end();) {
      if (it->thread == thread && it->in_apartment) {
        released.push_back(it->object);
        it = table.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IUnknown* object : released) object->Release();
}

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void* /*reserved*/, DWORD threading_model) {
  // Only the apartment bit tells the models apart (the others are options of either).
  const DWORD model = threading_model & COINIT_APARTMENTTHREADED;
  if (init_count == 0) {
    init_model = model;
  } else if (model != init_model) {
    return RPC_E_CHANGED_MODE;
  }
  return ++init_count == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (init_count == 0) return;
  if (--init_count == 0) RevokeThreadClassObjects(std::this_thread::get_id());
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD /*class_context*/,
                              DWORD /*flags*/, DWORD* cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (object == nullptr) return E_INVALIDARG;
  object->AddRef();
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DWORD assigned = table.next_cookie++;
  if (assigned == 0) assigned = table.next_cookie++;  // after a wrap: 0 means none
  table.entries.push_back(
      Registration{assigned, clsid, object, std::this_thread::get_id(), init_count > 0});
  *cookie = assigned;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        table.entries.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return CO_E_OBJNOTREG;
  object->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD /*class_context*/, void* /*server_info*/, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IUnknown* class_object = FindClassObject(clsid);
  if (class_object == nullptr) return GetBuiltinClassObject(clsid, iid, object);
  const HRESULT result = class_object->QueryInterface(iid, object);
  class_object->Release();
  return result;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD class_context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  void* factory = nullptr;
  HRESULT result = CoGetClassObject(clsid, class_context, nullptr, IID_IClassFactory, &factory);
  if (result == REGDB_E_CLASSNOTREG) return result;
  if (FAILED(result) || factory == nullptr) return E_NOINTERFACE;
  auto* class_factory = static_cast<IClassFactory*>(factory);
  result = class_factory->CreateInstance(outer, iid, object);
  class_factory->Release();
  return result;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) return E_FAIL;
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  *guid = GuidFromBytes(bytes);
  return S_OK;
}

namespace {

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The class id of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (exactly, digits of either case).
bool GuidFromBraceText(std::u16string_view text, GUID* guid) {
  static constexpr char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != sizeof kShape - 1) return false;
  std::uint8_t bytes[16] = {};
  int nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'x') {
      if (text[i] != static_cast<WCHAR>(kShape[i])) return false;
      continue;
    }
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | digit);
    ++nibble;
  }
  *guid = GuidFromBytes(bytes);
  return true;
}

}  // namespace

HRESULT CLSIDFromProgID(const WCHAR* prog_id, CLSID* clsid) {
  if (prog_id == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  const std::u16string_view name(prog_id);
  // A backslash would reach a key below another ProgID's (or any class's) key.
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos) return CO_E_CLASSSTRING;
  const std::u16string path = std::u16string(name) + u"\\CLSID";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  WCHAR text[64] = {};
  DWORD type = 0;
  DWORD size = sizeof text - sizeof(WCHAR);  // room for a terminator the data may lack
  const LONG read =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<std::uint8_t*>(text), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return CO_E_CLASSSTRING;
  std::u16string_view value(text, size / sizeof(WCHAR));
  while (!value.empty() && value.back() == u'\0') value.remove_suffix(1);
  GUID found = GUID_NULL;
  if (!GuidFromBraceText(value, &found)) return CO_E_CLASSSTRING;
  *clsid = found;
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD /*authentication_service*/,
                          DWORD /*authorization_service*/, WCHAR* /*principal_name*/,
                          DWORD /*authentication_level*/, DWORD /*impersonation_level*/,
                          void* /*authentication_info*/, DWORD /*capabilities*/) {
  return proxy == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT CoInitializeSecurity(void* security_descriptor, std::int32_t /*authentication_services*/,
                             void* /*services*/, void* /*reserved1*/,
                             DWORD /*authentication_level*/, DWORD /*impersonation_level*/,
                             void* /*authentication_list*/, DWORD capabilities,
                             void* /*reserved3*/) {
  ProcessSecurity& security = TheProcessSecurity();
  std::lock_guard<std::mutex> guard(security.lock);
  if (security.done) return RPC_E_TOO_LATE;
  if ((capabilities & EOAC_ACCESS_CONTROL) != 0) {
    if (security_descriptor == nullptr) return E_INVALIDARG;
    void* object = nullptr;
    if (FAILED(static_cast<IUnknown*>(security_descriptor)
                   ->QueryInterface(IID_IAccessControl, &object)) ||
        object == nullptr) {
      return E_INVALIDARG;
    }
    security.access_control = static_cast<IAccessControl*>(object);
  }
  security.done = true;
  return S_OK;
}

}  // namespace plat
