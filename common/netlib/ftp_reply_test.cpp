/*
 * Table-driven checks of the reply parsers with no network. Each case hands a string to one
 * function and compares the result. The reader cases feed a whole script of lines to a fresh
 * FtpReplyReaderC and then inspect its final state.
 */
#include "common/netlib/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns an optional size into text, so a case table can hold "none" beside 64-bit numbers and
// compare both as strings.
std::string Show(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string("none");
}

// Spot checks that enum values still pick the right table entries, and that the indices just
// outside the table at both ends give null.
TEST(FtpReplyTest, CommandTableKeepsItsIndices) {
  EXPECT_STREQ("", FtpCommandName(kFtpNone));
  EXPECT_STREQ("PASV", FtpCommandName(kFtpPasv));
  EXPECT_STREQ("REST", FtpCommandName(kFtpRest));
  EXPECT_STREQ("RETR", FtpCommandName(kFtpRetr));
  EXPECT_STREQ("USER", FtpCommandName(kFtpUser));
  EXPECT_EQ(nullptr, FtpCommandName(kFtpCommandCount));
  EXPECT_EQ(nullptr, FtpCommandName(-1));
}

// Codes outside 100-599 ("030", "600"), a leading blank, fewer than three digits or a fourth digit
// all give 0. "220-" still yields 220, because the dash is not a digit.
TEST(FtpReplyTest, ReplyCodeIsExactlyThreeDigits) {
  struct Case {
    const char* line;
    std::int32_t code;
  } cases[] = {
      {"220 ready", 220},
      {"220-ready", 220},
      {"550", 550},
      {"5501 x", 0},
      {"99999999999999999999 x", 0},
      {"22 x", 0},
      {"", 0},
      {"abc", 0},
      {" 220 x", 0},
      {"030 x", 0},
      {"600 x", 0},
      {"227 (1,2,3,4,5,6)", 227},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, FtpReplyCode(c.line)) << c.line;
}

// Each script is fed line by line; the results and the final code and text are compared.
TEST(FtpReplyTest, ReaderJoinsMultiLineRepliesAndEndsOnlyOnTheFinalLine) {
  using R = FtpReplyReaderC;
  // results holds one expected value per line. code and text are the reader's state after the last
  // line.
  struct Case {
    std::vector<std::string> lines;
    std::vector<R::ResultE> results;
    std::int32_t code;
    std::string text;
  } cases[] = {
      {{"220 hello"}, {R::kFinal}, 220, "hello"},
      {{"220"}, {R::kFinal}, 220, ""},
      {{"220-one", "220-two", "220 three"},
       {R::kContinues, R::kContinues, R::kFinal},
       220,
       "three"},
      // Lines of another code, or the code without a blank, continue the reply.
      {{
           "230-x",
           "331 not the end",
           "230",
       },
       {R::kContinues, R::kContinues, R::kFinal},
       230,
       ""},
      {{"230-x", "230-still", "230x", "230 done"},
       {R::kContinues, R::kContinues, R::kContinues, R::kFinal},
       230,
       "done"},
      {{"garbage"}, {R::kNoCode}, 0, ""},
      {{"2200 x"}, {R::kNoCode}, 0, ""},
  };
  // A fresh reader for each script, so an open code cannot leak from one case into the next.
  for (const Case& c : cases) {
    FtpReplyReaderC reader;
    ASSERT_EQ(c.lines.size(), c.results.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(c.results[i], reader.Feed(c.lines[i], false, false)) << c.lines[i];
    }
    EXPECT_EQ(c.code, reader.Code()) << c.lines[0];
    EXPECT_EQ(c.text, reader.Text()) << c.lines[0];
    // Every script ends on a final line or on a line with no code, so no reply may remain open.
    EXPECT_EQ(0, reader.OpenCode());
  }
}

TEST(FtpReplyTest, OverLongLineOnlyContinuesAnOpenReply) {
  FtpReplyReaderC reader;
  // With nothing open, an over-long line cannot start a reply.
  EXPECT_EQ(FtpReplyReaderC::kNoCode, reader.Feed("", true, false));
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("220-hi", false, false));
  // The bytes of a long line are gone; it can never end the reply or pass for its final line.
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("", true, false));
  // The long line left the reply open under 220, and only a real "220 " line closes it.
  EXPECT_EQ(220, reader.OpenCode());
  EXPECT_EQ(FtpReplyReaderC::kFinal, reader.Feed("220 ok", false, false));
}

TEST(FtpReplyTest, ListingLinesOfAStatReplyAreHandedOut) {
  FtpReplyReaderC reader;
  // 213 opens a 210-219 reply. With listings wanted, the next line, which has no code, comes out
  // as kListing, and the closing 213 line comes out as kFinal.
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("213-status of f", false, true));
  EXPECT_EQ(FtpReplyReaderC::kListing,
            reader.Feed("-rw-r--r-- 1 owner group 123456 Jan 01 2020 f", false, true));
  EXPECT_EQ(FtpReplyReaderC::kFinal, reader.Feed("213 End", false, true));
  // Without a wish for listings, or in a reply outside 210-219, they only continue it.
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("213-x", false, false));
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("-rw 1 a b 5 f", false, false));
  EXPECT_EQ(FtpReplyReaderC::kFinal, reader.Feed("213 End", false, false));
  // 250 is outside 210-219, so even with listings wanted the line only continues the reply. That
  // reply is still open when the test ends.
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("250-x", false, true));
  EXPECT_EQ(FtpReplyReaderC::kContinues, reader.Feed("-rw 1 a b 5 f", false, true));
}

