// Credentials, the authorisers that supply them, the options of one retrieval, and the Base64
// coding of header values.
//
// A credential knows the scope it answers (realm, host, port, kind) and produces the text of an
// Authorization or Proxy-Authorization header. Authorisers are chained through the request
// options and asked in list order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files/circular_list.h"

// Credential types; their names are also the prefixes by which challenge texts are recognised.
inline constexpr int kCredNone = 0;
inline constexpr int kCredBasic = 1;
inline constexpr int kCredPrivEncrypt = 2;
inline constexpr int kCredNtlm = 3;
inline constexpr int kCredNtlmChallenge = 4;
inline constexpr int kCredNegotiate = 5;
inline constexpr int kCredNegotiateChallenge = 6;
inline constexpr int kCredNtlmShare = 7;
inline constexpr int kCredDigest = 8;
inline constexpr int kCredTypeCount = 9;

// The type's name; "Invalid CredType" outside 0-8.
const char* CredentialTypeName(int type);
// The type of a challenge or realm text: the first type from 8 down to 1 whose name is a prefix
// of the text (ASCII case ignored); 0 for a null or empty text or when none is.
int CredentialTypeOf(const char* text);

// Scope kinds chosen by callers.
inline constexpr std::uint32_t kScopeServer = 0;
inline constexpr std::uint32_t kScopeProxy = 1;
inline constexpr std::uint32_t kScopeFtpAsked = 2;
inline constexpr std::uint32_t kScopeFtpDefault = 3;

// Where a credential applies.
class AuthScopeC {
 public:
  AuthScopeC(const char* realm, const char* host, std::uint16_t port, std::uint32_t kind);

  const std::string& GetRealm() const { return realm_; }
  const std::string& GetHost() const { return host_; }
  std::uint16_t GetPort() const { return port_; }
  std::uint32_t GetKind() const { return kind_; }
  void SetKind(std::uint32_t kind) { kind_ = kind; }
  // The realms equal, or this realm exactly "*"; and equal hosts, ports and kinds (texts compared
  // exactly).
  bool Matches(const AuthScopeC& wanted) const;

 private:
  std::string realm_;
  std::string host_;
  std::uint16_t port_;
  std::uint32_t kind_;
};

class CredentialC {
 public:
  CredentialC() = default;
  virtual ~CredentialC() = default;
  CredentialC(const CredentialC&) = delete;
  CredentialC& operator=(const CredentialC&) = delete;

  virtual std::unique_ptr<CredentialC> Clone() const = 0;
  virtual int GetType() const = 0;
  // The header value, none when the credential sends no header.
  virtual std::optional<std::string> GetAuthorization() const = 0;
  virtual bool BeginAccess() { return false; }
  virtual bool EndAccess() { return false; }

  const AuthScopeC* GetScope() const { return scope_ ? &*scope_ : nullptr; }
  // Replaces the scope by a copy (none for null).
  void SetScope(const AuthScopeC* scope);

 private:
  std::optional<AuthScopeC> scope_;
};

// A user name and password: "Basic " and Base64 of "user:password".
class BasicCredentialC : public CredentialC {
 public:
  BasicCredentialC(const char* user, const char* password);
  std::unique_ptr<CredentialC> Clone() const override;
  int GetType() const override { return kCredBasic; }
  std::optional<std::string> GetAuthorization() const override;
  const std::string& GetUser() const { return user_; }
  const std::string& GetPassword() const { return password_; }

 private:
  std::string user_;
  std::string password_;
};

// A token of an NTLM or Negotiate exchange; its type is that of the scope's realm. The header
// always names the challenge leg ("NTLM " or "Negotiate ") before the Base64 token.
class NTLMCredentialC : public CredentialC {
 public:
  NTLMCredentialC(const AuthScopeC* scope, const std::uint8_t* token, std::size_t length);
  std::unique_ptr<CredentialC> Clone() const override;
  int GetType() const override { return type_; }
  std::optional<std::string> GetAuthorization() const override;
  const std::vector<std::uint8_t>& GetToken() const { return token_; }

 private:
  int type_;
  std::vector<std::uint8_t> token_;
};

class AuthoriserC {
 public:
  AuthoriserC() = default;
  virtual ~AuthoriserC() = default;
  AuthoriserC(const AuthoriserC&) = delete;
  AuthoriserC& operator=(const AuthoriserC&) = delete;

  // A new credential for the scope, or null with the reason in *error; takes the previous
  // credential (may be null).
  virtual std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                                     std::uint32_t* error,
                                                     std::unique_ptr<CredentialC> previous) = 0;
  virtual bool HandlesType(std::uint32_t kind) = 0;
};

// The byte ranges a retrieval wants.
class RangeListI {
 public:
  virtual ~RangeListI() = default;
  virtual std::int32_t Count() const = 0;
  virtual void GetRange(std::int32_t index, std::int64_t* start, std::int64_t* length) const = 0;
};

// The options of one retrieval, owned by the retrieval's caller.
class RequestOptionsC {
 public:
  RequestOptionsC();
  RequestOptionsC(const RequestOptionsC&) = delete;
  RequestOptionsC& operator=(const RequestOptionsC&) = delete;

  // The first authoriser, in list order, that handles the kind; false when none does.
  bool FindAuthoriser(std::uint32_t kind, AuthoriserC** out);

  std::string product;  // the first line of the program's product name, at most 64 characters
  std::string platform = "Windows x86";
  CircularListC authorisers;  // of AuthoriserC, not owned unless inserted as owned
  bool ascii = false;
  bool no_cache = true;
  std::string accept = "*/*";
  const RangeListI* ranges = nullptr;  // not owned
  std::optional<std::string> depth;
  std::optional<std::string> destination;
  std::optional<std::string> overwrite;
};

// Standard alphabet, no line breaks; length -1: a zero-terminated text.
std::string Base64Encode(const void* data, std::int64_t length);
// Groups of four characters; within a group those before the first '=' or the end count; n of
// them (2 to 4) give n - 1 bytes, fewer give none; characters outside the alphabet count as 0.
std::vector<std::uint8_t> Base64Decode(const char* text);
