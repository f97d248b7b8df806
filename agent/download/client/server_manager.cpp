/*
 * Keeps the process's server locations in a list sorted by priority and turns a location plus a
 * rule or path template into a server entry. LoadServers hands each subkey of a component key to
 * AddLocationFromKey, which keeps a location only with a protocol and a host or directory and
 * passes it to AddLocation. AddLocation and AddServerUrl share the names_ set, so a repeated name
 * either replaces the older locations or is refused. BuildServerEntry expands the template with
 * the location's URL from GetLocationUrl, which caches it on the module's own locations.
 * GetServerManager makes one manager per process.
 */
#include "agent/download/client/server_manager.h"

#include <memory>
#include <string>

#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/reg_key.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/com_string.h"
#include "common/runtime/process_services.h"

namespace {

// Identifies the manager among the process services, so every GetServerManager call finds the same
// one.
constinit ProcessServiceKeyT kServerManagerKey{"download server manager"};

// Given to locations without a Priority by AddLocation, and to AddServerUrl calls with empty
// priority text, so they sort as 50 rather than as a location with no priority.
constexpr std::int32_t kDefaultServerPriority = 50;

constexpr char kServerLocationReference[] = "$(ServerLocation)";

// The preference that a template's reference names, and the reference, made on first use and
// never destroyed: one text for every entry built, so that the store finds it without reading it
// again.
const StringC& ServerLocationName() {
  static const StringC* name = new StringC(FromAscii("ServerLocation"));
  return *name;
}

const StringC& ServerLocationReference() {
  static const StringC* reference = new StringC(FromAscii(kServerLocationReference));
  return *reference;
}

// The attribute's text; a missing attribute reads empty.
StringC ServerAttribute(QVTAttributeCollectionI* collection, const StringC& name) {
  plat::BSTR value = nullptr;
  const plat::HRESULT status = collection->get_Item(BSTRHolderC(name, false).Get(), &value);
  // A failed lookup and a null value both read as empty, so callers test emptiness rather than a
  // status.
  StringC text =
      plat::SUCCEEDED(status) && value != nullptr ? StringC::FromWideText(value) : StringC();
  FreeBSTR(value);
  return text;
}

StringC ServerAttribute(QVTAttributeCollectionI* collection, const char* name) {
  return ServerAttribute(collection, FromAscii(name));
}

void SetServerAttribute(QVTAttributeCollectionI* collection, const char* name,
                        const StringC& value) {
  (void)collection->Add(BSTRHolderC(FromAscii(name), false).Get(), BSTRHolderC(value, false).Get());
}

// An empty name comes back when get_Name fails or gives null, so such locations all match one
// another by name in AddLocation and FindLocation.
StringC ServerName(QVTLKIServerLocationI* location) {
  plat::BSTR name = nullptr;
  StringC text;
  if (plat::SUCCEEDED(location->get_Name(&name)) && name != nullptr) {
    text = StringC::FromWideText(name);
  }
  FreeBSTR(name);
  return text;
}

// Whether a piece of the location's URL holds a character that would end the piece early and so
// change which server, port or path the URL names.
bool HoldsUrlDelimiter(const StringC& text, const char* characters) {
  for (std::int32_t i = 0; i < text.Length(); ++i) {
    const std::uint32_t c = text.CharAt(i);
    // Blanks, control characters and DEL end a URL piece whatever the list, so "pack ages" as a
    // host gives true.
    if (c <= 0x20 || c == 0x7F) return true;
    for (const char* p = characters; *p != '\0'; ++p) {
      if (c == static_cast<unsigned char>(*p)) return true;
    }
  }
  return false;
}

// An empty text counts as digits, so an empty port is accepted and simply left out of the URL;
// "80a" fails.
bool IsDecimalDigits(const StringC& text) {
  for (std::int32_t i = 0; i < text.Length(); ++i) {
    if (text.CharAt(i) < '0' || text.CharAt(i) > '9') return false;
  }
  return true;
}

}  // namespace

// ---- ZudServerEntryC

ZudServerEntryC::ZudServerEntryC(const StringC& url_text, QVTLKIServerLocationI* location,
                                 ZudServerManagerI* manager)
    : location_(location), manager_(manager) {
  url_.Parse(ToSystem8(url_text).c_str(), nullptr);
}

// Without a location both user and password read empty.
StringC ZudServerEntryC::GetUser() const {
  return location_ != nullptr ? ServerAttribute(location_, "User") : StringC();
}

