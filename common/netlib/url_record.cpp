/*
 * Parses URL text into a record of scheme, user, password, host, port, path and fragment, writes
 * the record back as text, and converts between file URLs and local file paths. Parse strips a
 * leading "url:", hands the text and base to ResolveRelativeUrl, then ParseWorkingCopy fills the
 * fields in order: scheme, default port, authority, fragment, path. A refused part clears the
 * whole record. The resolved host address is cached on first use and dropped whenever the host
 * changes or another record is copied in. IsURLText parses into a throwaway record to judge
 * whether a text is a URL.
 */
#include "common/netlib/url_record.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/netlib/event_stream.h"
#include "common/netlib/inet_address.h"
#include "common/runtime/c_text.h"
#include "common/runtime/url.h"

namespace {

// Maps a scheme name to the port used when a URL names none; a port of 0 means the scheme has no
// default.
struct DefaultPortT {
  const char* scheme;
  std::uint16_t port;
};

// telnet and imap carry the ports the library has always given them (22 and 220).
constexpr DefaultPortT kDefaultPorts[] = {
    {"http", 80},   {"file", 0},   {"ftp", 21},    {"https", 443}, {"telnet", 22},
    {"mailto", 25}, {"tftp", 69},  {"gopher", 70}, {"finger", 79}, {"pop3", 110},
    {"news", 119},  {"imap", 220}, {"ldap", 389},
};

// Lowercases only A to Z, so every other byte, including non-ASCII ones, passes through unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  // SIZE_MAX as the count makes the comparison cover the whole of both texts.
  return CompareTextNoCaseN(a.c_str(), b, SIZE_MAX) == 0;
}

