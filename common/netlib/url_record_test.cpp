#include "common/netlib/url_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/netlib/inet_address.h"
#include "common/netlib/testing/library.h"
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
      // Port texts: decimal digits up to 65535; an empty one is the scheme's default.
      {"http://host:65535/", "http", nullptr, nullptr, "host", 65535, "/"},
      {"http://host:0/", "http", nullptr, nullptr, "host", 0, "/"},
      {"http://host:00081/", "http", nullptr, nullptr, "host", 81, "/"},
      {"http://host:/", "http", nullptr, nullptr, "host", 80, "/"},
      {"ftp://u:@host:/", "ftp", "u", "", "host", 21, "/"},
      // The path keeps its bytes: whoever sends it escapes or refuses what it must.
      {"http://host/a b\tc%0D%0A", "http", nullptr, nullptr, "host", 80, "/a b\tc%0D%0A"},
      // A drive given with ':' after a single slash, and a drive with '|' as the whole path.
      {"file:/c:/dir/a.osd", "file", nullptr, nullptr, "", 0, "c:/dir/a.osd"},
      {"file:///D|", "file", nullptr, nullptr, "", 0, "D:/"},
      {"file://server/share/a.osd", "file", nullptr, nullptr, "server", 0, "/share/a.osd"},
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

// Texts that name no URL the library may use: every field is left empty, as an empty text
// leaves it, so that nothing of them reaches a request line, a header or a log.
TEST(URLRecordTest, UnsafeOrMalformedTextsLeaveTheRecordEmpty) {
  const char* const texts[] = {
      // Ports that are not decimal digits worth at most 65535.
      "http://host:65536/",
      "http://host:99999/a.osd",
      "http://host:65616/",
      "http://host:4294967376/",
      "http://host:-1/",
      "http://host:8o/",
      "http://host:+80/",
      "http://host: 80/",
      "http://host:80 /",
      "http://host:0x50/",
      "ftp://u:p@host:2121x/",
      "//host:99999/",
      // Hosts holding a control byte, a blank or a byte that ends or escapes the authority.
      "http://host\r\nX-Injected: 1/",
      "http://ho\tst/",
      "http://ho st/",
      "http://host</",
      "http://host>/",
      "http://ho\"st/",
      "http://host\\share/",
      "http://host?q=1",
      "http://host#frag",
      "http://ho\x7Fst/",
      "http://u@ho\nst:81/",
      "ho st/path",
      "//ho\rst/path",
      "file://ser ver/share/a.osd",
      // Users and passwords holding a control byte or a blank.
      "http://u\nser@host/",
      "ftp://user:pa\nss@host/",
      "ftp://us er:pass@host/",
      "ftp://user:pa ss@host/",
      "ftp://user:pass\r\n@host/",
      "http://u\x01@host/",
  };
  for (const char* text : texts) {
    // A record that held a URL before is emptied too (its flags kept).
    URLRecordC record("ftp://old:secret@old.example:2121/pub/f#x", nullptr);
    record.SetFlags(7);
    record.Parse(text, nullptr);
    EXPECT_EQ(nullptr, record.Scheme()) << text;
    EXPECT_EQ(nullptr, record.User()) << text;
    EXPECT_EQ(nullptr, record.Password()) << text;
    EXPECT_EQ(nullptr, record.Host()) << text;
    EXPECT_EQ(0, record.Port()) << text;
    EXPECT_EQ(nullptr, record.Path()) << text;
    EXPECT_EQ(nullptr, record.Fragment()) << text;
    EXPECT_EQ(7u, record.Flags()) << text;
    EXPECT_EQ(nullptr, record.ToText(true)) << text;
    EXPECT_EQ(nullptr, record.GetFilePath()) << text;
    EXPECT_FALSE(IsURLText(text)) << text;
  }
  // The same holds for what a relative text makes against an unusable base.
  URLRecordC relative("a.osd", "http://host:70000/dir/");
  EXPECT_EQ(nullptr, relative.Scheme());
}

