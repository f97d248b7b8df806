// The component-model basics the system's objects are built on: result codes (HRESULT), GUIDs,
// the IUnknown and IDispatch shapes, VARIANT, class objects and object creation, and the
// type-library entry point.
//
// Interfaces are C++ abstract classes with the operations in the order of their Windows
// counterparts; results are HRESULTs, texts BSTRs (platform/text.h). Objects are in-process only.
//
// Type libraries: there are no type-library files; a module that carries the dispatch
// descriptions of its interfaces registers them with the layer as an ITypeLib object
// (RegisterTypeLibObject), and LoadRegTypeLib answers TYPE_E_LIBNOTREGISTERED for any other
// library. The objects' vtable interfaces work without one; only their dispatch operations
// (GetTypeInfo, GetIDsOfNames, Invoke) report the failure.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/locale.h"  // LCID and the default locales
#include "platform/text.h"

namespace plat {

// ---- Result codes -----------------------------------------------------------------------------

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using WORD = std::uint16_t;
using DISPID = std::int32_t;

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

// A result code from its 32-bit pattern (the documented values are written that way).
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801D);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);

// A Win32 error as a result code: 0x80070000 | (error & 0xFFFF) for a positive error, the value
// itself otherwise (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : MakeHResult(0x80070000u | (error & 0xFFFFu));
}

// ---- GUIDs ------------------------------------------------------------------------------------

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- VARIANT ----------------------------------------------------------------------------------

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Variant types this layer knows.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
// Added to an element type: the variant holds a SAFEARRAY of such elements (parray).
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

class IUnknown;
class IDispatch;
struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    std::int8_t cVal;
    std::uint8_t bVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int64_t llVal;
    std::uint64_t ullVal;
    std::int32_t intVal;
    std::uint32_t uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
  };
};

// VariantInit: the variant becomes VT_EMPTY.
void VariantInit(VARIANT* variant);
// VariantClear: frees what the variant owns (the BSTR of VT_BSTR, a reference of VT_UNKNOWN or
// VT_DISPATCH, the array of a VT_ARRAY type with its elements) and makes it VT_EMPTY.
// E_INVALIDARG for null; DISP_E_BADVARTYPE is not reported: a type this layer does not know is
// emptied without freeing anything.
HRESULT VariantClear(VARIANT* variant);

// ---- SAFEARRAY --------------------------------------------------------------------------------
//
// One-dimensional arrays (vectors) of the numeric types, VT_BOOL and VT_BSTR, as oleaut32 makes
// them with SafeArrayCreateVector; an array of VT_BSTR owns its strings. Bounds are inclusive:
// elements lLbound .. lLbound + cElements - 1.

using LONG = std::int32_t;
using USHORT = std::uint16_t;

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000D);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;  // bytes of one element
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// A new vector of elements of the type (zero-filled: 0, FALSE, null strings) with the lower
// bound; null for a type listed above as not offered, or when memory is short.
SAFEARRAY* SafeArrayCreateVector(VARTYPE element_type, LONG lower_bound, ULONG elements);
// Frees the array and the strings it owns. E_INVALIDARG for null.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// The number of dimensions (1 here; 0 for null).
UINT SafeArrayGetDim(SAFEARRAY* array);
// The element type. E_INVALIDARG for a null argument.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* element_type);
// The lower and upper bound of the dimension (1 for the first). DISP_E_BADINDEX for another
// dimension, E_INVALIDARG for a null argument. An empty vector's upper bound is its lower bound
// minus 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
// SafeArrayGetElement copies the element at indices[0] to *value (for VT_BSTR a BSTR variable,
// which receives a new copy that the caller frees with SysFreeString). SafeArrayPutElement stores
// the value that value points to, except for VT_BSTR, where value is the BSTR itself: it is
// copied and the element's old string freed. DISP_E_BADINDEX outside the bounds, E_INVALIDARG for
// a null array or indices (or a null value for a type other than VT_BSTR), E_OUTOFMEMORY when a
// string cannot be copied.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);