bool StartsWithIgnoreCase(const char* text, const char* prefix) {
  return CompareTextNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The port of a port text: decimal digits worth at most 65535. An empty text is no port at all
// (the scheme's default applies); anything else, a sign, a blank or a larger value, is refused
// rather than read in part or wrapped to another port.
std::optional<std::uint16_t> PortValue(std::string_view text) {
  // A 32-bit sum with a check after each digit cannot overflow: "65536" is refused at its last
  // digit, while "065535" reads as 65535.
  std::uint32_t value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool IsControlOrBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes below 0x20, DEL and the space all count as unsafe.
  return byte < 0x20 || byte == 0x7F || byte == ' ';
}

// User and password reach authorisation headers and log lines, the host the Host header, the
// CONNECT line, a proxy's request line and log lines: none may carry a line break or a blank,
// and the host none of the bytes that end or escape a URL's authority either.
bool IsSafeUserText(std::string_view text) {
  for (char c : text) {
    if (IsControlOrBlank(c)) return false;
  }
  return true;
}

bool IsSafeHostText(std::string_view text) {
  for (char c : text) {
    // Besides control bytes and blanks, the host may hold none of ? # backslash < > or a double
    // quote.
    if (IsControlOrBlank(c) || std::strchr("?#\\<>\"", c) != nullptr) return false;
  }
  return true;
}

std::unique_ptr<char[]> NewText(const std::string& text) {
  // Copies the terminating zero too, giving the owned C text that ToText and GetFilePath return.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void URLRecordC::AddressReleaseT::operator()(InetAddressC* address) const {
  // The cached address is released through StreamC::Dispose rather than plain delete.
  StreamC::Dispose(address);
}

URLRecordC::URLRecordC() = default;

URLRecordC::URLRecordC(const char* text, const char* base) { Parse(text, base); }

URLRecordC::~URLRecordC() = default;

void URLRecordC::Clear() {
  ClearURL();
  // Unlike ClearURL, Clear also resets flags_.
  flags_ = 0;
}

void URLRecordC::ClearURL() {
  scheme_.reset();
  user_.reset();
  password_.reset();
  host_.reset();
  port_ = 0;
  path_.reset();
  fragment_.reset();
  host_address_.reset();
}

void URLRecordC::CopyFrom(const URLRecordC& other) {
  if (&other == this) return;
  scheme_ = other.scheme_;
  user_ = other.user_;
  password_ = other.password_;
  host_ = other.host_;
  port_ = other.port_;
  path_ = other.path_;
  fragment_ = other.fragment_;
  flags_ = other.flags_;
  // The cached address is not shared; it is re-resolved from the copied host on the next
  // GetHostAddress.
  host_address_.reset();
}

void URLRecordC::SetHost(const char* host) {
  Set(host_, host);
  // The cached address belongs to the old host, so it must go.
  host_address_.reset();
}

void URLRecordC::Parse(const char* text, const char* base) {
  ClearURL();
  if (text != nullptr && StartsWithIgnoreCase(text, "url:")) text += 4;
  std::unique_ptr<char[]> working = ResolveRelativeUrl(text, base, true);
  // An empty or unresolved text leaves the record cleared.
  if (!working || working[0] == '\0') return;
  // A refusal can come after some fields are set, so they are cleared again.
  if (!ParseWorkingCopy(working.get())) ClearURL();
}

bool URLRecordC::ParseWorkingCopy(const char* text) {
  std::string_view rest(text);
  bool authority_now = false;
  const std::size_t mark = rest.find_first_of("/:");
  if (mark != std::string_view::npos && mark > 0 && rest[mark] == ':') {
    std::string scheme(rest.substr(0, mark));
    for (char& c : scheme) c = AsciiLower(c);
    scheme_ = scheme;
    rest.remove_prefix(mark + 1);
  } else {
    // Without a scheme, "//host/p" is http with an authority, "/p" a file path, and anything else,
    // e.g. "example.com/x", http whose text begins with the authority.
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    if (rest.substr(0, 2) == "//") {
      scheme_ = "http";
    } else if (!rest.empty() && rest[0] == '/') {
      scheme_ = "file";
    } else {
      scheme_ = "http";
      authority_now = true;
    }
  }
  // Set once the scheme is known; only an explicit port in the authority overrides it.
  port_ = GetDefaultPort();

  if (authority_now || rest.substr(0, 2) == "//") {
    if (!authority_now) rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last '@' separates user info from host, so "a@b@h" gives user "a@b" and host "h".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view user_part = authority.substr(0, at);
      if (!IsSafeUserText(user_part)) return false;
      // The first colon splits user from password; without one, password_ stays unset.
      const std::size_t colon = user_part.find(':');
      user_ = std::string(user_part.substr(0, colon));
      if (colon != std::string_view::npos) password_ = std::string(user_part.substr(colon + 1));
      authority.remove_prefix(at + 1);
    }
    // "h:" keeps the default port, while "h:x" or "h:70000" refuses the whole URL.
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      const std::string_view port_text = authority.substr(colon + 1);
      if (!port_text.empty()) {
        const std::optional<std::uint16_t> port = PortValue(port_text);
        if (!port) return false;
        port_ = *port;
      }
      authority = authority.substr(0, colon);
    }
    if (!IsSafeHostText(authority)) return false;
    if (!authority.empty()) host_ = std::string(authority);
  }
  // A record without an authority still gets an empty host, because ToText needs all of scheme,
  // host and path.
  if (!host_) host_ = std::string();

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  std::string path;
  // For file URLs, "/C|/dir" and "C:/dir" both become the path "C:/dir".
  if (EqualsIgnoreCase(*scheme_, "file")) {
    if (rest.size() >= 3 && rest[0] == '/' && IsAsciiLetter(rest[1]) &&
        (rest[2] == ':' || rest[2] == '|')) {
      rest.remove_prefix(1);
    }
    if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && (rest[1] == ':' || rest[1] == '|')) {
      path.push_back(rest[0]);
      path.push_back(':');
      rest.remove_prefix(2);
    }
  }
  // After a drive, "C:dir" becomes "C:/dir"; an empty rest becomes "/".
  if (rest.empty() || (rest[0] != '/' && rest[0] != '\\')) path.push_back('/');
  path.append(rest);
  path_ = path;
  return true;
}