StringC ZudServerEntryC::GetPassword() const {
  return location_ != nullptr ? ServerAttribute(location_, "Password") : StringC();
}

// ---- The location's URL

namespace {

bool MakeLocationUrl(QVTLKIServerLocationI* location, StringC* url) {
  const StringC protocol = ServerAttribute(location, "Protocol");
  const StringC host = ServerAttribute(location, "Host");
  const StringC port = ServerAttribute(location, "Port");
  // Backslashes become forward slashes first, so a\b reads a/b in the URL.
  StringC directory =
      ServerAttribute(location, "Directory").Replace(FromAscii("\\"), FromAscii("/"));
  // The protocol may not hold ':' or '/' either, so it cannot carry a scheme or path of its own;
  // the user is checked only below, once it is known to be used.
  if (HoldsUrlDelimiter(protocol, ":/?#@\\") || HoldsUrlDelimiter(host, "/?#@\\") ||
      !IsDecimalDigits(port))
    return false;

  StringC text = protocol + FromAscii("://");
  if (!host.IsEmpty()) {
    if (protocol.CompareIgnoreCase(FromAscii("file")) == 0) {
      text += FromAscii("//") + host;
    } else {
      const StringC user = ServerAttribute(location, "User");
      if (!user.IsEmpty()) {
        if (HoldsUrlDelimiter(user, "/?#@:\\")) return false;
        text += user + FromAscii("@");
      }
      text += host;
      if (!port.IsEmpty()) text += FromAscii(":") + port;
    }
  }
  if (directory.IsEmpty() || directory.CharAt(0) != '/') text.AppendChar('/');
  text += directory;
  // Only one trailing '/' is removed.
  if (!text.IsEmpty() && text.CharAt(text.Length() - 1) == '/') text = text.Left(text.Length() - 1);
  *url = text;
  return true;
}

}  // namespace

bool GetLocationUrl(QVTLKIServerLocationI* location, StringC* url) {
  if (location == nullptr || url == nullptr) return false;
  // A location of this module keeps what its attributes gave until one of them changes.
  auto* own = dynamic_cast<ZudServerLocationC*>(location);
  bool made = false;
  StringC text;
  // RecallUrl answers false when nothing is kept; KeepUrl keeps a failure too, with empty text, so
  // a location that gives no URL is not rebuilt on each call.
  if (own == nullptr || !own->RecallUrl(&made, &text)) {
    made = MakeLocationUrl(location, &text);
    if (own != nullptr) own->KeepUrl(made, made ? text : StringC());
  }
  if (made) *url = text;
  return made;
}

// ---- ZudServerManagerC

ZudServerManagerC::ZudServerManagerC() {
  // The rules object lives as a member: this reference is the manager's, never given back.
  rules_.AddRef();
}

// The arrays give back the references they hold as the members end.
ZudServerManagerC::~ZudServerManagerC() = default;

plat::HRESULT ZudServerManagerC::LoadDownloadServers() {
  return LoadServers(GetComponentRegistryPath(Components::CommonDownloadSettings, true),
                     FromAscii("Download"));
}

plat::HRESULT ZudServerManagerC::LoadUploadServers() {
  return LoadServers(GetComponentRegistryPath(Components::CommonUploadSettings, true),
                     FromAscii("Upload"));
}

// Splits the path at its first backslash: "HKLM\Software\..." gives root HKLM and the key below
// it. With subkeys A, B and C the result is C's alone, so an S_FALSE for a dropped C hides that A
// and B were added.
plat::HRESULT ZudServerManagerC::LoadServers(const StringC& key_path, const StringC& type) {
  const std::int32_t slash = key_path.FindChar('\\');
  if (slash < 0) return plat::E_FAIL;
  const plat::HKEY root = ParseRegistryRoot(Sys8StringBufC(key_path.Left(slash)).Text());
  if (root == nullptr) return plat::E_FAIL;
  RegKeyC key(root, key_path.Substring(slash + 1));
  bool exists = false;
  if (!key.ExistsKey(&exists).Succeeded() || !exists) return plat::E_FAIL;
  std::unique_ptr<StringArrayC> names;
  if (!key.EnumerateSubKeys(&names).Succeeded() || !names) return plat::E_FAIL;
  plat::HRESULT result = plat::S_FALSE;
  for (std::uint32_t i = 0; i < names->Count(); ++i) {
    // Each subkey path is the parent path, a backslash and the subkey's name, so the location is
    // named after the subkey.
    result = AddLocationFromKey(key_path + FromAscii("\\") + *names->At(i), type);
  }
  return result;
}

