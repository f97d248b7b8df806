// The preference store: its map, its layers and the lock check of SetUnlessFixed.
#include "common/prefs/env_environment.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "common/foundation/string_hash.h"
#include "common/foundation/utf_walk.h"
#include "common/prefs/env_collectors.h"
#include "common/prefs/preference_names.h"

namespace {

// Names are mostly looked up in the spelling they were stored in (often the very same
// representation), so the exact comparison, which is much cheaper, is tried first.
bool SameName(const StringC& key, const StringC& name) {
  // A hash match in the index may come from a different name, so one of the three comparisons must
  // confirm it; if all fail, the candidate is rejected.
  return key.Impl() == name.Impl() || key.Compare(name) == 0 || StringEqualsIgnoreCase(key, name);
}

// True only for a single-valued filtered parameter that carries a value function. Find uses this
// to decide whether its null parameter can be reset or must be replaced.
bool HasValueFunction(const env_ParamRefC& handle) {
  const auto* single = dynamic_cast<const env_FilteredMonoParamC*>(handle.GetParam());
  return single && single->GetValueFunction();
}

// True when the ASCII text ends in the ASCII suffix, letter case ignored, and is longer.
bool AsciiEndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The text must be strictly longer, so "Fixed" alone is not a companion. ORing each byte with
  // 0x20 folds ASCII upper-case letters to lower case: "LogFIXED" ends in "Fixed".
  if (text.size() <= suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if ((end[i] | 0x20) != (suffix[i] | 0x20)) return false;
  }
  return true;
}

// A null buffer gives an empty view; otherwise the length comes from UTF8Length.
std::string_view Utf8View(const StringC& text, const char* buffer) {
  return buffer != nullptr ? std::string_view(buffer, text.UTF8Length()) : std::string_view();
}

}  // namespace

// ASCII names are compared byte by byte on their UTF-8 buffer; any other name is compared by
// characters with StringEqualsIgnoreCase. "Fixed" is tried before "Fxd" and the first match ends
// the loop, so "UseTrustDatabaseFixed" gives 5 and "UseTrustDatabaseFxd" gives 3. The name's
// buffer is released on every path.
std::int32_t CompanionSuffixLength(const StringC& name) {
  const StringC* suffixes[] = {&PreferenceNames::Fixed.Get(), &PreferenceNames::Fxd.Get()};
  const char* buffer = name.GetUTF8Buffer();
  const std::string_view text = Utf8View(name, buffer);
  const bool ascii = utf_walk::AsciiPrefix(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size()) == text.size();
  std::int32_t length = 0;
  for (const StringC* suffix : suffixes) {
    if (ascii) {
      // Letters only: in ASCII text each byte is a character, compared by its ASCII letter case.
      const char* suffix_buffer = suffix->GetUTF8Buffer();
      const bool ends = AsciiEndsWithNoCase(text, Utf8View(*suffix, suffix_buffer));
      // The suffix buffer is released right after the comparison that needs it.
      suffix->ReleaseUTF8Buffer(suffix_buffer);
      if (ends) length = suffix->Length();
    } else {
      const std::int32_t name_length = name.Length();
      const std::int32_t suffix_length = suffix->Length();
      if (name_length > suffix_length &&
          StringEqualsIgnoreCase(name.Substring(name_length - suffix_length), *suffix)) {
        length = suffix_length;
      }
    }
    if (length > 0) break;
  }
  name.ReleaseUTF8Buffer(buffer);
  return length;
}

// ---- map_StringCKey

map_StringCKey::map_StringCKey()
    : stl_MapC(std::make_unique<stl_EnvParamRefMemoryManagerC>(),
               std::make_unique<stl_StringCMemoryManagerC>()) {}

// stl_MapC copies the entries, but index_ and companion_bases_ start empty here. They are rebuilt
// node by node, so the copy answers lookups and companion checks like the original. The memo and
// remembered places start empty.
map_StringCKey::map_StringCKey(map_StringCKey& other) : stl_MapC(other) {
  index_.reserve(static_cast<std::size_t>(Count()));
  for (stl_NodeC* node = FirstNode(); node; node = node->next) {
    IndexNode(node);
    NoteCompanion(KeyOf(node), true);
  }
}

