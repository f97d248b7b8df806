/*
 * Resolves configuration values from the registry; each ConfVarC node names a key or value whose
 * path is joined from its ancestors' names. Lookup tries, in order, an override table, policy
 * locations under an alternate hive, the current user, the local machine and a remote machine, and
 * records where the value was found; SearchRegistry falls back to the previous generation's
 * (legacy) path when the current one lacks the value. One global spin lock guards the nodes'
 * cached paths, values and search results, while the engine stored in the process object holds the
 * clock, the registry and the alternate hive settings. StartConfVarEngine must load those settings
 * before policy nodes are made, because Init drops the policy flag of a node for which no hive is
 * stored.
 */
#include "common/confvar/conf_var.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/tracer.h"
#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"
#include "common/runtime/spin_lock.h"

namespace {

// A status for "no search": a node without a name, no root, or a legacy location that needs no
// look.
constexpr std::uint32_t kNoSearch = 0xFFFFFFFF;
// How long a text value read from the registry is used before it is read again.
constexpr std::int64_t kRefreshSpan = 5 * kTimeUnitsPerSecond;
// The key under which StartConfVarEngine looks for the user and machine alternate hive settings.
constexpr char kCommonKeyPath[] = "Software\\Veldrane Corp\\Veldrane\\Common";

// Search traces the locations tried, Get traces string reads, and Set and Set/Write trace integer
// writes. TraceLocation and TraceNameAndText skip all formatting while a channel is off.
TraceChannelC g_search_channel("Configuring/Registry/Search");
TraceChannelC g_get_channel("Configuring/Registry/Get");
TraceChannelC g_set_channel("Configuring/Registry/Set");
TraceChannelC g_write_channel("Configuring/Registry/Set/Write");

// Guards every node's current value, refresh time and origin, and the paths, legacy states and
// found locations that a look-up writes.
SpinLockC g_lock;

// Holds g_lock for its scope. CachedParentPath, CachedOwnPath, ComputeParentPath, SearchRegistry,
// Lookup and LocateForWrite take no lock themselves; they are called with one of these guards in
// place.
class LockGuardC {
 public:
  LockGuardC() { g_lock.Lock(); }
  ~LockGuardC() { g_lock.Unlock(); }
  LockGuardC(const LockGuardC&) = delete;
  LockGuardC& operator=(const LockGuardC&) = delete;
};

// The engine's part of a process object: the alternate hive settings, each taken at most once at
// start-up (under their own lock), the clock of the five-second cache and the registry.
class EngineC {
 public:
  // Uses the real clock and the configuration's registry, because an empty clock and a null
  // registry fall through to them.
  EngineC() = default;
  // Takes the clock and registry that PlaceConfVarEngine passes. Either may still be empty or null
  // to get the default.
  EngineC(std::function<TimeValueC()> clock, ConfRegistryI* registry)
      : clock_(std::move(clock)), registry_(registry) {}
  EngineC(const EngineC&) = delete;
  EngineC& operator=(const EngineC&) = delete;

  // The injected clock when one was given, else the current time from DateTimeC.
  TimeValueC Now() const { return clock_ ? clock_() : DateTimeC::Now(false).Value(); }

  // When none was given, the registry is looked up on each call, so it follows whatever
  // configuration GetConfiguration returns at that moment. It is null when there is none.
  ConfRegistryI* Registry() const {
    if (registry_ != nullptr) return registry_;
    ConfigurationI* configuration = GetConfiguration(1);
    return configuration != nullptr ? configuration->GetRegistry() : nullptr;
  }

  // The hive a policy node of a user value (user) or of a local machine value (machine) uses.
  std::optional<StringC> AlternateHive(bool user, bool machine) {
    std::optional<StringC> hive;
    hive_lock_.Lock();
    // A user node takes the hive from the current user's setting first, then the one the local
    // machine holds for users. When neither is stored and machine is true, it falls back to the
    // machine hive. Example: user and machine both true with only machine_ stored gives machine_;
    // both false gives no hive.
    if (user) hive = user_from_user_ ? user_from_user_ : user_from_machine_;
    if (!hive && machine) hive = machine_;
    hive_lock_.Unlock();
    return hive;
  }

