// The URL record: the parsed URL that the download client and the network library pass around.
//
// The grammar is the library's own, not a general URI parser: a text without a scheme is a host
// (http) or, with a leading '/', a local path (file); the last '@' of the authority ends the user
// part and its last ':' starts the port; the path keeps its escapes and any query; a file path
// may begin with a drive ("C:" or "C|"). Texts are bytes in the system code page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class InetAddressC;

class URLRecordC {
 public:
  // An empty record: no scheme, host or path, port 0.
  URLRecordC();
  // Parse(text, base).
  URLRecordC(const char* text, const char* base);
  URLRecordC(const URLRecordC&) = delete;
  URLRecordC& operator=(const URLRecordC&) = delete;
  ~URLRecordC();

  // Resolves the text against the base URL (null: none) and parses the result into the record
  // (its flags kept). An empty result leaves the record empty, and so does a URL that cannot be
  // used safely: a port that is not decimal digits worth at most 65535 (an empty one is the
  // scheme's default), a host holding a control byte, a blank or one of ?#\<>", a user or
  // password holding a control byte or a blank. A leading "url:" (any case) is dropped.
  void Parse(const char* text, const char* base);
  // Every field back to none; the host address is let go.
  void Clear();
  // Copies every field but the host address, which is made again on demand.
  void CopyFrom(const URLRecordC& other);

  // The text of the record ("scheme://[user[:password]@]host[:port]/path[#fragment]"), the port
  // only when it is not the scheme's default and the host not empty; null unless scheme, host
  // and path are all present.
  std::unique_ptr<char[]> ToText(bool with_password) const;
  // A "file" URL of the local path: drive kept, separators and ':' as '/', letters, digits and
  // "-_." kept, every other byte escaped as %XX.
  void SetFromFilePath(const char* path);
  // The path as a local path: '/' as '\', %XX unescaped (but %00 kept), a '\' put first when the
  // path begins with neither '/' nor a drive. Null for a record without a path.
  std::unique_ptr<char[]> GetFilePath() const;

  // The default port of the scheme (ASCII case ignored): http 80, https 443, ftp 21, telnet 22,
  // mailto 25, tftp 69, gopher 70, finger 79, pop3 110, news 119, imap 220, ldap 389; any other
  // scheme, "file" and none give 0. The port says how the library treats a URL: 80 HTTP, 443
  // HTTPS, 21 FTP, 0 a file.
  std::uint16_t GetDefaultPort() const;
  static std::uint16_t DefaultPortOf(const char* scheme);
  // "file", "http", "ftp" or "https", case ignored.
  bool IsSupportedScheme() const;
  // Every '\' of the path becomes '/'.
  void UseForwardSlashes();
  // A "file" URL whose path begins with "//" and is longer than one character.
  bool IsUNCFileURL() const;

  // The host's address, made from the host text on first use and kept (its lookup starts then).
  InetAddressC* GetHostAddress();
  // The host address's canonical name (waiting for its lookup), else the host text.
  const char* GetCanonicalHost();

  // The fields; null where the record has none.
  const char* Scheme() const { return Get(scheme_); }
  const char* User() const { return Get(user_); }
  const char* Password() const { return Get(password_); }
  const char* Host() const { return Get(host_); }
  std::uint16_t Port() const { return port_; }
  const char* Path() const { return Get(path_); }
  const char* Fragment() const { return Get(fragment_); }
  std::uint32_t Flags() const { return flags_; }

  void SetScheme(const char* scheme) { Set(scheme_, scheme); }
  void SetUser(const char* user) { Set(user_, user); }
  void SetPassword(const char* password) { Set(password_, password); }
  void SetHost(const char* host);
  void SetPort(std::uint16_t port) { port_ = port; }
  void SetPath(const char* path) { Set(path_, path); }
  void SetFragment(const char* fragment) { Set(fragment_, fragment); }
  void SetFlags(std::uint32_t flags) { flags_ = flags; }

 private:
  struct AddressReleaseT {
    void operator()(InetAddressC* address) const;
  };

  static const char* Get(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
  }
  static void Set(std::optional<std::string>& field, const char* text) {
    if (text != nullptr) {
      field = text;
    } else {
      field.reset();
    }
  }
  // False when the text names no usable URL; the fields are then partly set.
  bool ParseWorkingCopy(const char* text);
  // Every field but the flags back to none.
  void ClearURL();

  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::uint16_t port_ = 0;
  std::optional<std::string> path_;
  std::optional<std::string> fragment_;
  std::uint32_t flags_ = 0;
  std::unique_ptr<InetAddressC, AddressReleaseT> host_address_;
};

// True when the text holds ":/", parses to a record that is not empty, and either begins with
// "file:/" (case ignored) or names a scheme with a default port other than 0 and a host that is
// not empty.
bool IsURLText(const char* text);
