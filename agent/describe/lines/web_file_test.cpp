/*
 * Tests how WebFileC and WebIconC read header lines: the destination, the sizes, the digest, the
 * flags, the reports of bad attributes, the compressed stage name and writing without "source".
 * Each Reported scope collects the texts reported while a line is built, with their arguments
 * filled in. That lets a case require exactly one text, or none.
 */
#include "agent/describe/lines/web_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/describe/lines/testing/describe_test_util.h"

namespace {

using Reported = describe_testing::ReportedErrorsC;

// Only the first 32 characters of MD5 are kept, so "EXTRA" is dropped. gzip adds the compressed
// flag.
TEST(WebFileCTest, TheValueIsTheDestinationAndTheAttributesAreRead) {
  Reported warnings;
  const WebFileC line(
      "File: C:\\app\\bin\\a.exe; size=10; xfersize=7; blocksize=4; encoding=gzip; "
      "href=files/a.exe.gz; MD5=0123456789abcdef0123456789abcdefEXTRA",
      nullptr, "C:\\base");
  EXPECT_TRUE(line.IsValid());
  EXPECT_EQ(line.GetKind(), kWebLineFile);
  EXPECT_STREQ(line.GetDestination(), "C:\\app\\bin\\a.exe");
  EXPECT_EQ(line.GetSize(), 10u);
  EXPECT_EQ(line.GetTransferSize(), 7u);
  EXPECT_EQ(line.GetBlockSize(), 4u);
  EXPECT_STREQ(line.GetHref(), "files/a.exe.gz");
  EXPECT_STREQ(line.GetDigest(), "0123456789abcdef0123456789abcdef");
  EXPECT_STREQ(line.GetBaseDirectory(), "C:\\base");
  EXPECT_EQ(line.GetFileFlags(),
            kWebFileValid | kWebFileCompressed | kWebFileHasHref | kWebFileNeeded);
  EXPECT_TRUE(Reported::Texts().empty());
}

TEST(WebFileCTest, AnEmptyValueIsReportedAndTheLineIsInvalid) {
  Reported warnings;
  // size=3 is never read, because a missing value stops the constructor before the attributes.
  const WebFileC line("File: ; size=3", nullptr, nullptr);
  EXPECT_FALSE(line.IsValid());
  EXPECT_EQ(line.GetSize(), 0u);
  ASSERT_EQ(Reported::Texts().size(), 1u);
  EXPECT_EQ(Reported::Texts()[0], "An item in the implementation package has no name");
}

// The upper-case digest still matches. The gzip flag, the href flag and xfersize=5 are all undone
// because the size is 0.
TEST(WebFileCTest, AnEmptyFileWithTheEmptyDigestIsNeverFetched) {
  const WebFileC line(
      "File: e.txt; size=0; href=e.txt; encoding=gzip; xfersize=5; "
      "MD5=D41D8CD98F00B204E9800998ECF8427E",
      nullptr, nullptr);
  EXPECT_EQ(line.GetFileFlags(), kWebFileValid | kWebFileNeeded);
  EXPECT_EQ(line.GetTransferSize(), 0u);
}

struct FileWarningCaseT {
  const char* line;
  const char* warning;  // "" for none
  std::uint32_t flags;
};

// "1.2.3" reports its second '.'. versionMethod matches in any case, and the quoted "\t" reaches
// CheckVersion as a tab. Other methods skip the check. An empty href still sets kWebFileHasHref.
// redundant and action=authenticode clear kWebFileNeeded, while action=install does not.
TEST(WebFileCTest, BadAttributesAreReportedAsWarnings) {
  const FileWarningCaseT cases[] = {
      {"File: f; version=1.2.3", "Invalid character '.' in Major.Minor version of file \"f\"",
       kWebFileValid | kWebFileNeeded},
      {"File: f; version=1x2", "Invalid character 'x' in Major.Minor version of file \"f\"",
       kWebFileValid | kWebFileNeeded},
      {"File: f; version=1.2.3; versionMethod=FreeForm", "", kWebFileValid | kWebFileNeeded},
      {"File: f; version=\"a\\tb\"; versionMethod=freeform",
       "Invalid character '\t' in FreeForm version of file \"f\"", kWebFileValid | kWebFileNeeded},
      {"File: f; version=1.2.3; versionMethod=Other", "", kWebFileValid | kWebFileNeeded},
      {"File: f; version=2.10; versionMethod=Quillon", "", kWebFileValid | kWebFileNeeded},
      {"File: f; version", "Cannot read version of item \"f\"", kWebFileValid | kWebFileNeeded},
      {"File: f; encoding=zip", "Cannot read encoding of item \"f\"",
       kWebFileValid | kWebFileNeeded},
      {"File: f; size=", "Cannot read size of item \"f\"", kWebFileValid | kWebFileNeeded},
      {"File: f; MD5", "Cannot read MD5 of item \"f\"", kWebFileValid | kWebFileNeeded},
      {"File: f; href=; size=1", "Cannot read href of item \"f\"",
       kWebFileValid | kWebFileNeeded | kWebFileHasHref},
      {"File: f; updateHref", "Cannot read updateHref of item \"f\"",
       kWebFileValid | kWebFileNeeded | kWebFileHasUpdateHref},
      {"File: f; redundant", "", kWebFileValid},
      {"File: f; action=authenticode", "", kWebFileValid},
      {"File: f; action=install", "", kWebFileValid | kWebFileNeeded},
  };
  for (const FileWarningCaseT& c : cases) {
    SCOPED_TRACE(c.line);
    Reported warnings;
    const WebFileC line(c.line, nullptr, nullptr);
    EXPECT_EQ(line.GetFileFlags(), c.flags);
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(Reported::Texts().empty());
    } else {
      ASSERT_EQ(Reported::Texts().size(), 1u);
      EXPECT_EQ(Reported::Texts()[0], c.warning);
    }
  }
}