  // Reads one alternate hive setting unless it was taken already; an empty one names no hive and
  // counts as not stored.
  void LoadAlternateHive(const char* key_path, const char* value_name, bool user) {
    ConfRegistryI* registry = Registry();
    if (registry == nullptr) return;
    // Returns true when the setting holds a hive, whether taken earlier or now. It returns false
    // when the value is unreadable or empty, which leaves the setting open for a later load.
    const auto take = [&](plat::HKEY root, std::optional<StringC>* setting) {
      hive_lock_.Lock();
      const bool taken = setting->has_value();
      hive_lock_.Unlock();
      // Already taken, so no registry read is needed.
      if (taken) return true;
      StringC text;
      if (registry->ReadString(root, FromSystem8(key_path), FromSystem8(value_name), &text) != 0 ||
          text.IsEmpty()) {
        return false;
      }
      hive_lock_.Lock();
      // The lock is not held across the registry read, so the check is repeated here: of two
      // concurrent loads, the value stored first stays.
      if (!setting->has_value()) *setting = text;
      hive_lock_.Unlock();
      return true;
    };
    if (!user) {
      take(plat::HKEY_LOCAL_MACHINE, &machine_);
      return;
    }
    // The machine's user hive is read only when the current user has none stored or readable.
    if (!take(plat::HKEY_CURRENT_USER, &user_from_user_)) {
      take(plat::HKEY_LOCAL_MACHINE, &user_from_machine_);
    }
  }

 private:
  const std::function<TimeValueC()> clock_;  // empty: the real clock
  ConfRegistryI* const registry_ = nullptr;  // null: the configuration's
  // Guards the three settings below. It is separate from g_lock and held only around their checks
  // and stores.
  SpinLockC hive_lock_;
  // User hive from the current user's setting; it wins over the next one.
  std::optional<StringC> user_from_user_;
  // User hive from the local machine's setting, used when the current user's is absent.
  std::optional<StringC> user_from_machine_;
  // Hive for nodes that use the local machine.
  std::optional<StringC> machine_;
};

// The key the EngineC is stored under in the process object; Engine and PlaceConfVarEngine both
// use it.
constinit ProcessServiceKeyT kEngineKey{"configuration engine"};

EngineC& Engine() { return ProcessServicesC::Get<EngineC>(kEngineKey); }

// Names the suite may set for a node in place of the registry. Nothing of this system enters
// any, so a look-up only asks.
// The map finds through a shared table object: one reader at a time.
class LockedOverridesC {
 public:
  // Each instance holds the mutex from construction to destruction, so the table is reached
  // through one instance at a time. A second instance must not be made in a thread while one lives
  // there, as std::mutex is not recursive.
  LockedOverridesC() : hold_(Mutex()) {}
  StringMapM<std::vector<StringC>>* operator->() {
    // The table is made once on first use and never deleted, as is its mutex below.
    static auto* table = new StringMapM<std::vector<StringC>>;
    return table;
  }

