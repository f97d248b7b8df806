// The findings of a scan besides patch records: vulnerabilities and malware variants, with the
// lists the analysis object keeps them in (in the order of adding), and the names of the
// vulnerability risk codes.
//
// Like the patch record, both records are filled by the scanner plug-ins and the external
// analysis library, which write their fields directly: the field order, the field types and the
// order of the virtual operations are part of the interface with those libraries.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"

// The risk of a new or cleared vulnerability; its name is "NotApplicable".
inline constexpr std::int32_t kVulnerabilityRiskNone = 6;

class VulnerabilityC {
 public:
  VulnerabilityC() = default;
  VulnerabilityC(const VulnerabilityC&) = delete;
  VulnerabilityC& operator=(const VulnerabilityC&) = delete;

  virtual ~VulnerabilityC() = default;
  // Deletes the record through its virtual destructor; null is ignored.
  virtual void Release();
  // The texts empty, the risk back to kVulnerabilityRiskNone.
  virtual void Clear();

  StringC Name;
  std::int32_t Risk = kVulnerabilityRiskNone;
  StringC Description;
  StringC ScanTool;
};

class SecurityMalwareVariantC {
 public:
  SecurityMalwareVariantC() = default;
  SecurityMalwareVariantC(const SecurityMalwareVariantC&) = delete;
  SecurityMalwareVariantC& operator=(const SecurityMalwareVariantC&) = delete;

  virtual ~SecurityMalwareVariantC() = default;
  // Deletes the record through its virtual destructor; null is ignored.
  virtual void Release();
  // The texts empty, the number 0.
  virtual void Clear();

  StringC Name;
  StringC Severity;
  StringC Category;
  StringC ActionTaken;
  // Kept for the layout the sharing libraries use; the agent neither sets nor reads it.
  std::int32_t Number = 0;
};

// "Critical", "High", "Elevated", "Low", "None" for the codes 1 to 5; "NotApplicable" for any
// other.
StringC VulnerabilityRiskName(std::int32_t risk);

// Pointers to records, in the order of adding, not sorted. The list does not own the records:
// emptying it leaves them alone.
class VulnerabilityArrayC : public ObjArrayC {
 public:
  void ReleaseElement(void*) override {}
  VulnerabilityC* VulnerabilityAt(std::uint32_t i) const {
    return static_cast<VulnerabilityC*>(ObjectAt(i));
  }
};

class SecurityMalwareVariantArrayC : public ObjArrayC {
 public:
  void ReleaseElement(void*) override {}
  SecurityMalwareVariantC* VariantAt(std::uint32_t i) const {
    return static_cast<SecurityMalwareVariantC*>(ObjectAt(i));
  }
};
