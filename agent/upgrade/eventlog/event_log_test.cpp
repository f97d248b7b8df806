/*
 * Tests the event writer and the XML escaping through the files they leave on disk. Each test
 * fills EvlEventC groups, hands events to an EvlEventLogWriterC with Add, WriteFirst and
 * RemoveFirst, then closes the writer (by Close or by leaving its scope) before reading the file,
 * because only closing writes the EVENTLOG tail. The tests check the escaped text, an exact
 * expected document, a reading by xmllint, the order of properties, and the cases where no file is
 * made or none can be opened.
 */
#include "agent/upgrade/eventlog/event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"

namespace {

// The path most tests write to; the xmllint test reaches the same file under the test
// environment's root in drive_c.
constexpr char kEventFile[] = "C:\\events\\run\\install.evl";

// The literals are UTF-8, so non-ASCII values such as "K\xc3\xb6ln" become their own characters in
// the StringC.
StringC Text(const char* utf8) { return FromUtf8(utf8); }

// EvlSetValue creates a missing name, so a test can set any name in any group, including ones
// Write never reads.
void Set(env_EnvironmentC* group, const char* name, const char* value) {
  EvlSetValue(group, Text(name), Text(value));
}

// An event as the upgrade agent writes one for an installed patch.
void FillEvent(EvlEventC& event, const char* machine_domain, const char* user_domain) {
  Set(event.EventGroup(), "OBJECT", "package");
  Set(event.EventGroup(), "TYPE", "install");
  Set(event.EventGroup(), "DATETIME", "20240131T235959");
  Set(event.EventGroup(), "DATETIME_ENCODING", "iso");
  Set(event.SourceGroup(), "SOFTWARE_NAME", "Harbor Rollout Suite");
  Set(event.SourceGroup(), "SOFTWARE_VERSION", "8.2.2");
  Set(event.SourceGroup(), "MACHINE_NAME", "ws042");
  Set(event.SourceGroup(), "MACHINE_DOMAIN", machine_domain);
  Set(event.SourceGroup(), "USER_NAME", "anna");
  Set(event.SourceGroup(), "USER_DOMAIN", user_domain);
  Set(event.ResultGroup(), "TYPE", "success");
  // The quotes and the ampersand in this value must reach the file as entities, which the expected
  // document checks.
  Set(event.ResultGroup(), "DESCRIPTION_VALUE",
      "Install OK \"Editor[Common](1.2)\". Command \"msiexec /p a&b.msp\" returned exit code 0");
  Set(event.PropertiesGroup(), "policy target type", "computer");
  Set(event.PropertiesGroup(), "Package name", "Editor <R&D>");
  // Non-ASCII characters, a ';' and apostrophes; XmlEscapeText keeps all of them, since
  // apostrophes are not escaped.
  Set(event.PropertiesGroup(), "object ID", "K\xc3\xb6ln \xe2\x82\xac; 'q'");
}

std::string ReadEventFile(const char* path = kEventFile) { return log_testing::ReadFile(path); }

std::string ExpectedFile() {
  // The expected document is read from the test data folder that EVENT_LOG_TESTDATA names.
  return log_testing::ReadFile("Z:" EVENT_LOG_TESTDATA "/events.xml");
}

class EventLogTest : public ::testing::Test {
 protected:
  // Supplies RootPath, under which the files written to C: paths land.
  log_testing::LogTestEnvironment env_;
};

// XmlEscapeText escapes every '&', even inside what looks like an entity ("&amp;" becomes
// "&amp;amp;"). It drops CR, LF, tab and 0x01 because they are below 0x20, and keeps non-ASCII
// characters.
TEST_F(EventLogTest, EscapesEveryMarkupCharacterAndDropsControlCharacters) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a<b>c", "a&lt;b&gt;c"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"R&D", "R&amp;D"},
      // A ';' later in the text does not make the ampersand an entity: "a & b;" must stay text.
      {"a & b;", "a &amp; b;"},
      {"&amp;", "&amp;amp;"},
      {"it's", "it's"},
      {"two\r\nlines\tand\x01" "bell", "twolinesandbell"},
      {"K\xc3\xb6ln \xe2\x82\xac", "K\xc3\xb6ln \xe2\x82\xac"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(XmlEscapeText(Text(c.text))), c.escaped) << c.text;
  }
}

// Two events go into one file: the first has no domains, the second has both and the result type
// "rebootrequired".
TEST_F(EventLogTest, AWrittenEventEqualsTheExpectedDocument) {
  EvlEventC first;
  FillEvent(first, "", "");
  EvlEventC second;
  FillEvent(second, "CORP", "EUROPE");
  Set(second.ResultGroup(), "TYPE", "rebootrequired");
  {
    // The writer lives in an inner block so its destructor writes the tail before the file is
    // compared; the events outlive it because the writer never owns them.
    EvlEventLogWriterC writer;
    writer.Open(Text(kEventFile));
    for (EvlEventC* event : {&first, &second}) {
      // Add puts the event at the front, so WriteFirst writes this event and RemoveFirst must give
      // back the same pointer.
      writer.Add(event);
      writer.WriteFirst();
      EXPECT_EQ(writer.RemoveFirst(), event);
    }
    EXPECT_TRUE(writer.HasWritten());
    EXPECT_EQ(ToUtf8(writer.GetPath()), kEventFile);
  }
  // Read after the writer is destroyed, so the file ends with "</EVENTLOG>".
  EXPECT_EQ(ReadEventFile(), ExpectedFile());
}

