/*
 * Releases and empties the vulnerability and malware records, and turns a vulnerability risk code
 * into its name.
 */
#include "agent/security/secan/security_findings.h"

#include <iterator>

namespace {

// Index 0 is the name for any unknown code; codes 1 to 5 index their names directly.
constexpr const char* kRiskNames[] = {"NotApplicable", "Critical", "High",
                                      "Elevated",      "Low",      "None"};

}  // namespace

void VulnerabilityC::Release() { delete this; }

void VulnerabilityC::Clear() {
  Name = StringC();
  Risk = kVulnerabilityRiskNone;
  Description = StringC();
  ScanTool = StringC();
}

void SecurityMalwareVariantC::Release() { delete this; }

void SecurityMalwareVariantC::Clear() {
  Name = StringC();
  Severity = StringC();
  Category = StringC();
  ActionTaken = StringC();
  Number = 0;
}

StringC VulnerabilityRiskName(std::int32_t risk) {
  // Risk 2 gives "High"; kVulnerabilityRiskNone, 6, is not below 6 and gives "NotApplicable".
  const bool named = risk >= 1 && risk < static_cast<std::int32_t>(std::size(kRiskNames));
  return StringC::FromText(kRiskNames[named ? risk : 0], kEncSystem8);
}
