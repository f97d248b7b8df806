// The WMI objects: the locator's class object, the locator, the namespace connection, the
// enumerations and the instances, over the machine's classes and machine.conf's additions.
#include <atomic>
#include <string>
#include <vector>

#include "platform/linux/builtin_class.h"
#include "platform/linux/wmi_internal.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"

namespace plat {
namespace wmi_internal {
namespace {

// A new instance for a machine.conf line whose path names none: its keys become properties.
WmiInstance InstanceOfPath(const ObjectPath& path) {
  // Each path key becomes both a key name and a property. A quoted value stays text. A bare value
  // is tried as uint32, then sint64, then uint64, and the first that reads wins: "7" gives uint32,
  // "-3" fails uint32 and gives sint64, and 18446744073709551615 gives uint64. If none reads, the
  // value falls back to TextValue's default type.
  WmiInstance instance;
  instance.class_name = path.class_name;
  instance.singleton = path.singleton;
  // Keys are recorded in path order, and RelativePath later writes them back in that same order.
  for (const PathKey& key : path.keys) {
    instance.keys.push_back(key.name);
    std::optional<WmiValue> value;
    if (key.quoted) {
      value = TextValue(key.value);
    } else {
      for (const char* type : {"uint32", "sint64", "uint64"}) {
        if (!value) value = ParseConfValue(type, key.value);
      }
    }
    instance.Set(key.name, value ? *value : TextValue(key.value));
  }
  return instance;
}

// Compares against the instance's key names without regard to ASCII case. ReadClassInstances uses
// it so that machine.conf properties cannot overwrite a key.
bool IsKey(const WmiInstance& instance, std::string_view name) {
  for (const std::string& key : instance.keys) {
    if (EqualsIgnoringAsciiCase(key, name)) return true;
  }
  return false;
}

}  // namespace

// Starts from the machine's own instances and applies each "wmi." entry of machine.conf in the
// order MachineConfEntries yields them. Lines that do not parse, or that name another class, are
// skipped. The result is nullopt only when the machine has no such class and no conf line names
// it.
std::optional<std::vector<WmiInstance>> ReadClassInstances(std::string_view class_name) {
  std::optional<std::vector<WmiInstance>> instances = ReadMachineClass(class_name);
  for (const auto& [key, text] : MachineConfEntries("wmi.")) {
    const std::optional<ConfLine> line = ParseConfLine(text);
    if (!line || !EqualsIgnoringAsciiCase(line->path.class_name, class_name)) continue;
    // Any matching conf line makes the class exist. An otherwise unknown class then yields an
    // empty list rather than nullopt, so CreateInstanceEnum returns an empty enumeration instead
    // of WBEM_E_INVALID_CLASS.
    if (!instances) instances.emplace();
    // A class path only declares the class.
    if (!line->path.singleton && line->path.keys.empty()) continue;
    WmiInstance* target = nullptr;
    // There is no break, so when several instances match, the last one is the one that gets
    // edited.
    for (WmiInstance& instance : *instances) {
      if (PathNamesInstance(line->path, instance)) target = &instance;
    }
    if (target == nullptr) {
      // A new instance needs its keys' names.
      bool named = true;
      // PathNamesInstance accepts an unnamed key such as Foo="a" for a single-key instance. A new
      // instance cannot be built from one, though, because the key would have no name, so such a
      // line that matches nothing is dropped.
      for (const PathKey& path_key : line->path.keys) named = named && !path_key.name.empty();
      if (!named) continue;
      instances->push_back(InstanceOfPath(line->path));
      // The pointer is taken after push_back, so a reallocation cannot leave it dangling. Nothing
      // is added to the vector while it is in use below.
      target = &instances->back();
    }
    // Properties that name a key are skipped, so the edited instance keeps the path that found it.
    // Other properties replace or append by case-insensitive name through Set.
    for (const WmiProperty& property : line->properties) {
      if (!IsKey(*target, property.name)) target->Set(property.name, property.value);
    }
  }
  return instances;
}

}  // namespace wmi_internal

namespace {

using wmi_internal::WmiInstance;

// Reference counting shared by the objects below.
template <typename Interface>
class RefCounted : public Interface {
 public:
  // The count starts at 1, so the creator's `new` already holds the first reference and hands it
  // straight to the caller.
  ULONG AddRef() override { return ++references_; }
  // Returns the count after the decrement and deletes the object when it reaches zero. The atomic
  // counter keeps the count exact across threads.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so the objects are destroyed only through Release.
  virtual ~RefCounted() = default;

