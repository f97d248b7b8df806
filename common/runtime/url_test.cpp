/*
 * Checks ResolveRelativeUrl against fixed tables of reference, base, normalise flag and expected
 * text. The tables cover the usual forms, relative bases, the scheme test, four-slash file URLs
 * and ".." at the root. The last test compares every pairing of a base list with a reference list
 * against Python's urllib.parse.urljoin, run in a child process. Each row goes through Resolve, so
 * the tables can write a null result as the text "<null>".
 */
#include "common/runtime/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

// Maps a null result to the marker "<null>" so that EXPECT_EQ can compare every row as a string.
std::string Resolve(const char* reference, const char* base, bool normalise) {
  std::unique_ptr<char[]> result = ResolveRelativeUrl(reference, base, normalise);
  return result ? std::string(result.get()) : std::string("<null>");
}

// One table row. Reference and base may be null, and result holds either the expected text or
// "<null>".
struct Case {
  const char* reference;
  const char* base;
  bool normalise;
  const char* result;
};

TEST(ResolveRelativeUrlTest, ResolvesTheUsualForms) {
  const Case cases[] = {
      {"c.html", "ftp://h/a/b.html", false, "ftp://h/a/c.html"},
      {"/x", "ftp://h/a/b.html", false, "ftp://h/x"},
      {"#f", "ftp://h/a/b.html", false, "ftp://h/a/b.html#f"},
      {"#f", "ftp://h/a/b.html#old", false, "ftp://h/a/b.html#f"},
      {"file:p", "ftp://h/a/b.html", false, "file:p"},
      {"../c", "ftp://h/a/b/d", true, "ftp://h/a/c"},
      {"../c", "ftp://h/a/b/d", false, "ftp://h/a/b/../c"},
      {"x", "http://h", false, "http://h/x"},
      {"", "http://h/a", false, "http://h/a"},
      {nullptr, "http://h/a#f", false, "http://h/a#f"},
      {"x", "", false, "x"},
      {"", "", false, "<null>"},
      {nullptr, nullptr, true, "<null>"},
      // Relative bases are plain paths.
      {"sub/x.osd", "office/setup.osd", true, "office/sub/x.osd"},
      {"../x.osd", "office/setup.osd", true, "x.osd"},
      {"x.osd", "setup.osd", true, "x.osd"},
      // A query alone replaces the base's query and keeps its path; "//host" keeps only the
      // base's scheme; a base's query never takes part in a relative path.
      {"?y", "http://a/b/c/d;p?q", false, "http://a/b/c/d;p?y"},
      {"?y", "http://h", false, "http://h?y"},
      {"//other/x", "https://h:1/a/b?q#f", false, "https://other/x"},
      {"//other", "ftp://h/a", false, "ftp://other"},
      {"g", "http://h/a?x=1/2", false, "http://h/g"},
      {"#s", "http://h/a?x=1", false, "http://h/a?x=1#s"},
      // The scheme test: the first '/' or ':' is a ':' with something before it, ahead of any
      // '?' or '#'. Otherwise the reference is a relative path.
      {"mailto:x", "http://h/d/e", false, "mailto:x"},
      {"a/b:c", "http://h/d/e", false, "http://h/d/a/b:c"},
      {":x", "http://h/d/e", false, "http://h/d/:x"},
      {"g?y:z", "http://h/d/e", false, "http://h/d/g?y:z"},
      {"g#s:t", "http://h/d/e", false, "http://h/d/g#s:t"},
      // A file URL of four slashes keeps its host.
      {"/other", "file:////host/share/a", true, "file:////host/other"},
      {"../../../x", "file:////host/share/a/b", true, "file:////host/x"},
  };
  // The streamed message names the failing row. Null pointers are printed as "null" because
  // streaming a null char pointer into an ostream is undefined.
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.reference, c.base, c.normalise), c.result)
        << (c.reference ? c.reference : "null") << " against " << (c.base ? c.base : "null");
  }
}