map_StringCKey::~map_StringCKey() = default;

// This ordering is what keeps the list sorted and is used by both Insert's walk and
// RememberedPlace.
std::int32_t map_StringCKey::CompareKeys(const StringC& a, const StringC& b) {
  return a.CompareIgnoreCase(b);
}

std::int32_t map_StringCKey::Compare(stl_Word a, stl_Word b) const {
  return CompareKeys(*stl_PointerOf<const StringC>(a), *stl_PointerOf<const StringC>(b));
}

// A multimap, because different names may share a hash.
void map_StringCKey::IndexNode(stl_NodeC* node) { index_.emplace(HashOf(KeyOf(node)), node); }

// The suffix length is memoized per representation, with -1 meaning not yet computed. For
// "LogFixed" the suffix is 5, so the hash of "Log" is recorded, and MayHaveCompanion of any
// spelling of "log" then answers true. A multiset keeps "LogFixed" and "LogFxd" as two entries,
// and removal erases a single one.
void map_StringCKey::NoteCompanion(const StringC& key, bool added) {
  HashMemoT& memo = MemoOf(key);
  if (memo.companion_suffix < 0) memo.companion_suffix = CompanionSuffixLength(key);
  const std::int32_t suffix_length = memo.companion_suffix;
  if (suffix_length == 0) return;
  const std::uint32_t hash = HashStringCNoCase(key.Left(key.Length() - suffix_length));
  if (added) {
    companion_bases_.insert(hash);
  } else if (auto it = companion_bases_.find(hash); it != companion_bases_.end()) {
    companion_bases_.erase(it);
  }
}

// The slot is chosen from the representation's address (shifted by 4, modulo 32). When another
// representation occupies it, the slot is overwritten: the hash is recomputed and the suffix reset
// to -1. The slot is mutable so that const lookups can fill it.
map_StringCKey::HashMemoT& map_StringCKey::MemoOf(const StringC& name) const {
  const StringImplI* impl = name.Impl();
  HashMemoT& slot = hash_memo_[(reinterpret_cast<std::uintptr_t>(impl) >> 4) % kHashMemoSlots];
  if (slot.impl != impl) {
    slot.hash = HashStringCNoCase(name);
    slot.companion_suffix = -1;
    slot.name = name;
    slot.impl = impl;
  }
  return slot;
}

// Only entries with the same case-insensitive hash are compared, so a lookup does not walk the
// list.
stl_NodeC* map_StringCKey::Lookup(const StringC& name) const {
  auto [it, end] = index_.equal_range(HashOf(name));
  for (; it != end; ++it) {
    if (SameName(KeyOf(it->second), name)) return it->second;
  }
  return nullptr;
}

env_ParamRefC* map_StringCKey::Insert(const StringC& name,
                                      std::unique_ptr<env_ParamRefC> parameter) {
  // The first entry that does not sort below the name: names are unique, so this is the entry
  // before which the new one belongs.
  stl_NodeC* position = nullptr;
  // Without a usable remembered place, the list is walked from the start. With keys a and c,
  // inserting b stops at c. A null position means no entry sorts at or above the name.
  if (!RememberedPlace(name, HashOf(name), &position)) {
    position = FirstNode();
    while (position && CompareKeys(KeyOf(position), name) < 0) position = position->next;
  }
  // The node gets its own heap copy of the name and takes over the parameter; the map frees both
  // when the entry goes.
  auto* node = new stl_NodeC;
  node->key = stl_WordOf(new StringC(name));
  node->value = stl_WordOf(parameter.release());
  LinkBefore(node, position);
  IndexNode(node);
  NoteCompanion(name, true);
  return ParamOf(node);
}

