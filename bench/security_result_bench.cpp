// Writing the security-analysis result document of 10,000 patch records with WriteResultDocument
// (the document built from the analysis, written by the XML writer to a temporary file, flushed to
// the disk and renamed over the target) against writing the same document with libxml2's
// xmlTextWriter from the same records, the file flushed to the disk as well.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/security_result_document.h"
#include "bench/bench_run.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

// Each benchmark run builds this many patch records in MakeAnalysis, and both writers turn every
// one of them into a Bulletin element.
constexpr int kRecordCount = 10000;
// WriteResultDocument gets this Windows path, and LinuxPath("ours.msa") is the same file as seen
// from the host, used only to measure its size.
constexpr char kOursPath[] = "C:\\bench\\ours.msa";
// Wide because FlushToDisk opens it with CreateFileW. It names the same file that
// LinuxPath("libxml.msa") gives libxml2.
constexpr char16_t kLibxmlPath[] = u"C:\\bench\\libxml.msa";

StringC Ascii(const std::string& text) { return StringC::FromText(text.c_str(), kEncAscii); }

// Copies the string by its UTF-8 length, so libxml2 gets a NUL-terminated copy. The temporary
// lives to the end of the full expression, so the c_str handed to one xmlTextWriter call stays
// valid for that call.
std::string Utf8(const StringC& text) { return std::string(text.GetUTF8Buffer(), text.UTF8Length()); }

// Opens the file libxml2 just wrote and flushes it. This way the libxml2 run also pays for syncing
// to disk, as the file written by WriteResultDocument does. OPEN_EXISTING means this never creates
// the file.
void FlushToDisk(const char16_t* path) {
  plat::HANDLE file =
      plat::CreateFileW(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                        nullptr, plat::OPEN_EXISTING, 0, nullptr);
  plat::FlushFileBuffers(file);
  plat::CloseHandle(file);
}

// An analysis of 10,000 records of every shape, with "mbsa" done and Windows patches loaded.
std::unique_ptr<SecurityPatchInformationC> MakeAnalysis() {
  auto analysis = std::make_unique<SecurityPatchInformationC>();
  (void)analysis->LoadPatchInformation(kSecurityKindWindowsPatches, false);
  (void)analysis->SetScannerStatus(Ascii("mbsa"), 0);
  for (int i = 0; i < kRecordCount; ++i) {
    SecurityPatchC* patch = analysis->CreatePatch();
    const std::string n = std::to_string(i);
    // i / 100 puts a hundred records under each prefix. For example, i = 1234 gives "MS12-1234".
    patch->BulletinId = Ascii("MS" + std::to_string(i / 100) + "-" + n);
    patch->PatchName = Ascii("KB" + n);
    patch->QNumber = Ascii("Q" + n);
    patch->LocationPath = Ascii("\\\\server\\share\\patches\\KB" + n + ".exe");
    patch->LocationId = static_cast<std::uint32_t>(i);
    patch->ProductName = Ascii("Windows XP Professional");
    patch->ProductId = 5;
    patch->ServicePackName = Ascii("Service Pack 2");
    patch->ServicePackId = 2;
    // Status takes the seven values 0 to 6 in turn, so seven different status names appear in the
    // output.
    patch->Status = i % 7;
    // One record in ten has <, & and double quotes in its text, so both writers must escape text
    // content.
    patch->AnalysisText = Ascii(i % 10 == 0 ? "File <version> & \"registry\" differ" :
                                              "The patch is installed");
    patch->PackageName = Ascii("KB" + n + " package");
    patch->PackageVersion = Ascii("1,0,0," + n);
    // For example, i = 42 gives "{00000000-0000-0000-0000-42}".
    patch->PackageId = Ascii("{00000000-0000-0000-0000-" + n + "}");
    (void)analysis->AddPatch(patch);
  }
  return analysis;
}

void Attribute(xmlTextWriterPtr writer, const char* name, const StringC& value) {
  xmlTextWriterWriteAttribute(writer, BAD_CAST name, BAD_CAST Utf8(value).c_str());
}

