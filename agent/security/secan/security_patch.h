// SecurityPatchC: what the security analysis knows about one security patch (which bulletin and
// patch, where it comes from, what the analysis concluded, which package delivered it), the
// names of its status codes, and SecurityPatchArrayC, the sorted lists of records the analysis
// hands out.
//
// The record crosses library boundaries: the external analysis library and the scanner plug-ins
// create records through the analysis object and write their fields directly. The order and the
// types of the fields and the order of the virtual operations below are therefore part of the
// interface with those libraries and must not change.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"

// Status codes of a patch, shared by the plug-ins, the analysis object and the installer.
inline constexpr std::int32_t kPatchStatusNotApplied = 0;
inline constexpr std::int32_t kPatchStatusUnknown = 1;
inline constexpr std::int32_t kPatchStatusNotAnalysed = 2;
inline constexpr std::int32_t kPatchStatusWarning = 3;
inline constexpr std::int32_t kPatchStatusNotApplicable = 4;
inline constexpr std::int32_t kPatchStatusSuperseded = 5;
inline constexpr std::int32_t kPatchStatusApplied = 6;

class SecurityPatchC {
 public:
  // A list of 32-bit identifiers; it starts without storage. Its elements need no release.
  class IdArrayC : public BlobArrayC {
   public:
    IdArrayC() : BlobArrayC(sizeof(std::uint32_t)) {}
    void ReleaseElement(void*) override {}
    void Add(std::uint32_t id) { *static_cast<std::uint32_t*>(OpenSlot(count_)) = id; }
    // The identifier at i; 0 when i is out of range.
    std::uint32_t IdAt(std::uint32_t i) const {
      const void* slot = At(i);
      return slot != nullptr ? *static_cast<const std::uint32_t*>(slot) : 0;
    }
  };

  // Every field at its initial value: empty texts, zero numbers, status NotAnalysed.
  SecurityPatchC() = default;
  SecurityPatchC(const SecurityPatchC&) = delete;
  SecurityPatchC& operator=(const SecurityPatchC&) = delete;

  // Slot 0.
  virtual ~SecurityPatchC() = default;
  // Slot 1: deletes the record through its virtual destructor; null is ignored.
  virtual void Release();
  // Slot 2: every field back to its initial value; the identifier lists lose their storage.
  virtual void Clear();

  StringC BulletinId;
  StringC PatchName;
  StringC QNumber;
  StringC LocationPath;
  std::uint32_t LocationId = 0;
  StringC ProductName;
  std::uint32_t ProductId = 0;
  StringC ServicePackName;
  std::uint32_t ServicePackId = 0;
  std::int32_t Status = kPatchStatusNotAnalysed;
  StringC AnalysisText;
  StringC PackageName;
  StringC PackageVersion;
  StringC PackageId;
  // Kept so that the layout matches the one the sharing libraries use; the agent neither sets
  // nor reads the word and only empties the texts and lists.
  std::uint32_t ExtensionWord = 0;
  StringC ExtensionText1;
  StringC ExtensionText2;
  StringC ExtensionText3;
  IdArrayC IdList1;
  IdArrayC IdList2;
  IdArrayC IdList3;
};

// The name of a status code ("NotApplied" ... "Applied"); any code outside 0 to 6 is "Unknown".
StringC SecurityPatchStatusName(std::int32_t status);

// The order of two records: their BulletinIds by StringC::Compare (case counts), then their
// PatchNames. The context is not used.
int CompareSecurityPatches(void* context, SecurityPatchC* first, SecurityPatchC* second);

// Record pointers that the list does not own: emptying or destroying it leaves the records alone.
class SecurityPatchArrayC : public ObjArrayC {
 public:
  SecurityPatchArrayC() = default;

  void ReleaseElement(void*) override {}
  // Sorts in ascending order of CompareSecurityPatches.
  virtual void Sort();

  SecurityPatchC* PatchAt(std::uint32_t i) const {
    return static_cast<SecurityPatchC*>(ObjectAt(i));
  }
  void Add(SecurityPatchC* patch) { ObjArrayC::Add(patch); }
};
