// The ConfVar engine: the suite's registry settings as a typed schema. Every registry key and
// value that a program of the suite knows is a node with its type, default, limits and the
// places where it may be found. A value is looked for, in this order, in the override table, at
// its policy location under the alternate hive (user, then machine hive), in the user hive, in
// the machine hive, in the remote machine's, and otherwise takes its default; at each hive also
// at the location the previous generation of the suite used. A text value is read from the
// registry at most once per five seconds per node.
//
// The engine goes to the registry itself through the configuration object's registry (kitcore),
// value by value, and never reads the environment. The schema's nodes (schema.h) are built after
// the start-up reads of the alternate hives (StartConfVarEngine) and live until exit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/foundation/string_handle.h"
#include "common/runtime/timestamp.h"
#include "platform/registry.h"

// The sources of a value: the flag bits of a node, and the origin code of a value found there.
enum ConfVarSource : std::uint32_t {
  kConfVarUnlooked = 0x01,  // origin only: not looked up yet
  kConfVarDefault = 0x02,
  kConfVarEnvironment = 0x04,  // carried as data only
  kConfVarMachine = 0x08,
  kConfVarUser = 0x10,
  kConfVarOverride = 0x20,
  kConfVarRemote = 0x40,  // the named remote machine's HKLM; the local one when none is named
  kConfVarPolicy = 0x80,
};

// Type codes of the nodes.
enum ConfVarType : std::int32_t {
  kConfVarKey = 0,
  kConfVarString = 1,
  kConfVarStringArray = 3,
  kConfVarInt32 = 4,
  kConfVarBoolean = 5,
};

// The legacy-location states of a node, per hive.
enum ConfVarLegacyState : std::int32_t {
  kLegacyUnknown = 0,
  kLegacyFound = 1,
  kLegacyEmpty = 3,
};

// FindConfVarOverride's status for a name the table does not hold.
inline constexpr std::uint32_t kConfVarNoOverride = 0xE1370006;

// A key of the schema, and the base of its values.
class ConfVarC {
 public:
  // A key: its name (may span levels, "Launcher\CurrentVersion"), the name it had in the
  // previous generation, the migration directive ("Exclude", "CopyAll"), the source flags, and
  // whether it stands for the top of the suite's tree (replaced by the alternate hive in policy
  // paths). Texts may be null; they are copied.
  ConfVarC(ConfVarC* parent, const char* name, const char* legacy_name, const char* migration,
           std::uint32_t flags, bool root);
  virtual ~ConfVarC();
  ConfVarC(const ConfVarC&) = delete;
  ConfVarC& operator=(const ConfVarC&) = delete;

  // Current value := default; nothing for a key.
  virtual void ResetToDefault() {}

  // Key path and value name of the location recorded by the last lookup: where the value was
  // found, or where the last search looked.
  StringC GetKeyPath() const;
  StringC GetValueName() const;

  // The first source that holds the value (origin code): override, policy, user hive, machine
  // hive, remote machine, else the default (2). Records the location it found.
  std::int32_t Lookup();
  // Lookup, SearchRegistry and LocateForWrite are the steps of GetValue and SetValue, which call
  // them under the engine's lock; a caller of its own must not run them beside those.
  //
  // Looks for the value under root (at its current location, then at its legacy location as the
  // legacy state allows): 0 when found, kConfRegNotFound when it is not there, -1 for a node
  // without a name, a null root or a legacy location that needs no search, any other status of
  // the registry. The out values receive the location searched last.
  std::uint32_t SearchRegistry(plat::HKEY root, std::int32_t* legacy_state, plat::HKEY* out_root,
                               StringC* out_key_path, StringC* out_value_name, bool policy);
  // Where a write of the value goes: the user hive for a user value, else the local machine
  // hive, else the remote machine's; at the location where the value is found, else at its
  // current location. False for a node without a name.
  bool LocateForWrite(plat::HKEY* out_root, StringC* out_key_path, StringC* out_value_name);

  // Plain, policy and legacy key paths of the node's parent (see the engine's rules).
  StringC ParentPath(bool legacy, bool policy);
  // The node's own plain path: its parent's, a backslash and its name.
  StringC Path();

  ConfVarC* Parent() const { return parent_; }
  std::int32_t Type() const { return type_; }
  const char* OverrideName() const { return override_name_.get(); }
  const char* Name() const { return name_.get(); }
  const char* EnvironmentName() const { return environment_name_.get(); }
  std::uint32_t Flags() const { return flags_; }
  bool IsRoot() const { return root_; }
  const char* LegacyName() const { return legacy_name_.get(); }
  const char* MigrationDirective() const { return migration_.get(); }
  std::int32_t Origin() const;
  StringC AlternateHive() const { return alternate_hive_; }

 protected:
  // For the value classes, which call Init themselves.
  ConfVarC() = default;
  void Init(ConfVarC* parent, std::int32_t type, const char* override_name, const char* name,
            const char* environment_name, std::uint32_t flags, bool root, const char* legacy_name,
            const char* migration);

  // Whether the node reads the local machine hive: 0x08, or 0x40 without a remote machine.
  bool UsesLocalMachine() const;
  // Time of the last refresh (0: never) and origin; guarded by the ConfVar lock.
  TimeValueC refresh_time_;
  std::int32_t origin_ = kConfVarUnlooked;
  plat::HKEY found_root_ = nullptr;
  StringC found_key_path_;
  StringC found_value_name_;