// The same document through xmlTextWriter: indented with tabs, the same elements and attributes.
bool WriteWithLibxml(SecurityPatchInformationC* analysis, const std::string& linux_path) {
  // Compression 0 means a plain file, written straight to the host path rather than through the
  // platform layer.
  xmlTextWriterPtr writer = xmlNewTextWriterFilename(linux_path.c_str(), 0);
  if (writer == nullptr) return false;
  // Tab indentation matches the layout the result document uses.
  xmlTextWriterSetIndent(writer, 1);
  xmlTextWriterSetIndentString(writer, BAD_CAST "\t");
  xmlTextWriterStartDocument(writer, "1.0", "UTF-8", nullptr);
  // The doctype uses kSecurityAnalysisDtd as its system identifier and has no internal subset.
  xmlTextWriterWriteDTD(writer, BAD_CAST "SecurityAnalysis", BAD_CAST "SecurityAnalysis",
                        BAD_CAST kSecurityAnalysisDtd, nullptr);
  xmlTextWriterStartElement(writer, BAD_CAST "SecurityAnalysis");
  xmlTextWriterStartElement(writer, BAD_CAST "Header");
  xmlTextWriterWriteElement(writer, BAD_CAST "SchemaVersion", BAD_CAST "7.7");
  // One stamp, taken from ScanStart, fills all three time elements: DateTime, ScanStart and
  // ScanEnd.
  StringC stamp;
  (void)analysis->ScanStart().ToString(&stamp, true);
  xmlTextWriterWriteElement(writer, BAD_CAST "DateTime", BAD_CAST Utf8(stamp).c_str());
  xmlTextWriterWriteElement(writer, BAD_CAST "ScanStart", BAD_CAST Utf8(stamp).c_str());
  xmlTextWriterWriteElement(writer, BAD_CAST "ScanEnd", BAD_CAST Utf8(stamp).c_str());
  // Computer and User are each written with an empty Name and an empty Domain.
  for (const char* name : {"Computer", "User"}) {
    xmlTextWriterStartElement(writer, BAD_CAST name);
    xmlTextWriterWriteAttribute(writer, BAD_CAST "Name", BAD_CAST "");
    xmlTextWriterWriteAttribute(writer, BAD_CAST "Domain", BAD_CAST "");
    xmlTextWriterEndElement(writer);
  }
  // Closes Header, so Bulletins becomes its sibling under SecurityAnalysis.
  xmlTextWriterEndElement(writer);
  xmlTextWriterStartElement(writer, BAD_CAST "Bulletins");
  const SecurityPatchArrayC* patches = analysis->GetPatches(true);
  for (std::uint32_t i = 0; i < patches->Count(); ++i) {
    const SecurityPatchC* patch = patches->PatchAt(i);
    xmlTextWriterStartElement(writer, BAD_CAST "Bulletin");
    Attribute(writer, "BulletinId", patch->BulletinId);
    xmlTextWriterStartElement(writer, BAD_CAST "Patch");
    Attribute(writer, "Name", patch->PatchName);
    Attribute(writer, "QNumber", patch->QNumber);
    Attribute(writer, "LocationPath", patch->LocationPath);
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "LocationId", "%d",
                                      static_cast<int>(patch->LocationId));
    xmlTextWriterStartElement(writer, BAD_CAST "Product");
    Attribute(writer, "Name", patch->ProductName);
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "ProductId", "%d",
                                      static_cast<int>(patch->ProductId));
    xmlTextWriterStartElement(writer, BAD_CAST "ServicePack");
    Attribute(writer, "Name", patch->ServicePackName);
    xmlTextWriterWriteFormatAttribute(writer, BAD_CAST "ServicePackId", "%d",
                                      static_cast<int>(patch->ServicePackId));
    // Closes ServicePack and then Product. Analysis and Package are then opened as children of
    // Patch.
    xmlTextWriterEndElement(writer);
    xmlTextWriterEndElement(writer);
    xmlTextWriterStartElement(writer, BAD_CAST "Analysis");
    Attribute(writer, "Status", SecurityPatchStatusName(patch->Status));
    xmlTextWriterWriteString(writer, BAD_CAST Utf8(patch->AnalysisText).c_str());
    xmlTextWriterEndElement(writer);
    xmlTextWriterStartElement(writer, BAD_CAST "Package");
    Attribute(writer, "Name", patch->PackageName);
    Attribute(writer, "Version", patch->PackageVersion);
    Attribute(writer, "PackageId", patch->PackageId);
    xmlTextWriterEndElement(writer);
    // Closes Patch and then Bulletin, which leaves Bulletins open for the next record.
    xmlTextWriterEndElement(writer);
    xmlTextWriterEndElement(writer);
  }
  // Ending the document also closes the elements still open, Bulletins and SecurityAnalysis, so no
  // separate end calls are needed for them.
  xmlTextWriterEndDocument(writer);
  xmlFreeTextWriter(writer);
  // The result only reports whether the writer could be created. The return values of the
  // individual write calls are not checked.
  return true;
}

// SetUp runs before each registered benchmark, giving it a fresh machine root and a fresh
// analysis. TearDown drops the analysis before the root it may refer to.
class ResultDocumentFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    // Both writers create their files in C:\bench, so this folder has to exist before either
    // benchmark runs.
    plat::CreateDirectoryW(u"C:\\bench", nullptr);
    analysis_ = MakeAnalysis();
  }
  void TearDown(const benchmark::State&) override {
    analysis_.reset();
    root_.reset();
  }

 protected:
  // A missing file counts as 0 bytes, so the throughput reported is then 0.
  std::int64_t FileBytes(const std::string& linux_path) {
    std::FILE* file = std::fopen(linux_path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);  // NOLINT(runtime/int)
    std::fclose(file);
    return size;
  }
  // Maps C:\bench\<name> to the drive_c folder under the temporary root. For example, "ours.msa"
  // becomes <root>/drive_c/bench/ours.msa.
  std::string LinuxPath(const char* name) const { return root_->path() + "/drive_c/bench/" + name; }

  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  std::unique_ptr<SecurityPatchInformationC> analysis_;
};

BENCHMARK_DEFINE_F(ResultDocumentFixture, WriteResultDocument)(benchmark::State& state) {
  const FileNameC path(StringC::FromText(kOursPath, kEncAscii));
  for (auto _ : state) {
    // Every iteration writes over the same target. Any nonzero return marks the run as failed.
    if (analysis_->WriteResultDocument(path) != 0) state.SkipWithError("write failed");
  }
  // The size is read once after the loop, from the last file written, and counted once per
  // iteration.
  state.SetBytesProcessed(state.iterations() * FileBytes(LinuxPath("ours.msa")));
}

BENCHMARK_DEFINE_F(ResultDocumentFixture, LibxmlTextWriter)(benchmark::State& state) {
  const std::string path = LinuxPath("libxml.msa");
  for (auto _ : state) {
    if (!WriteWithLibxml(analysis_.get(), path)) state.SkipWithError("write failed");
    // The flush is inside the timed loop so that both benchmarks include the cost of syncing to
    // disk.
    FlushToDisk(kLibxmlPath);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(path));
}

BENCHMARK_REGISTER_F(ResultDocumentFixture, WriteResultDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(ResultDocumentFixture, LibxmlTextWriter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