// Worked ports: 19 * 256 + 137 = 5001, 255 * 256 + 255 = 65535 and 4 * 256 + 1 = 1025. 256 and
// 4294967297 exceed LeadingNumber's limit of 255 before any wrap can happen. (…,0,0) fails only
// because its port would be 0.
TEST(FtpReplyTest, PasvReplyGivesThePortOfSixNumbers) {
  struct Case {
    const char* text;
    std::int32_t port;  // -1: refused
    const char* address;
  } cases[] = {
      {"Entering Passive Mode (10,0,0,5,19,137)", 5001, "10.0.0.5"},
      {"Entering Passive Mode (127,0,0,1,255,255).", 65535, "127.0.0.1"},
      {"=127,0,0,1,4,1", 1025, "127.0.0.1"},
      {"Entering Passive Mode (10,0,0,5,19)", -1, nullptr},
      {"Entering Passive Mode (10,0,0,5,19,)", -1, nullptr},
      {"(10,0,0,5,256,1)", -1, nullptr},
      {"(10,0,0,5,1,4294967297)", -1, nullptr},
      {"(10,0,0,5,0,0)", -1, nullptr},
      {"(10, 0,0,5,1,1)", -1, nullptr},
      {"no numbers", -1, nullptr},
      {"", -1, nullptr},
  };
  for (const Case& c : cases) {
    const auto port = ParsePasvPort(c.text);
    EXPECT_EQ(c.port, port ? static_cast<std::int32_t>(*port) : -1) << c.text;
    const auto address = ParsePasvAddress(c.text);
    // The address is compared only where the case names one. A refused case such as (…,0,0) can
    // still yield an address, since only its port is bad.
    if (c.address != nullptr) {
      ASSERT_TRUE(address.has_value()) << c.text;
      EXPECT_EQ(c.address, *address);
    }
  }
}

// 5368709120 and 4294967296 lie above 32 bits. 9223372036854775807 is INT64_MAX and is accepted,
// while one more is refused by the overflow check instead of wrapping.
TEST(FtpReplyTest, SizesAreSixtyFourBitAndChecked) {
  struct Case {
    const char* text;
    const char* size;
  } cases[] = {
      {"123456", "123456"},
      {" 5368709120", "5368709120"},
      {"4294967296 bytes", "4294967296"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "none"},
      {"-1", "none"},
      {"12abc", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, Show(ParseFtpSize(c.text))) << c.text;
}

// The second line has no group column, so the fourth field after the mode is "Jan" and the size is
// taken from the third. The overflowing size fails in both columns, and the "d" line is no plain
// file.
TEST(FtpReplyTest, ListingSizeTakesTheFifthColumnOrTheFourth) {
  struct Case {
    const char* line;
    const char* size;
  } cases[] = {
      {"-rw-r--r--   1 owner    group      123456 Jan 01  2020 f.bin", "123456"},
      {"-rw-r--r-- 1 owner 5368709120 Jan 01 2020 f.bin", "5368709120"},
      {"-rw-r--r-- 1 ftp ftp 6442450944 Jan 01 2020 big", "6442450944"},
      {"drwxr-xr-x 2 owner group 4096 Jan 01 2020 d", "none"},
      {"-rw-r--r--", "none"},
      {"-rw-r--r-- 1 a b 99999999999999999999 x", "none"},
      {"-rw-r--r-- 1 a b c d", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, Show(ParseListingSize(c.line))) << c.line;
}

// find skips the blanks before the first quote. An empty quoted pair gives an empty name, which
// value_or keeps apart from "none".
TEST(FtpReplyTest, QuotedNameUndoublesQuotes) {
  EXPECT_EQ("/pub", ParseQuotedName("\"/pub\" is the current directory").value_or("none"));
  EXPECT_EQ("/a\"b", ParseQuotedName("  \"/a\"\"b\" created").value_or("none"));
  EXPECT_EQ("", ParseQuotedName("\"\"").value_or("none"));
  EXPECT_FALSE(ParseQuotedName("\"/unterminated").has_value());
  EXPECT_FALSE(ParseQuotedName("no quotes").has_value());
}

// A "%00" pair stays literal, and an unfinished or invalid escape is copied. Only the first of two
// leading slashes goes. Any control byte refuses the path, whether it was decoded or written raw.
TEST(FtpReplyTest, PathIsDecodedAndControlCharactersRefused) {
  struct Case {
    const char* path;
    const char* argument;  // null: refused
  } cases[] = {
      {"/pub/My%20File.zip", "pub/My File.zip"},
      {"/pub/a%00b", "pub/a%00b"},
      {"pub/%41%62", "pub/Ab"},
      {"/pub/%zz%4", "pub/%zz%4"},
      {"//x", "/x"},
      {"/pub/f%0D%0ADELE%20x", nullptr},
      {"/pub/f%0a", nullptr},
      {"/pub/f%7F", nullptr},
      {"/pub/f\r\nDELE x", nullptr},
      {"/pub/f%09", nullptr},
  };
  for (const Case& c : cases) {
    const auto decoded = DecodeFtpPath(c.path);
    if (c.argument == nullptr) {
      EXPECT_FALSE(decoded.has_value()) << c.path;
    } else {
      EXPECT_EQ(c.argument, decoded.value_or("<refused>")) << c.path;
    }
  }
}

}  // namespace
