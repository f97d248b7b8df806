// The keyed tables through which the analysis object finds its patch records again. A key is
// always two texts joined with ";" (no escaping, so ("a;b", "c") and ("a", "b;c") are one key).
// SecurityPatchHashTableC owns its records and deletes one when its entry goes;
// SecurityPatchRefHashTableC only points to records, which its owner must remove or replace
// before the record is deleted.
#pragma once

#include "agent/security/secan/security_patch.h"
#include "common/foundation/string_hash.h"

// first + ";" + second.
StringC JoinPatchKey(const StringC& first, const StringC& second);

// An entry that owns its record: destroying the entry releases the record.
class SecurityPatchHashElementC : public StringKeyedHashElemC {
 public:
  SecurityPatchHashElementC(const StringC& key, SecurityPatchC* patch)
      : StringKeyedHashElemC(key), patch_(patch) {}
  ~SecurityPatchHashElementC() override;

  SecurityPatchC* Patch() const { return patch_; }
  // Gives the record up: the entry no longer owns it.
  SecurityPatchC* Detach() {
    SecurityPatchC* patch = patch_;
    patch_ = nullptr;
    return patch;
  }

 private:
  SecurityPatchC* patch_;
};

// An entry that only refers to its record.
class SecurityPatchRefHashElementC : public StringKeyedHashElemC {
 public:
  SecurityPatchRefHashElementC(const StringC& key, SecurityPatchC* patch)
      : StringKeyedHashElemC(key), patch_(patch) {}

  SecurityPatchC* Patch() const { return patch_; }

 private:
  SecurityPatchC* patch_;
};

class SecurityPatchHashTableC : public StringKeyedHashC {
 public:
  explicit SecurityPatchHashTableC(bool ignore_case) : StringKeyedHashC(ignore_case) {}

  // Enters the record under first;second and takes it over; the entry that had the key is
  // destroyed with its record, unless that is the same record, which stays.
  void Add(const StringC& first, const StringC& second, SecurityPatchC* patch);
  // Destroys the entry of the key with its record; nothing when there is none.
  void Delete(const StringC& first, const StringC& second);
  // Takes the entry of the key out and gives its record up to the caller; null when none.
  SecurityPatchC* Take(const StringC& first, const StringC& second);
  // The record under the key, or null.
  SecurityPatchC* Find(const StringC& first, const StringC& second);
};

class SecurityPatchRefHashTableC : public StringKeyedHashC {
 public:
  explicit SecurityPatchRefHashTableC(bool ignore_case) : StringKeyedHashC(ignore_case) {}

  // Enters a reference under first;second; the entry that had the key is destroyed (its record
  // is not).
  void Add(const StringC& first, const StringC& second, SecurityPatchC* patch);
  // Takes the entry of the key out; the record is not touched.
  void Remove(const StringC& first, const StringC& second);
  // The record under the key, or null.
  SecurityPatchC* Find(const StringC& first, const StringC& second);
};
