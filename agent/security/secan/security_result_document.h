// The result document of a security analysis: the XML record that WriteResultDocument writes, a
// header (schema version, times, data source, computer and user), then the bulletins, the
// vulnerabilities and the malware threats that the analysis holds.
//
// Every element of the document has a class of its own over one of the element bases of the XML
// document model; the class only names its element and offers the setters of the attributes it
// carries. The document is built, written once and destroyed; it is never read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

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
// The decimal text of a number.
StringC SecurityAnalysisNumberText(std::int32_t value);
// SecurityPatchStatusName of the code; the names of the codes in use are made once for the
// process, as every bulletin names one.
StringC SecurityAnalysisStatusText(std::int32_t status);

// The names of the document's elements and attributes. Their texts are made once for the
// process and shared by every document (a document names them thousands of times).
// clang-format off
#define VELDRANE_SECURITY_NAMES(X)                                                           \
  X(SecurityAnalysis) X(Header) X(SchemaVersion) X(DateTime) X(ScanStart) X(ScanEnd)         \
  X(DataSourceDate) X(DataSourceVersion) X(Computer) X(User) X(Bulletins) X(Bulletin)        \
  X(Patch) X(Product) X(ServicePack) X(Analysis) X(Package) X(Vulnerabilities)               \
  X(Vulnerability) X(MalwareThreats) X(MalwareThreat) X(Severity) X(Category) X(ActionTaken) \
  X(Name) X(Domain) X(BulletinId) X(QNumber) X(LocationPath) X(LocationId) X(ProductId)      \
  X(ServicePackId) X(Version) X(PackageId) X(ScanTool) X(Scanner) X(Status) X(Risk)
// clang-format on
enum class SecurityAnalysisNameT : std::uint8_t {
#define VELDRANE_SECURITY_NAME_ENUM(name) name,
  VELDRANE_SECURITY_NAMES(VELDRANE_SECURITY_NAME_ENUM)
#undef VELDRANE_SECURITY_NAME_ENUM
};
// The name's text.
const StringC& SecurityAnalysisNameText(SecurityAnalysisNameT name);

// The attribute setters of the element classes: each sets one attribute of a fixed name (a
// second call replaces the value).
template <class BaseT>
class SecurityAnalysisAttrsM : public BaseT {
 public:
  void SetName(const StringC& value) { Set(SecurityAnalysisNameT::Name, value); }
  void SetDomain(const StringC& value) { Set(SecurityAnalysisNameT::Domain, value); }
  void SetBulletinId(const StringC& value) { Set(SecurityAnalysisNameT::BulletinId, value); }
  void SetQNumber(const StringC& value) { Set(SecurityAnalysisNameT::QNumber, value); }
  void SetLocationPath(const StringC& value) { Set(SecurityAnalysisNameT::LocationPath, value); }
  void SetLocationId(std::int32_t value) { SetNumber(SecurityAnalysisNameT::LocationId, value); }
  void SetProductId(std::int32_t value) { SetNumber(SecurityAnalysisNameT::ProductId, value); }
  void SetServicePackId(std::int32_t value) {
    SetNumber(SecurityAnalysisNameT::ServicePackId, value);
  }
  void SetVersion(const StringC& value) { Set(SecurityAnalysisNameT::Version, value); }
  void SetPackageId(const StringC& value) { Set(SecurityAnalysisNameT::PackageId, value); }
  void SetScanTool(const StringC& value) { Set(SecurityAnalysisNameT::ScanTool, value); }
  void SetScanner(const StringC& value) { Set(SecurityAnalysisNameT::Scanner, value); }
  // The name of the patch status code.
  void SetStatus(std::int32_t status) {
    Set(SecurityAnalysisNameT::Status, SecurityAnalysisStatusText(status));
  }
  // The name of the vulnerability risk code.
  void SetRisk(std::int32_t risk) { Set(SecurityAnalysisNameT::Risk, VulnerabilityRiskName(risk)); }

