// The result document and the members of the built-in analysis object that build and write it.
#include "agent/security/secan/security_result_document.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "agent/security/secan/security_patch_information.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_writer.h"
#include "platform/com.h"

namespace {

// Returned when there is no file service; E_FAIL is negative as an int32, so every status >= 0
// check below skips its step.
constexpr std::int32_t kDocumentFail = static_cast<std::int32_t>(plat::E_FAIL);

// The scanners whose stored status decides whether a section is written.
constexpr char kPatchScanner[] = "mbsa";
constexpr char kMalwareScanner[] = "malware";

// Hands the child to the parent. The element bases accept every child, so a refusal would be a
// fault of this file; the child is then deleted rather than leaked.
template <class ChildT>
ChildT* Append(XmlNodeI* parent, std::unique_ptr<ChildT> child) {
  // The raw pointer is kept for the return value, because AddChild takes the child without its
  // unique_ptr.
  ChildT* added = child.get();
  // On refusal the child is still owned here and is deleted on return. Callers get null, and their
  // loops over a null list do nothing.
  if (parent->AddChild(added) != 0) return nullptr;
  (void)child.release();
  return added;
}

// A new text element of the class holding the text.
template <class NodeT>
std::unique_ptr<NodeT> TextNode(const StringC& text) {
  auto node = std::make_unique<NodeT>();
  // Empty text adds nothing, so the element is written without text; any other text first has
  // U+FFFE and U+FFFF replaced.
  if (!text.IsEmpty()) (void)node->AddText(SecurityAnalysisXmlText(text));
  return node;
}

// The timestamp text with the zone suffix; empty for a time that has no text.
StringC TimestampText(const IsoDateTimeC& time) {
  StringC text;
  // A nonzero result is a failure, and the empty text then leaves its element without text in
  // TextNode.
  if (time.ToString(&text, true) != 0) return StringC();
  return text;
}

// The thread's element memory, if any.
thread_local SecurityAnalysisNodeMemoryC* t_node_memory = nullptr;

// Every element's memory starts with a header that says where it came from, of the size that
// keeps the element aligned as the heap would: the record it came from, or null for the heap.
constexpr std::size_t kNodeHeader = alignof(std::max_align_t);
// The header must hold the record pointer that Allocate stores and Release reads.
static_assert(kNodeHeader >= sizeof(SecurityAnalysisNodeMemoryC*));

}  // namespace

// Records nest per thread: each new record becomes the current one and remembers the one before
// it, so records must end in reverse order on the thread that made them.
SecurityAnalysisNodeMemoryC::SecurityAnalysisNodeMemoryC() : previous_(t_node_memory) {
  t_node_memory = this;
}

// Elements taken from this record lose their memory when its blocks go with its members, so those
// elements must be destroyed first.
SecurityAnalysisNodeMemoryC::~SecurityAnalysisNodeMemoryC() { t_node_memory = previous_; }

