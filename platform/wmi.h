// WMI: the namespace root\cimv2 of the local computer, as far as the system reads it: the
// locator, the namespace connection, instance enumeration, class instances and their typed
// property values.
//
// The locator (CLSID_WbemLocator) is a class of the built-in module "wbemprox.dll" (see
// platform/com.h), created with CoCreateInstance; machine.conf's absent list can remove the
// module, as on a machine without WMI. ConnectServer accepts root\cimv2 of this computer:
// "\\.\root\cimv2", "\\<computer name>\root\cimv2" or "root\cimv2" (without regard to case); any
// other namespace gives WBEM_E_INVALID_NAMESPACE, another computer
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE).
//
// Instances are read from the machine each time a class is enumerated or an instance opened:
//   Win32_Processor        one per processor package of /proc/cpuinfo ("CPU0", "CPU1", ...)
//   Win32_ComputerSystem   the computer, memory from /proc/meminfo
//   Win32_LogicalDisk      one per drive of the file-system area's mapping (C: is drive_c/, Z: is
//                          "/", others as machine.conf maps them), sizes from statvfs
//   Win32_OperatingSystem  the Windows version the layer reports (machine.conf's os_* keys)
// Their properties and CIM types are those of a real machine; platform/README.md lists them.
// Values come as Windows' WMI gives them in a VARIANT: 8-, 16- and 32-bit integers as VT_UI1,
// VT_I2 or VT_I4 (CIM_UINT16 and CIM_UINT32 too), 64-bit integers, strings, date-times and
// references as VT_BSTR, booleans as VT_BOOL, reals as VT_R4 or VT_R8, arrays as VT_ARRAY of the
// element's variant type, and a property without a value as VT_NULL.
//
// machine.conf adds instances or overrides properties, one line per instance, each under a key
// of its own that starts with "wmi." (the rest of the key only names the line):
//   wmi.<name> = <relative path>[; <property>:<type>=<value>]...
// The relative path names the instance as its __RELPATH does (Win32_LogicalDisk.DeviceID="C:",
// Win32_OperatingSystem=@); an instance of the machine with that path takes the properties given
// (replacing those of the same name), any other path adds an instance, with its keys as
// properties (quoted values as strings, others as uint32), to the class, which a path of a new
// class creates. Types are the CIM names: sint8, uint8, sint16, uint16, sint32, uint32, sint64,
// uint64, real32, real64, boolean, string, datetime, with "[]" for an array. A value is
// text up to the next ';', or a quoted text with \" and \\ inside; an array's elements are
// separated by ','; "null" (unquoted) is no value; booleans are true or false. A line or a
// property that does not read this way is left out, and so is a property that names a key or
// starts with "__"; a class path alone declares the class, without instances. Added instances
// follow the machine's, in the order of their keys.
//
// Paths: GetObject takes relative paths (Class.Key="text", Class.Key=number, several keys
// separated by ',', Class="text" for a class with one key, Class=@ for a singleton); key names,
// class names and text values compare without regard to case. A path without keys (a class
// definition), and full paths with a server and namespace, are not served (WBEM_E_NOT_FOUND,
// WBEM_E_INVALID_OBJECT_PATH).
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace plat {

// ---- CIM types and WMI result codes -----------------------------------------------------------

using CIMTYPE = LONG;

inline constexpr CIMTYPE CIM_ILLEGAL = 0xFFF;
inline constexpr CIMTYPE CIM_EMPTY = 0;
inline constexpr CIMTYPE CIM_SINT8 = 16;
inline constexpr CIMTYPE CIM_UINT8 = 17;
inline constexpr CIMTYPE CIM_SINT16 = 2;
inline constexpr CIMTYPE CIM_UINT16 = 18;
inline constexpr CIMTYPE CIM_SINT32 = 3;
inline constexpr CIMTYPE CIM_UINT32 = 19;
inline constexpr CIMTYPE CIM_SINT64 = 20;
inline constexpr CIMTYPE CIM_UINT64 = 21;
inline constexpr CIMTYPE CIM_REAL32 = 4;
inline constexpr CIMTYPE CIM_REAL64 = 5;
inline constexpr CIMTYPE CIM_BOOLEAN = 11;
inline constexpr CIMTYPE CIM_STRING = 8;
inline constexpr CIMTYPE CIM_DATETIME = 101;
inline constexpr CIMTYPE CIM_REFERENCE = 102;
inline constexpr CIMTYPE CIM_CHAR16 = 103;
inline constexpr CIMTYPE CIM_OBJECT = 13;
inline constexpr CIMTYPE CIM_FLAG_ARRAY = 0x2000;

inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_E_FAILED = MakeHResult(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = MakeHResult(0x80041002);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = MakeHResult(0x80041008);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = MakeHResult(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = MakeHResult(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = MakeHResult(0x8004103A);

inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// Flags and time-outs.
inline constexpr LONG WBEM_FLAG_DEEP = 0;
inline constexpr LONG WBEM_FLAG_SHALLOW = 1;
inline constexpr LONG WBEM_INFINITE = -1;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {9556DC99-828C-11CF-A37E-00AA003240C7}
inline constexpr IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
// {027947E1-D731-11CE-A357-000000000001}
inline constexpr IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
// {DC12A681-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// ---- Interfaces -------------------------------------------------------------------------------
//
// Only the operations the system calls are declared, in their Windows order. Contexts and call
// results are not used here: the system passes null for them.

class IWbemContext;
class IWbemCallResult;

// A class instance.
class IWbemClassObject : public IUnknown {
 public:
  // The property's value (a copy the caller clears with VariantClear) and CIM type (each output
  // may be null; the flavor is always 0 here). The system properties __CLASS and __RELPATH are
  // read as strings. WBEM_E_NOT_FOUND for a property the instance does not have,
  // WBEM_E_INVALID_PARAMETER for a null name or flags other than 0.
  virtual HRESULT Get(const WCHAR* name, LONG flags, VARIANT* value, CIMTYPE* type,
                      LONG* flavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

// The instances of one enumeration, as they were when it was made.
class IEnumWbemClassObject : public IUnknown {
 public:
  // Up to count instances into objects[0..], each with one reference, and their number in
  // *returned. WBEM_S_NO_ERROR when count were returned, WBEM_S_FALSE when fewer (the end);
  // WBEM_E_INVALID_PARAMETER for null outputs or a count of 0. The time-out is not waited for:
  // every instance is at hand.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

// The connection to a namespace.
class IWbemServices : public IUnknown {
 public:
  // The instance the relative path names (see above), with one reference, in *object.
  // WBEM_E_NOT_FOUND when there is none, WBEM_E_INVALID_OBJECT_PATH for a path that does not
  // read, WBEM_E_INVALID_PARAMETER for a null path or output.
  virtual HRESULT GetObject(const BSTR path, LONG flags, IWbemContext* context,
                            IWbemClassObject** object, IWbemCallResult** call_result) = 0;
  // An enumeration of the instances of the class. WBEM_E_INVALID_CLASS for a class the
  // namespace does not have, WBEM_E_INVALID_PARAMETER for a null class or output.
  virtual HRESULT CreateInstanceEnum(const BSTR class_name, LONG flags, IWbemContext* context,
                                     IEnumWbemClassObject** enumeration) = 0;

 protected:
  ~IWbemServices() = default;
};

class IWbemLocator : public IUnknown {
 public:
  // Connects to the namespace (see above) and gives the connection with one reference.
  // WBEM_E_INVALID_PARAMETER for a null namespace or output.
  virtual HRESULT ConnectServer(const BSTR network_resource, const BSTR user, const BSTR password,
                                const BSTR locale, LONG security_flags, const BSTR authority,
                                IWbemContext* context, IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

// "wbemprox.dll"'s entry: the class object of CLSID_WbemLocator (a factory of locators);
// CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT WbemproxDllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace plat
