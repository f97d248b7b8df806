// The result document of a security analysis: the XML record that WriteResultDocument writes, a
// header (schema version, times, data source, computer and user), then the bulletins, the
// vulnerabilities and the malware threats that the analysis holds.
//
// Every element of the document has a class of its own over one of the element bases of the XML
// document model; the class only names its element and offers the setters of the attributes it
// carries. The document is built, written once and destroyed; it is never read back.
#pragma once

#include <cstdint>

#include <string>

#include "agent/security/secan/security_findings.h"
#include "agent/security/secan/security_patch.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/xml/xml_model.h"

// The system identifier of the document type: the document's DTD on the maker's web server.
inline constexpr char kSecurityAnalysisDtd[] = "http://www.veldrane.com/securityanalysis.dtd";
// What the header's "SchemaVersion" says.
inline constexpr char kSecurityAnalysisSchemaVersion[] = "7.7";
// The "Scanner" of every malware threat.
inline constexpr char kMalwareScannerName[] = "Spyware Eliminator 1.0";

// The text as the document may hold it: the two characters XML 1.0 excludes that the writer
// passes on (U+FFFE and U+FFFF, which a scanner's text may carry) become U+FFFD.
StringC SecurityAnalysisXmlText(const StringC& text);

// The attribute setters of the element classes: each sets one attribute of a fixed name (a
// second call replaces the value).
template <class BaseT>
class SecurityAnalysisAttrsM : public BaseT {
 public:
  void SetName(const StringC& value) { Set("Name", value); }
  void SetDomain(const StringC& value) { Set("Domain", value); }
  void SetBulletinId(const StringC& value) { Set("BulletinId", value); }
  void SetQNumber(const StringC& value) { Set("QNumber", value); }
  void SetLocationPath(const StringC& value) { Set("LocationPath", value); }
  void SetLocationId(std::int32_t value) { SetNumber("LocationId", value); }
  void SetProductId(std::int32_t value) { SetNumber("ProductId", value); }
  void SetServicePackId(std::int32_t value) { SetNumber("ServicePackId", value); }
  void SetVersion(const StringC& value) { Set("Version", value); }
  void SetPackageId(const StringC& value) { Set("PackageId", value); }
  void SetScanTool(const StringC& value) { Set("ScanTool", value); }
  void SetScanner(const StringC& value) { Set("Scanner", value); }
  // The name of the patch status code.
  void SetStatus(std::int32_t status) { Set("Status", SecurityPatchStatusName(status)); }
  // The name of the vulnerability risk code.
  void SetRisk(std::int32_t risk) { Set("Risk", VulnerabilityRiskName(risk)); }

 private:
  // The attribute maps of the element bases never refuse an attribute.
  void Set(const char* name, const StringC& value) {
    (void)this->SetAttribute(StringC::FromText(name, kEncAscii), SecurityAnalysisXmlText(value));
  }
  void SetNumber(const char* name, std::int32_t value) {
    Set(name, StringC::FromText(std::to_string(value).c_str(), kEncAscii));
  }
};

// An element of attributes and text: the attributes are presented first, then the text, which
// is left out when empty.
class SecurityAnalysisAttrsAndTextC : public XmlChildAndAttrsC, public XmlTextC {
 public:
  // Appends to the text.
  std::uint32_t AddText(const StringC& text) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;

 private:
  StringC text_;
};

// The element classes, each naming its element.
#define VELDRANE_SECURITY_ELEMENT(ClassName, BaseClass, ElementName) \
  class ClassName : public BaseClass {                               \
   public:                                                           \
    void GetName(StringC* name) override {                           \
      *name = StringC::FromText(ElementName, kEncAscii);             \
    }                                                                \
  };
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisHeaderNodeC, XmlParentAndAttrsC, "Header")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisSchemaVersionNodeC, XmlChildAndTextC, "SchemaVersion")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDateTimeNodeC, XmlChildAndTextC, "DateTime")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisScanStartNodeC, XmlChildAndTextC, "ScanStart")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisScanEndNodeC, XmlChildAndTextC, "ScanEnd")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDataSourceDateNodeC, XmlChildAndTextC,
                          "DataSourceDate")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDataSourceVersionNodeC, XmlChildAndTextC,
                          "DataSourceVersion")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisComputerNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          "Computer")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisUserNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          "User")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisBulletinsNodeC, XmlParentAndAttrsC, "Bulletins")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisBulletinNodeC,
                          SecurityAnalysisAttrsM<XmlParentAndAttrsC>, "Bulletin")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisPatchNodeC, SecurityAnalysisAttrsM<XmlParentAndAttrsC>,
                          "Patch")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisProductNodeC,
                          SecurityAnalysisAttrsM<XmlParentAndAttrsC>, "Product")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisServicePackNodeC,
                          SecurityAnalysisAttrsM<XmlChildAndAttrsC>, "ServicePack")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisAnalysisNodeC,
                          SecurityAnalysisAttrsM<SecurityAnalysisAttrsAndTextC>, "Analysis")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisPackageNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          "Package")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisVulnerabilitiesNodeC, XmlParentAndAttrsC,
                          "Vulnerabilities")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisVulnerabilityNodeC,
                          SecurityAnalysisAttrsM<SecurityAnalysisAttrsAndTextC>, "Vulnerability")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatsNodeC, XmlParentAndAttrsC,
                          "MalwareThreats")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatNodeC,
                          SecurityAnalysisAttrsM<XmlParentAndAttrsC>, "MalwareThreat")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatSeverityNodeC, XmlChildAndTextC,
                          "Severity")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatCategoryNodeC, XmlChildAndTextC,
                          "Category")
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatActionTakenNodeC, XmlChildAndTextC,
                          "ActionTaken")
#undef VELDRANE_SECURITY_ELEMENT

// The document: its root element is "SecurityAnalysis", and so is its public identifier; the
// system identifier is kSecurityAnalysisDtd.
class SecurityAnalysisDocumentC : public XmlDocumentC {
 public:
  void GetName(StringC* name) override;
  void GetPublicId(StringC* id) override;
  void GetSystemId(StringC* id) override;
};