std::unique_ptr<char[]> URLRecordC::ToText(bool with_password) const {
  // Null unless a parse succeeded or SetFromFilePath ran, since only those set all three fields.
  if (!scheme_ || !host_ || !path_) return nullptr;
  std::string text = *scheme_ + "://";
  if (user_) {
    text += *user_;
    if (with_password && password_) text += ":" + *password_;
    text += "@";
  }
  text += *host_;
  if (!host_->empty() && port_ != GetDefaultPort()) text += ":" + std::to_string(port_);
  if (path_->empty() || (*path_)[0] != '/') text += "/";
  text += *path_;
  if (fragment_) text += "#" + *fragment_;
  return NewText(text);
}

void URLRecordC::SetFromFilePath(const char* path) {
  scheme_ = "file";
  user_.reset();
  password_.reset();
  host_ = std::string();
  port_ = 0;
  fragment_.reset();
  host_address_.reset();
  std::string_view rest(path != nullptr ? path : "");
  std::string result;
  // Every byte may become a three-character escape, so this is the worst-case length.
  result.reserve(rest.size() * 3 + 3);
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    result.append(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : rest) {
    // Colons after the drive become slashes too, and any other byte is escaped, e.g. a space as
    // "%20".
    if (c == '\\' || c == '/' || c == ':') {
      result.push_back('/');
    } else if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_' || c == '.') {
      result.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result.push_back('%');
      result.push_back(kHex[byte >> 4]);
      result.push_back(kHex[byte & 0xF]);
    }
  }
  path_ = result;
}

std::unique_ptr<char[]> URLRecordC::GetFilePath() const {
  if (!path_) return nullptr;
  const std::string& path = *path_;
  std::string result;
  result.reserve(path.size() + 5);
  const bool drive = path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
  // A path beginning with neither '/' nor a drive letter gets a leading backslash.
  if ((path.empty() || path[0] != '/') && !drive) result.push_back('\\');
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // Escapes decode only with two hex digits present; "%00" is kept as three characters so no
    // zero byte ends the result early. A decoded "%2F" stays '/', since it skips the backslash
    // swap.
    if (c == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      const int value = HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]);
      if (value != 0) {
        result.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    result.push_back(c == '/' ? '\\' : c);
  }
  return NewText(result);
}

std::uint16_t URLRecordC::DefaultPortOf(const char* scheme) {
  // A null or unlisted scheme yields 0, and the match ignores case.
  if (scheme == nullptr) return 0;
  for (const DefaultPortT& entry : kDefaultPorts) {
    if (CompareTextNoCaseN(scheme, entry.scheme, SIZE_MAX) == 0) return entry.port;
  }
  return 0;
}

std::uint16_t URLRecordC::GetDefaultPort() const { return DefaultPortOf(Scheme()); }

bool URLRecordC::IsSupportedScheme() const {
  if (!scheme_) return false;
  // Only these four count, in any letter case.
  for (const char* known : {"file", "http", "ftp", "https"}) {
    if (EqualsIgnoreCase(*scheme_, known)) return true;
  }
  return false;
}

void URLRecordC::UseForwardSlashes() {
  if (!path_) return;
  for (char& c : *path_) {
    if (c == '\\') c = '/';
  }
}

bool URLRecordC::IsUNCFileURL() const {
  return scheme_ && EqualsIgnoreCase(*scheme_, "file") && path_ && path_->size() > 1 &&
         path_->compare(0, 2, "//") == 0;
}

InetAddressC* URLRecordC::GetHostAddress() {
  // Built once from the host text and reused until SetHost, CopyFrom or ClearURL drops it.
  if (!host_address_) host_address_.reset(new InetAddressC(Host()));
  return host_address_.get();
}

const char* URLRecordC::GetCanonicalHost() {
  const char* name = GetHostAddress()->GetHostName();
  // Falls back to the host text when the address yields no name.
  return name != nullptr ? name : Host();
}

bool IsURLText(const char* text) {
  // Texts without ":/" are refused before any parse.
  if (text == nullptr || std::strstr(text, ":/") == nullptr) return false;
  // A text that leaves the record empty is no URL, even one that begins like a file URL.
  URLRecordC record(text, nullptr);
  if (record.Scheme() == nullptr) return false;
  if (StartsWithIgnoreCase(text, "file:/")) return true;
  return record.GetDefaultPort() != 0 && record.Host() != nullptr && record.Host()[0] != '\0';
}