// Only used slots with the same hash are checked, and the neighbour comparison guards against
// collisions. Example: "b" removed from between a and c is remembered with next c, so re-inserting
// "B" lands before c. If "bb" was inserted there meanwhile, c's previous entry no longer sorts
// below "B" and the caller falls back to the walk.
bool map_StringCKey::RememberedPlace(const StringC& name, std::uint32_t hash,
                                     stl_NodeC** position) const {
  for (const PlaceT& place : places_) {
    if (!place.used || place.hash != hash) continue;
    // The place is the name's when the entry before it sorts below the name and the entry at
    // it does not: the list is sorted, so no other entry is the first one not below the name.
    stl_NodeC* next = place.next;
    // With no next entry the place is the end, so the entry before it is the last node.
    const stl_NodeC* previous = next != nullptr ? next->previous : LastNode();
    if ((previous == nullptr || CompareKeys(KeyOf(previous), name) < 0) &&
        (next == nullptr || CompareKeys(KeyOf(next), name) >= 0)) {
      *position = next;
      return true;
    }
  }
  return false;
}

bool map_StringCKey::Remove(const StringC& name) {
  auto [it, end] = index_.equal_range(HashOf(name));
  for (; it != end; ++it) {
    stl_NodeC* node = it->second;
    if (!SameName(KeyOf(node), name)) continue;
    // This runs while the key is still valid, since it belongs to the node that is freed below.
    NoteCompanion(KeyOf(node), false);
    // A place that follows this entry moves on to the entry after it; then the entry's own
    // place is remembered, in the slot of its hash or else the oldest one.
    PlaceT* slot = nullptr;
    // Any remembered place that points at this node moves on to its successor, so no place is left
    // holding a freed node. A slot already holding this hash is reused.
    for (PlaceT& place : places_) {
      if (place.next == node) place.next = node->next;
      if (place.used && place.hash == it->first) slot = &place;
    }
    // Otherwise the four slots are overwritten in turn.
    if (slot == nullptr) slot = &places_[next_place_++ % kPlaces];
    *slot = PlaceT{true, it->first, node->next};
    // The index entry is erased before the node is freed, because the iterator refers to it.
    index_.erase(it);
    Unlink(node);
    ReleaseNode(node);
    return true;
  }
  return false;
}

// ---- env_EnvironmentC

env_EnvironmentC::env_EnvironmentC() : null_param_(std::make_unique<env_ParamRefC>()) {}

// The map is deep-copied by map_StringCKey's copy constructor with its flags unchanged; FromBase
// does the reset.
env_EnvironmentC::env_EnvironmentC(env_EnvironmentC* base)
    : base_(base), map_(base->map_), null_param_(std::make_unique<env_ParamRefC>()) {}

env_EnvironmentC::~env_EnvironmentC() = default;

// Construction and reset go together here, so every layer made from a base starts with nothing
// marked for saving.
std::unique_ptr<env_EnvironmentC> env_EnvironmentC::FromBase(env_EnvironmentC* base) {
  if (!base) return std::make_unique<env_EnvironmentC>();
  std::unique_ptr<env_EnvironmentC> layer(new env_EnvironmentC(base));
  env_OptResetPersistent reset;
  layer->ForEach(&reset);
  return layer;
}

bool env_EnvironmentC::Contains(const StringC& name) { return map_.Lookup(name) != nullptr; }

// The hash set rejects most names without building "name + suffix". A collision can pass that
// test, which is why the exact lookup follows; an absent companion or one that does not read true
// gives false.
bool env_EnvironmentC::CompanionLocks(const StringC& name, const StringC& suffix) {
  if (!map_.MayHaveCompanion(name)) return false;
  const stl_NodeC* companion = map_.Lookup(name + suffix);
  return companion && ParseBoolText(map_StringCKey::ParamOf(companion)->GetValue(), false);
}

// Only a name already in the map is checked, so a new name is created even when its companion
// exists. "Fixed" is tested before "Fxd". An existing entry keeps its own flags; flags 0 apply
// only when Get creates the entry.
bool env_EnvironmentC::SetUnlessFixed(const StringC& name, const StringC& value) {
  if (lock_check_ && Contains(name)) {
    if (CompanionLocks(name, PreferenceNames::Fixed)) return false;
    if (CompanionLocks(name, PreferenceNames::Fxd)) return false;
  }
  Get(env_EnvOptsC(name, 0))->SetValue(value);
  return true;
}