 private:
  static std::mutex& Mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  std::lock_guard<std::mutex> hold_;
};

// Shortcuts to the current process object's engine, fetched afresh on each call.
TimeValueC Now() { return Engine().Now(); }

ConfRegistryI* Registry() { return Engine().Registry(); }

// Empty when there is no configuration or no remote machine is named. An empty name turns remote
// nodes to the local machine (UsesLocalMachine) and skips remote searches.
StringC RemoteMachineName() {
  ConfigurationI* configuration = GetConfiguration(1);
  return configuration != nullptr ? configuration->GetRemoteMachine() : StringC();
}

// SearchRemote passes reconnect as true only after a search on the current key failed for a reason
// other than a missing value. The result is null when there is no configuration.
plat::HKEY RemoteMachineKey(bool reconnect) {
  ConfigurationI* configuration = GetConfiguration(1);
  return configuration != nullptr ? configuration->GetRemoteMachineKey(reconnect) : nullptr;
}

// A root's name in the trace: its long name, or HKLM_REMOTE_MACHINE for a remote machine's key.
StringC RootName(ConfRegistryI* registry, plat::HKEY root) {
  // A null registry also gives an empty name, so it too is traced as HKLM_REMOTE_MACHINE.
  StringC name = registry != nullptr ? registry->RootLongName(root) : StringC();
  return name.IsEmpty() ? FromSystem8("HKLM_REMOTE_MACHINE") : name;
}

void TraceLocation(TraceChannelC& channel, const char* format, const StringC& root,
                   const StringC& path, const StringC& name) {
  // A disabled channel costs no argument list.
  if (!channel.IsEnabled()) return;
  ArgListC arguments;
  arguments.AddStringArg(root).AddStringArg(path).AddStringArg(name);
  channel.Write(format, arguments);
}

void TraceNameAndText(TraceChannelC& channel, const char* format, const StringC& name,
                      const StringC& text) {
  if (!channel.IsEnabled()) return;
  ArgListC arguments;
  arguments.AddStringArg(name).AddStringArg(text);
  channel.Write(format, arguments);
}

// "a\b" from "a" and "b"; the other alone when either is empty.
StringC JoinPath(const StringC& head, const StringC& tail) {
  // Example: JoinPath("Software\\A", "B") is "Software\\A\\B", and JoinPath("", "B") is "B"; two
  // empty parts give an empty path.
  if (head.IsEmpty()) return tail;
  if (tail.IsEmpty()) return head;
  return head + FromSystem8("\\") + tail;
}

}  // namespace

// ---- ConfVarC -----------------------------------------------------------------------------------

ConfVarC::ConfVarC(ConfVarC* parent, const char* name, const char* legacy_name,
                   const char* migration, std::uint32_t flags, bool root) {
  // A key node: type kConfVarKey, with no override or environment name and no value of its own.
  Init(parent, kConfVarKey, nullptr, name, nullptr, flags, root, legacy_name, migration);
}

ConfVarC::~ConfVarC() = default;

// Every constructor shown here calls this after setting its own defaults. The origin starts as
// kConfVarUnlooked until the first Lookup.
void ConfVarC::Init(ConfVarC* parent, std::int32_t type, const char* override_name,
                    const char* name, const char* environment_name, std::uint32_t flags, bool root,
                    const char* legacy_name, const char* migration) {
  parent_ = parent;
  type_ = type;
  override_name_ = DuplicateText(override_name);
  name_ = DuplicateText(name);
  environment_name_ = DuplicateText(environment_name);
  flags_ = flags;
  root_ = root;
  legacy_name_ = DuplicateText(legacy_name);
  migration_ = DuplicateText(migration);
  origin_ = kConfVarUnlooked;
  // Only policy nodes go on to ask the engine, so alternate hives must be loaded before such a
  // node is made.
  if ((flags_ & kConfVarPolicy) == 0) return;
  // Policy keys apply only where an alternate hive was stored before start-up.
  const std::optional<StringC> hive =
      Engine().AlternateHive((flags_ & kConfVarUser) != 0, UsesLocalMachine());
  // When no hive is stored, the else branch clears the policy flag, so Lookup skips the policy
  // searches for this node.
  if (hive) {
    alternate_hive_ = *hive;
  } else {
    flags_ &= ~static_cast<std::uint32_t>(kConfVarPolicy);
  }
}

// Remote nodes fall back to the local machine while no remote machine is named, and the name is
// read on each call. Example: with only kConfVarRemote set and an empty remote name, the result is
// true; once a name is set, it is false.
bool ConfVarC::UsesLocalMachine() const {
  if ((flags_ & kConfVarMachine) != 0) return true;
  return (flags_ & kConfVarRemote) != 0 && RemoteMachineName().IsEmpty();
}

// Origin, and the found key path and value name below, return the results of the last look-up,
// read under the same lock that writes them.
std::int32_t ConfVarC::Origin() const {
  LockGuardC hold;
  return origin_;
}