// ---- IUnknown, IDispatch and type information ---------------------------------------------------

class IUnknown {
 public:
  // The interface asked for, with one more reference, in *object; E_NOINTERFACE (and null) when
  // the object does not have it.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // The new reference count.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Dispatch records.
using DISPPARAMS_FLAGS = WORD;
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
  VARIANT* rgvarg;            // the arguments, last first
  DISPID* rgdispidNamedArgs;  // ids of the named arguments
  UINT cArgs;                 // number of arguments
  UINT cNamedArgs;            // number of named arguments
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

// The description of one interface in a type library: the dispatch operations it carries out
// for objects that implement the interface. Only the operations the system forwards to are
// declared here.
class ITypeInfo : public IUnknown {
 public:
  // The member ids of the names (the first a member, the rest its parameters).
  virtual HRESULT GetIDsOfNames(WCHAR** names, UINT count, DISPID* ids) = 0;
  // Calls the member on the object through its vtable, as the library describes it.
  virtual HRESULT Invoke(void* object, DISPID member, WORD flags, DISPPARAMS* parameters,
                         VARIANT* result, EXCEPINFO* exception, UINT* argument_error) = 0;

 protected:
  ~ITypeInfo() = default;
};

// A loaded type library; only the lookup of an interface's description is declared here.
class ITypeLib : public IUnknown {
 public:
  // The description of the interface (or class) with the id; TYPE_E_ELEMENTNOTFOUND when the
  // library has none.
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;

 protected:
  ~ITypeLib() = default;
};

class IDispatch : public IUnknown {
 public:
  // The number of type descriptions the object offers (0 or 1).
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID reserved, WCHAR** names, UINT count, LCID locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID reserved, LCID locale, WORD flags,
                         DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                         UINT* argument_error) = 0;

 protected:
  ~IDispatch() = default;
};

// ---- Class objects and object creation --------------------------------------------------------
//
// In-process only: a class is served by the class object that code of this process registered
// (CoRegisterClassObject), in one table for the whole process; CoGetClassObject and
// CoCreateInstance look the class up there whatever class context the caller names (a class
// registered for local-server use also serves in-process creation in its own process, as on
// Windows). There are no out-of-process servers and no ProgIDs of the system.
//
// The system classes of Windows that the system creates are served by the layer's built-in
// modules (platform/module.h), as their registered in-process servers: a class the process has
// not registered is asked of its module's DllGetClassObject. So far: the WMI locator
// (CLSID_WbemLocator, platform/wmi.h) of "wbemprox.dll". A module that machine.conf makes absent
// leaves its classes unregistered (REGDB_E_CLASSNOTREG), as on a machine without it.
//
// CoInitialize (apartment-threaded) and CoInitializeEx count per thread: S_OK for the thread's
// first, S_FALSE for a nested call with the same threading model (the count rises either way);
// a call with another model than the thread's first gives RPC_E_CHANGED_MODE and leaves the count
// alone (the caller must not uninitialise for it). The thread's last CoUninitialize ends its
// model and revokes the class objects that thread registered while it was initialised, releasing
// the table's references, as COM does when an apartment ends. (Windows refuses a registration on
// a thread that is not initialised; here it is kept until revoked.)
//
// ProgIDs are read from HKEY_CLASSES_ROOT of the registry store (platform/registry.h) as on
// Windows: the default value of the key "<ProgID>\CLSID" is the class id's brace text.

inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
inline constexpr HRESULT CO_E_OBJNOTREG = MakeHResult(0x800401FB);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

// Class contexts.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
// Registration flags.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
// Threading models.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
 public:
  // A new object of the class asked for the interface into *object.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  // Keeps the server loaded (TRUE) or lets it go (FALSE).
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD threading_model);
// Lowers the thread's count (nothing when it is 0); at 0 the thread's class objects are revoked.
void CoUninitialize();

