/*
 * Tests ServiceRecordC and SplitEnvironmentBlock. The tests check the byte order and bounds of
 * integers, the cutting and NUL rules of text fields, that every declared field lies inside the
 * record, and how environment blocks are split, refused and cleared.
 */
#include "common/svc_api/service_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace service_record;

TEST(ServiceRecordTest, IntegersAreLittleEndianAtTheirOffsets) {
  ServiceRecordC record;
  record.Start(ServiceRecordCode::ExitCodeNotice);
  record.SetInt32At(exit_code::kExitCode, -2);
  const std::uint8_t* data = record.Data();
  // The code 2 fills bytes 0 to 3, and -2 fills bytes 4 to 7 as fe ff ff ff, lowest byte first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8),
            std::string("\x02\0\0\0\xfe\xff\xff\xff", 8));
  EXPECT_TRUE(record.Is(ServiceRecordCode::ExitCodeNotice));
  EXPECT_EQ(record.Int32At(exit_code::kExitCode), -2);
  // An unsigned value goes in through the signed setter and comes back whole from UInt32At.
  record.SetInt32At(launch::kSessionId, static_cast<std::int32_t>(0xfffffffeu));
  EXPECT_EQ(record.UInt32At(launch::kSessionId), 0xfffffffeu);
  // Past the end nothing is written and 0 is read.
  record.SetInt32At(kServiceRecordSize - 2, 7);
  EXPECT_EQ(record.Int32At(kServiceRecordSize - 2), 0);
  EXPECT_EQ(ServiceRecordC::Size(), 41232u);
  // A new request starts empty.
  record.Start(ServiceRecordCode::ContextRequest);
  EXPECT_EQ(record.Int32At(exit_code::kExitCode), 0);
  EXPECT_EQ(record.Code(), 4);
}

// All cases use the 64-byte product code field. A 63-character text fits, and a 64-character one
// is cut to 63 and reported false. A text with an inner NUL stores "ab" and still counts as whole,
// because only the part before the NUL is meant.
TEST(ServiceRecordTest, TextsStayInsideTheirFields) {
  struct Case {
    std::string text;
    bool whole;
    std::string stored;
  };
  const Case cases[] = {
      {"", true, ""},
      {"C:\\Users\\x", true, "C:\\Users\\x"},
      {std::string(63, 'a'), true, std::string(63, 'a')},
      {std::string(64, 'b'), false, std::string(63, 'b')},
      {std::string("ab\0cd", 5), true, "ab"},
  };
  for (const Case& c : cases) {
    ServiceRecordC record;
    // The field after the product code is not touched.
    record.SetByteAt(product::kInstalled, 9);
    EXPECT_EQ(record.SetTextAt(product::kProductCode, c.text), c.whole);
    std::string read;
    EXPECT_TRUE(record.TextAt(product::kProductCode, &read));
    EXPECT_EQ(read, c.stored);
    // kInstalled sits at 68, just past the field at 4 of size 64, so the NUL write must stop
    // inside the field.
    EXPECT_EQ(record.ByteAt(product::kInstalled), 9);
  }
}

TEST(ServiceRecordTest, AFieldWithoutItsNulIsRefused) {
  ServiceRecordC record;
  // The peer fills the whole product field and the byte after it: no NUL inside the field.
  for (std::size_t i = 0; i < product::kProductCode.size; ++i) {
    record.SetByteAt(product::kProductCode.offset + i, 'x');
  }
  // The 0 at offset 68 lies outside the field and must not count as its NUL.
  record.SetByteAt(product::kInstalled, 0);
  std::string text = "left over";
  EXPECT_FALSE(record.TextAt(product::kProductCode, &text));
  EXPECT_TRUE(text.empty());
  // The last field of the record ends at its end.
  std::string value(kServiceRecordSize - 4, 'v');
  // A 41228-character text in the 41228-byte field keeps 41227 characters, and its NUL lands on
  // the record's last byte.
  EXPECT_FALSE(record.SetTextAt(environment::kText, value));
  EXPECT_TRUE(record.TextAt(environment::kText, &text));
  EXPECT_EQ(text.size(), kServiceRecordSize - 5);
}

TEST(ServiceRecordTest, EveryFieldLiesInsideTheRecord) {
  const ServiceRecordField fields[] = {
      launch::kPipeName,         launch::kProgramPath,
      launch::kArguments,        launch::kDesktop,
      context::kDesktopFolder,   context::kStartMenuFolder,
      context::kStartupFolder,   context::kProgramsFolder,
      context::kUserSid,         context::kCurrentDirectory,
      context::kUserName,        context::kEnvironment,
      context::kAppDataFolder,   context::kLocalAppDataFolder,
      run_program::kCommandLine, run_program::kDirectory,
      run_program::kEnvironment, run_program::kDirectoryLong,
      file_argument::kArgument,  file_argument::kBrowser,
      file_argument::kResolved,  file_argument::kDirectory,
      environment::kText,        product::kProductCode,
      help::kHelpFile,
  };
  for (const ServiceRecordField& field : fields) {
    EXPECT_LE(field.offset + field.size, kServiceRecordSize) << field.offset;
  }
  // The last context field ends exactly at the record's end, with no room to spare.
  EXPECT_EQ(context::kLocalAppDataFolder.offset + context::kLocalAppDataFolder.size,
            kServiceRecordSize);
}

TEST(ServiceRecordTest, EnvironmentBlocksSplitUpToTheirEnd) {
  struct Case {
    std::string block;
    bool ok;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {std::string("A=1\0B=two\0\0", 11), true, {"A=1", "B=two"}},
      {std::string("\0", 1), true, {}},
      {std::string("A=1\0\0B=2\0\0", 10), true, {"A=1"}},
      // No empty string inside the bytes: refused, nothing kept.
      {std::string("A=1\0B=2\0", 8), false, {}},
      {std::string("A=1", 3), false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // The list starts out filled, which checks that each call empties it, also on failure.
    std::vector<std::string> entries{"stale"};
    EXPECT_EQ(SplitEnvironmentBlock(c.block, &entries), c.ok);
    EXPECT_EQ(entries, c.entries);
  }
  // A context reply whose block fills its whole field without ending is refused.
  ServiceRecordC record;
  // All 32004 bytes are 'x', so the view holds no NUL and no ending empty string.
  record.SetBytesAt(context::kEnvironment, std::string(context::kEnvironment.size, 'x'));
  std::vector<std::string> entries;
  EXPECT_FALSE(SplitEnvironmentBlock(record.BytesAt(context::kEnvironment), &entries));
}

}  // namespace