plat::HRESULT ZudServerManagerC::AddLocationFromKey(const StringC& key_path, const StringC& type) {
  auto* location = new ZudServerLocationC();
  (void)location->LoadFromKey(key_path);
  // The load result above is ignored: a missing key still names the location but gives no
  // Protocol, so the check below drops it.
  if (!type.IsEmpty()) SetServerAttribute(location, "Type", type);
  plat::HRESULT result = plat::S_FALSE;
  // Kept with a protocol and either a host or a directory: Protocol file with Directory C:/pkgs
  // passes, a Protocol alone does not.
  if (!ServerAttribute(location, "Protocol").IsEmpty() &&
      (!ServerAttribute(location, "Host").IsEmpty() ||
       !ServerAttribute(location, "Directory").IsEmpty())) {
    result = AddLocation(location);
  }
  // Gives back the creator's reference; the list holds its own when the location was added.
  location->Release();
  return result;
}

plat::HRESULT ZudServerManagerC::AddLocation(QVTLKIServerLocationI* location) {
  if (location == nullptr) return plat::E_INVALIDARG;
  // Held across the removal below, which may drop the list's reference to this very location.
  location->AddRef();
  const StringC name = ServerName(location);
  // Compared by exact text, every held location with this name is removed, walking from the end so
  // a removal never shifts an index still to be visited.
  if (names_.Contains(name)) {
    for (std::uint32_t i = locations_.Count(); i-- > 0;) {
      auto* held = static_cast<QVTLKIServerLocationI*>(locations_.ObjectAt(i));
      if (ServerName(held) == name) locations_.RemoveAt(i);
    }
  } else {
    names_.Add(name);
  }
  // Stored as the text 50 so that a location without priority sorts at 50; the caller's location
  // itself is changed to carry it.
  if (ServerAttribute(location, "Priority").IsEmpty()) {
    SetServerAttribute(location, "Priority",
                       FromAscii(std::to_string(kDefaultServerPriority).c_str()));
  }
  locations_.InsertSorted(location);
  // The list took its own reference in InsertSorted, so the one taken above is given back.
  location->Release();
  return plat::S_OK;
}

plat::HRESULT ZudServerManagerC::AddServerUrl(const StringC& name, const StringC& url,
                                              const StringC& priority) {
  // Unlike AddLocation, a known name is refused here instead of replacing.
  if (names_.Contains(name)) return plat::E_FAIL;
  const URLRecordC record(Sys8StringBufC(url).Text(), nullptr);
  auto* location = new ZudServerLocationC();
  location->put_Name(BSTRHolderC(name, false).Get());
  SetServerAttribute(location, "Protocol", FromSystem8(record.Scheme()));
  SetServerAttribute(location, "Host", FromSystem8(record.Host()));
  SetServerAttribute(location, "Port", FromAscii(std::to_string(record.Port()).c_str()));
  SetServerAttribute(location, "User", FromSystem8(record.User()));
  SetServerAttribute(location, "Password", FromSystem8(record.Password()));
  SetServerAttribute(location, "Directory", FromSystem8(record.Path()));
  // The priority text is stored as given; text that reads as no number sorts like a missing
  // priority.
  SetServerAttribute(
      location, "Priority",
      priority.IsEmpty() ? FromAscii(std::to_string(kDefaultServerPriority).c_str()) : priority);
  locations_.InsertSorted(location);
  location->Release();
  names_.Add(name);
  return plat::S_OK;
}

plat::HRESULT ZudServerManagerC::RemoveLocation(QVTLKIServerLocationI* location) {
  if (location == nullptr) return plat::E_INVALIDARG;
  for (std::uint32_t i = 0; i < locations_.Count(); ++i) {
    // Matched by identity, not name: another object with the same name stays.
    if (locations_.ObjectAt(i) != location) continue;
    // Freeing the name lets AddServerUrl use it again.
    names_.RemoveString(ServerName(location));
    locations_.RemoveAt(i);
    return plat::S_OK;
  }
  return plat::E_FAIL;
}

QVTLKIServerLocationI* ZudServerManagerC::FindLocation(const StringC& name) {
  for (std::uint32_t i = 0; i < locations_.Count(); ++i) {
    // ObjectAt is read without taking a reference, so the loop releases nothing; only the match is
    // handed out, counted, by GetAt.
    auto* location = static_cast<QVTLKIServerLocationI*>(locations_.ObjectAt(i));
    if (ServerName(location) == name) return locations_.GetAt(i);
  }
  return nullptr;
}