// Bump allocation from blocks of kBlockSize. Where alignof(std::max_align_t) is 16, a size of 56
// rounds to (56 + 15) / 16 * 16 = 64.
void* SecurityAnalysisNodeMemoryC::Take(std::size_t size) {
  // Whole header units, so that the next element stays aligned.
  const std::size_t needed = (size + kNodeHeader - 1) / kNodeHeader * kNodeHeader;
  // A request that does not fit either gets a block of its own, leaving the current block and its
  // remaining space for later requests, or starts a new current block.
  if (needed > left_) {
    if (needed > kBlockSize) {
      blocks_.emplace_back(new std::byte[needed]);
      return blocks_.back().get();
    }
    // The rest of the current block stays unused.
    blocks_.emplace_back(new std::byte[kBlockSize]);
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  // Hands out the front of the current block and moves past it.
  void* taken = next_;
  next_ += needed;
  left_ -= needed;
  return taken;
}

// Takes header plus element from the thread's current record, or from the heap when there is none,
// and writes that source into the header. It returns the address just past the header; with a
// 16-byte unit, a 40-byte element takes 56 bytes, rounded to 64 in a record.
void* SecurityAnalysisNodeMemoryC::Allocate(std::size_t size) {
  SecurityAnalysisNodeMemoryC* memory = t_node_memory;
  auto* block = static_cast<std::byte*>(memory != nullptr ? memory->Take(kNodeHeader + size)
                                                          : ::operator new(kNodeHeader + size));
  *reinterpret_cast<SecurityAnalysisNodeMemoryC**>(block) = memory;
  return block + kNodeHeader;
}

void SecurityAnalysisNodeMemoryC::Release(void* memory) noexcept {
  if (memory == nullptr) return;
  // Steps back to the header that Allocate wrote in front of the element.
  std::byte* block = static_cast<std::byte*>(memory) - kNodeHeader;
  // Memory of a record goes with the record.
  if (*reinterpret_cast<SecurityAnalysisNodeMemoryC**>(block) == nullptr) ::operator delete(block);
}

// Each name in VELDRANE_SECURITY_NAMES becomes its text in the same order, so a name's enumerator
// value is its index in the table.
const StringC& SecurityAnalysisNameText(SecurityAnalysisNameT name) {
  static constexpr const char* kTexts[] = {
#define VELDRANE_SECURITY_NAME_TEXT(name) #name,
      VELDRANE_SECURITY_NAMES(VELDRANE_SECURITY_NAME_TEXT)
#undef VELDRANE_SECURITY_NAME_TEXT
  };
  constexpr std::size_t kCount = sizeof(kTexts) / sizeof(kTexts[0]);
  // Made on first use and kept for the life of the process.
  static const StringC* const texts = [] {
    auto* made = new StringC[kCount];
    for (std::size_t i = 0; i < kCount; ++i) made[i] = FromAscii(kTexts[i]);
    return made;
  }();
  const auto index = static_cast<std::size_t>(name);
  // A value past the table falls back to the first text instead of reading out of range.
  return texts[index < kCount ? index : 0];
}

// U+FFFE and U+FFFF are not allowed characters in XML 1.0, so each is replaced by U+FFFD; text
// without them is returned as it is.
StringC SecurityAnalysisXmlText(const StringC& text) {
  // Both characters are EF BF BE and EF BF BF in UTF-8: text without the byte EF has neither.
  const UTF8StringBufC bytes(text);
  // The byte scan runs first; only text holding the byte EF goes on to the character search.
  if (std::memchr(bytes.Text(), 0xEF, bytes.Length()) == nullptr) return text;
  if (text.FindChar(0xFFFE) < 0 && text.FindChar(0xFFFF) < 0) return text;
  const StringC replacement = StringC::FromChar(0xFFFD);
  return text.Replace(StringC::FromChar(0xFFFE), replacement)
      .Replace(StringC::FromChar(0xFFFF), replacement);
}

// The 16 characters exceed the 11 of the longest int32 text, -2147483648, so to_chars has room.
// Its output is not terminated, so the length comes from end.ptr; for example, -42 gives 3.
StringC SecurityAnalysisNumberText(std::int32_t value) {
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  return StringC::FromBytes(digits, static_cast<std::uint32_t>(end.ptr - digits), kEncAscii);
}

// Codes 0 to 7 come from a table built once. Any other code, negative ones included, is named anew
// on each call.
StringC SecurityAnalysisStatusText(std::int32_t status) {
  constexpr std::int32_t kCachedCodes = 8;
  static const StringC* const names = [] {
    auto* made = new StringC[kCachedCodes];
    for (std::int32_t code = 0; code < kCachedCodes; ++code)
      made[code] = SecurityPatchStatusName(code);
    return made;
  }();
  return status >= 0 && status < kCachedCodes ? names[status] : SecurityPatchStatusName(status);
}

// Text accumulates: each call appends to what earlier calls added, and the result is always 0.
std::uint32_t SecurityAnalysisAttrsAndTextC::AddText(const StringC& text) {
  text_.Append(text);
  return 0;
}

// Attributes are written before the text, an element with no text writes none, and the visitor's
// result is not passed on.
std::uint32_t SecurityAnalysisAttrsAndTextC::Accept(XmlOutputStreamI* visitor) {
  AcceptAttributes(visitor);
  if (!text_.IsEmpty()) (void)visitor->WriteText(text_);
  return 0;
}

void SecurityAnalysisDocumentC::GetName(StringC* name) {
  *name = SecurityAnalysisNameText(SecurityAnalysisNameT::SecurityAnalysis);
}

// The public id is the root element's name.
void SecurityAnalysisDocumentC::GetPublicId(StringC* id) { GetRoot()->GetName(id); }

void SecurityAnalysisDocumentC::GetSystemId(StringC* id) { *id = FromAscii(kSecurityAnalysisDtd); }

// Each step runs only while status is non-negative, so the first failure ends the building and is
// returned. The header always comes first, then bulletins, vulnerabilities and threats, each only
// when its kinds are loaded and its scanner's stored status is not negative.
std::int32_t SecurityPatchInformationC::WriteResultDocument(const FileNameC& path) {
  std::int32_t status = GetFileService() != nullptr ? 0 : kDocumentFail;
  // Declared first, so that it goes after the document and all its elements.
  SecurityAnalysisNodeMemoryC node_memory;
  auto document = std::make_unique<SecurityAnalysisDocumentC>();
  if (status >= 0) status = AddHeader(document.get());

  const std::uint32_t kinds = GetLoadedKinds();
  // One check of the mbsa scanner's status governs both the bulletin and the vulnerability
  // sections.
  const bool patch_scan_ok = GetScannerStatus(FromAscii(kPatchScanner)) >= 0;
  if (status >= 0 && (kinds & (kSecurityKindWindowsPatches | kSecurityKindOfficePatches)) != 0 &&
      patch_scan_ok) {
    status = AddBulletins(document.get());
  }
  if (status >= 0 && (kinds & kSecurityKindVulnerabilities) != 0 && patch_scan_ok) {
    status = AddVulnerabilities(document.get());
  }
  if (status >= 0 && (kinds & kSecurityKindMalware) != 0 &&
      GetScannerStatus(FromAscii(kMalwareScanner)) >= 0) {
    status = AddMalwareThreats(document.get());
  }
  // A result above zero as an int32 is a run-time error number and keeps only its low 16 bits, so
  // 2 becomes 0x80070002. Zero and values with the sign bit set are returned unchanged.
  if (status >= 0) {
    const std::uint32_t written = WriteXmlFile(&path, document.get());
    // A run-time error number folds into the Win32 range; codes pass as they are.
    status = static_cast<std::int32_t>(
        static_cast<std::int32_t>(written) > 0 ? 0x80070000u | (written & 0xFFFFu) : written);
  }
  return status;
}

// Builds the header fully before adding it to the root, in a fixed child order: schema version,
// current UTC time, scan start and end, data source date and version when present, then computer
// and user from the environment preferences. The result is always 0, and refused appends are
// ignored.
std::int32_t SecurityPatchInformationC::AddHeader(XmlDocumentI* document) {
  auto header = std::make_unique<SecurityAnalysisHeaderNodeC>();
  (void)Append(header.get(), TextNode<SecurityAnalysisSchemaVersionNodeC>(
                                 FromAscii(kSecurityAnalysisSchemaVersion)));
  IsoDateTimeC now;
  now.SetNow(kZoneKindUtc);
  (void)Append(header.get(), TextNode<SecurityAnalysisDateTimeNodeC>(TimestampText(now)));
  (void)Append(header.get(), TextNode<SecurityAnalysisScanStartNodeC>(TimestampText(scan_start_)));
  (void)Append(header.get(), TextNode<SecurityAnalysisScanEndNodeC>(TimestampText(scan_end_)));
  StringC date_text;
  // The date element is added only when the date converts to text.
  if (GetDataSourceDate()->ToString(&date_text) == 0) {
    (void)Append(header.get(), TextNode<SecurityAnalysisDataSourceDateNodeC>(date_text));
  }
  const StringC version = GetDataSourceVersion();
  if (!version.IsEmpty()) {
    (void)Append(header.get(), TextNode<SecurityAnalysisDataSourceVersionNodeC>(version));
  }
  EnvPreferencesC preferences;
  auto computer = std::make_unique<SecurityAnalysisComputerNodeC>();
  computer->SetName(preferences.GetValueByName(PreferenceNames::MachineId));
  computer->SetDomain(preferences.GetValueByName(PreferenceNames::ComputerDomain));
  (void)Append(header.get(), std::move(computer));
  auto user = std::make_unique<SecurityAnalysisUserNodeC>();
  user->SetName(preferences.GetValueByName(PreferenceNames::UserName));
  user->SetDomain(preferences.GetValueByName(PreferenceNames::UserLogonDomain));
  (void)Append(header.get(), std::move(user));
  (void)Append(document->GetRoot(), std::move(header));
  return 0;
}

// Writes one bulletin per non-null patch. Without a patch name, the analysis goes straight under
// the bulletin; with one, it goes inside the patch after the product, followed by the package.
// Zero ids and empty texts leave out their attribute or element.
std::int32_t SecurityPatchInformationC::AddBulletins(XmlDocumentI* document) {
  auto* bulletins = Append(document->GetRoot(), std::make_unique<SecurityAnalysisBulletinsNodeC>());
  const SecurityPatchArrayC* patches = GetPatches(true);
  for (std::uint32_t i = 0; bulletins != nullptr && i < patches->Count(); ++i) {
    const SecurityPatchC* patch = patches->PatchAt(i);
    if (patch == nullptr) continue;
    auto bulletin = std::make_unique<SecurityAnalysisBulletinNodeC>();
    bulletin->SetBulletinId(patch->BulletinId);

    // Text and status are set before the branch, because both bulletin shapes use this element.
    auto analysis = TextNode<SecurityAnalysisAnalysisNodeC>(patch->AnalysisText);
    analysis->SetStatus(patch->Status);
    if (patch->PatchName.IsEmpty()) {
      (void)Append(bulletin.get(), std::move(analysis));
      (void)Append(bulletins, std::move(bulletin));
      continue;
    }
    auto patch_node = std::make_unique<SecurityAnalysisPatchNodeC>();
    patch_node->SetName(patch->PatchName);
    if (!patch->QNumber.IsEmpty()) patch_node->SetQNumber(patch->QNumber);
    if (!patch->LocationPath.IsEmpty()) patch_node->SetLocationPath(patch->LocationPath);
    if (patch->LocationId != 0) {
      patch_node->SetLocationId(static_cast<std::int32_t>(patch->LocationId));
    }
    if (patch->ProductId != 0) {
      auto product = std::make_unique<SecurityAnalysisProductNodeC>();
      product->SetName(patch->ProductName);
      product->SetProductId(static_cast<std::int32_t>(patch->ProductId));
      if (patch->ServicePackId != 0) {
        auto service_pack = std::make_unique<SecurityAnalysisServicePackNodeC>();
        service_pack->SetName(patch->ServicePackName);
        service_pack->SetServicePackId(static_cast<std::int32_t>(patch->ServicePackId));
        (void)Append(product.get(), std::move(service_pack));
      }
      (void)Append(patch_node.get(), std::move(product));
    }
    (void)Append(patch_node.get(), std::move(analysis));
    if (!patch->PackageName.IsEmpty()) {
      auto package = std::make_unique<SecurityAnalysisPackageNodeC>();
      package->SetName(patch->PackageName);
      package->SetVersion(patch->PackageVersion);
      package->SetPackageId(patch->PackageId);
      (void)Append(patch_node.get(), std::move(package));
    }
    (void)Append(bulletin.get(), std::move(patch_node));
    (void)Append(bulletins, std::move(bulletin));
  }
  return 0;
}

// Writes one element per non-null vulnerability, with its description as text and name, risk and
// scan tool as attributes. If the list is refused, the loop does nothing and the result is still
// 0.
std::int32_t SecurityPatchInformationC::AddVulnerabilities(XmlDocumentI* document) {
  auto* list =
      Append(document->GetRoot(), std::make_unique<SecurityAnalysisVulnerabilitiesNodeC>());
  const VulnerabilityArrayC* vulnerabilities = GetVulnerabilities();
  for (std::uint32_t i = 0; list != nullptr && i < vulnerabilities->Count(); ++i) {
    const VulnerabilityC* vulnerability = vulnerabilities->VulnerabilityAt(i);
    if (vulnerability == nullptr) continue;
    auto node = TextNode<SecurityAnalysisVulnerabilityNodeC>(vulnerability->Description);
    node->SetName(vulnerability->Name);
    node->SetRisk(vulnerability->Risk);
    node->SetScanTool(vulnerability->ScanTool);
    (void)Append(list, std::move(node));
  }
  return 0;
}

// Writes one threat per non-null variant, named by the variant and tagged with the fixed scanner
// name, with severity, category and action taken as text children in that order.
std::int32_t SecurityPatchInformationC::AddMalwareThreats(XmlDocumentI* document) {
  auto* list = Append(document->GetRoot(), std::make_unique<SecurityAnalysisMalwareThreatsNodeC>());
  const SecurityMalwareVariantArrayC* variants = GetMalwareVariants();
  for (std::uint32_t i = 0; list != nullptr && i < variants->Count(); ++i) {
    const SecurityMalwareVariantC* variant = variants->VariantAt(i);
    if (variant == nullptr) continue;
    auto threat = std::make_unique<SecurityAnalysisMalwareThreatNodeC>();
    threat->SetName(variant->Name);
    threat->SetScanner(FromAscii(kMalwareScannerName));
    (void)Append(threat.get(),
                 TextNode<SecurityAnalysisMalwareThreatSeverityNodeC>(variant->Severity));
    (void)Append(threat.get(),
                 TextNode<SecurityAnalysisMalwareThreatCategoryNodeC>(variant->Category));
    (void)Append(threat.get(),
                 TextNode<SecurityAnalysisMalwareThreatActionTakenNodeC>(variant->ActionTaken));
    (void)Append(list, std::move(threat));
  }
  return 0;
}
