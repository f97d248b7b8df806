// The preference store: the preferences of one nesting level of work.
//
// A store maps preference names to parameters (env_param.h). Stores form a chain of layers: each
// kit context owns one, and a pushed context's store starts as a full copy of the store below it,
// which becomes its base. A lookup answers from the store's own map only; the three layer
// operations (CopyToBaseLayers, SetInAllLayers, SetFlagsInAllLayers) reach the enclosing stores,
// starting at the store of the current context.
//
// Names compare without regard to letter case everywhere: a name is in a map at most once,
// whatever its spelling, and the entries are kept in ascending order of their lower-cased names.
// Stores are used by one thread at a time and take no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/foundation/stl_containers.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"

class env_EnvironmentC;

// An operation applied to every entry of a store (env_EnvironmentI::ForEach).
class env_OptFunctionI {
 public:
  virtual ~env_OptFunctionI() = default;
  // False stops the walk.
  virtual bool Apply(const StringC& name, KrlEnvParamI* parameter) = 0;
};

// The store interface.
class env_EnvironmentI {
 public:
  virtual ~env_EnvironmentI() = default;
  // True when the map has the name.
  virtual bool Contains(const StringC& name) = 0;
  // Sets the value of (name, flags 0), creating the preference when missing, unless the lock
  // check finds it locked by its "Fixed" or "Fxd" companion; false when locked (nothing changed).
  virtual bool SetUnlessFixed(const StringC& name, const StringC& value) = 0;
  // The parameter stored under the identifier's name; never creates. A missing name gives this
  // store's null parameter: single-valued, unnamed, empty. It is put back to that state at every
  // miss, so whatever a caller writes into it is never seen by a later Find.
  virtual KrlEnvParamI* Find(const env_EnvOptsC& opts) = 0;
  // The parameter stored under the identifier's name; a missing one is created empty with the
  // identifier's name and flags (a list with kEnvOptMultiValued).
  virtual KrlEnvParamI* Get(const env_EnvOptsC& opts) = 0;
  // Deletes the entry; nothing when absent.
  virtual void Remove(const StringC& name) = 0;
  // Adds the current layer's values of the preference to every enclosing layer, under each
  // layer's own option rules (a single value fills an enclosing value only where it is empty).
  virtual void CopyToBaseLayers(const env_EnvOptsC& opts) = 0;
  // Sets the value in every layer, creating the preference where it is missing.
  virtual void SetInAllLayers(const env_EnvOptsC& opts, const StringC& value) = 0;
  // Sets the flag bits in the options of every layer's parameter; layers without the name are
  // skipped.
  virtual void SetFlagsInAllLayers(const env_EnvOptsC& opts, std::int32_t flags) = 0;
  // Calls the function for every entry in map order, stopping after the first false. The
  // function may remove the entry it is given (and no other).
  virtual void ForEach(env_OptFunctionI* function) = 0;
  // Switches the companion test of SetUnlessFixed; returns the store.
  virtual env_EnvironmentI* SetLockCheck(bool on) = 0;
  // The enclosing layer; null for the outermost store.
  virtual env_EnvironmentI* GetBase() = 0;
  virtual std::int32_t GetCount() = 0;
  // False when the map has no companion of the name (the name followed by "Fixed" or "Fxd",
  // letter case ignored); true when it may have one.
  virtual bool MayHaveCompanion(const StringC& name) = 0;
};

// The length of the "Fixed" or "Fxd" that ends the name of a companion (letter case ignored, the
// name longer than that ending); 0 for any other name.
std::int32_t CompanionSuffixLength(const StringC& name);

// The store of the current kit context (kit_context.h): where the layer operations start, and what
// an accessor made without a store works on.
env_EnvironmentI* env_GetCurrentStore();

// The store's map: parameters by name, sorted and unique by name without regard to letter case.
// Keys are heap StringC names (stl_StringCMemoryManagerC), values env_ParamRefC handles
// (stl_EnvParamRefMemoryManagerC); the map owns both. Besides the list it keeps an index by
// case-insensitive hash, so that a lookup does not walk the list.
class map_StringCKey : private stl_MapC {
 public:
  map_StringCKey();
  // Copies of every key and parameter (env_ParamRefC::FromParam), in the other's order.
  map_StringCKey(map_StringCKey& other);
  map_StringCKey& operator=(const map_StringCKey&) = delete;
  ~map_StringCKey() override;

  // StringC::CompareIgnoreCase of two names.
  static std::int32_t CompareKeys(const StringC& a, const StringC& b);
  // The map's order: CompareKeys of two key words.
  std::int32_t Compare(stl_Word a, stl_Word b) const override;

  // The entry whose key has the same length as the name and equals it without regard to letter
  // case; null when there is none.
  stl_NodeC* Lookup(const StringC& name) const;
  // Inserts a copy of the name with the parameter, taking the parameter over, at its sorted
  // place. The caller has made sure the name is not in the map.
  env_ParamRefC* Insert(const StringC& name, std::unique_ptr<env_ParamRefC> parameter);
  // Removes and deletes the entry; false when there is none.
  bool Remove(const StringC& name);
  // False when no entry is a companion of the name (CompanionSuffixLength); true when one may be.
  bool MayHaveCompanion(const StringC& name) const {
    return !companion_bases_.empty() && companion_bases_.count(HashOf(name)) != 0;
  }

