/*
 * Tests the result document end to end. Each test fills a SecurityPatchInformationC through the
 * fixture's helpers, then Written has WriteResultDocument write it to a file, has xmllint check
 * that the file is well-formed, and returns the file's text with LF line ends. The text is then
 * checked, either against a stored expected file or by searching it for fragments. The last two
 * tests use the document class alone, and a path that cannot be written.
 */
#include "agent/security/secan/security_result_document.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/calendar_date.h"
#include "common/runtime/iso_date_time.h"
#include "platform/testing/run_program.h"

namespace {

using foundation_testing::S;

constexpr char kResultPath[] = "C:\\results\\result.msa";

// The file without the CR of its CR LF line ends; every LF must have had one.
std::string WithoutCarriageReturns(const std::string& bytes) {
  // Builds the text byte by byte, skipping each CR, so a CR LF file compares equal to the expected
  // file with LF ends.
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') continue;
    if (bytes[i] == '\n') {
      // The i > 0 test keeps a LF at the very start from reading before the string.
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    text += bytes[i];
  }
  return text;
}

class ResultDocumentTest : public secan_testing::SecanTest {
 protected:
  void SetUp() override {
    SecanTest::SetUp();
    SetPreference("SecurityPlugins", "");
    SetPreference("PkgCacheDirectory", "");
    const FileNameC folder{S("C:\\results")};
    // Written writes into this folder, so it must exist before any test runs.
    ASSERT_TRUE(GetFileService()->CreateDirectory(&folder, true));
  }

  // Writes the document of the analysis and returns its text (LF line ends), after xmllint has
  // read it as well-formed XML.
  std::string Written(SecurityPatchInformationC* analysis) {
    const FileNameC path{S(kResultPath)};
    EXPECT_EQ(analysis->WriteResultDocument(path), 0);
    const std::string linux_path = files_testing::LinuxPathOf(kResultPath);
    // A missing xmllint is reported as a failure, not a skip; the run still goes on, and the check
    // below fails too because no result comes back.
    if (!plat::testing::HaveProgram("xmllint")) ADD_FAILURE() << "xmllint is not installed";
    const auto checked = plat::testing::RunProgram({"xmllint", "--noout", "--nonet", linux_path});
    EXPECT_TRUE(checked.has_value());
    if (checked) {
      EXPECT_EQ(checked->exit_code, 0) << checked->err;
    }
    return WithoutCarriageReturns(secan_testing::ReadLinuxFile(linux_path));
  }