// Enters the class object (with one reference the table keeps) for the class and gives its
// cookie, never 0. A later registration of the same class serves until it is revoked.
// E_INVALIDARG for a null object or cookie (the cookie is then 0).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD class_context, DWORD flags,
                              DWORD* cookie);
// Takes the registration out and releases the table's reference; CO_E_OBJNOTREG for a cookie
// that names none.
HRESULT CoRevokeClassObject(DWORD cookie);
// The class object of the class asked for the interface, with one reference, in *object (null
// when it fails). E_INVALIDARG for a null out; REGDB_E_CLASSNOTREG when no object serves the
// class; the class object's QueryInterface result otherwise.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD class_context, void* server_info, REFIID iid,
                         void** object);
// A new object of the class through its class object's IClassFactory::CreateInstance; *object is
// cleared first. E_INVALIDARG for a null out; REGDB_E_CLASSNOTREG when no object serves the
// class; E_NOINTERFACE when the class object is no factory; else CreateInstance's result.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD class_context, REFIID iid,
                         void** object);
// A new random GUID (version 4) from the kernel's random source. E_INVALIDARG for null; E_FAIL
// when the kernel gives no random bytes.
HRESULT CoCreateGuid(GUID* guid);
// The class id registered for the ProgID under HKEY_CLASSES_ROOT. *clsid is cleared first;
// CO_E_CLASSSTRING when the ProgID is empty, holds a backslash, has no key or no "CLSID"
// sub-key, or when that key's default value is no class id in braces,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with digits of either case (E_INVALIDARG for a null
// argument).
HRESULT CLSIDFromProgID(const WCHAR* prog_id, CLSID* clsid);

// LoadRegTypeLib: the registered type library of the id with the same major version and at least
// the minor version, with one more reference, for any locale; TYPE_E_LIBNOTREGISTERED with
// *library null when none is registered (E_INVALIDARG, nothing stored, for a null output).
HRESULT LoadRegTypeLib(REFGUID library_id, WORD major_version, WORD minor_version, LCID locale,
                       ITypeLib** library);
// Registers a module's type library under its id and version for the process; the layer keeps
// one reference. A registration of the same id and version replaces (and releases) the earlier
// one. E_INVALIDARG for a null library.
HRESULT RegisterTypeLibObject(REFGUID library_id, WORD major_version, WORD minor_version,
                              ITypeLib* library);
// Takes the registration out and releases the layer's reference; TYPE_E_LIBNOTREGISTERED when
// there is none.
HRESULT UnregisterTypeLibObject(REFGUID library_id, WORD major_version, WORD minor_version);

// ---- Process security and the DCOM access-control object --------------------------------------
//
// There are no out-of-process servers here, so nothing outside the process ever calls in: the
// process's security settings are kept for the life of the process and only answered for. No
// class of the access-control object is registered by the layer (CLSID_DCOMAccessControl gives
// REGDB_E_CLASSNOTREG unless code of the process registers one).

inline constexpr HRESULT RPC_E_TOO_LATE = MakeHResult(0x80010119);

// Authentication and impersonation levels, capabilities.
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD EOAC_NONE = 0x0;
inline constexpr DWORD EOAC_ACCESS_CONTROL = 0x4;

// Access lists of the access-control object, laid out as Windows's ACTRL_ACCESSW family.
using ACCESS_RIGHTS = std::uint32_t;
using INHERIT_FLAGS = std::uint32_t;
inline constexpr std::uint32_t TRUSTEE_IS_SID = 0;
inline constexpr std::uint32_t TRUSTEE_IS_NAME = 1;
inline constexpr std::uint32_t TRUSTEE_IS_UNKNOWN = 0;
inline constexpr std::uint32_t TRUSTEE_IS_USER = 1;
inline constexpr std::uint32_t TRUSTEE_IS_GROUP = 2;
inline constexpr std::uint32_t NO_MULTIPLE_TRUSTEE = 0;
inline constexpr std::uint32_t ACTRL_ACCESS_ALLOWED = 0x1;
inline constexpr std::uint32_t ACTRL_ACCESS_DENIED = 0x2;
inline constexpr ACCESS_RIGHTS COM_RIGHTS_EXECUTE = 0x1;
inline constexpr INHERIT_FLAGS NO_INHERITANCE = 0x0;

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  std::uint32_t MultipleTrusteeOperation;
  std::uint32_t TrusteeForm;
  std::uint32_t TrusteeType;
  WCHAR* ptstrName;
};