  using stl_ListC::Count;
  using stl_ListC::FirstNode;

  static const StringC& KeyOf(const stl_NodeC* node) {
    return *stl_PointerOf<const StringC>(node->key);
  }
  static env_ParamRefC* ParamOf(const stl_NodeC* node) {
    return stl_PointerOf<env_ParamRefC>(node->value);
  }

 private:
  void IndexNode(stl_NodeC* node);
  // Enters a key that names a companion into companion_bases_ (added) or takes it out.
  void NoteCompanion(const StringC& key, bool added);
  // HashStringCNoCase of the name, remembered for the representations asked about last.
  std::uint32_t HashOf(const StringC& name) const { return MemoOf(name).hash; }

  // Case-insensitive hash of the key (HashStringCNoCase) to the nodes that carry it.
  std::unordered_multimap<std::uint32_t, stl_NodeC*> index_;
  // For every key that names a companion, the hash of the name it is the companion of: most
  // names have none, which a lookup here tells without making the companions' names.
  std::unordered_multiset<std::uint32_t> companion_bases_;

  // Names are mostly the program's name constants, whose representations are shared by every
  // copy, so the hash of a name is kept by representation. Each slot holds a reference on the
  // representation it describes: while it is there no other text can take its address, and any
  // change to the text goes to a private copy first (copy on write).
  struct HashMemoT {
    const StringImplI* impl = nullptr;
    StringC name;
    std::uint32_t hash = 0;
    std::int32_t companion_suffix = -1;  // CompanionSuffixLength; -1 until asked
  };
  static constexpr std::size_t kHashMemoSlots = 32;
  // The slot that describes the name's representation, filled with its hash.
  HashMemoT& MemoOf(const StringC& name) const;
  mutable std::array<HashMemoT, kHashMemoSlots> hash_memo_;

  // The places of the entries removed last: the hash of the removed name and the entry that
  // followed it (null at the end). A name put back where it was (the store's failover state is
  // removed and set again for each candidate) is checked against the neighbours of that place
  // instead of being compared with every entry before it.
  struct PlaceT {
    bool used = false;
    std::uint32_t hash = 0;
    stl_NodeC* next = nullptr;
  };
  static constexpr std::size_t kPlaces = 4;
  // The entry before which the name belongs, when a remembered place of its hash is it.
  bool RememberedPlace(const StringC& name, std::uint32_t hash, stl_NodeC** position) const;
  std::array<PlaceT, kPlaces> places_;
  std::size_t next_place_ = 0;
};

// The store of one layer.
class env_EnvironmentC : public env_EnvironmentI {
 public:
  // An empty outermost store: no base, lock check on.
  env_EnvironmentC();
  env_EnvironmentC(const env_EnvironmentC&) = delete;
  env_EnvironmentC& operator=(const env_EnvironmentC&) = delete;
  // Deletes every key and parameter; the base is left alone.
  ~env_EnvironmentC() override;

  // A new layer over the base: a deep copy of the base's map (every parameter cloned, a
  // computed parameter sharing its value function), with the to-be-saved bit (kEnvOptToBeSaved)
  // cleared in every copy. The base is not owned and must outlive the layer. A null base gives
  // an empty outermost store.
  static std::unique_ptr<env_EnvironmentC> FromBase(env_EnvironmentC* base);

  bool Contains(const StringC& name) override;
  bool SetUnlessFixed(const StringC& name, const StringC& value) override;
  KrlEnvParamI* Find(const env_EnvOptsC& opts) override;
  KrlEnvParamI* Get(const env_EnvOptsC& opts) override;
  void Remove(const StringC& name) override;
  void CopyToBaseLayers(const env_EnvOptsC& opts) override;
  void SetInAllLayers(const env_EnvOptsC& opts, const StringC& value) override;
  void SetFlagsInAllLayers(const env_EnvOptsC& opts, std::int32_t flags) override;
  void ForEach(env_OptFunctionI* function) override;
  env_EnvironmentI* SetLockCheck(bool on) override;
  env_EnvironmentI* GetBase() override { return base_; }
  std::int32_t GetCount() override { return map_.Count(); }
  bool MayHaveCompanion(const StringC& name) override { return map_.MayHaveCompanion(name); }

  bool GetLockCheck() const { return lock_check_; }

 private:
  // Copies the base's map.
  explicit env_EnvironmentC(env_EnvironmentC* base);

  // Where the layer operations start: the current context's store when this store is one of
  // its layers; otherwise this store itself, so that a store outside the current chain (a
  // private cache, a store being built) changes itself and never an unrelated chain.
  env_EnvironmentI* FirstLayer();
  // True when the companion (name + suffix) is in the map and its raw value reads true.
  bool CompanionLocks(const StringC& name, const StringC& suffix);

  bool lock_check_ = true;
  env_EnvironmentI* base_ = nullptr;
  map_StringCKey map_;
  // What Find gives for a missing name. A handle that a caller has turned into a list cannot be
  // turned back; it is replaced and kept here until the store goes, since callers may still
  // hold it.
  std::unique_ptr<env_ParamRefC> null_param_;
  std::vector<std::unique_ptr<env_ParamRefC>> retired_null_params_;
};