StringC ConfVarC::GetKeyPath() const {
  LockGuardC hold;
  return found_key_path_;
}

StringC ConfVarC::GetValueName() const {
  LockGuardC hold;
  return found_value_name_;
}

// The node's current (not legacy) path: its parent path joined with its name.
StringC ConfVarC::Path() {
  LockGuardC hold;
  return CachedOwnPath(false);
}

StringC ConfVarC::ParentPath(bool legacy, bool policy) {
  LockGuardC hold;
  return CachedParentPath(legacy, policy);
}

// Keeps two caches, current and legacy, each filled once. Nothing here clears them, so a node's
// and its ancestors' names are taken as fixed once built; policy paths are rebuilt on every call.
StringC ConfVarC::CachedParentPath(bool legacy, bool policy) {
  if (policy) return ComputeParentPath(legacy, true);
  PathCacheT& cache = legacy ? legacy_parent_path_ : parent_path_;
  if (!cache.valid) {
    cache.path = ComputeParentPath(legacy, false);
    cache.valid = true;
  }
  return cache.path;
}

StringC ConfVarC::CachedOwnPath(bool legacy) {
  PathCacheT& cache = legacy ? legacy_own_path_ : own_path_;
  if (!cache.valid) {
    // The legacy own path uses the legacy name when the node has one, else its current name, under
    // the legacy parent path.
    const char* name = legacy && legacy_name_ != nullptr ? legacy_name_.get() : name_.get();
    cache.path = JoinPath(CachedParentPath(legacy, false), FromSystem8(name));
    cache.valid = true;
  }
  return cache.path;
}

StringC ConfVarC::ComputeParentPath(bool legacy, bool policy) {
  // Outside a policy path the parent's kept path serves: a new node under a long-lived key does
  // not walk and convert every ancestor's name again.
  if (!policy && parent_ != nullptr) return parent_->CachedOwnPath(legacy);
  // The names of the ancestors from the parent up; in a policy path the first root-flagged
  // ancestor and everything above it give way to the alternate hive.
  std::vector<const char*> names;
  // Example: take node C under B under A, where only A is root-flagged. C's policy parent path
  // collects "B", stops at A with the alternate hive, and gives hive\B. Without a root ancestor, a
  // policy path is the plain chain of names, and a node without a parent gets an empty path.
  StringC path;
  for (const ConfVarC* node = parent_; node != nullptr; node = node->parent_) {
    // The root-flagged node's own name is replaced too, not only those above it.
    if (policy && node->root_) {
      path = alternate_hive_;
      break;
    }
    const char* name =
        legacy && node->legacy_name_ != nullptr ? node->legacy_name_.get() : node->name_.get();
    names.push_back(name);
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // An ancestor without a name adds no part to the path.
    if (*name != nullptr) path = JoinPath(path, FromSystem8(*name));
  }
  return path;
}

