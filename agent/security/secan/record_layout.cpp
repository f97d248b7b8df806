// The layout of the records that the scanner plug-ins and the external analysis library fill by
// writing their fields directly: a plug-in built against one layout writes another's fields if a
// field moves. The offsets are those of the 64-bit build (a virtual-table pointer first, texts as
// one pointer each); any change of order, type or size of a field fails the build here.
#include <cstddef>

#include "agent/security/secan/security_findings.h"
#include "agent/security/secan/security_patch.h"

// offsetof on classes with virtual operations is conditionally supported; GCC and clang give the
// offsets of the one layout they make.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

static_assert(sizeof(StringC) == 8);

static_assert(offsetof(SecurityPatchC, BulletinId) == 8);
static_assert(offsetof(SecurityPatchC, PatchName) == 16);
static_assert(offsetof(SecurityPatchC, QNumber) == 24);
static_assert(offsetof(SecurityPatchC, LocationPath) == 32);
static_assert(offsetof(SecurityPatchC, LocationId) == 40);
static_assert(offsetof(SecurityPatchC, ProductName) == 48);
static_assert(offsetof(SecurityPatchC, ProductId) == 56);
static_assert(offsetof(SecurityPatchC, ServicePackName) == 64);
static_assert(offsetof(SecurityPatchC, ServicePackId) == 72);
static_assert(offsetof(SecurityPatchC, Status) == 76);
static_assert(offsetof(SecurityPatchC, AnalysisText) == 80);
static_assert(offsetof(SecurityPatchC, PackageName) == 88);
static_assert(offsetof(SecurityPatchC, PackageVersion) == 96);
static_assert(offsetof(SecurityPatchC, PackageId) == 104);
static_assert(offsetof(SecurityPatchC, ExtensionWord) == 112);
static_assert(offsetof(SecurityPatchC, ExtensionText1) == 120);
static_assert(offsetof(SecurityPatchC, ExtensionText2) == 128);
static_assert(offsetof(SecurityPatchC, ExtensionText3) == 136);
static_assert(offsetof(SecurityPatchC, IdList1) == 144);
static_assert(offsetof(SecurityPatchC, IdList2) == 176);
static_assert(offsetof(SecurityPatchC, IdList3) == 208);
static_assert(sizeof(SecurityPatchC) == 240);

static_assert(offsetof(VulnerabilityC, Name) == 8);
static_assert(offsetof(VulnerabilityC, Risk) == 16);
static_assert(offsetof(VulnerabilityC, Description) == 24);
static_assert(offsetof(VulnerabilityC, ScanTool) == 32);
static_assert(sizeof(VulnerabilityC) == 40);

static_assert(offsetof(SecurityMalwareVariantC, Name) == 8);
static_assert(offsetof(SecurityMalwareVariantC, Severity) == 16);
static_assert(offsetof(SecurityMalwareVariantC, Category) == 24);
static_assert(offsetof(SecurityMalwareVariantC, ActionTaken) == 32);
static_assert(offsetof(SecurityMalwareVariantC, Number) == 40);
static_assert(sizeof(SecurityMalwareVariantC) == 48);

#pragma GCC diagnostic pop
