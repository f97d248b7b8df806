// The security-analysis result document: the input is a plan of patch records, vulnerabilities
// and malware variants (texts in UTF-8, the system code page or UTF-16, lone surrogates and
// control characters included) and the loaded kinds and scanner statuses. The document is
// built as WriteResultDocument builds it and written by the XML writer into memory.
//
// Checks: the writer succeeds, and expat reads the whole text as well-formed XML whose root is
// "SecurityAnalysis" with one "Bulletin" per analysed record when the bulletins are written.
#include <expat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/security_result_document.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/xml/xml_writer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

// The writer's text in memory.
class StringOutputStreamC : public XmlOutputStreamC {
 public:
  // Both writes append to out and return 0, so out ends up holding the whole document as UTF-8,
  // ready for expat to parse in a single call.
  std::uint32_t WriteRaw(const StringC& text) override {
    out.append(text.GetUTF8Buffer(), text.UTF8Length());
    return 0;
  }
  std::uint32_t WriteRawBytes(std::string_view utf8) override {
    out.append(utf8);
    return 0;
  }
  // The writer's output so far, in the order the writes came.
  std::string out;
};

// Reads the text up to a NUL and only then the choice below 3, so the choice comes from the input
// after the text: 0 decodes UTF-8, 1 the system code page, and anything else little-endian UTF-16.
StringC InputText(FuzzInputC* input) {
  const std::string bytes = input->TextUntil('\0');
  switch (input->Below(3)) {
    case 0:
      return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncUtf8);
    case 1:
      return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                kEncSystem8);
    default: {
      std::u16string wide;
      // Each byte pair makes one unit, low byte first: 0x41 0x00 gives u'A', and 0x00 0xD8 gives
      // 0xD800, a lone surrogate. A trailing odd byte is dropped.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
      }
      return StringC::FromWideText(wide.c_str());
    }
  }
}

// Two 16-bit words, low first: 0x1234 then 0x0001 give 0x00011234. This covers the whole 32-bit
// range, so casts to int32 can produce negatives, such as -1 from 0xFFFFFFFF.
std::uint32_t Number(FuzzInputC* input) {
  const std::uint32_t low = input->Word16();
  return low | static_cast<std::uint32_t>(input->Word16()) << 16;
}

// depth counts open elements, so that only the outermost start tag sets root_seen. bulletins
// counts every Bulletin element at any depth.
struct CountsT {
  int depth = 0;
  int bulletins = 0;
  bool root_seen = false;
};

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char**) {
  auto* counts = static_cast<CountsT*>(data);
  // The post-increment tests depth before it rises, so only the start tag met at depth 0 decides
  // whether the root was SecurityAnalysis.
  if (counts->depth++ == 0) counts->root_seen = std::string_view(name) == "SecurityAnalysis";
  if (std::string_view(name) == "Bulletin") ++counts->bulletins;
}

// Undoes Start's increment, so depth is 0 again once the root closes.
void XMLCALL End(void* data, const XML_Char*) { --static_cast<CountsT*>(data)->depth; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  SecurityPatchInformationC analysis;
  // The counts stay small, with Below(8) for records and Below(4) for vulnerabilities and
  // variants. Each field still takes any input value.
  const std::uint32_t records = input.Below(8);
  for (std::uint32_t i = 0; i < records; ++i) {
    SecurityPatchC* patch = analysis.CreatePatch();
    patch->BulletinId = InputText(&input);
    patch->PatchName = InputText(&input);
    patch->QNumber = InputText(&input);
    patch->LocationPath = InputText(&input);
    patch->LocationId = Number(&input);
    patch->ProductName = InputText(&input);
    patch->ProductId = Number(&input);
    patch->ServicePackName = InputText(&input);
    patch->ServicePackId = Number(&input);
    patch->Status = static_cast<std::int32_t>(Number(&input));
    patch->AnalysisText = InputText(&input);
    patch->PackageName = InputText(&input);
    patch->PackageVersion = InputText(&input);
    patch->PackageId = InputText(&input);
    FUZZ_CHECK(analysis.AddPatch(patch) == 0);
  }
  const std::uint32_t vulnerabilities = input.Below(4);
  for (std::uint32_t i = 0; i < vulnerabilities; ++i) {
    VulnerabilityC* vulnerability = analysis.CreateVulnerability();
    vulnerability->Name = InputText(&input);
    vulnerability->Risk = static_cast<std::int32_t>(Number(&input));
    vulnerability->Description = InputText(&input);
    vulnerability->ScanTool = InputText(&input);
    FUZZ_CHECK(analysis.AddVulnerability(vulnerability) == 0);
  }
  const std::uint32_t variants = input.Below(4);
  for (std::uint32_t i = 0; i < variants; ++i) {
    SecurityMalwareVariantC* variant = analysis.CreateMalwareVariant();
    variant->Name = InputText(&input);
    variant->Severity = InputText(&input);
    variant->Category = InputText(&input);
    variant->ActionTaken = InputText(&input);
    FUZZ_CHECK(analysis.AddMalwareVariant(variant) == 0);
  }
  (void)analysis.SetDataSourceVersion(InputText(&input));

  SecurityAnalysisDocumentC document;
  // The header is always added. Each section after it is chosen by one input flag, and the
  // bulletin flag is kept for the count check.
  FUZZ_CHECK(analysis.AddHeader(&document) == 0);
  const bool bulletins = input.Bool();
  if (bulletins) FUZZ_CHECK(analysis.AddBulletins(&document) == 0);
  if (input.Bool()) FUZZ_CHECK(analysis.AddVulnerabilities(&document) == 0);
  if (input.Bool()) FUZZ_CHECK(analysis.AddMalwareThreats(&document) == 0);
  StringOutputStreamC writer;
  FUZZ_CHECK(writer.WriteDocument(&document) == 0);

  XML_Parser parser = XML_ParserCreate(nullptr);
  CountsT counts;
  XML_SetUserData(parser, &counts);
  XML_SetElementHandler(parser, Start, End);
  // XML_TRUE marks this as the last piece, so a document that is cut short or left unclosed is
  // reported as an error rather than awaited.
  const XML_Status parsed = XML_Parse(parser, writer.out.data(),
                                      static_cast<int>(writer.out.size()), XML_TRUE);
  // Prints expat's reason and the written text before the check below fails, so the failing
  // document can be seen.
  if (parsed != XML_STATUS_OK) {
    std::fprintf(stderr, "%s\n%s\n", XML_ErrorString(XML_GetErrorCode(parser)),
                 writer.out.c_str());
  }
  FUZZ_CHECK(parsed == XML_STATUS_OK);
  XML_ParserFree(parser);
  FUZZ_CHECK(counts.root_seen);
  // One Bulletin element is expected per entry that GetPatches(true) returns, and only when the
  // bulletins were added.
  if (bulletins) {
    FUZZ_CHECK(counts.bulletins ==
               static_cast<int>(analysis.GetPatches(true)->Count()));
  }
  return 0;
}
