#include "common/netlib/proxy_choice.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "common/netlib/event_stream.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"
#include "platform/net.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, std::size_t length) {
  return CompareTextNoCaseN(a, b, length) == 0;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t'; }

// The address of a network or mask part: a dotted text at once, anything else by the caller.
bool AddressOf(const std::string& text, const NoProxyListC::AddressOfF& address_of,
               std::uint32_t* address) {
  if (text.empty()) return false;
  bool dotted = true;
  for (char c : text) dotted = dotted && (IsDecimalDigit(c) || c == '.' || c == 'x' || c == 'X');
  if (dotted) {
    *address = plat::inet_addr(text.c_str());
    // The all-ones mask reads like inet_addr's failure.
    return *address != plat::kInaddrNone || text == "255.255.255.255";
  }
  return address_of && address_of(text, address);
}

// One entry against one name; dotted is asked for lazily by the caller's closure.
bool EntryMatches(const std::string& entry, const std::string& name, std::uint16_t port,
                  const std::function<const std::string&()>& dotted,
                  const NoProxyListC::AddressOfF& address_of) {
  std::size_t length = entry.size();
  if (const std::size_t colon = entry.find(':'); colon != std::string::npos) {
    const unsigned long wanted = std::strtoul(entry.c_str() + colon + 1, nullptr, 0);
    if (wanted != 0 && wanted != port) return false;
    length = colon;
  }
  if (length == 0) return false;
  const std::string pattern = entry.substr(0, length);
  if (!IsDecimalDigit(pattern[0])) {
    if (name.size() < pattern.size()) return false;
    const std::string_view tail_pattern =
        pattern[0] == '*' ? std::string_view(pattern).substr(1) : std::string_view(pattern);
    if (tail_pattern.empty()) return false;
    const std::size_t at = name.size() - tail_pattern.size();
    if (!EqualNoCase(name.c_str() + at, tail_pattern.data(), tail_pattern.size())) return false;
    return at == 0 || tail_pattern[0] == '.' || name[at - 1] == '.';
  }
  const std::string& address = dotted();
  if (address.empty()) return false;
  if (const std::size_t slash = pattern.find('/'); slash != std::string::npos) {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
    if (!AddressOf(pattern.substr(0, slash), address_of, &network) ||
        !AddressOf(pattern.substr(slash + 1), address_of, &mask)) {
      return false;
    }
    const std::uint32_t host = plat::inet_addr(address.c_str());
    return (host & mask) == (network & mask);
  }
  std::string prefix = pattern;
  if (prefix.back() == '*') prefix.pop_back();
  if (prefix.empty() || address.compare(0, prefix.size(), prefix) != 0) return false;
  return address.size() == prefix.size() || address[prefix.size()] == '.' || prefix.back() == '.';
}

// The process-wide settings and decisions.
struct ProxyStateT {
  bool read = false;
  std::unique_ptr<URLRecordC> http;
  std::unique_ptr<URLRecordC> https;
  NoProxyListC exceptions;
  // "scheme:host:port" in lower case -> the proxy (null: none).
  std::map<std::string, std::unique_ptr<URLRecordC>> decisions;
};

constinit ProcessServiceKeyT kProxyStateKey{"proxy choice"};

ProxyStateT& State() { return ProcessServicesC::Get<ProxyStateT>(kProxyStateKey); }

std::unique_ptr<URLRecordC> ProxyOfSetting(const char* name) {
  const char* text = GetNetSetting(name);
  if (text == nullptr || *text == '\0') return nullptr;
  // A bare host and port names an HTTP proxy.
  const std::string url = std::strstr(text, "://") != nullptr ? text : std::string("http://") + text;
  auto record = std::make_unique<URLRecordC>(url.c_str(), nullptr);
  if (record->Host() == nullptr || *record->Host() == '\0') return nullptr;
  return record;
}

void ReadSettings(ProxyStateT& state) {
  state.read = true;
  state.http = ProxyOfSetting("http_proxy");
  state.https = ProxyOfSetting("https_proxy");
  state.exceptions.Parse(nullptr);
  if (state.http == nullptr && state.https == nullptr) return;
  state.exceptions.Parse(GetNetSetting("no_proxy"));
}