// Removing from the end shifts no element.
void ZudServerManagerC::RemoveAllLocations() {
  while (locations_.Count() > 0) locations_.RemoveAt(locations_.Count() - 1);
}

QVTLKIServerLocationI* ZudServerManagerC::GetLocation(std::uint32_t index) {
  return locations_.GetAt(index);
}

ZudServerEntryC* ZudServerManagerC::GetServerForRule(const StringC& rule,
                                                     QVTLKIServerLocationI* location) {
  // A rule's template is its value in rules_; a missing rule reads empty and gives null.
  const StringC template_text = ServerAttribute(&rules_, rule);
  if (template_text.IsEmpty()) return nullptr;
  return BuildServerEntry(template_text, location);
}

ZudServerEntryC* ZudServerManagerC::GetServerForPath(const StringC& path,
                                                     QVTLKIServerLocationI* location) {
  // A path without the reference is put below it: "pkgs/a.zip" and "/pkgs/a.zip" both become
  // "$(ServerLocation)/pkgs/a.zip", and an empty path becomes "$(ServerLocation)/".
  StringC template_text = path;
  const StringC& reference = ServerLocationReference();
  if (path.Find(reference) < 0) {
    const bool rooted = !path.IsEmpty() && path.CharAt(0) == '/';
    template_text = reference + (rooted ? StringC() : FromAscii("/")) + path;
  }
  return BuildServerEntry(template_text, location);
}

ZudServerEntryC* ZudServerManagerC::BuildServerEntry(const StringC& template_text,
                                                     QVTLKIServerLocationI* location) {
  // current holds the reference GetCurrentLocation hands out, released at the end whatever the
  // outcome; a location passed in is not counted here.
  QVTLKIServerLocationI* current = nullptr;
  if (location == nullptr) {
    current = GetCurrentLocation();
    location = current;
  }
  ZudServerEntryC* entry = nullptr;
  StringC url;
  if (location != nullptr && GetLocationUrl(location, &url)) {
    EnvPreferencesC preferences;
    preferences.SetValueByName(ServerLocationName(), url);
    entry = new ZudServerEntryC(preferences.ExpandText(template_text), location, this);
  }
  // The entry does not count its location: the list's reference keeps it.
  if (current != nullptr) current->Release();
  return entry;
}

plat::HRESULT ZudServerManagerC::MarkLocationBad(QVTLKIServerLocationI* location) {
  QVTLKIServerLocationI* current = nullptr;
  if (location == nullptr) {
    current = GetCurrentLocation();
    location = current;
  }
  if (location != nullptr) {
    // Inserted into bad_ first, which takes that list's reference, so the location stays alive
    // after RemoveLocation drops the main list's. A location not in the main list still goes to
    // bad_, and the result stays S_OK.
    bad_.InsertSorted(location);
    (void)RemoveLocation(location);
  }
  if (current != nullptr) current->Release();
  return plat::S_OK;
}

plat::HRESULT ZudServerManagerC::SortLocations() {
  // Priorities may have changed since insertion, so the whole list is ordered again by
  // CompareLocationPriority; the context pointer is unused.
  locations_.Sort(
      [](void*, void* a, void* b) {
        return CompareLocationPriority(static_cast<QVTLKIServerLocationI*>(a),
                                       static_cast<QVTLKIServerLocationI*>(b));
      },
      nullptr);
  return plat::S_OK;
}

plat::HRESULT ZudServerManagerC::LoadRules() {
  return LoadRulesFromKey(GetComponentRegistryPath(Components::Rules, true));
}

plat::HRESULT ZudServerManagerC::LoadRulesFromKey(const StringC& key_path) {
  // LoadFromKey answers 0 on success; any other value becomes E_FAIL.
  return rules_.LoadFromKey(key_path) == 0 ? plat::S_OK : plat::E_FAIL;
}

ZudServerManagerI* GetServerManager() {
  // Both load results are ignored, so a machine without the keys still gets a manager, with an
  // empty list and no rules.
  return &ProcessServicesC::Get<ZudServerManagerC>(kServerManagerKey, [] {
    auto manager = std::make_unique<ProcessServiceM<ZudServerManagerC>>();
    (void)manager->Value().LoadDownloadServers();
    (void)manager->Value().LoadRules();
    return manager;
  });
}
