/*
 * Checks which texts count as web links, how the opener's command line is built from one, and that
 * OpenHyperlink refuses and logs the rest without starting anything. The open tests use the UI log
 * fixture and read its log lines back.
 */
#include "agent/ui/hyperlink.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/ui/testing/ui_test_util.h"
#include "common/identity/user_token.h"

namespace {

struct LinkCaseT {
  const char* link;
  bool web;
};

TEST(HyperlinkTest, OnlyWebAddressesAreLinks) {
  // Accepted: either scheme in any letter case, a bracketed host with a port, and a '%' escape.
  // Refused: a bare scheme, another scheme, a plain command, a leading blank or '-', and any
  // blank, tab, newline, quote, backtick, backslash or byte above 0x7E anywhere in the text.
  const LinkCaseT cases[] = {
      {"http://www.example.com/", true},
      {"https://example.com/a/b?c=d&e=f#g", true},
      {"HTTPS://Example.COM", true},
      {"http://[::1]:8080/%20x", true},
      {"http://", false},
      {"https:///path", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"FILE:C:\\Windows\\notepad.exe", false},
      {"calc.exe", false},
      {"cmd /c del C:\\*", false},
      {"javascript:alert(1)", false},
      {"http://example.com/ && rm -rf /", false},
      {"http://example.com/\"; touch /tmp/x; \"", false},
      {"http://example.com/`id`", false},
      {"http://example.com/a\\b", false},
      {"http://example.com/\n", false},
      {"http://exa\tmple.com/", false},
      {"http://example.com/\xC3\xA9", false},
      {"-http://example.com", false},
      {" http://example.com", false},
      {"", false},
  };
  for (const LinkCaseT& c : cases) {
    EXPECT_EQ(IsWebLink(c.link), c.web) << c.link;
    // The command line is empty exactly when IsWebLink refuses, so neither function can let
    // through a text the other refuses.
    EXPECT_EQ(LinkOpenerCommandLine(c.link).empty(), !c.web) << c.link;
  }
  EXPECT_FALSE(IsWebLink(nullptr));
}

TEST(HyperlinkTest, TheOpenerGetsTheAddressAsOneQuotedArgument) {
  // A blank refuses the whole link rather than being quoted; ';' and '$' pass and stay inside the
  // quotes.
  EXPECT_EQ(LinkOpenerCommandLine("https://example.com/a b"), "");
  EXPECT_EQ(LinkOpenerCommandLine("https://example.com/a?b=1;c=$HOME"),
            "xdg-open \"https://example.com/a?b=1;c=$HOME\"");
}

class HyperlinkOpenTest : public ui_testing::UiLogTest {};

TEST_F(HyperlinkOpenTest, ACommandOrFileLinkIsRefusedAndLogged) {
  EXPECT_EQ(OpenHyperlink("file:///etc/shadow"), kLinkRefused);
  EXPECT_EQ(OpenHyperlink("notepad.exe C:\\boot.ini"), kLinkRefused);
  // A null link is read as "", so it is refused and logged like the other two: three refusal lines
  // in all.
  EXPECT_EQ(OpenHyperlink(nullptr), kLinkRefused);
  std::vector<std::string> lines = ui_testing::UiLogTest::LogTexts();
  int refusals = 0;
  bool executed = false;
  for (const std::string& line : lines) {
    if (line.find("Link not opened (not a web address)") != std::string::npos) ++refusals;
    // A log line containing "Execute" would mean that something was started.
    if (line.find("Execute") != std::string::npos) executed = true;
  }
  EXPECT_EQ(refusals, 3);
  EXPECT_FALSE(executed);
}

TEST_F(HyperlinkOpenTest, LocalSystemOpensNoBrowserOutsideAWorkerRun) {
  bool is_system = false;
  ASSERT_EQ(IsRunningAsLocalSystem(&is_system), 0);
  // Without a requester, a root run counts as LocalSystem here, so even a valid web address must
  // be refused.
  ASSERT_TRUE(is_system) << "the tests run as root";
  EXPECT_EQ(OpenHyperlink("https://example.com/"), kLinkRefused);
  bool logged = false;
  for (const std::string& line : LogTexts()) {
    if (line.find("no user to open it for): https://example.com/") != std::string::npos) {
      logged = true;
    }
    EXPECT_EQ(line.find("Execute"), std::string::npos) << line;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
