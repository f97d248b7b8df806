#include "common/netlib/url_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/run_program.h"

namespace {

std::string Text(const std::unique_ptr<char[]>& text) {
  return text ? std::string(text.get()) : std::string("<null>");
}

std::string Field(const char* text) { return text != nullptr ? text : "<null>"; }

// What Python's urllib.parse.urlsplit makes of each line: scheme, user, password, host, port
// (the scheme's default when none is given) and path with its query, one line each. The record's
// path always begins with '/', so an empty one is taken as "/".
constexpr char kOracle[] = R"(
import sys, urllib.parse
defaults = {'http': 80, 'https': 443, 'ftp': 21, 'file': 0}
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    p = urllib.parse.urlsplit(line)
    path = (p.path or '/') + ('?' + p.query if p.query else '')
    port = p.port if p.port is not None else defaults[p.scheme]
    def text(value):
        return '<null>' if value is None else value
    print('\t'.join([p.scheme, text(p.username), text(p.password), p.hostname or '', str(port),
                     path, p.fragment]))
)";

TEST(URLRecordOracleTest, OrdinaryURLsAgreeWithPython) {
  if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  // Hosts in lower case: Python lowers them, the record keeps the case it was given.
  const std::vector<std::string> urls = {
      "http://example.com/",
      "http://example.com",
      "http://example.com:8080/a/b.osd",
      "HTTP://server/Packages/Office/setup.osd",
      "https://secure.example.org/x?y=1&z=2",
      "https://secure.example.org:443/x",
      "ftp://u:p@ftp.example.net:2121/pub/file.bin",
      "ftp://anonymous@ftp.example.net/pub/",
      "http://user:pa:ss@host/p",
      "http://10.1.2.3:81/dir/",
      "http://host/a%20b/c.osd#part",
      "http://host/path;param?q#frag",
      "file:///C:/dir/a.osd",
      "file://server/share/a.osd",
      "http://host:65535/",
  };
  std::string input;
  for (const std::string& url : urls) input += url + "\n";
  auto result = plat::testing::RunProgram({"python3", "-c", kOracle}, input);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(0, result->exit_code) << result->err;
  std::istringstream lines(result->out);
  for (const std::string& url : urls) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << url;
    URLRecordC record(url.c_str(), nullptr);
    std::string path = Field(record.Path());
    // A file URL's drive path: Python keeps the '/' before the drive, the record drops it.
    if (url.rfind("file:///", 0) == 0) path = "/" + path;
    const std::string actual = std::string(record.Scheme()) + "\t" + Field(record.User()) + "\t" +
                               Field(record.Password()) + "\t" + record.Host() + "\t" +
                               std::to_string(record.Port()) + "\t" + path + "\t" +
                               (record.Fragment() ? record.Fragment() : "");
    EXPECT_EQ(expected, actual) << url;
  }
}

// Where the library's own grammar rules otherwise than a general URI parser.
TEST(URLRecordTest, LibraryGrammarCases) {
  const struct {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      // No scheme and no leading '/': a host, then a path, over http.
      {"server/packages/a.osd", "http", nullptr, nullptr, "server", 80, "/packages/a.osd"},
      {"server", "http", nullptr, nullptr, "server", 80, "/"},
      // "//host": http with that host; a single '/': a local path.
      {"//server/a.osd", "http", nullptr, nullptr, "server", 80, "/a.osd"},
      {"/usr/share/a.osd", "file", nullptr, nullptr, "", 0, "/usr/share/a.osd"},
      // The last '@' ends the user part, the first ':' in it starts the password.
      {"ftp://a@b:c@d@host/", "ftp", "a@b", "c@d", "host", 21, "/"},
      // "url:" in any case is dropped; the scheme is lowered, the host keeps its case.
      {"URL:HtTp://MixedCase.Example/P", "http", nullptr, nullptr, "MixedCase.Example", 80, "/P"},
      // A port above 65535 keeps its low 16 bits; no digits give 0.
      {"http://host:65617/", "http", nullptr, nullptr, "host", 81, "/"},
      {"http://host:/", "http", nullptr, nullptr, "host", 0, "/"},
      // A drive written with '|' after three slashes.
      {"file:///C|/dir/a.osd", "file", nullptr, nullptr, "", 0, "C:/dir/a.osd"},
      // A local drive path names the drive letter as its scheme.
      {"C:\\dir\\a.osd", "c", nullptr, nullptr, "", 0, "\\dir\\a.osd"},
      // Schemes the library does not know have port 0; telnet and imap have their own.
      {"telnet://host/", "telnet", nullptr, nullptr, "host", 22, "/"},
      {"imap://host/", "imap", nullptr, nullptr, "host", 220, "/"},
      {"gopher://host/", "gopher", nullptr, nullptr, "host", 70, "/"},
      {"svn://host/", "svn", nullptr, nullptr, "host", 0, "/"},
  };
  for (const auto& c : cases) {
    URLRecordC record(c.text, nullptr);
    EXPECT_EQ(Field(c.scheme), Field(record.Scheme())) << c.text;
    EXPECT_EQ(Field(c.user), Field(record.User())) << c.text;
    EXPECT_EQ(Field(c.password), Field(record.Password())) << c.text;
    EXPECT_EQ(Field(c.host), Field(record.Host())) << c.text;
    EXPECT_EQ(c.port, record.Port()) << c.text;
    EXPECT_EQ(Field(c.path), Field(record.Path())) << c.text;
  }
}