// Tests the current location, then, only when it reports kConfRegFileNotFound, the legacy one. The
// out parameters name the current location and move to the legacy one when it is considered, so on
// return they name the last place tried. legacy_state remembers what the legacy location held:
// kLegacyEmpty skips it, and kLegacyFound retests it with tracing. A failed retest or an unknown
// state ends in one plain test that sets kLegacyFound or leaves kLegacyEmpty.
std::uint32_t ConfVarC::SearchRegistry(plat::HKEY root, std::int32_t* legacy_state,
                                       plat::HKEY* out_root, StringC* out_key_path,
                                       StringC* out_value_name, bool policy) {
  ConfRegistryI* registry = Registry();
  // With no name, no root or no registry, nothing is tested and the out parameters are left as the
  // caller set them.
  if (name_ == nullptr || root == nullptr || registry == nullptr) return kNoSearch;
  const StringC key_path = CachedParentPath(false, policy);
  const StringC value_name = FromSystem8(Name());
  *out_root = root;
  *out_key_path = key_path;
  *out_value_name = value_name;

  const StringC root_name = RootName(registry, root);
  TraceLocation(g_search_channel, "Searching registry value \"%S\\%S\\%S\".", root_name, key_path,
                value_name);
  // Status 0 means the value exists.
  std::uint32_t status = registry->TestKey(root, key_path, value_name, nullptr, 0);
  if (status == 0) {
    TraceLocation(g_search_channel, "Found registry value \"%S\\%S\\%S\".", root_name, key_path,
                  value_name);
    return 0;
  }
  TraceLocation(g_search_channel, "Failed to find registry value \"%S\\%S\\%S\".", root_name,
                key_path, value_name);
  // Any error but a missing value is returned at once, with no legacy search.
  if (status != kConfRegFileNotFound) {
    if (g_search_channel.IsEnabled()) {
      ArgListC arguments;
      arguments.AddInt32Arg(static_cast<std::int32_t>(status));
      g_search_channel.Write("Registry handle is not valid. Returned error %ld", arguments);
    }
    return status;
  }

  // Where the previous generation kept the value.
  const StringC legacy_path = CachedParentPath(true, policy);
  const StringC legacy_name = legacy_name_ != nullptr ? FromSystem8(LegacyName()) : value_name;
  // Nothing further is tried when the legacy path equals the current one, ignoring case, or when
  // the legacy location was already found empty. The outputs then still name the current location.
  if (legacy_path.CompareIgnoreCase(key_path) == 0 || *legacy_state == kLegacyEmpty) {
    return kNoSearch;
  }
  *out_key_path = legacy_path;
  *out_value_name = legacy_name;
  if (*legacy_state == kLegacyFound) {
    TraceLocation(g_search_channel, "Searching registry value \"%S\\%S\\%S\".", root_name,
                  legacy_path, legacy_name);
    if (registry->TestKey(root, legacy_path, legacy_name, nullptr, 0) == 0) {
      TraceLocation(g_search_channel, "Found registry value \"%S\\%S\\%S\".", root_name,
                    legacy_path, legacy_name);
      return 0;
    }
    TraceLocation(g_search_channel, "Failed to find registry value \"%S\\%S\\%S\".", root_name,
                  legacy_path, legacy_name);
  }
  *legacy_state = kLegacyEmpty;
  // Reached with the state unknown or after a found value vanished. The state starts as empty and
  // becomes found only if this test succeeds.
  status = registry->TestKey(root, legacy_path, legacy_name, nullptr, 0);
  if (status == 0) *legacy_state = kLegacyFound;
  return status;
}

std::uint32_t ConfVarC::SearchRemote(std::int32_t* legacy_state, plat::HKEY* out_root,
                                     StringC* out_key_path, StringC* out_value_name) {
  // Searches the current connection first, without reconnecting.
  const plat::HKEY key = RemoteMachineKey(false);
  if (key == nullptr) return kNoSearch;
  const std::uint32_t status =
      SearchRegistry(key, legacy_state, out_root, out_key_path, out_value_name, false);
  // A handle that went bad is tried once more on a new connection; a value that is simply not
  // there (at either location) is no reason to connect again.
  if (status == 0 || status == kConfRegFileNotFound || status == kNoSearch) return status;
  // The reconnected key may be null, in which case SearchRegistry returns kNoSearch.
  return SearchRegistry(RemoteMachineKey(true), legacy_state, out_root, out_key_path,
                        out_value_name, false);
}