TEST(URLRecordTest, ParsingAgainReplacesEveryField) {
  URLRecordC record("ftp://u:p@h:2121/pub/f#x", nullptr);
  record.Parse("http://other/a.osd", nullptr);
  EXPECT_EQ("http://other/a.osd", Text(record.ToText(true)));
  EXPECT_EQ(nullptr, record.User());
  EXPECT_EQ(nullptr, record.Fragment());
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
  // A drive written with '|' is a drive path all the same.
  URLRecordC bar("file:///C|/dir/a%20b.osd", nullptr);
  EXPECT_EQ("C:\\dir\\a b.osd", Text(bar.GetFilePath()));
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
  const struct {
    const char* scheme;
    bool supported;
  } cases[] = {
      {"file", true},  {"http", true},   {"ftp", true},     {"https", true},
      {"HTTPS", true}, {"FtP", true},    {"gopher", false}, {"telnet", false},
      {"", false},     {"httpx", false}, {"http ", false},  {nullptr, false},
  };
  for (const auto& c : cases) {
    URLRecordC record;
    record.SetScheme(c.scheme);
    EXPECT_EQ(c.supported, record.IsSupportedScheme()) << Field(c.scheme);
  }
}

TEST(URLRecordTest, DefaultPortsByScheme) {
  const struct {
    const char* scheme;
    int port;
  } cases[] = {
      {"http", 80},   {"file", 0},   {"ftp", 21},    {"https", 443}, {"telnet", 22},
      {"mailto", 25}, {"tftp", 69},  {"gopher", 70}, {"finger", 79}, {"pop3", 110},
      {"news", 119},  {"imap", 220}, {"ldap", 389},  {"HTTPS", 443}, {"Imap", 220},
      {"svn", 0},     {"", 0},       {"http2", 0},   {"htt", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.port, URLRecordC::DefaultPortOf(c.scheme)) << c.scheme;
    URLRecordC record;
    record.SetScheme(c.scheme);
    EXPECT_EQ(c.port, record.GetDefaultPort()) << c.scheme;
  }
  EXPECT_EQ(0, URLRecordC::DefaultPortOf(nullptr));
  EXPECT_EQ(0, URLRecordC().GetDefaultPort());
}

TEST(URLRecordTest, UNCFileURLs) {
  const struct {
    const char* scheme;
    const char* path;
    bool unc;
  } cases[] = {
      {"file", "//server/share", true},
      {"FILE", "//s", true},
      {"file", "//", true},
      {"file", "/", false},
      {"file", "/dir", false},
      {"file", "C://x", false},
      {"http", "//server/share", false},
      {"file", nullptr, false},
  };
  for (const auto& c : cases) {
    URLRecordC record;
    record.SetScheme(c.scheme);
    record.SetPath(c.path);
    EXPECT_EQ(c.unc, record.IsUNCFileURL()) << c.scheme << " " << Field(c.path);
  }
  EXPECT_FALSE(URLRecordC().IsUNCFileURL());
}

// The host's address is made on first use and kept; a copy or a new host makes it again.
class URLRecordHostTest : public netlib_testing::RunningLibraryTest {};

TEST_F(URLRecordHostTest, CanonicalHostComesFromTheAddressOrIsTheHostText) {
  URLRecordC record("http://127.0.0.1:8080/a.osd", nullptr);
  InetAddressC* address = record.GetHostAddress();
  ASSERT_NE(nullptr, address);
  EXPECT_EQ(address, record.GetHostAddress());
  EXPECT_STREQ("127.0.0.1", address->GetHostText());
  EXPECT_STREQ("localhost", record.GetCanonicalHost());

  URLRecordC copy;
  copy.CopyFrom(record);
  EXPECT_NE(address, copy.GetHostAddress());
  copy.SetHost("LocalHost");
  EXPECT_STREQ("LocalHost", copy.GetHostAddress()->GetHostText());

  // Without a host there is nothing to look up: the (empty) host text stands.
  URLRecordC local("file:///C:/a.osd", nullptr);
  EXPECT_STREQ("", local.GetCanonicalHost());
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
      {"telnet://host/", true},  // a known scheme whose port is not 0
      {"mailto:someone@example.com", false},
      {"http://host:65536/", false},
      {"file://ho st/share/a.osd", false},  // begins like a file URL, but names none
      {"svn://server/repo", false},         // default port 0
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