TEST(URLRecordTest, EmptyTextLeavesAnEmptyRecord) {
  for (const char* text : {static_cast<const char*>(nullptr), "", "url:"}) {
    URLRecordC record(text, nullptr);
    EXPECT_EQ(nullptr, record.Scheme());
    EXPECT_EQ(nullptr, record.Host());
    EXPECT_EQ(nullptr, record.Path());
    EXPECT_EQ(nullptr, record.ToText(true));
  }
}

TEST(URLRecordTest, RelativeTextResolvesAgainstTheBase) {
  URLRecordC record("../other/b.osd", "http://server:8080/root/packages/a.osd");
  EXPECT_EQ("http://server:8080/root/other/b.osd", Text(record.ToText(false)));
}

TEST(URLRecordTest, TextPrintsBack) {
  const struct {
    const char* text;
    const char* without_password;
    const char* with_password;
  } cases[] = {
      {"ftp://u:p@h:2121/pub/f", "ftp://u@h:2121/pub/f", "ftp://u:p@h:2121/pub/f"},
      {"http://host:80/a", "http://host/a", "http://host/a"},
      {"http://host/", "http://host/", "http://host/"},
      {"https://host:8443/a#frag", "https://host:8443/a#frag", "https://host:8443/a#frag"},
      {"file:///C|/dir/a.osd", "file:///C:/dir/a.osd", "file:///C:/dir/a.osd"},
  };
  for (const auto& c : cases) {
    URLRecordC record(c.text, nullptr);
    EXPECT_EQ(c.without_password, Text(record.ToText(false))) << c.text;
    EXPECT_EQ(c.with_password, Text(record.ToText(true))) << c.text;
  }
}

TEST(URLRecordTest, FileURLsOfWindowsPathsRoundTrip) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"C:\\dir\\a.osd", "file:///C:/dir/a.osd"},
      {"\\\\server\\share\\a.osd", "file:////server/share/a.osd"},
      {"C:\\Program Files\\A & B\\100%.osd", "file:///C:/Program%20Files/A%20%26%20B/100%25.osd"},
      {"D:\\caf\xE9\\x.osd", "file:///D:/caf%E9/x.osd"},
      {"\\dir\\a.osd", "file:///dir/a.osd"},
  };
  for (const auto& c : cases) {
    URLRecordC made;
    made.SetFromFilePath(c.path);
    EXPECT_EQ(c.url, Text(made.ToText(true))) << c.path;
    EXPECT_EQ(c.path, Text(made.GetFilePath())) << c.path;
    URLRecordC parsed(c.url, nullptr);
    EXPECT_EQ(c.path, Text(parsed.GetFilePath())) << c.url;
    EXPECT_EQ(c.url, Text(parsed.ToText(true))) << c.url;
  }
  URLRecordC unc("file:////server/share/a.osd", nullptr);
  EXPECT_TRUE(unc.IsUNCFileURL());
  URLRecordC drive("file:///C:/a.osd", nullptr);
  EXPECT_FALSE(drive.IsUNCFileURL());
}

TEST(URLRecordTest, FilePathKeepsEscapedNulAndAddsLeadingBackslash) {
  URLRecordC record;
  record.SetPath("dir/a%00b%4");
  EXPECT_EQ("\\dir\\a%00b%4", Text(record.GetFilePath()));
  URLRecordC empty;
  EXPECT_EQ(nullptr, empty.GetFilePath());
}

TEST(URLRecordTest, CopyFromDuplicatesEveryField) {
  URLRecordC source("ftp://u:p@h:2121/pub/f#x", nullptr);
  source.SetFlags(0x55);
  URLRecordC copy("http://other/", nullptr);
  copy.CopyFrom(source);
  EXPECT_EQ("ftp://u:p@h:2121/pub/f#x", Text(copy.ToText(true)));
  EXPECT_EQ(0x55u, copy.Flags());
  source.Clear();
  EXPECT_EQ("ftp://u:p@h:2121/pub/f#x", Text(copy.ToText(true)));
}

TEST(URLRecordTest, UseForwardSlashesAndSupportedSchemes) {
  URLRecordC record("file:/C:\\dir\\a.osd", nullptr);
  record.UseForwardSlashes();
  EXPECT_EQ("C:/dir/a.osd", Field(record.Path()));
  EXPECT_TRUE(record.IsSupportedScheme());
  URLRecordC mail("mailto://someone@host/", nullptr);
  EXPECT_FALSE(mail.IsSupportedScheme());
  EXPECT_EQ(25, mail.GetDefaultPort());
}

TEST(IsURLTextTest, Table) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"http://server/a.osd", true},
      {"HTTPS://server/a.osd", true},
      {"ftp://server/", true},
      {"FILE:/whatever", true},
      {"file:///C:/a.osd", true},
      {"someone@example.com", false},  // no ":/"
      {"http:/", false},               // a known scheme without host
      {"http:///path", false},
      {"svn://server/repo", false},  // default port 0
      {"C:/dir/a.osd", false},
      {"C:\\dir\\a.osd", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, IsURLText(c.text)) << (c.text ? c.text : "<null>");
  }
}

}  // namespace