  SecurityPatchC* Add(SecurityPatchInformationC* analysis, const char* bulletin, const char* patch,
                      std::int32_t status) {
    // The caller sets more fields after AddPatch; the expected document shows them, so they are
    // read when the document is written.
    SecurityPatchC* record = analysis->CreatePatch();
    record->BulletinId = S(bulletin);
    record->PatchName = S(patch);
    record->Status = status;
    EXPECT_EQ(analysis->AddPatch(record), 0);
    return record;
  }
};

// The times of the header, checked and replaced by place-holders.
std::string WithTimesReplaced(std::string text) {
  for (const char* name : {"DateTime", "ScanStart", "ScanEnd"}) {
    // Matches a stamp such as <ScanStart>20240105T120000Z</ScanStart> and turns it into
    // <ScanStart>@ScanStart@</ScanStart>. The search fails the test if a time is missing.
    const std::regex one(std::string("<") + name + ">[0-9]{8}T[0-9]{6}Z</" + name + ">");
    EXPECT_TRUE(std::regex_search(text, one)) << name << " in\n" << text;
    text =
        std::regex_replace(text, one, std::string("<") + name + ">@" + name + "@</" + name + ">");
  }
  return text;
}

TEST_F(ResultDocumentTest, AFixedAnalysisGivesTheExpectedDocument) {
  SetPreference("MachineId", "M-01");
  SetPreference("ComputerDomain", "CORP");
  // The ampersand and the quotes must come out escaped in the User attribute for xmllint and the
  // expected file to agree.
  SetPreference("UserName", "alice & \"bob\"");
  // UserLogonDomain is not set: the attribute is there, empty.
  SecurityPatchInformationC analysis;
  ASSERT_EQ(analysis.LoadPatchInformation(0x17, false), 0);
  ASSERT_EQ(analysis.SetScannerStatus(S("mbsa"), 0), 0);
  ASSERT_EQ(analysis.SetScannerStatus(S("Malware"), 1), 0);
  DateC date;
  date.Init(2024, 1, 5);
  ASSERT_EQ(analysis.SetDataSourceDate(date), 0);
  ASSERT_EQ(analysis.SetDataSourceVersion(S("1.2.3")), 0);

  SecurityPatchC* full = Add(&analysis, "MS05-001", "KB1", kPatchStatusApplied);
  full->QNumber = S("Q1");
  full->LocationPath = S("\\\\srv\\kb1.exe");
  full->LocationId = 7;
  full->ProductName = S("Windows");
  full->ProductId = 5;
  full->ServicePackName = S("SP2");
  full->ServicePackId = 2;
  full->AnalysisText = S("Installed <ok> & verified");
  full->PackageName = S("pkg");
  full->PackageVersion = S("1,2,0,0");
  full->PackageId = S("{0A}");
  // A second patch of the same bulletin, with an empty patch name.
  Add(&analysis, "MS05-001", "", kPatchStatusUnknown)->AnalysisText = S("No patch name");
  Add(&analysis, "MS05-002", "KB2", kPatchStatusNotAnalysed);
  SecurityPatchC* no_product = Add(&analysis, "MS06-001", "KB3", 9);
  no_product->ProductName = S("Office");
  SecurityPatchC* no_service_pack = Add(&analysis, "MS06-002", "KB4", kPatchStatusNotApplied);
  no_service_pack->ProductName = S("Server");
  no_service_pack->ProductId = 0xFFFFFFFFu;
  no_service_pack->ServicePackName = S("SP9");

  VulnerabilityC* low = analysis.CreateVulnerability();
  low->Name = S("Weak password");
  low->Risk = 4;
  low->Description = S("The account's password is blank");
  low->ScanTool = S("mbsa");
  ASSERT_EQ(analysis.AddVulnerability(low), 0);
  VulnerabilityC* none = analysis.CreateVulnerability();
  none->Name = S("Guest");
  none->Risk = 0;
  ASSERT_EQ(analysis.AddVulnerability(none), 0);
  SecurityMalwareVariantC* variant = analysis.CreateMalwareVariant();
  variant->Name = S("Trojan.X");
  variant->Severity = S("High");
  variant->ActionTaken = S("Removed");
  ASSERT_EQ(analysis.AddMalwareVariant(variant), 0);

  const std::string expected =
      secan_testing::ReadLinuxFile(SECAN_TEST_DATA_DIR "/result_document.xml");
  ASSERT_FALSE(expected.empty());
  // The expected file holds the @name@ place-holders, so the run's clock does not affect the
  // comparison.
  EXPECT_EQ(WithTimesReplaced(Written(&analysis)), expected);
}

TEST_F(ResultDocumentTest, SectionsFollowTheLoadedKindsAndTheScannerStatuses) {
  // Each case pairs a loaded kind mask with the scanner statuses to store, and says which empty
  // sections must appear.
  const struct {
    std::uint32_t kinds;
    const char* mbsa;     // stored status, or null for none
    const char* malware;  // the same for "malware"
    bool bulletins;
    bool vulnerabilities;
    bool malware_threats;
  } cases[] = {
      {0x00, "0", "0", false, false, false},
      {0x01, "0", nullptr, true, false, false},
      {0x02, "1", nullptr, true, false, false},
      {0x01, nullptr, nullptr, false, false, false},
      {0x01, "-1", nullptr, false, false, false},
      {0x10, "0", nullptr, false, true, false},
      {0x14, "0", "-2147467259", false, true, false},
      {0x04, nullptr, "0", false, false, true},
      {0x17, "0", "0", true, true, true},
  };
  // The cases with 0x01 and a missing status or "-1" show that a loaded kind alone does not bring
  // its section; the case with 0x02 and status "1" does bring bulletins.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kinds " << c.kinds);
    SecurityPatchInformationC analysis;
    ASSERT_EQ(analysis.LoadPatchInformation(c.kinds, false), 0);
    // SetScannerStatus is called only when the case gives a status; a null entry leaves that
    // scanner without one.
    if (c.mbsa) analysis.SetScannerStatus(S("mbsa"), std::stoi(c.mbsa));
    if (c.malware) analysis.SetScannerStatus(S("malware"), std::stoi(c.malware));
    const std::string text = Written(&analysis);
    // Searches for the self-closed forms, since no finding is added and every section expected
    // here is empty.
    EXPECT_EQ(text.find("<Bulletins/>") != std::string::npos, c.bulletins) << text;
    EXPECT_EQ(text.find("<Vulnerabilities/>") != std::string::npos, c.vulnerabilities) << text;
    EXPECT_EQ(text.find("<MalwareThreats/>") != std::string::npos, c.malware_threats) << text;
    EXPECT_NE(text.find("<Header>"), std::string::npos);
  }
}