  // Answers only IUnknown and the one interface given as own. Both hand back the same Interface
  // pointer with an added reference. On refusal the out pointer is cleared.
  HRESULT Query(REFIID iid, const IID& own, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == own) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// A read-only view of one copied instance, created by InstanceEnum::Next and Services::GetObject.
class ClassObject final : public RefCounted<IWbemClassObject> {
 public:
  explicit ClassObject(WmiInstance instance) : instance_(std::move(instance)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IWbemClassObject, object);
  }

  HRESULT Get(const WCHAR* name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    // Only flags of 0 are accepted.
    if (name == nullptr || flags != 0) return WBEM_E_INVALID_PARAMETER;
    const std::string wanted = wmi_internal::Utf8OfWide(name);
    wmi_internal::WmiValue found;
    // The computed __CLASS and __RELPATH are checked before the stored properties, and both
    // compare without regard to ASCII case.
    if (wmi_internal::EqualsIgnoringAsciiCase(wanted, "__CLASS")) {
      found = wmi_internal::TextValue(instance_.class_name);
    } else if (wmi_internal::EqualsIgnoringAsciiCase(wanted, "__RELPATH")) {
      found = wmi_internal::TextValue(instance_.RelativePath());
    } else if (const wmi_internal::WmiProperty* property = instance_.Find(wanted)) {
      found = property->value;
    } else {
      return WBEM_E_NOT_FOUND;
    }
    // Each out argument is optional. If the value cannot be converted, the call returns
    // E_OUTOFMEMORY before type and flavor are written.
    if (value != nullptr && !wmi_internal::ValueToVariant(found, value)) return E_OUTOFMEMORY;
    // The CIM type, including CIM_FLAG_ARRAY for arrays.
    if (type != nullptr) *type = found.type;
    if (flavor != nullptr) *flavor = 0;
    return WBEM_S_NO_ERROR;
  }

 private:
  const WmiInstance instance_;
};

class InstanceEnum final : public RefCounted<IEnumWbemClassObject> {
 public:
  // The instances are a snapshot taken when the enumeration is made, so later machine.conf changes
  // do not reach it.
  explicit InstanceEnum(std::vector<WmiInstance> instances) : instances_(std::move(instances)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IEnumWbemClassObject, object);
  }

