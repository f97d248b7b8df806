// Whether a URL goes through an HTTP proxy, and which.
//
// The settings "http_proxy" and "https_proxy" (read through the host interface) name the proxy
// for http and for https URLs; "no_proxy" lists the exceptions, entries cut at ';', ',', blanks
// and tabs:
//   name or domain   "host", ".domain", "*.domain": the host's name (or its canonical name)
//                    ends with it, and the match is the whole name, or starts at a '.';
//   network/mask     "10.0.0.0/255.0.0.0": the host's address agrees with the network under
//                    the mask (either part may be a name, which is looked up);
//   dotted prefix    "10.1", "10.1.", "10.1.*": the host's dotted address begins with it, ending
//                    where the address ends or at a '.', or the prefix itself ends with '.'.
// Any entry may end in ":port" (decimal, 0x hexadecimal or 0 octal); a non-zero port restricts
// the entry to URLs with that port. FTP and file URLs never use a proxy.
//
// The settings are read at the first decision after ResetProxySettings and kept until the next.
// Decisions are cached by scheme, host and port, so an entry restricted to a port never decides
// for another port of the same host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class URLRecordC;

// The exception list of "no_proxy", and its matching. Pure: the host's dotted address and the
// addresses of named networks come from the caller.
class NoProxyListC {
 public:
  // The address (as inet_addr gives it) of a network or mask text that is not dotted; false
  // when it cannot be had.
  using AddressOfF = std::function<bool(const std::string& text, std::uint32_t* address)>;

  // Replaces the entries by those of the text (null: none). Empty entries are dropped.
  void Parse(const char* text);
  const std::vector<std::string>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

  // True when an entry matches one of the names (tried in order) at the port. dotted gives the
  // host's dotted address (asked at most once, only when a numeric entry needs it; empty when
  // unknown); address_of turns a network or mask that is no dotted text into an address.
  bool Matches(const std::vector<std::string>& names, std::uint16_t port,
               const std::function<std::string()>& dotted, const AddressOfF& address_of) const;

 private:
  std::vector<std::string> entries_;
};

// Empties the decision cache and makes the next decision read the settings again.
void ResetProxySettings();
// The proxy for the URL, or null (no proxy); read through the settings, uncached.
URLRecordC* ChooseProxy(URLRecordC& url);
// False when an exception entry matches the URL's host (or its canonical name) and port.
bool NeedsProxy(URLRecordC& url);
// ChooseProxy through the decision cache. The record stays valid until ResetProxySettings.
URLRecordC* ProxyForURL(URLRecordC& url);
// The URL's port, or its scheme's default port when it names none.
std::uint16_t PortOfURL(const URLRecordC& url);
// The request target sent to an HTTP proxy: the absolute URL without user, password or
// fragment (credentials travel only in authorisation headers). Empty when the URL has no text.
std::string ProxyRequestTarget(const URLRecordC& url);