// A conforming parser has to read back each awkward value exactly, so the escaping must be
// complete as well as well-formed.
TEST_F(EventLogTest, XmllintReadsTheDocumentWithEveryValueIntact) {
  EvlEventC event;
  FillEvent(event, "CORP", "");
  // Every character the escaping deals with, in a name and in each group.
  const char* awkward = "a & b; <c> \"d\" 'e' \xc3\xa9\xe2\x82\xac\x7f";
  Set(event.EventGroup(), "OBJECT", awkward);
  Set(event.SourceGroup(), "USER_NAME", awkward);
  Set(event.ResultGroup(), "DESCRIPTION_VALUE", awkward);
  // The property's name is escaped too, because Apply passes the name through Attribute as well.
  Set(event.PropertiesGroup(), awkward, awkward);
  EvlEventLogWriterC writer;
  writer.Open(Text(kEventFile));
  writer.Add(&event);
  writer.WriteFirst();
  writer.RemoveFirst();
  // Close writes the tail; without it xmllint would see an unfinished document.
  writer.Close();

  const std::string linux_path = env_.RootPath() + "/drive_c/events/run/install.evl";
  // The attribute values as a conforming parser reads them back.
  const auto result = plat::testing::RunProgram(
      {"xmllint", "--xpath", "string(//EVENT/@OBJECT)", linux_path}, "", std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value()) << "xmllint did not start";
  EXPECT_EQ(result->exit_code, 0) << result->err;
  // xmllint ends its output with a newline, hence the appended "\n".
  EXPECT_EQ(result->out, std::string(awkward) + "\n");
  // This selects the EVENTPROPERTY whose NAME equals the EVENT's OBJECT, so it finds a match only
  // when the name attribute and the OBJECT attribute both read back as the same text.
  const auto property = plat::testing::RunProgram(
      {"xmllint", "--xpath", "string(//EVENTPROPERTY[@NAME=//EVENT/@OBJECT]/@VALUE)", linux_path},
      "", std::chrono::seconds(60));
  ASSERT_TRUE(property.has_value());
  EXPECT_EQ(property->out, std::string(awkward) + "\n") << property->err;
}

// The names are set in the order beta, Alpha, gamma, but Write must emit Alpha, beta, gamma.
TEST_F(EventLogTest, PropertiesAreWrittenInTheOrderOfTheirNamesWithoutRegardToCase) {
  EvlEventC event;
  for (const char* name : {"beta", "Alpha", "gamma"}) Set(event.PropertiesGroup(), name, "1");
  EvlEventLogWriterC writer;
  writer.Open(Text(kEventFile));
  writer.Add(&event);
  writer.WriteFirst();
  writer.RemoveFirst();
  writer.Close();
  const std::string file = ReadEventFile();
  const auto alpha = file.find("NAME=\"Alpha\"");
  const auto beta = file.find("NAME=\"beta\"");
  const auto gamma = file.find("NAME=\"gamma\"");
  ASSERT_NE(alpha, std::string::npos);
  EXPECT_LT(alpha, beta);
  EXPECT_LT(beta, gamma);
  EXPECT_NE(gamma, std::string::npos);
}

// An event that is added and removed without WriteFirst must not open a file.
TEST_F(EventLogTest, AWriterThatWroteNothingLeavesNoFile) {
  {
    EvlEventLogWriterC writer;
    EvlEventC event;
    writer.Add(&event);
    EXPECT_EQ(writer.First(), &event);
    EXPECT_EQ(writer.RemoveFirst(), &event);
    EXPECT_EQ(writer.First(), nullptr);
    writer.WriteFirst();  // nothing pending: no file either
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.HasWritten());
    EXPECT_TRUE(writer.GetPath().IsEmpty());
  }
  // No file exists, because Open was never called and WriteFirst returns before opening when the
  // list is empty.
  EXPECT_FALSE(log_testing::FileExists(kEventFile));
}

// Without Open, WriteFirst opens a file of its own whose name has the prefix "krt".
TEST_F(EventLogTest, TheFirstEventOpensAFileOfItsOwnInTheTemporaryFolder) {
  StringC path;
  {
    EvlEventLogWriterC writer;
    EvlEventC event;
    FillEvent(event, "", "");
    writer.Add(&event);
    writer.WriteFirst();
    writer.RemoveFirst();
    ASSERT_TRUE(writer.IsOpen());
    path = writer.GetPath();
  }
  const std::string text = ToUtf8(path);
  EXPECT_NE(text.find("\\krt"), std::string::npos) << text;
  const std::string file = log_testing::ReadFile(text.c_str());
  // rfind with position 0 tests for a prefix. The head ends in CR LF because the file was opened
  // in text mode.
  EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << file;
  // The last 13 characters are the tail: "</EVENTLOG>" is 11 characters, plus CR LF.
  EXPECT_EQ(file.substr(file.size() - 13), "</EVENTLOG>\r\n");
}

TEST_F(EventLogTest, AFileThatCannotBeOpenedLeavesTheWriterClosedAndTheEventUnwritten) {
  // A folder stands where the file should be.
  const std::string folder = std::string(kEventFile) + "\\taken";
  // Writing a file below kEventFile makes kEventFile a folder, so _wfopen cannot open it as a
  // file.
  ASSERT_TRUE(log_testing::WriteFile(folder.c_str(), ""));
  EvlEventLogWriterC writer;
  writer.Open(Text(kEventFile));
  EXPECT_FALSE(writer.IsOpen());
  // path_ is set only after the file opens, so a failed Open leaves it empty.
  EXPECT_TRUE(writer.GetPath().IsEmpty());
  EvlEventC event;
  writer.Add(&event);
  // Open returns true even when it fails, so callers must ask IsOpen.
  EXPECT_TRUE(writer.Open(Text(kEventFile)));
  EXPECT_FALSE(writer.HasWritten());
}

}  // namespace
