// The stored form of moves at restart: the pairs of a PendingFileRenameOperations value, with
// python3's UTF-16 codec as the oracle of the bytes, and the "\??\" paths in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/testing/run_program.h"

namespace plat {
namespace {

// Encodes each UTF-16 unit as two bytes, low byte first, which is how the registry holds a
// REG_MULTI_SZ: u'A' (0x0041) becomes 0x41, 0x00. An unpaired surrogate passes through unchanged.
std::vector<std::uint8_t> Bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// One raw value for ParsePendingFileRenames and the entries it must yield, in order.
struct ParseCase {
  const char* what;
  std::u16string stored;  // the value's text, NULs included
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  // When true, the last expected entry has paired false, because its source ran out before a
  // target. Every other entry must have paired true.
  bool last_unpaired;
};

TEST(FsRebootRecordTest, ParsesPairsWhereEmptyTargetsAndTheListEndMeet) {
  using namespace std::string_literals;
  const ParseCase cases[] = {
      {"empty value", u""s, {}, false},
      {"only the list's end", u"\0"s, {}, false},
      {"one move", u"\\??\\C:\\a\0\\??\\C:\\b\0\0"s, {{u"\\??\\C:\\a", u"\\??\\C:\\b"}}, false},
      {"one deletion", u"\\??\\C:\\a\0\0\0"s, {{u"\\??\\C:\\a", u""}}, false},
      {"deletion without the list's end", u"\\??\\C:\\a\0\0"s, {{u"\\??\\C:\\a", u""}}, false},
      {"deletion then move",
       u"\\??\\C:\\d\0\0\\??\\C:\\a\0!\\??\\C:\\b\0\0"s,
       {{u"\\??\\C:\\d", u""}, {u"\\??\\C:\\a", u"!\\??\\C:\\b"}},
       false},
      {"no NUL at all", u"\\??\\C:\\a"s, {{u"\\??\\C:\\a", u""}}, true},
      {"source without target",
       u"\\??\\C:\\a\0\\??\\C:\\b\0\\??\\C:\\c\0"s,
       {{u"\\??\\C:\\a", u"\\??\\C:\\b"}, {u"\\??\\C:\\c", u""}},
       true},
      {"padding",
       u"\\??\\C:\\a\0\\??\\C:\\b\0\0\0\0\0"s,
       {{u"\\??\\C:\\a", u"\\??\\C:\\b"}},
       false},
  };
  // Cases worth noting: "!" stays at the front of a parsed target, so the parser keeps the replace
  // marker. NULs after the list's end, as in "padding", add no entries. A lone source with no NUL
  // still yields one entry, with an empty target.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = Bytes(c.stored);
    // The extra byte makes the length odd. Every case therefore also checks that a trailing half
    // unit is dropped, not read as a character.
    bytes.push_back(0x41);  // an odd last byte is no unit
    const std::vector<PendingFileRename> entries =
        ParsePendingFileRenames(bytes.data(), bytes.size());
    ASSERT_EQ(entries.size(), c.pairs.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].source, c.pairs[i].first);
      EXPECT_EQ(entries[i].target, c.pairs[i].second);
      // Expects paired true for every entry except the last one of a last_unpaired case.
      EXPECT_EQ(entries[i].paired, !(c.last_unpaired && i + 1 == entries.size()));
    }
  }
}

TEST(FsRebootRecordTest, FormatsWhatPythonsCodecReadsAsTheSamePairs) {
  // Fails instead of skipping, so a machine without python3 cannot pass the test by not running
  // the check.
  if (!testing::HaveProgram("python3")) FAIL() << "needs python3";
  const std::vector<PendingFileRename> entries = {
      {u"\\??\\C:\\Program Files\\\u00e9t\u00e9.dll", u"", true},
      {u"\\??\\C:\\a", u"!\\??\\C:\\b", true},
      {u"\\??\\UNC\\srv\\share\\x", u"\\??\\UNC\\srv\\share\\y", true},
      {u"\\??\\C:\\dropped", u"", false},
  };
  // The fourth entry has paired false. The python output and the three-entry parse below both show
  // that the formatter leaves it out entirely.
  const std::vector<std::uint8_t> bytes = FormatPendingFileRenames(entries);
  std::string hex;
  // Two lowercase hex digits per byte, high nibble first: 0xe9 gives "e9". This is the form
  // bytes.fromhex reads.
  for (std::uint8_t b : bytes) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  // The strings as Windows' own readers split a REG_MULTI_SZ: by NUL, up to the double NUL.
  const std::string script =
      "import sys\n"
      "data = bytes.fromhex(sys.stdin.read().strip()).decode('utf-16-le')\n"
      "assert data.endswith('\\0\\0'), 'no list end'\n"
      "parts = data[:-1].split('\\0')[:-1]\n"
      "print('|'.join(parts))\n";
  // The script drops one of the closing NULs, splits on NUL and drops the empty piece after the
  // last NUL. So "a\0b\0\0" gives a and b, and a deletion's empty target shows as two adjacent
  // bars.
  auto result = testing::RunProgram({"python3", "-c", script}, hex);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->exit_code, 0) << result->err;
  // Python prints UTF-8, so the é of the first path arrives as the two bytes c3 a9.
  EXPECT_EQ(result->out,
            "\\??\\C:\\Program Files\\\xc3\xa9t\xc3\xa9.dll||\\??\\C:\\a|!\\??\\C:\\b|"
            "\\??\\UNC\\srv\\share\\x|\\??\\UNC\\srv\\share\\y\n");
  // And back.
  const std::vector<PendingFileRename> again = ParsePendingFileRenames(bytes.data(), bytes.size());
  // Three, not four: the unpaired entry was never written.
  ASSERT_EQ(again.size(), 3u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].source, entries[i].source);
    EXPECT_EQ(again[i].target, entries[i].target);
  }
}

TEST(FsRebootRecordTest, StoredPathsBecomeLongPathsAndOthersAreRefused) {
  struct Case {
    const char16_t* stored;
    bool allow_replace;
    bool ok;
    const char16_t* path;
    bool replace;
  };
  const Case cases[] = {
      {u"\\??\\C:\\a\\b", false, true, u"\\\\?\\C:\\a\\b", false},
      {u"!\\??\\C:\\a", true, true, u"\\\\?\\C:\\a", true},
      {u"!\\??\\C:\\a", false, false, u"", false},
      {u"\\??\\UNC\\s\\h\\x", false, true, u"\\\\?\\UNC\\s\\h\\x", false},
      {u"\\??\\", true, false, u"", false},
      {u"C:\\a", true, false, u"", false},
      {u"\\\\?\\C:\\a", true, false, u"", false},
      {u"!!\\??\\C:\\a", true, false, u"", false},
      {u"", true, false, u"", false},
  };
  for (const Case& c : cases) {
    // Narrows each char16_t to char for the trace. That is exact only for these ASCII paths.
    SCOPED_TRACE(std::string(c.stored, c.stored + std::char_traits<char16_t>::length(c.stored)));
    std::u16string path;
    // Starts true so that a case expecting false proves the call cleared it.
    bool replace = true;
    EXPECT_EQ(PendingRenamePathToWindows(c.stored, c.allow_replace, &path, &replace), c.ok);
    // Path and replace are checked only on success; on refusal the test makes no demand on them.
    if (c.ok) {
      EXPECT_EQ(path, c.path);
      EXPECT_EQ(replace, c.replace);
    }
  }
}

}  // namespace
}  // namespace plat