bool LookUp(const std::string& text, std::uint32_t* address) {
  auto* lookup = new InetAddressC(text.c_str());
  *address = lookup->GetAddress();
  StreamC::Dispose(lookup);
  return *address != plat::kInaddrNone;
}

}  // namespace

void NoProxyListC::Parse(const char* text) {
  entries_.clear();
  if (text == nullptr) return;
  std::string entry;
  for (const char* at = text;; ++at) {
    if (*at == '\0' || IsSeparator(*at)) {
      if (!entry.empty()) entries_.push_back(entry);
      entry.clear();
      if (*at == '\0') break;
    } else {
      entry.push_back(*at);
    }
  }
}

bool NoProxyListC::Matches(const std::vector<std::string>& names, std::uint16_t port,
                           const std::function<std::string()>& dotted,
                           const AddressOfF& address_of) const {
  std::optional<std::string> address;
  const std::function<const std::string&()> dotted_once = [&]() -> const std::string& {
    if (!address) address = dotted ? dotted() : std::string();
    return *address;
  };
  for (const std::string& name : names) {
    for (const std::string& entry : entries_) {
      if (EntryMatches(entry, name, port, dotted_once, address_of)) return true;
    }
  }
  return false;
}

void ResetProxySettings() {
  ProxyStateT& state = State();
  state.decisions.clear();
  state.read = false;
}

bool NeedsProxy(URLRecordC& url) {
  const ProxyStateT& state = State();
  if (state.exceptions.Empty()) return true;
  std::vector<std::string> names;
  const std::string host = url.Host() != nullptr ? url.Host() : "";
  names.push_back(host);
  if (!host.empty()) {
    const char* canonical = url.GetCanonicalHost();
    if (canonical != nullptr && (std::strlen(canonical) != host.size() ||
                                 !EqualNoCase(canonical, host.c_str(), host.size()))) {
      names.emplace_back(canonical);
    }
  }
  const auto dotted = [&url]() -> std::string {
    if (url.Host() == nullptr || *url.Host() == '\0') return std::string();
    const std::uint32_t address = url.GetHostAddress()->GetAddress();
    if (address == plat::kInaddrNone || address == 0) return std::string();
    return url.GetHostAddress()->GetDottedText();
  };
  return !state.exceptions.Matches(names, PortOfURL(url), dotted, LookUp);
}

URLRecordC* ChooseProxy(URLRecordC& url) {
  ProxyStateT& state = State();
  if (!state.read) ReadSettings(state);
  switch (url.GetDefaultPort()) {
    case 80:
      return state.http != nullptr && NeedsProxy(url) ? state.http.get() : nullptr;
    case 443:
      return state.https != nullptr && NeedsProxy(url) ? state.https.get() : nullptr;
    default:
      return nullptr;
  }
}

URLRecordC* ProxyForURL(URLRecordC& url) {
  std::string key = std::string(url.Scheme() != nullptr ? url.Scheme() : "") + ":" +
                    (url.Host() != nullptr ? url.Host() : "") + ":" +
                    std::to_string(PortOfURL(url));
  for (char& c : key) c = LowerAscii(c);
  ProxyStateT& state = State();
  if (auto found = state.decisions.find(key); found != state.decisions.end()) {
    return found->second.get();
  }
  const URLRecordC* chosen = ChooseProxy(url);
  std::unique_ptr<URLRecordC> copy;
  if (chosen != nullptr) {
    copy = std::make_unique<URLRecordC>();
    copy->CopyFrom(*chosen);
  }
  URLRecordC* kept = copy.get();
  state.decisions[key] = std::move(copy);
  return kept;
}

std::uint16_t PortOfURL(const URLRecordC& url) {
  return url.Port() != 0 ? url.Port() : url.GetDefaultPort();
}

std::string ProxyRequestTarget(const URLRecordC& url) {
  URLRecordC bare;
  bare.CopyFrom(url);
  bare.SetUser(nullptr);
  bare.SetPassword(nullptr);
  bare.SetFragment(nullptr);
  const std::unique_ptr<char[]> text = bare.ToText(false);
  return text != nullptr ? std::string(text.get()) : std::string();
}
