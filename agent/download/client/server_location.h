// The server manager's data: configured servers, the named URL rules, and the list of servers in
// the order they are tried.
//
// ZudServerLocationC is one configured server: a name (the last piece of its registry key path)
// and its attributes (Protocol, Host, Port, User, Password, Directory, Priority, ...).
// ZudServerRuleC holds the named URL rules: each attribute's name is the rule's name, its value
// the rule's text, kept as written (a rule's "$(...)" references are resolved by whoever uses the
// rule, not here). Both are attribute collections, so the same code reads their attributes as it
// reads a component's. Attribute names compare without regard to letter case; reading a missing
// name enters it with the empty text.
//
// ZudServerArrayC keeps locations in ascending order of their "Priority" attribute (101 when a
// location has none that parses as a decimal 32-bit number); among equal priorities a location
// goes after those inserted before it. Priorities are read when a location is inserted; the list
// does not re-sort when one changes later.
//
// Objects follow the object model's conventions: every AddRef and Release also moves the
// process-wide count of live objects, and Release at 0 deletes. A new location holds one
// reference, its creator's; a new rules object holds none (its owner takes the first
// reference: an owner that embeds it AddRefs it once and destroys it at the end of its scope).
// The list holds one reference per element and is not itself counted.
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/component.h"
#include "common/foundation/arrays.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "platform/com.h"

// {E3D523A8-9BA1-4DC8-B45F-E3CB1974DA5E}
inline constexpr plat::IID IID_QVTLKIServerLocationI = {
    0xE3D523A8, 0x9BA1, 0x4DC8, {0xB4, 0x5F, 0xE3, 0xCB, 0x19, 0x74, 0xDA, 0x5E}};

// The priority of a location without a usable "Priority" attribute.
inline constexpr std::int32_t kDefaultLocationPriority = 101;

// A named attribute collection. QueryInterface answers only to this interface's own id (and
// IUnknown), not to the plain collection's, though the operations are the collection's.
class QVTLKIServerLocationI : public QVTAttributeCollectionI {
 public:
  // The name as a new BSTR, which the caller frees. E_INVALIDARG for a null out.
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  virtual plat::HRESULT put_Name(plat::BSTR name) = 0;

 protected:
  ~QVTLKIServerLocationI() = default;
};

// The collection operations over a private preference store without a base; Interface is the
// collection interface the class serves under the id kIid.
template <typename Interface, const plat::IID& kIid>
class ServerAttributesT : public ComObjectT<ComLiveCountT, ComIfT<Interface, kIid>> {
 public:
  ServerAttributesT(const ServerAttributesT&) = delete;
  ServerAttributesT& operator=(const ServerAttributesT&) = delete;

  // The raw value as a new BSTR; a missing name is entered empty. E_INVALIDARG for a null out.
  plat::HRESULT get_Item(plat::BSTR name, plat::BSTR* value) override;
  // Stores 0 and gives E_NOTIMPL (E_INVALIDARG for a null out).
  plat::HRESULT Unsupported(std::int32_t* value) override;
  // The number of attributes. E_INVALIDARG for a null out.
  plat::HRESULT get_Count(std::int32_t* count) override;
  // Enters or replaces the attribute; S_OK.
  plat::HRESULT Add(plat::BSTR name, plat::BSTR value) override;
  // *exists 1 when the attribute is present, else 0. E_INVALIDARG for a null out.
  plat::HRESULT AttributeExists(plat::BSTR name, std::int32_t* exists) override;

  // Every value of the registry key ("HKLM\..." or another root name, a backslash and the key
  // path) becomes an attribute, multi-strings joined without a separator; the lock companions
  // (names ending in "Fixed" or "Fxd") are only loaded with their value. 0, or the status of the
  // registry (a key that cannot be opened).
  std::uint32_t LoadAttributes(const StringC& key_path);

  // Moves at every Add and LoadAttributes, the only ways a value read can change (entering a
  // missing name empty does not change what it reads): what was computed from the values holds
  // while the count stays.
  std::uint64_t ChangeCount() const { return changes_; }

 protected:
  ServerAttributesT() = default;
  ~ServerAttributesT() override = default;

 private:
  env_EnvironmentC store_;
  std::uint64_t changes_ = 0;
};

class ZudServerRuleC final
    : public ServerAttributesT<QVTAttributeCollectionI, IID_QVTAttributeCollectionI> {
 public:
  // No rules; count 0.
  ZudServerRuleC() = default;
  ~ZudServerRuleC() override = default;

  // The rules of the key: see LoadAttributes.
  std::uint32_t LoadFromKey(const StringC& key_path) { return LoadAttributes(key_path); }
};

class ZudServerLocationC final
    : public ServerAttributesT<QVTLKIServerLocationI, IID_QVTLKIServerLocationI> {
 public:
  // An unnamed location without attributes, holding its creator's reference.
  ZudServerLocationC();

  plat::HRESULT get_Name(plat::BSTR* name) override;
  plat::HRESULT put_Name(plat::BSTR name) override;

  // The attributes of the key (see LoadAttributes); the name becomes the piece of the path after
  // its last backslash, also when the key cannot be read.
  std::uint32_t LoadFromKey(const StringC& key_path);

  const StringC& Name() const { return name_; }

  // The location's URL as GetLocationUrl last made it (made false: it gives none), kept until an
  // attribute changes: RecallUrl answers false once one did, or before any was kept.
  bool RecallUrl(bool* made, StringC* url) const;
  void KeepUrl(bool made, const StringC& url);
  // Whether the "Priority" attribute reads as an integer in any radix, kept the same way.
  bool RecallNumericPriority(bool* numeric) const;
  void KeepNumericPriority(bool numeric);

 private:
  ~ZudServerLocationC() override = default;

  StringC name_;
  bool url_kept_ = false;
  std::uint64_t url_changes_ = 0;  // ChangeCount when the URL was kept
  bool url_made_ = false;
  StringC url_;
  bool numeric_priority_kept_ = false;
  std::uint64_t numeric_priority_changes_ = 0;  // ChangeCount when the answer was kept
  bool numeric_priority_ = false;
};

// The location's priority: its "Priority" attribute read as a decimal 32-bit number, else 101.
std::int32_t GetLocationPriority(QVTLKIServerLocationI* location);

// -1 when a's priority is lower than b's (a comes first), 1 when it is higher, else 0;
// E_INVALIDARG when either is null.
std::int32_t CompareLocationPriority(QVTLKIServerLocationI* a, QVTLKIServerLocationI* b);

class ZudServerArrayC final : public ObjArrayC {
 public:
  ZudServerArrayC() = default;
  ZudServerArrayC(const ZudServerArrayC&) = delete;
  ZudServerArrayC& operator=(const ZudServerArrayC&) = delete;
  // Releases every element.
  ~ZudServerArrayC() override;

  void ReleaseElement(void* element) override;

  // AddRefs the location and puts it after every location whose priority is at most its own
  // (binary search). A null location is ignored.
  void InsertSorted(QVTLKIServerLocationI* location);
  // The location at the index with one more reference, which the caller releases; null beyond
  // the count.
  QVTLKIServerLocationI* GetAt(std::uint32_t index) const;
  // Removes and releases the location at the index; nothing beyond the count.
  void RemoveAt(std::uint32_t index) { ObjArrayC::RemoveAt(index); }
};