TEST_F(ResultDocumentTest, AnAnalysisNeverScannedCarriesTheInitialTimesAndNoDataSource) {
  SecurityPatchInformationC analysis;
  const std::string text = Written(&analysis);
  StringC initial;
  // The text of a default IsoDateTimeC is what an unscanned analysis is expected to carry as both
  // its scan start and its scan end.
  ASSERT_EQ(IsoDateTimeC().ToString(&initial, true), 0u);
  const std::string stamp = foundation_testing::Utf8(initial);
  EXPECT_EQ(stamp.rfind("20000101T000000", 0), 0u) << stamp;
  EXPECT_NE(text.find("<ScanStart>" + stamp + "</ScanStart>"), std::string::npos) << text;
  EXPECT_NE(text.find("<ScanEnd>" + stamp + "</ScanEnd>"), std::string::npos) << text;
  // With no scan there is no data source and no section. The Computer element is still written,
  // with empty attributes.
  EXPECT_EQ(text.find("DataSourceDate"), std::string::npos);
  EXPECT_EQ(text.find("DataSourceVersion"), std::string::npos);
  EXPECT_NE(text.find("<Computer Name=\"\" Domain=\"\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bulletins"), std::string::npos);
}

TEST_F(ResultDocumentTest, CharactersXmlExcludesAreReplaced) {
  SecurityPatchInformationC analysis;
  ASSERT_EQ(analysis.LoadPatchInformation(kSecurityKindMalware, false), 0);
  ASSERT_EQ(analysis.SetScannerStatus(S("malware"), 0), 0);
  SecurityMalwareVariantC* variant = analysis.CreateMalwareVariant();
  // U+FFFF inside the name must become U+FFFD, whose UTF-8 form is EF BF BD.
  variant->Name = StringC::FromWideText(u"a\uFFFFb");
  variant->Severity = StringC::FromWideText(u"\uFFFEhigh\u0001");
  ASSERT_EQ(analysis.AddMalwareVariant(variant), 0);
  const std::string text = Written(&analysis);  // xmllint reads it
  EXPECT_NE(text.find("Name=\"a\xEF\xBF\xBD"
                      "b\""),
            std::string::npos)
      << text;
  // Besides the U+FFFE replacement, the test expects the control character U+0001 to come out as
  // "~".
  EXPECT_NE(text.find("<Severity>\xEF\xBF\xBDhigh~</Severity>"), std::string::npos) << text;
}

TEST_F(ResultDocumentTest, TheDocumentTypeNamesTheRootAndTheDtd) {
  SecurityAnalysisDocumentC document;
  StringC name;
  StringC public_id;
  StringC system_id;
  document.GetRoot()->GetName(&name);
  document.GetPublicId(&public_id);
  document.GetSystemId(&system_id);
  EXPECT_EQ(foundation_testing::Utf8(name), "SecurityAnalysis");
  EXPECT_EQ(foundation_testing::Utf8(public_id), "SecurityAnalysis");
  const std::string dtd = foundation_testing::Utf8(system_id);
  // Compares only the last 21 characters, the length of "/securityanalysis.dtd", so the server
  // part of the identifier is not pinned.
  EXPECT_EQ(dtd.substr(dtd.size() - 21), "/securityanalysis.dtd");
}

TEST_F(ResultDocumentTest, AFileThatCannotBeWrittenGivesTheWritersStatus) {
  SecurityPatchInformationC analysis;
  // A directory stands where the file should go.
  ASSERT_TRUE(
      GetFileService()->CreateDirectory(std::make_unique<FileNameC>(S(kResultPath)).get(), true));
  const std::int32_t status = analysis.WriteResultDocument(FileNameC(S(kResultPath)));
  EXPECT_LT(status, 0);
}

}  // namespace