// Returns the origin constant of the first place that holds the value and leaves found_root_,
// found_key_path_ and found_value_name_ pointing at it. Failed searches write them too, so after
// kConfVarDefault they hold whatever the last search tried. An override is only tested here, and
// GetValue reads its text.
std::int32_t ConfVarC::Lookup() {
  if (override_name_ != nullptr && FindConfVarOverride(FromSystem8(OverrideName()), nullptr) == 0) {
    return kConfVarOverride;
  }
  if (g_search_channel.IsEnabled()) {
    ArgListC arguments;
    arguments.AddStringArg(FromSystem8(Name()));
    g_search_channel.Write("Looking for \"%S\" in registry", arguments);
  }
  // A nameless node has no registry value; only an override can give it one.
  if (name_ == nullptr) return kConfVarDefault;
  // Policy locations are searched under the current user and the local machine whatever the user
  // and machine flags say. These searches share the legacy states of the plain searches.
  if ((flags_ & kConfVarPolicy) != 0) {
    if (SearchRegistry(plat::HKEY_CURRENT_USER, &user_legacy_state_, &found_root_, &found_key_path_,
                       &found_value_name_, true) == 0 ||
        SearchRegistry(plat::HKEY_LOCAL_MACHINE, &machine_legacy_state_, &found_root_,
                       &found_key_path_, &found_value_name_, true) == 0) {
      return kConfVarPolicy;
    }
  }
  if ((flags_ & kConfVarUser) != 0 &&
      SearchRegistry(plat::HKEY_CURRENT_USER, &user_legacy_state_, &found_root_, &found_key_path_,
                     &found_value_name_, false) == 0) {
    return kConfVarUser;
  }
  if (UsesLocalMachine() &&
      SearchRegistry(plat::HKEY_LOCAL_MACHINE, &machine_legacy_state_, &found_root_,
                     &found_key_path_, &found_value_name_, false) == 0) {
    return kConfVarMachine;
  }
  // The remote machine is searched only when one is named. With none named, UsesLocalMachine has
  // already sent the search to the local machine.
  if ((flags_ & kConfVarRemote) != 0 && !RemoteMachineName().IsEmpty() &&
      SearchRemote(&remote_legacy_state_, &found_root_, &found_key_path_, &found_value_name_) ==
          0) {
    return kConfVarRemote;
  }
  return kConfVarDefault;
}

// Chooses one root by flag priority: current user, then local machine, then remote. Returns false
// only for a nameless node, and true with a null root when the remote key cannot be had or no flag
// applies. A value found at its legacy location is written where it was found; otherwise the
// current location is used, even after kNoSearch.
bool ConfVarC::LocateForWrite(plat::HKEY* out_root, StringC* out_key_path,
                              StringC* out_value_name) {
  *out_root = nullptr;
  *out_key_path = StringC();
  *out_value_name = StringC();
  if (name_ == nullptr) return false;
  std::uint32_t status = kNoSearch;
  // The root is set before each search because SearchRegistry leaves the outputs untouched when it
  // cannot search.
  if ((flags_ & kConfVarUser) != 0) {
    *out_root = plat::HKEY_CURRENT_USER;
    status = SearchRegistry(plat::HKEY_CURRENT_USER, &user_legacy_state_, out_root, out_key_path,
                            out_value_name, false);
  } else if (UsesLocalMachine()) {
    *out_root = plat::HKEY_LOCAL_MACHINE;
    status = SearchRegistry(plat::HKEY_LOCAL_MACHINE, &machine_legacy_state_, out_root,
                            out_key_path, out_value_name, false);
  } else if ((flags_ & kConfVarRemote) != 0 && !RemoteMachineName().IsEmpty()) {
    *out_root = RemoteMachineKey(false);
    if (*out_root == nullptr) return true;
    status = SearchRemote(&remote_legacy_state_, out_root, out_key_path, out_value_name);
  } else {
    // With no applicable root, the node counts as located, but with a null root and an empty path
    // and name.
    return true;
  }
  if (status != 0) {
    // Not there: the value is made at its current location.
    *out_key_path = CachedParentPath(false, false);
    *out_value_name = FromSystem8(Name());
  }
  return true;
}

// ---- Values -------------------------------------------------------------------------------------

ConfVarStringC::ConfVarStringC(ConfVarC* parent, const char* override_name, const char* name,
                               const char* environment_name, std::uint32_t flags, bool root,
                               const char* legacy_name, const char* migration,
                               const StringC& default_value)
    : default_(default_value) {
  Init(parent, kConfVarString, override_name, name, environment_name, flags, root, legacy_name,
       migration);
}

// The refresh time is left as it is, so GetValue returns the default while the last read is still
// within kRefreshSpan.
void ConfVarStringC::ResetToDefault() {
  LockGuardC hold;
  value_ = default_;
}