KrlEnvParamI* env_EnvironmentC::Find(const env_EnvOptsC& opts) {
  if (stl_NodeC* node = map_.Lookup(opts.GetName())) return map_StringCKey::ParamOf(node);
  // A handle a caller turned into a list, or gave a value function, cannot be reset in place. It
  // is retired but kept alive, since callers may still hold it, and a fresh one takes its place.
  if (null_param_->IsMulti() || HasValueFunction(*null_param_)) {
    retired_null_params_.push_back(std::move(null_param_));
    null_param_ = std::make_unique<env_ParamRefC>();
  } else {
    // SetValue also clears kEnvOptComputedOnRead, so reading it computes nothing.
    null_param_->SetValue(StringC());
    env_EnvOptsC* options = null_param_->GetOptions();
    // Passing the current flags with false clears every bit that is set, leaving none.
    options->SetFlags(options->GetFlags(), false);
    if (!options->GetName().IsEmpty()) options->SetName(env_EnvOptsC::FromEmptyName().GetName());
  }
  return null_param_.get();
}

// A miss inserts a parameter built from the options, so later lookups find the same object.
KrlEnvParamI* env_EnvironmentC::Get(const env_EnvOptsC& opts) {
  const StringC& name = opts.GetName();
  if (stl_NodeC* node = map_.Lookup(name)) return map_StringCKey::ParamOf(node);
  return map_.Insert(name, env_ParamRefC::FromOptions(opts));
}

void env_EnvironmentC::Remove(const StringC& name) { map_.Remove(name); }

// Walks down from the current store through its bases. With the chain C over B over A, calling
// this on A gives C, while a store outside the chain gives itself.
env_EnvironmentI* env_EnvironmentC::FirstLayer() {
  env_EnvironmentI* current = env_GetCurrentStore();
  for (env_EnvironmentI* layer = current; layer; layer = layer->GetBase()) {
    if (layer == this) return current;
  }
  return this;
}

// The source is the first layer's parameter, created by Get if missing. Its values are fed from
// first to last into each enclosing layer. The loop stops at the last value, which is added after
// it, so a single-valued source contributes its one value. The source's cursor is left on its last
// value.
void env_EnvironmentC::CopyToBaseLayers(const env_EnvOptsC& opts) {
  env_EnvironmentI* first = FirstLayer();
  KrlEnvParamI* source = first->Get(opts);
  for (env_EnvironmentI* layer = first->GetBase(); layer; layer = layer->GetBase()) {
    KrlEnvParamI* target = layer->Get(opts);
    source->MoveFirst();
    while (!source->IsAtLast()) {
      target->AddValue(source->GetValue(), false);
      source->MoveNext();
    }
    target->AddValue(source->GetValue(), false);
  }
}

// Starts at FirstLayer and includes it, so the current store and all its bases are set.
void env_EnvironmentC::SetInAllLayers(const env_EnvOptsC& opts, const StringC& value) {
  for (env_EnvironmentI* layer = FirstLayer(); layer; layer = layer->GetBase()) {
    layer->Get(opts)->SetValue(value);
  }
}

// Layers without the name are skipped so that nothing is created. The bits are added, not
// replaced.
void env_EnvironmentC::SetFlagsInAllLayers(const env_EnvOptsC& opts, std::int32_t flags) {
  const StringC name = opts.GetName();
  for (env_EnvironmentI* layer = FirstLayer(); layer; layer = layer->GetBase()) {
    if (layer->Contains(name)) layer->Get(opts)->GetOptions()->SetFlags(flags, true);
  }
}

// A null function does nothing. The walk stops at the first false result.
void env_EnvironmentC::ForEach(env_OptFunctionI* function) {
  if (!function) return;
  // The next node is taken before the call, so that the function may remove its own entry.
  for (stl_NodeC* node = map_.FirstNode(); node;) {
    stl_NodeC* next = node->next;
    if (!function->Apply(map_StringCKey::KeyOf(node), map_StringCKey::ParamOf(node))) return;
    node = next;
  }
}

// Only SetUnlessFixed reads this switch. Returning the store allows the call to be chained.
env_EnvironmentI* env_EnvironmentC::SetLockCheck(bool on) {
  lock_check_ = on;
  return this;
}