TEST(ResolveRelativeUrlTest, DotDotNeverLeavesThePath) {
  const Case cases[] = {
      {"../../../../evil.example/x", "http://h/a/b", true, "http://h/evil.example/x"},
      {"..", "http://user@h:8080/a", true, "http://user@h:8080/"},
      {"/../x", "http://h/a/b", true, "http://h/x"},
      {"a/../../../b?q=/../..", "http://h/p/", true, "http://h/b?q=/../.."},
      {"../x", "http://h", true, "http://h/x"},
      {"c", "http://h/a//b/c", true, "http://h/a//b/c"},
      {"../../x", "https://h//a", true, "https://h/x"},
  };
  for (const Case& c : cases) {
    // No row in this table has a null pointer, so the texts are streamed directly.
    EXPECT_EQ(Resolve(c.reference, c.base, c.normalise), c.result)
        << c.reference << " against " << c.base;
  }
}

// The ordinary forms resolve as Python's urllib.parse.urljoin resolves them.
TEST(ResolveRelativeUrlTest, AgreesWithUrljoinOnOrdinaryReferences) {
  // The comparison needs python3 on the search path. Without it, the test fails instead of being
  // skipped.
  if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  // No base or reference contains a tab or a newline. This matters because each pair travels as
  // one line, with a tab between base and reference.
  const std::vector<const char*> bases = {
      "http://a/b/c/d;p?q", "ftp://h/a/b.html",      "https://host:8443/dir/sub/",
      "http://h",           "http://h/a?x=1/2#frag",
  };
  const std::vector<const char*> references = {
      "g",
      "./g",
      "g/",
      "/g",
      "?y",
      "g?y",
      "#s",
      "g#s",
      "g?y#s",
      ";x",
      "g;x",
      "g;x?y#s",
      "",
      ".",
      "./",
      "..",
      "../",
      "../g",
      "../..",
      "../../",
      "../../g",
      "../../../g",
      "../../../../g",
      "/./g",
      "/../g",
      "g.",
      ".g",
      "g..",
      "..g",
      "./../g",
      "./g/.",
      "g/./h",
      "g/../h",
      "g;x=1/./y",
      "g;x=1/../y",
      "g?y/./x",
      "g?y/../x",
      "g#s/./x",
      "g#s/../x",
      "//other/path",
      "a b/c%20d",
  };
  // All pairs go to a single child process, in the same base-then-reference order the comparison
  // loop uses. The nth output line therefore answers the nth pair.
  std::string input;
  for (const char* base : bases) {
    for (const char* reference : references) {
      input += std::string(base) + "\t" + reference + "\n";
    }
  }
  // The script skips the empty piece after the final newline. A line whose reference is empty
  // still splits into two fields, because its tab is kept.
  const char* script =
      "import sys\n"
      "from urllib.parse import urljoin\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if line:\n"
      "        base, ref = line.split('\\t')\n"
      "        print(urljoin(base, ref))\n";
  const auto result = plat::testing::RunProgram({"python3", "-c", script}, input);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->err;
  size_t line_start = 0;
  int compared = 0;
  for (const char* base : bases) {
    for (const char* reference : references) {
      // Stops the test if Python printed fewer lines than there are pairs, instead of reading past
      // the output.
      const size_t line_end = result->out.find('\n', line_start);
      ASSERT_NE(line_end, std::string::npos);
      const std::string expected = result->out.substr(line_start, line_end - line_start);
      line_start = line_end + 1;
      // Every pair is resolved with normalise on and must equal urljoin's line exactly.
      EXPECT_EQ(Resolve(reference, base, true), expected)
          << "'" << reference << "' against '" << base << "'";
      ++compared;
    }
  }
  // Confirms that the loops compared as many pairs as the two lists produce.
  EXPECT_EQ(compared, static_cast<int>(bases.size() * references.size()));
}

}  // namespace