StringC ConfVarStringC::GetValue() {
  // The clock is read before the lock is taken.
  const TimeValueC now = Now();
  LockGuardC hold;
  // A refresh time in the future (the clock was set back) does not keep the value for good.
  const std::int64_t age = now.Count() - refresh_time_.Count();
  // The cached text is reused when the value was read before (a non-zero refresh time) and no more
  // than kRefreshSpan ago. Example: read at t and asked again at t+3 s, the cached text returns.
  // At t+6 s, or at t-1 s after the clock went back, it is looked up again.
  if (refresh_time_.Count() != 0 && age >= 0 && age <= kRefreshSpan) return value_;
  // Stamped before the look-up, so the result of a failed read is also reused for the whole span.
  refresh_time_ = now;

  g_get_channel.Write("Getting string ConfVar value", NoArgs);
  const TraceIndentC indent(g_get_channel);
  origin_ = Lookup();
  StringC text;
  // Each registry origin reads the text from the place Lookup recorded. An override takes its text
  // from the table, and anything else takes the default.
  switch (origin_) {
    case kConfVarMachine:
    case kConfVarUser:
    case kConfVarRemote:
    case kConfVarPolicy: {
      ConfRegistryI* registry = Registry();
      const std::uint32_t status =
          registry != nullptr
              ? registry->ReadString(found_root_, found_key_path_, found_value_name_, &text)
              : kNoSearch;
      if (status == 0) {
        TraceNameAndText(g_get_channel, "Registry value %S=%S", found_value_name_, text);
        break;
      }
      // Found but not readable: the default serves, as it would for a value that is not there.
      if (g_get_channel.IsEnabled()) {
        ArgListC arguments;
        arguments.AddStringArg(RootName(registry, found_root_))
            .AddStringArg(found_key_path_)
            .AddStringArg(found_value_name_)
            .AddInt32Arg(static_cast<std::int32_t>(status));
        g_get_channel.Write("Failed to read registry value \"%S\\%S\\%S\". Returned error %ld",
                            arguments);
      }
      origin_ = kConfVarDefault;
      text = default_;
      TraceNameAndText(g_get_channel, "Default value %S=%S", FromSystem8(Name()), default_);
      break;
    }
    // The override is fetched again here. If it has gone since Lookup, or holds no strings, the
    // text stays empty rather than falling back to the default.
    case kConfVarOverride:
      (void)FindConfVarOverride(FromSystem8(OverrideName()), &text);
      break;
    default:
      text = default_;
      TraceNameAndText(g_get_channel, "Default value %S=%S", FromSystem8(Name()), default_);
      break;
  }
  // The value is replaced under the lock before it is returned.
  value_ = text;
  return value_;
}

ConfVarStringArrayC::ConfVarStringArrayC(ConfVarC* parent, const char* override_name,
                                         const char* name, const char* environment_name,
                                         std::uint32_t flags, bool root, const char* legacy_name,
                                         const char* migration, std::uint32_t default_word)
    : default_word_(default_word) {
  Init(parent, kConfVarStringArray, override_name, name, environment_name, flags, root, legacy_name,
       migration);
}

// The bounds apply only in SetValue; the default is kept as given.
ConfVarInt32C::ConfVarInt32C(ConfVarC* parent, const char* override_name, const char* name,
                             const char* environment_name, std::uint32_t flags, bool root,
                             const char* legacy_name, const char* migration,
                             std::int32_t default_value, std::int32_t minimum, std::int32_t maximum)
    : default_(default_value), minimum_(minimum), maximum_(maximum) {
  Init(parent, kConfVarInt32, override_name, name, environment_name, flags, root, legacy_name,
       migration);
}

void ConfVarInt32C::ResetToDefault() {
  LockGuardC hold;
  value_ = default_;
}

// The value held in memory, with no look-up and no refresh.
std::int32_t ConfVarInt32C::CurrentValue() const {
  LockGuardC hold;
  return value_;
}