struct ACTRL_ACCESS_ENTRYW {
  TRUSTEE_W Trustee;
  ULONG fAccessFlags;
  ACCESS_RIGHTS Access;
  ACCESS_RIGHTS ProvSpecificAccess;
  INHERIT_FLAGS Inheritance;
  WCHAR* lpInheritProperty;
};

struct ACTRL_ACCESS_ENTRY_LISTW {
  ULONG cEntries;
  ACTRL_ACCESS_ENTRYW* pAccessList;
};

struct ACTRL_PROPERTY_ENTRYW {
  WCHAR* lpProperty;
  ACTRL_ACCESS_ENTRY_LISTW* pAccessEntryList;
  ULONG fListFlags;
};

struct ACTRL_ACCESSW {
  ULONG cEntries;
  ACTRL_PROPERTY_ENTRYW* pPropertyAccessList;
};

// {0000031D-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_DCOMAccessControl = {
    0x0000031D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {EEDD23E0-8410-11CE-A1C3-08002B2B8D8F}
inline constexpr IID IID_IAccessControl = {
    0xEEDD23E0, 0x8410, 0x11CE, {0xA1, 0xC3, 0x08, 0x00, 0x2B, 0x2B, 0x8D, 0x8F}};

// The access-control object: the rights of trustees to call into the process's objects.
class IAccessControl : public IUnknown {
 public:
  virtual HRESULT GrantAccessRights(ACTRL_ACCESSW* access) = 0;
  virtual HRESULT SetAccessRights(ACTRL_ACCESSW* access) = 0;
  virtual HRESULT SetOwner(TRUSTEE_W* owner, TRUSTEE_W* group) = 0;
  virtual HRESULT RevokeAccessRights(WCHAR* property, ULONG count, TRUSTEE_W* trustees) = 0;
  virtual HRESULT GetAllAccessRights(WCHAR* property, ACTRL_ACCESSW** access, TRUSTEE_W** owner,
                                     TRUSTEE_W** group) = 0;
  virtual HRESULT IsAccessAllowed(TRUSTEE_W* trustee, WCHAR* property, ACCESS_RIGHTS rights,
                                  BOOL* allowed) = 0;

 protected:
  ~IAccessControl() = default;
};

// Authentication services, authorisation services and the levels of a proxy's blanket.
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;

// CoSetProxyBlanket (an export of the built-in "ole32.dll"): the security of calls through a
// proxy. Every object is in-process here, so there is no proxy whose calls it could change: S_OK
// for any object, E_INVALIDARG for null.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authentication_service,
                          DWORD authorization_service, WCHAR* principal_name,
                          DWORD authentication_level, DWORD impersonation_level,
                          void* authentication_info, DWORD capabilities);

// CoInitializeSecurity (an export of the built-in "ole32.dll", which programs bind at run time):
// sets the process's security once. With EOAC_ACCESS_CONTROL the descriptor is an object with
// IAccessControl, which the process keeps (one reference) from then on; E_INVALIDARG when it has
// none. S_OK for the first call of the process, RPC_E_TOO_LATE for every later one (nothing
// changes then). The service lists and the authentication list are not used.
HRESULT CoInitializeSecurity(void* security_descriptor, std::int32_t authentication_services,
                             void* services, void* reserved1, DWORD authentication_level,
                             DWORD impersonation_level, void* authentication_list,
                             DWORD capabilities, void* reserved3);

}  // namespace plat
