#include "common/log/url_passwords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  const char* text;
  const char* expected;
  const char* secret;  // must not be in the result; null when there is none
};

TEST(HideUrlPasswordsTest, RemovesEveryPasswordAndKeepsTheRest) {
  const UrlCase cases[] = {
      {"get http://user:secret@host/path ok", "get http://user@host/path ok", "secret"},
      {"from ftp://a:pw1@x.example to https://b:pw2@y.example/dir/f.cab done",
       "from ftp://a@x.example to https://b@y.example/dir/f.cab done", "pw1"},
      {"from ftp://a:pw1@x.example to https://b:pw2@y.example/dir/f.cab done",
       "from ftp://a@x.example to https://b@y.example/dir/f.cab done", "pw2"},
      // The last "@" of the authority ends the password, however many it holds.
      {"http://user:p@ss@host/x", "http://user@host/x", "p@ss"},
      {"http://user:a@b@c@host", "http://user@host", "a@b@c"},
      // A ":" in the password belongs to it.
      {"http://user:pa:ss@host:8080/x", "http://user@host:8080/x", "pa:ss"},
      // Nothing to remove: no user information, or no password in it.
      {"http://host:8080/x", "http://host:8080/x", nullptr},
      {"http://user@host/x", "http://user@host/x", nullptr},
      {"plain text: no URL @ all", "plain text: no URL @ all", nullptr},
      // A port and a later word with "@" are not a password.
      {"see http://host:8080 or mail admin@example.com",
       "see http://host:8080 or mail admin@example.com", nullptr},
      {"http://host:80?to=a:b@c", "http://host:80?to=a:b@c", nullptr},
      {"http://host:80#a:b@c", "http://host:80#a:b@c", nullptr},
      // An "@" followed by a blank or "/" still ends the user information.
      {"ftp://user:secret@/pub", "ftp://user@/pub", "secret"},
      {"http://user:secret@ next", "http://user@ next", "secret"},
      {"x://:secret@h", "x://@h", "secret"},
      // Authorities end at blanks, TABs and line ends.
      {"a://u:one@h\tb://v:two@k\r\nc://w:three@m\nend", "a://u@h\tb://v@k\r\nc://w@m\nend",
       "three"},
      {"://", "://", nullptr},
      {"", "", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string result = HideUrlPasswords(QVTStringC::FromText(c.text)).CStr();
    EXPECT_EQ(result, c.expected);
    if (c.secret != nullptr) {
      EXPECT_EQ(result.find(c.secret), std::string::npos);
    }
  }
}

TEST(RemoveUrlPasswordTest, HandlesOnlyTheUrlThePartBeginsWith) {
  const UrlCase cases[] = {
      {"://u:pw@h/x then http://v:q@k/", "://u@h/x then http://v:q@k/", "pw"},
      {"://host:80/", "://host:80/", nullptr},
      {"http://u:pw@h/", "http://u:pw@h/", nullptr},  // does not begin with "://"
      {"", "", nullptr},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(RemoveUrlPassword(QVTStringC::FromText(c.text)).CStr(), c.expected);
  }
}

}  // namespace
