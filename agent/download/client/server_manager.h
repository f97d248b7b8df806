// The server manager: the distribution servers configured in the machine's registry, one key per
// server under the component keys CommonDownloadSettings (download servers) and
// CommonUploadSettings (upload servers), each key's values being the server's attributes
// (Protocol, Host, Port, User, Password, Directory, Priority), together with the named URL rules
// of the component Rules. The servers are kept as locations in a list sorted by priority (see
// server_location.h), and a location plus a path or rule becomes a concrete server URL by putting
// the location's URL in place of "$(ServerLocation)".
//
// A location's URL is protocol "://" [user "@"] host [":" port] "/" directory, without a trailing
// '/'. It never holds the password: the password stays an attribute of the location, handed out
// (still in its stored form) only by ZudServerEntryC::GetPassword. A location whose host, port
// or user would change which server or path the URL names (a '/', '@', '?', '#', '\', a blank or
// a control character in the host, anything but digits in the port) gives no URL.
//
// One manager per process (GetServerManager), used on the agent's thread without locking.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/download/client/server_location.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"
#include "common/netlib/url_record.h"
#include "platform/com.h"

class ZudServerManagerI;

// The result of a server query: the URL made from a location, owned by the caller until it is
// given back with FreeServer.
class ZudServerEntryC {
 public:
  // The URL parsed from the text; the location is not counted and must outlive the entry.
  ZudServerEntryC(const StringC& url_text, QVTLKIServerLocationI* location,
                  ZudServerManagerI* manager);
  ZudServerEntryC(const ZudServerEntryC&) = delete;
  ZudServerEntryC& operator=(const ZudServerEntryC&) = delete;

  // The URL's text with user and password (system code page); null when the text did not parse
  // to a usable URL.
  std::unique_ptr<char[]> GetUrlText() const { return url_.ToText(true); }
  // The location's "User" and "Password" attributes as stored (the password still encrypted).
  StringC GetUser() const;
  StringC GetPassword() const;

  const URLRecordC& Url() const { return url_; }
  QVTLKIServerLocationI* Location() const { return location_; }
  ZudServerManagerI* Manager() const { return manager_; }

 private:
  URLRecordC url_;
  QVTLKIServerLocationI* location_;
  ZudServerManagerI* manager_;
};

// Status results are HRESULTs: 0 (S_OK), 1 (S_FALSE: nothing done), E_FAIL, E_INVALIDARG.
// Locations handed out (FindLocation, GetLocation, GetCurrentLocation) carry one reference for
// the caller to release.
class ZudServerManagerI {
 public:
  virtual ~ZudServerManagerI() = default;

  // LoadServers of the machine's CommonDownloadSettings key, type "Download".
  virtual plat::HRESULT LoadDownloadServers() = 0;
  // LoadServers of the machine's CommonUploadSettings key, type "Upload".
  virtual plat::HRESULT LoadUploadServers() = 0;
  // AddLocationFromKey for every sub key of the key ("HKLM\..."), in the registry's order; the
  // result of the last one, S_FALSE without sub keys, E_FAIL when the key does not exist.
  virtual plat::HRESULT LoadServers(const StringC& key_path, const StringC& type) = 0;
  // A location named name from the URL's scheme, host, port, user, password and path, with the
  // priority text (50 when empty). E_FAIL when a location of that name was added before.
  virtual plat::HRESULT AddServerUrl(const StringC& name, const StringC& url,
                                     const StringC& priority) = 0;
  // Inserts the location by priority (an empty "Priority" becomes 50); a location with a name
  // added before replaces every location of that name. E_INVALIDARG for null.
  virtual plat::HRESULT AddLocation(QVTLKIServerLocationI* location) = 0;
  // Takes this very location out of the list and its name out of the names added.
  // E_INVALIDARG for null, E_FAIL when it is not in the list.
  virtual plat::HRESULT RemoveLocation(QVTLKIServerLocationI* location) = 0;
  // The first location whose name is exactly name, or null.
  virtual QVTLKIServerLocationI* FindLocation(const StringC& name) = 0;
  // Empties the list; the names stay taken for AddServerUrl.
  virtual void RemoveAllLocations() = 0;
  virtual std::uint32_t GetLocationCount() = 0;
  // The rule's template through BuildServerEntry; null for an unknown or empty rule.
  virtual ZudServerEntryC* GetServerForRule(const StringC& rule,
                                            QVTLKIServerLocationI* location) = 0;
  // The path below "$(ServerLocation)" (put in front, with a '/' between, unless the path holds
  // the reference) through BuildServerEntry.
  virtual ZudServerEntryC* GetServerForPath(const StringC& path,
                                            QVTLKIServerLocationI* location) = 0;
  // Deletes the entry; null is allowed.
  virtual void FreeServer(ZudServerEntryC* entry) = 0;
  // The location at the index, or null beyond the count.
  virtual QVTLKIServerLocationI* GetLocation(std::uint32_t index) = 0;
  // The first location (the current index never moves), or null.
  virtual QVTLKIServerLocationI* GetCurrentLocation() = 0;
  // Moves the location (null: the current one) to the bad list, where it stays. S_OK.
  virtual plat::HRESULT MarkLocationBad(QVTLKIServerLocationI* location) = 0;
  // Sorts the list again by priority. S_OK.
  virtual plat::HRESULT SortLocations() = 0;
  // LoadRulesFromKey of the machine's Rules key.
  virtual plat::HRESULT LoadRules() = 0;
  // The key's values become the rules (name -> template).
  virtual plat::HRESULT LoadRulesFromKey(const StringC& key_path) = 0;
  // A location from the key (its values, the key's last name as its name) and, unless the type
  // is empty, the attribute "Type"; added when it has a protocol and a host or a directory, else
  // dropped with S_FALSE.
  virtual plat::HRESULT AddLocationFromKey(const StringC& key_path, const StringC& type) = 0;
};