 private:
  // The attribute maps of the element bases never refuse an attribute.
  void Set(SecurityAnalysisNameT name, const StringC& value) {
    (void)this->SetAttribute(SecurityAnalysisNameText(name), SecurityAnalysisXmlText(value));
  }
  void SetNumber(SecurityAnalysisNameT name, std::int32_t value) {
    Set(name, SecurityAnalysisNumberText(value));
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
// The memory of the elements of the document that WriteResultDocument builds: tens of
// thousands of small elements, made one after the other and destroyed together. While a record
// of this class lives, the elements that the thread makes take their memory from it, in large
// blocks, and give none back one by one; the blocks go with the record, which must outlive the
// document. Elements made while there is none come from the heap.
class SecurityAnalysisNodeMemoryC {
 public:
  // Becomes the thread's, until it is destroyed.
  SecurityAnalysisNodeMemoryC();
  ~SecurityAnalysisNodeMemoryC();
  SecurityAnalysisNodeMemoryC(const SecurityAnalysisNodeMemoryC&) = delete;
  SecurityAnalysisNodeMemoryC& operator=(const SecurityAnalysisNodeMemoryC&) = delete;

  // The element classes' allocation and release.
  static void* Allocate(std::size_t size);
  static void Release(void* memory) noexcept;

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  void* Take(std::size_t size);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;  // the free part of the last block
  std::size_t left_ = 0;
  SecurityAnalysisNodeMemoryC* previous_;  // the thread's record before this one
};

// The element classes, each naming its element.
#define VELDRANE_SECURITY_ELEMENT(ClassName, BaseClass, ElementName)                            \
  class ClassName : public BaseClass {                                                          \
   public:                                                                                      \
    void GetName(StringC* name) override {                                                      \
      *name = SecurityAnalysisNameText(SecurityAnalysisNameT::ElementName);                     \
    }                                                                                           \
    static void* operator new(std::size_t size) {                                               \
      return SecurityAnalysisNodeMemoryC::Allocate(size);                                       \
    }                                                                                           \
    static void operator delete(void* memory) { SecurityAnalysisNodeMemoryC::Release(memory); } \
  };
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisHeaderNodeC, XmlParentAndAttrsC, Header)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisSchemaVersionNodeC, XmlChildAndTextC, SchemaVersion)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDateTimeNodeC, XmlChildAndTextC, DateTime)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisScanStartNodeC, XmlChildAndTextC, ScanStart)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisScanEndNodeC, XmlChildAndTextC, ScanEnd)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDataSourceDateNodeC, XmlChildAndTextC, DataSourceDate)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisDataSourceVersionNodeC, XmlChildAndTextC,
                          DataSourceVersion)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisComputerNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          Computer)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisUserNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          User)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisBulletinsNodeC, XmlParentAndAttrsC, Bulletins)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisBulletinNodeC, SecurityAnalysisAttrsM<XmlParentAndAttrsC>,
                          Bulletin)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisPatchNodeC, SecurityAnalysisAttrsM<XmlParentAndAttrsC>,
                          Patch)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisProductNodeC, SecurityAnalysisAttrsM<XmlParentAndAttrsC>,
                          Product)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisServicePackNodeC,
                          SecurityAnalysisAttrsM<XmlChildAndAttrsC>, ServicePack)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisAnalysisNodeC,
                          SecurityAnalysisAttrsM<SecurityAnalysisAttrsAndTextC>, Analysis)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisPackageNodeC, SecurityAnalysisAttrsM<XmlChildAndAttrsC>,
                          Package)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisVulnerabilitiesNodeC, XmlParentAndAttrsC, Vulnerabilities)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisVulnerabilityNodeC,
                          SecurityAnalysisAttrsM<SecurityAnalysisAttrsAndTextC>, Vulnerability)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatsNodeC, XmlParentAndAttrsC, MalwareThreats)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatNodeC,
                          SecurityAnalysisAttrsM<XmlParentAndAttrsC>, MalwareThreat)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatSeverityNodeC, XmlChildAndTextC, Severity)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatCategoryNodeC, XmlChildAndTextC, Category)
VELDRANE_SECURITY_ELEMENT(SecurityAnalysisMalwareThreatActionTakenNodeC, XmlChildAndTextC,
                          ActionTaken)
#undef VELDRANE_SECURITY_ELEMENT

// The document: its root element is "SecurityAnalysis", and so is its public identifier; the
// system identifier is kSecurityAnalysisDtd.
class SecurityAnalysisDocumentC : public XmlDocumentC {
 public:
  void GetName(StringC* name) override;
  void GetPublicId(StringC* id) override;
  void GetSystemId(StringC* id) override;
};
