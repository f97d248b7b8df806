// Value functions: preference values computed on their first read.
//
// A parameter with option bit kEnvOptComputedOnRead holds a value function (env_param.h) that it
// calls on its first read. The functions here serve one preference each from a cache: the cache
// computes a whole group of values at once into a private store, the first time any of them is
// asked for, and each function answers its own name from that store. env_ADNameCacheC is the
// cache of the six names the Windows directory service knows of the computer and the user.
#pragma once

#include <memory>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "platform/com.h"

class NETAPI32ProxyC;
class env_FunCacheStringC;

// A cache of computed values by preference name. Apply (pure) fills the private store; it is
// called by a value function that finds its name missing there.
class env_StringCacheC : public env_FunctionI {
 public:
  env_StringCacheC();
  env_StringCacheC(const env_StringCacheC&) = delete;
  env_StringCacheC& operator=(const env_StringCacheC&) = delete;
  // Destroys the private store and every value function made by this cache.
  ~env_StringCacheC() override;

  // A value function that serves the named preference from this cache. It belongs to the cache
  // and lives as long as it: the parameters it is attached to keep only a pointer, so the cache
  // must outlive them (the default builder's cache lives until the process ends).
  env_FunCacheStringC* MakeValueFunction(const StringC& name);

  // The computed values by name; a name is set once, by Apply, and stays.
  env_EnvironmentC* GetStore() { return &store_; }

 protected:
  // Sets the value of the name in the private store.
  void SetCached(const StringC& name, const StringC& value);

  env_EnvironmentC store_;

 private:
  std::vector<std::unique_ptr<env_FunCacheStringC>> functions_;
};

// The value function of one preference served by a cache.
class env_FunCacheStringC : public env_FunctionI {
 public:
  // Neither the store nor the cache is owned.
  env_FunCacheStringC(const StringC& name, env_EnvironmentC* store, env_StringCacheC* inner);

  // When the store lacks the name, the cache fills it first (Apply); then value = the store's
  // value of the name (empty when the cache did not set it). True.
  bool Evaluate(StringC& value);
  bool Apply(StringC& value) override { return Evaluate(value); }

  const StringC& GetName() const { return name_; }

 private:
  StringC name_;
  env_EnvironmentC* store_;
  env_StringCacheC* inner_;
};

// The names the directory service knows of this computer and of the user: ComputerDN,
// ComputerUniqueId, UserDN, UserDisplayName, UserPrincipalName and UserUniqueId. The directory
// is asked at most once per cache; what it does not answer stays empty for the life of the
// process. Nothing is reported.
class env_ADNameCacheC : public env_StringCacheC {
 public:
  // What the cache uses of the directory's name translator: initialise for a server, then for
  // each name set an account in one format and get it back in another. Results are HRESULTs.
  class NameTranslatorI {
   public:
    virtual ~NameTranslatorI() = default;
    virtual plat::HRESULT Init(std::int32_t init_type, const StringC& path) = 0;
    virtual plat::HRESULT Set(std::int32_t format, const StringC& name) = 0;
    virtual plat::HRESULT Get(std::int32_t format, StringC* name) = 0;
  };

  // Translator initialisation type and name formats.
  static constexpr std::int32_t kInitTypeServer = 2;
  static constexpr std::int32_t kFormatDistinguishedName = 1;
  static constexpr std::int32_t kFormatNt4Account = 3;
  static constexpr std::int32_t kFormatDisplayName = 4;
  static constexpr std::int32_t kFormatGuid = 7;
  static constexpr std::int32_t kFormatUserPrincipalName = 9;
  // DsGetDcNameA flags: a directory service is required, the domain is given by its flat name,
  // the controller's DNS name is returned.
  static constexpr std::uint32_t kDcQueryFlags = 0x40010010;

  env_ADNameCacheC() = default;

  // A new cache that lives until the process ends, for builders whose parameters keep its value
  // functions for good. Kept in a process-wide list, never destroyed.
  static env_ADNameCacheC* MakeProcessWide();

  // Reads the computer's and the user's names and domains from the current context's store,
  // sets the six names empty in the private store, and, when the computer has a domain, finds
  // its domain controller and asks the directory there for the names it knows. The argument is
  // not used. True unless no translator could be made or it could not be initialised for the
  // controller; callers do not use the result.
  bool Evaluate(StringC& ignored);
  bool Apply(StringC& value) override { return Evaluate(value); }

 protected:
  // The directory's name translator; null when none can be made.
  virtual std::unique_ptr<NameTranslatorI> CreateTranslator();
  // The run-time binding of the network management library.
  virtual NETAPI32ProxyC& GetNetApi();

 private:
  // The host name of the domain's controller; empty when there is none or it cannot be asked.
  StringC FindDomainController(const StringC& domain);
  // Set(kFormatNt4Account, account), then Get(format) into the name; left empty on failure.
  void Translate(NameTranslatorI& translator, const StringC& account, std::int32_t format,
                 const StringC& name);
};

// The computer's account name: domain + "\" (when the domain is not empty) + computer + "$",
// unless the security library's GetComputerObjectNameW answers the account name
// (NameSamCompatible), which then replaces it.
StringC GetComputerSamName(const StringC& domain, const StringC& computer);