class ZudServerManagerC final : public ZudServerManagerI {
 public:
  ZudServerManagerC();
  ~ZudServerManagerC() override;
  ZudServerManagerC(const ZudServerManagerC&) = delete;
  ZudServerManagerC& operator=(const ZudServerManagerC&) = delete;

  plat::HRESULT LoadDownloadServers() override;
  plat::HRESULT LoadUploadServers() override;
  plat::HRESULT LoadServers(const StringC& key_path, const StringC& type) override;
  plat::HRESULT AddServerUrl(const StringC& name, const StringC& url,
                             const StringC& priority) override;
  plat::HRESULT AddLocation(QVTLKIServerLocationI* location) override;
  plat::HRESULT RemoveLocation(QVTLKIServerLocationI* location) override;
  QVTLKIServerLocationI* FindLocation(const StringC& name) override;
  void RemoveAllLocations() override;
  std::uint32_t GetLocationCount() override { return locations_.Count(); }
  ZudServerEntryC* GetServerForRule(const StringC& rule, QVTLKIServerLocationI* location) override;
  ZudServerEntryC* GetServerForPath(const StringC& path, QVTLKIServerLocationI* location) override;
  void FreeServer(ZudServerEntryC* entry) override { delete entry; }
  QVTLKIServerLocationI* GetLocation(std::uint32_t index) override;
  QVTLKIServerLocationI* GetCurrentLocation() override { return GetLocation(current_); }
  plat::HRESULT MarkLocationBad(QVTLKIServerLocationI* location) override;
  plat::HRESULT SortLocations() override;
  plat::HRESULT LoadRules() override;
  plat::HRESULT LoadRulesFromKey(const StringC& key_path) override;
  plat::HRESULT AddLocationFromKey(const StringC& key_path, const StringC& type) override;

  // The template with "$(ServerLocation)" standing for the location's URL (null: the current
  // location): the preference ServerLocation is set to that URL, which stays until the next call,
  // and the template is expanded through the preferences. Null without a location or when the
  // location gives no URL.
  ZudServerEntryC* BuildServerEntry(const StringC& template_text, QVTLKIServerLocationI* location);

  // The rules (name -> template).
  ZudServerRuleC& Rules() { return rules_; }
  // The locations taken out of use, in priority order.
  const ZudServerArrayC& BadLocations() const { return bad_; }

 private:
  std::uint32_t current_ = 0;
  ZudServerArrayC locations_;
  ZudServerArrayC bad_;
  ZudServerRuleC rules_;
  StringSetC names_;
};

// The location's URL (see the top of this file); false when the location gives none.
bool GetLocationUrl(QVTLKIServerLocationI* location, StringC* url);

// The process's manager, made on first use with the download servers and the rules loaded;
// upload servers are loaded only on request (LoadUploadServers). It lives as long as the process
// object.
ZudServerManagerI* GetServerManager();