  // The timeout is ignored. Each object handed out is a new ClassObject holding one reference that
  // the caller owns. next_ persists across calls. With 3 instances and count 2, the first call
  // gives 2 and WBEM_S_NO_ERROR, the second gives 1 and WBEM_S_FALSE, and the third gives 0 and
  // WBEM_S_FALSE.
  HRESULT Next(LONG /*timeout*/, ULONG count, IWbemClassObject** objects,
               ULONG* returned) override {
    if (objects == nullptr || returned == nullptr || count == 0) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < instances_.size()) {
      objects[(*returned)++] = new ClassObject(instances_[next_++]);
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  const std::vector<WmiInstance> instances_;
  std::size_t next_ = 0;
};

class Services final : public RefCounted<IWbemServices> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IWbemServices, object);
  }

  // call_result is cleared before any check, so every return leaves it null. An unknown class and
  // a path that matches no instance both return WBEM_E_NOT_FOUND. The first instance the path
  // names is returned.
  HRESULT GetObject(const BSTR path, LONG /*flags*/, IWbemContext* /*context*/,
                    IWbemClassObject** object, IWbemCallResult** call_result) override {
    if (call_result != nullptr) *call_result = nullptr;
    if (object == nullptr) return WBEM_E_INVALID_PARAMETER;
    *object = nullptr;
    if (path == nullptr) return WBEM_E_INVALID_PARAMETER;
    const std::optional<wmi_internal::ObjectPath> parsed =
        wmi_internal::ParseObjectPath(wmi_internal::Utf8OfWide(path));
    if (!parsed) return WBEM_E_INVALID_OBJECT_PATH;
    const std::optional<std::vector<WmiInstance>> instances =
        wmi_internal::ReadClassInstances(parsed->class_name);
    if (!instances) return WBEM_E_NOT_FOUND;
    for (const WmiInstance& instance : *instances) {
      if (wmi_internal::PathNamesInstance(*parsed, instance)) {
        *object = new ClassObject(instance);
        return WBEM_S_NO_ERROR;
      }
    }
    return WBEM_E_NOT_FOUND;
  }

  // Unlike GetObject, an unknown class here gives WBEM_E_INVALID_CLASS. A known class with no
  // instances gives an empty enumeration.
  HRESULT CreateInstanceEnum(const BSTR class_name, LONG /*flags*/, IWbemContext* /*context*/,
                             IEnumWbemClassObject** enumeration) override {
    if (enumeration == nullptr) return WBEM_E_INVALID_PARAMETER;
    *enumeration = nullptr;
    if (class_name == nullptr) return WBEM_E_INVALID_PARAMETER;
    std::optional<std::vector<WmiInstance>> instances =
        wmi_internal::ReadClassInstances(wmi_internal::Utf8OfWide(class_name));
    if (!instances) return WBEM_E_INVALID_CLASS;
    *enumeration = new InstanceEnum(std::move(*instances));
    return WBEM_S_NO_ERROR;
  }
};

// Whether the server part of a namespace path names this computer: ".", its name, or none.
bool IsThisComputer(std::string_view server) {
  if (server == "." || server.empty()) return true;
  // GetComputerNameA takes the buffer size in size and, on success, leaves the name's length
  // without its terminator there. That length bounds the comparison.
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) &&
         wmi_internal::EqualsIgnoringAsciiCase(server, std::string_view(name, size));
}

class Locator final : public RefCounted<IWbemLocator> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IWbemLocator, object);
  }

  HRESULT ConnectServer(const BSTR network_resource, const BSTR /*user*/, const BSTR /*password*/,
                        const BSTR /*locale*/, LONG /*security_flags*/, const BSTR /*authority*/,
                        IWbemContext* /*context*/, IWbemServices** services) override {
    if (services == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    if (network_resource == nullptr) return WBEM_E_INVALID_PARAMETER;
    // Forward slashes become backslashes, so "//./root/cimv2" is read the same way as
    // "\\.\root\cimv2".
    std::string path = wmi_internal::Utf8OfWide(network_resource);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    std::string_view name_space = path;
    // For "\\.\root\cimv2" the next backslash is at 3, so the server is "." and the namespace left
    // over is "root\cimv2". A server part with no following backslash is refused.
    if (name_space.substr(0, 2) == "\\\\") {
      const std::size_t end = name_space.find('\\', 2);
      if (end == std::string_view::npos) return WBEM_E_INVALID_NAMESPACE;
      if (!IsThisComputer(name_space.substr(2, end - 2))) {
        // A named server other than this computer is reported as unreachable.
        return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
      }
      name_space.remove_prefix(end + 1);
    }
    // User, password, locale, authority and context are ignored. Only root\cimv2, in any ASCII
    // case, connects.
    if (!wmi_internal::EqualsIgnoringAsciiCase(name_space, "root\\cimv2")) {
      return WBEM_E_INVALID_NAMESPACE;
    }
    *services = new Services();
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

// Passes the class-object request to GetBuiltinClassObject, with Locator as the type it creates
// and CLSID_WbemLocator as the class it answers for.
HRESULT WbemproxDllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return GetBuiltinClassObject<Locator>(clsid, CLSID_WbemLocator, iid, object);
}

}  // namespace plat