// Clamps the value to minimum_ and maximum_, then stores it and the refresh time under the lock
// and finds where to write. The DWORD is then written outside the lock. Example: with bounds 0 and
// 100, 250 is written as 100 and -5 as 0. The value in memory changes even when the write fails or
// the node has no name.
std::uint32_t ConfVarInt32C::SetValue(std::int32_t value) {
  g_set_channel.Write("Setting int ConfVar value", NoArgs);
  const TraceIndentC indent(g_set_channel);
  if (value > maximum_) {
    value = maximum_;
  } else if (value < minimum_) {
    value = minimum_;
  }
  plat::HKEY root = nullptr;
  StringC key_path;
  StringC value_name;
  bool located = false;
  {
    // The search for the place also caches paths and legacy states: under the lock, as every
    // look-up is.
    LockGuardC hold;
    value_ = value;
    refresh_time_ = Now();
    located = LocateForWrite(&root, &key_path, &value_name);
  }
  // A nameless node writes nothing and returns kNoSearch.
  if (!located) return kNoSearch;
  ConfRegistryI* registry = Registry();
  const std::uint32_t status =
      registry != nullptr
          ? registry->WriteDWord(root, key_path, value_name, static_cast<std::uint32_t>(value))
          : kNoSearch;
  if (g_write_channel.IsEnabled()) {
    ArgListC arguments;
    arguments.AddStringArg(value_name)
        .AddInt32Arg(value)
        .AddStringArg(RootName(registry, root))
        .AddStringArg(key_path);
    g_write_channel.Write(status == 0 ? "Successfully write registry \"%S=%d\" to \"%S\\%S\"."
                                      : "Failed to write registry \"%S=%d\" to \"%S\\%S\".",
                          arguments);
  }
  // The registry's status, or kNoSearch when there is no registry.
  return status;
}

ConfVarBooleanC::ConfVarBooleanC(ConfVarC* parent, const char* override_name, const char* name,
                                 const char* environment_name, std::uint32_t flags, bool root,
                                 const char* legacy_name, const char* migration, bool default_value)
    : default_(default_value) {
  Init(parent, kConfVarBoolean, override_name, name, environment_name, flags, root, legacy_name,
       migration);
}

void ConfVarBooleanC::ResetToDefault() {
  LockGuardC hold;
  value_ = default_;
}

// ---- The engine ---------------------------------------------------------------------------------

std::uint32_t FindConfVarOverride(const StringC& name, StringC* value) {
  // Holds the table's mutex until return.
  LockedOverridesC table;
  const std::vector<StringC>* entry = table->FindValue(name);
  // Returns kConfVarNoOverride when the name has no entry. Otherwise it returns 0, even for an
  // entry with no strings, and then leaves value untouched.
  if (entry == nullptr) return kConfVarNoOverride;
  // Only the first string is used. A null value just tests for the entry, as Lookup does.
  if (value != nullptr && !entry->empty()) *value = entry->front();
  return 0;
}

// Each setting keeps the first non-empty hive stored; a later call changes nothing for it.
void LoadAlternateRegistryHive(const char* key_path, const char* value_name, bool user) {
  Engine().LoadAlternateHive(key_path, value_name, user);
}

// Loads the user hive (current user first, then local machine) and the machine hive from the
// common key. Nothing is taken while no registry is available, so a later call may still load
// them. It must run before policy nodes are made.
void StartConfVarEngine() {
  LoadAlternateRegistryHive(kCommonKeyPath, "UserAlternateRegistryHive", true);
  LoadAlternateRegistryHive(kCommonKeyPath, "MachineAlternateRegistryHive", false);
}

// Makes an engine with the given clock and registry and stores it in the current or standing
// process object. Returns true only when Store reports this new engine as the one kept under the
// key.
bool PlaceConfVarEngine(std::function<TimeValueC()> clock, ConfRegistryI* registry) {
  auto engine = std::make_unique<ProcessServiceM<EngineC>>(std::move(clock), registry);
  const ProcessServiceI* placed = engine.get();
  return ProcessServicesC::CurrentOrStanding().Store(kEngineKey, std::move(engine)) == placed;
}
