// What the TLS package's entry points (sspi.cpp) share with the integrated packages, "NTLM" and
// "Negotiate" (sspi_auth.cpp), which have a handle table of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sspi.h"

namespace plat::sspi_internal {

// The records that handles of one kind name: a handle is the pair (number, tag), the tag telling
// the kinds apart. Records are shared, so that a call in progress keeps its record while another
// thread frees the handle.
template <class T>
class HandleMapC {
 public:
  explicit HandleMapC(std::uintptr_t tag) : tag_(tag) {}

  bool IsMine(const SecHandle* handle) const {
    return handle != nullptr && handle->dwUpper == tag_;
  }

  std::shared_ptr<T> Find(const SecHandle* handle) {
    if (!IsMine(handle)) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = records_.find(handle->dwLower);
    return it != records_.end() ? it->second : nullptr;
  }

  SecHandle Add(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::uintptr_t id = next_++;
    records_.emplace(id, std::move(value));
    return SecHandle{id, tag_};
  }

  bool Remove(const SecHandle* handle) {
    if (!IsMine(handle)) return false;
    std::shared_ptr<T> removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> hold(lock_);
    auto it = records_.find(handle->dwLower);
    if (it == records_.end()) return false;
    removed = std::move(it->second);
    records_.erase(it);
    return true;
  }

 private:
  const std::uintptr_t tag_;
  std::mutex lock_;
  std::uintptr_t next_ = 1;
  std::map<std::uintptr_t, std::shared_ptr<T>> records_;
};

// Hands the token out in the first output buffer: into memory of its own under
// ISC_REQ_ALLOCATE_MEMORY, else into the caller's buffer (SEC_E_BUFFER_TOO_SMALL when it does not
// fit).
SECURITY_STATUS PutToken(const std::string& token, std::uint32_t requirements, SecBuffer* buffer);

// "NTLM" or "Negotiate", ASCII case ignored.
bool IsAuthPackage(const char* name);
// Whether the handle is one of the integrated packages' (whether or not it is still open).
bool IsAuthHandle(const SecHandle* handle);

// The explicit identity of an acquisition, in UTF-8.
struct IdentityT {
  std::string user;
  std::string domain;
  std::string password;
};

// Reads an identity record of either width, plain or extended; none for a null record, and
// false for a record that cannot be read.
bool ReadIdentity(const void* auth_data, std::optional<IdentityT>* identity);

SECURITY_STATUS AcquireAuthCredentials(const char* package, std::uint32_t credential_use,
                                       const void* auth_data, CredHandle* credential,
                                       TimeStamp* expiry);
SECURITY_STATUS InitializeAuthContext(CredHandle* credential, CtxtHandle* context,
                                      const std::string& target, std::uint32_t requirements,
                                      SecBufferDesc* input, CtxtHandle* new_context,
                                      SecBufferDesc* output, std::uint32_t* attributes,
                                      TimeStamp* expiry);
SECURITY_STATUS FreeAuthCredentials(CredHandle* credential);
SECURITY_STATUS DeleteAuthContext(CtxtHandle* context);
// The package's record, in one block for FreeContextBuffer.
SECURITY_STATUS AuthPackageInfo(const char* package, SecPkgInfoA** info);

}  // namespace plat::sspi_internal
