/*
 * Releases and resets patch records, names patch status codes and sorts record lists by bulletin,
 * then by patch name.
 */
#include "agent/security/secan/security_patch.h"

#include <iterator>

namespace {

// Indexed by status code: kPatchStatusNotApplied is 0 and kPatchStatusApplied is 6.
constexpr const char* kStatusNames[] = {"NotApplied",    "Unknown",    "NotAnalysed", "Warning",
                                        "NotApplicable", "Superseded", "Applied"};

// Adapts the typed comparison to the void* callback that ObjArrayC::Sort takes.
int CompareAsPatches(void* context, void* a, void* b) {
  return CompareSecurityPatches(context, static_cast<SecurityPatchC*>(a),
                                static_cast<SecurityPatchC*>(b));
}

}  // namespace

void SecurityPatchC::Release() {
  // Deleting through the virtual destructor frees the record with the allocator of the library
  // that made it.
  delete this;
}

void SecurityPatchC::Clear() {
  for (StringC* text : {&BulletinId, &PatchName, &QNumber, &LocationPath, &ProductName,
                        &ServicePackName, &AnalysisText, &PackageName, &PackageVersion, &PackageId,
                        &ExtensionText1, &ExtensionText2, &ExtensionText3}) {
    *text = StringC();
  }
  LocationId = 0;
  ProductId = 0;
  ServicePackId = 0;
  ExtensionWord = 0;
  // NotAnalysed is the value a new record starts with, so GetPatches(true) leaves a cleared record
  // out.
  Status = kPatchStatusNotAnalysed;
  IdList1.FreeStorage();
  IdList2.FreeStorage();
  IdList3.FreeStorage();
}

StringC SecurityPatchStatusName(std::int32_t status) {
  // Codes such as 7 or -1 give "Unknown", the name at index kPatchStatusUnknown.
  const bool known = status >= 0 && status < static_cast<std::int32_t>(std::size(kStatusNames));
  return StringC::FromText(known ? kStatusNames[status] : kStatusNames[kPatchStatusUnknown],
                           kEncSystem8);
}

int CompareSecurityPatches(void*, SecurityPatchC* first, SecurityPatchC* second) {
  const std::int32_t bulletins = first->BulletinId.Compare(second->BulletinId);
  // Records with bulletins "A" and "B" are ordered by bulletin alone; with equal bulletins the
  // patch names decide.
  if (bulletins != 0) return bulletins;
  return first->PatchName.Compare(second->PatchName);
}

void SecurityPatchArrayC::Sort() { ObjArrayC::Sort(CompareAsPatches, nullptr); }