 private:
  struct PathCacheT {
    StringC path;
    bool valid = false;
  };
  // ParentPath with the engine's lock held.
  StringC CachedParentPath(bool legacy, bool policy);
  StringC ComputeParentPath(bool legacy, bool policy);
  // The node's own path (the parent path joined with its name), kept like the parent path; with
  // the engine's lock held.
  StringC CachedOwnPath(bool legacy);
  std::uint32_t SearchRemote(std::int32_t* legacy_state, plat::HKEY* out_root,
                             StringC* out_key_path, StringC* out_value_name);

  ConfVarC* parent_ = nullptr;
  std::int32_t type_ = kConfVarKey;
  std::unique_ptr<char[]> override_name_;
  std::unique_ptr<char[]> name_;
  std::unique_ptr<char[]> environment_name_;
  std::uint32_t flags_ = 0;
  bool root_ = false;
  std::unique_ptr<char[]> legacy_name_;
  std::unique_ptr<char[]> migration_;
  std::int32_t user_legacy_state_ = kLegacyUnknown;
  std::int32_t machine_legacy_state_ = kLegacyUnknown;
  std::int32_t remote_legacy_state_ = kLegacyUnknown;
  PathCacheT parent_path_;
  PathCacheT legacy_parent_path_;
  PathCacheT own_path_;
  PathCacheT legacy_own_path_;
  StringC alternate_hive_;
};

// A text value. Its default may hold references "$(name)", which stay unexpanded.
class ConfVarStringC : public ConfVarC {
 public:
  ConfVarStringC(ConfVarC* parent, const char* override_name, const char* name,
                 const char* environment_name, std::uint32_t flags, bool root,
                 const char* legacy_name, const char* migration, const StringC& default_value);
  void ResetToDefault() override;

  // The current text, read again from its source when the cached one is older than five
  // seconds.
  StringC GetValue();
  const StringC& Default() const { return default_; }

 private:
  StringC default_;
  StringC value_;
};

// A list value; the engine keeps only its default word (0 throughout the schema).
class ConfVarStringArrayC : public ConfVarC {
 public:
  ConfVarStringArrayC(ConfVarC* parent, const char* override_name, const char* name,
                      const char* environment_name, std::uint32_t flags, bool root,
                      const char* legacy_name, const char* migration, std::uint32_t default_word);
  std::uint32_t DefaultWord() const { return default_word_; }

 private:
  std::uint32_t default_word_;
};

// An integer value, written as REG_DWORD, clamped into its range.
class ConfVarInt32C : public ConfVarC {
 public:
  ConfVarInt32C(ConfVarC* parent, const char* override_name, const char* name,
                const char* environment_name, std::uint32_t flags, bool root,
                const char* legacy_name, const char* migration, std::int32_t default_value,
                std::int32_t minimum, std::int32_t maximum);
  void ResetToDefault() override;

  // Clamps the value into the range, caches it and writes it to the registry: 0, -1 when no
  // location can be had, or the registry's status (the clamped value stays cached either way).
  std::uint32_t SetValue(std::int32_t value);

  std::int32_t Default() const { return default_; }
  std::int32_t Minimum() const { return minimum_; }
  std::int32_t Maximum() const { return maximum_; }
  std::int32_t CurrentValue() const;

 private:
  std::int32_t default_;
  std::int32_t minimum_;
  std::int32_t maximum_;
  std::int32_t value_ = 0;
};

class ConfVarBooleanC : public ConfVarC {
 public:
  ConfVarBooleanC(ConfVarC* parent, const char* override_name, const char* name,
                  const char* environment_name, std::uint32_t flags, bool root,
                  const char* legacy_name, const char* migration, bool default_value);
  void ResetToDefault() override;
  bool Default() const { return default_; }
  bool CurrentValue() const { return value_; }

 private:
  bool default_;
  bool value_ = false;
};

// 0 when the override table holds the name (value, when not null and the entry's list is not
// empty, receives its first string); kConfVarNoOverride when it does not.
std::uint32_t FindConfVarOverride(const StringC& name, StringC* value);

// The start-up read of one alternate hive setting (user: from HKEY_CURRENT_USER, else from
// HKEY_LOCAL_MACHINE; machine: from HKEY_LOCAL_MACHINE), each setting taken at most once. Nothing
// happens without the configuration's registry object.
void LoadAlternateRegistryHive(const char* key_path, const char* value_name, bool user);
// The start-up steps before the schema is built: both alternate hive settings.
void StartConfVarEngine();

// The process's schema (conf_var_schema.h): the start-up reads, then every node, built once by
// the program's entry before anything reads a node, and kept until exit, when the nodes go in
// the reverse order. GetConfVarSchema is null until it is built.
class ConfVarSchemaC;
ConfVarSchemaC& BuildConfVarSchema();
ConfVarSchemaC* GetConfVarSchema();

// The engine's part of each process object: the alternate hive settings taken at start-up, the
// clock of the five-second cache and the registry it goes to. A process object's engine is made on
// its first use, with no alternate hive read (as in a new process), the real clock and the
// configuration's registry. A caller that wants another clock or registry (a test: its own
// process object) places an engine before anything in that process object uses one: clock null
// for the real one, registry null for the configuration's. False, and the engine there stays,
// when the current process object has one already.
class ConfRegistryI;
bool PlaceConfVarEngine(std::function<TimeValueC()> clock, ConfRegistryI* registry);
