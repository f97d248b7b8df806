/*
 * Implements the two patch tables keyed by JoinPatchKey. The owning table's entries release their
 * records when destroyed; the reference table's entries leave their records alone. Adding,
 * removing and taking all go through the base hash table's Replace, Remove or DeleteKey. Any
 * displaced entry is then destroyed with DeleteObject.
 */
#include "agent/security/secan/patch_tables.h"

StringC JoinPatchKey(const StringC& first, const StringC& second) {
  return first.ConcatChar(';').Concat(second);
}

SecurityPatchHashElementC::~SecurityPatchHashElementC() {
  // Release runs only while the entry still holds the record. A Detach beforehand leaves patch_
  // null and skips it.
  if (patch_ != nullptr) patch_->Release();
}

void SecurityPatchHashTableC::Add(const StringC& first, const StringC& second,
                                  SecurityPatchC* patch) {
  // Replace returns the entry that held the key before, or null when the key was new.
  HashElemI* old = Replace(new SecurityPatchHashElementC(JoinPatchKey(first, second), patch));
  if (old == nullptr) return;
  auto* old_entry = static_cast<SecurityPatchHashElementC*>(old);
  // Entering a stored record again must not delete it with its old entry.
  if (old_entry->Patch() == patch) old_entry->Detach();
  old->DeleteObject();
}

void SecurityPatchHashTableC::Delete(const StringC& first, const StringC& second) {
  const StringC key = JoinPatchKey(first, second);
  DeleteKey(&key);
}

SecurityPatchC* SecurityPatchHashTableC::Take(const StringC& first, const StringC& second) {
  const StringC key = JoinPatchKey(first, second);
  HashElemI* element = HashTableC::Remove(&key);
  if (element == nullptr) return nullptr;
  // The record is detached before the entry is destroyed, so it survives and passes to the caller,
  // who now owns it.
  SecurityPatchC* patch = static_cast<SecurityPatchHashElementC*>(element)->Detach();
  element->DeleteObject();
  return patch;
}

SecurityPatchC* SecurityPatchHashTableC::Find(const StringC& first, const StringC& second) {
  const StringC key = JoinPatchKey(first, second);
  auto* element = static_cast<SecurityPatchHashElementC*>(HashTableC::Find(&key));
  return element != nullptr ? element->Patch() : nullptr;
}

void SecurityPatchRefHashTableC::Add(const StringC& first, const StringC& second,
                                     SecurityPatchC* patch) {
  HashElemI* old = Replace(new SecurityPatchRefHashElementC(JoinPatchKey(first, second), patch));
  // A reference entry has no destructor of its own that touches the record, so only the entry
  // goes.
  if (old != nullptr) old->DeleteObject();
}

void SecurityPatchRefHashTableC::Remove(const StringC& first, const StringC& second) {
  const StringC key = JoinPatchKey(first, second);
  HashElemI* element = HashTableC::Remove(&key);
  if (element != nullptr) element->DeleteObject();
}

SecurityPatchC* SecurityPatchRefHashTableC::Find(const StringC& first, const StringC& second) {
  const StringC key = JoinPatchKey(first, second);
  auto* element = static_cast<SecurityPatchRefHashElementC*>(HashTableC::Find(&key));
  return element != nullptr ? element->Patch() : nullptr;
}