struct StageNameCaseT {
  const char* name;
  const char* compressed;  // null: none
};

// Directory parts such as "stg1" are never changed; only the last component is searched.
TEST(WebFileCTest, TheStageNameGivesTheCompressedNameOfItsStgNumber) {
  const StageNameCaseT cases[] = {
      {"C:\\cache\\stage\\stg00012.exe", "C:\\cache\\stage\\stz00012.exe"},
      {"C:\\stg1\\stage\\stg00003", "C:\\stg1\\stage\\stz00003"},
      {"C:\\stg1\\stage\\plain.exe", nullptr},
      {"C:\\x\\stgx-stg7.dll", "C:\\x\\stgx-stz7.dll"},
      {"stage:stg5", "stage:stz5"},
  };
  for (const StageNameCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    WebFileC line("File: a", nullptr, nullptr);
    line.SetStageName(c.name);
    EXPECT_STREQ(line.GetStageName(), c.name);
    EXPECT_STREQ(line.GetCompressedStageName(), c.compressed);
  }
  // Setting null afterwards clears both names.
  WebFileC line("File: a", nullptr, nullptr);
  line.SetStageName("stg00001.exe");
  line.SetStageName(nullptr);
  EXPECT_EQ(line.GetStageName(), nullptr);
  EXPECT_EQ(line.GetCompressedStageName(), nullptr);
}

// The written line leaves out source, and its values are formatted with " = ". Afterwards source
// stands last, and its backslashes are doubled inside quotes in the text.
TEST(WebFileCTest, TheSourceAttributeIsNeverWritten) {
  WebFileC line("File: a.exe; source=C:\\from\\a.exe; size=3", nullptr, nullptr);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(line.Write(file, '\n'));
  std::rewind(file);
  char written[100] = {};
  EXPECT_NE(std::fgets(written, sizeof written, file), nullptr);
  std::fclose(file);
  EXPECT_STREQ(written, "File: a.exe; size = 3\n");
  ASSERT_EQ(line.GetAttributes().size(), 2u);
  EXPECT_EQ(line.GetAttributes()[1].name, "source");
  EXPECT_EQ(line.GetAttributes()[1].value, "C:\\from\\a.exe");
  EXPECT_STREQ(line.GetText(), "File: a.exe; size = 3; source = \"C:\\\\from\\\\a.exe\"");
}

// Both derived lines keep the file kind kWebLineFile; only GetFileKind differs.
TEST(WebFileCTest, TheDerivedFileLinesTellTheirKind) {
  const WebSalesAgentFileC sales_agent("SAFile: s.exe", nullptr, nullptr);
  const WebInstallFileC install("InstFile: i.exe", nullptr, nullptr);
  EXPECT_EQ(sales_agent.GetFileKind(), 1);
  EXPECT_EQ(install.GetFileKind(), 2);
  EXPECT_EQ(install.GetKind(), kWebLineFile);
}

// "other" is skipped, "command" is reported first and the reading stops, so the empty "group" goes
// unreported. The name is reported as written, e.g. "Group".
TEST(WebIconCTest, AnEmptyValueAndTheFirstEmptyGroupOrCommandAreReported) {
  const struct {
    const char* line;
    std::vector<std::string> warnings;
  } cases[] = {
      {"Icon: i; group=g; command=c", {}},
      {"Icon: i; other; command; group", {"Cannot read command of item \"i\""}},
      {"Icon: i; Group=; command=", {"Cannot read Group of item \"i\""}},
      {"Icon: ; group", {"An item in the implementation package has no name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Reported warnings;
    const WebIconC line(c.line, 7);
    EXPECT_EQ(line.GetKind(), kWebLineIcon);
    EXPECT_EQ(line.GetNumber(), 7);
    EXPECT_EQ(Reported::Texts(), c.warnings);
  }
}

}  // namespace
