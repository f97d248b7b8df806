#include "common/netlib/persist.h"

#include <gtest/gtest.h>

#include <string>

#include "common/netlib/url_record.h"

namespace {

ConnectionKeyC Key(const char* host, std::uint16_t port, std::uint16_t protocol, const char* user) {
  ConnectionKeyC key;
  key.SetHost(host);
  key.SetPort(port);
  key.SetProtocol(protocol);
  key.SetUser(user);
  return key;
}

// The key of a connection through the proxy of that URL.
ConnectionKeyC Through(ConnectionKeyC key, const char* proxy) {
  const URLRecordC url(proxy, nullptr);
  key.SetProxy(&url);
  return key;
}

TEST(ConnectionKeyTest, ComesFromTheUrl) {
  const ConnectionKeyC fresh;
  EXPECT_EQ(nullptr, fresh.Host());
  EXPECT_EQ(0, fresh.Port());
  EXPECT_EQ(80, fresh.Protocol());
  EXPECT_EQ("", fresh.User());
  URLRecordC url("ftp://anonymous@Files.Example:2121/pub/x", nullptr);
  const ConnectionKeyC key(url);
  EXPECT_STREQ("Files.Example", key.Host());
  EXPECT_EQ(2121, key.Port());
  EXPECT_EQ(21, key.Protocol());
  EXPECT_EQ("anonymous", key.User());
  EXPECT_FALSE(key.HasProxy());
  const ConnectionKeyC proxied = Through(key, "http://Proxy.Example:3128/");
  EXPECT_TRUE(proxied.HasProxy());
  EXPECT_EQ("Proxy.Example", proxied.ProxyHost());
  EXPECT_EQ(3128, proxied.ProxyPort());
}

TEST(PersistTableTest, KeysMatchByProtocolPortHostAndUser) {
  struct {
    const char* what;
    ConnectionKeyC wanted;
    ConnectionKeyC stored;
    bool equal;
  } const cases[] = {
      {"same", Key("h", 80, 80, ""), Key("h", 80, 80, ""), true},
      {"host case", Key("HOST", 80, 80, ""), Key("host", 80, 80, ""), true},
      {"other host", Key("a", 80, 80, ""), Key("b", 80, 80, ""), false},
      {"other port", Key("h", 81, 80, ""), Key("h", 80, 80, ""), false},
      {"other protocol", Key("h", 80, 443, ""), Key("h", 80, 80, ""), false},
      {"stored without user", Key("h", 21, 21, "joe"), Key("h", 21, 21, ""), true},
      {"same user", Key("h", 21, 21, "joe"), Key("h", 21, 21, "joe"), true},
      {"other user", Key("h", 21, 21, "ann"), Key("h", 21, 21, "joe"), false},
      {"no user, anonymous stored", Key("h", 21, 21, ""), Key("h", 21, 21, "anonymous"), true},
      {"no user, named stored", Key("h", 21, 21, ""), Key("h", 21, 21, "joe"), false},
      {"user, anonymous stored", Key("h", 21, 21, "joe"), Key("h", 21, 21, "anonymous"), false},
      {"both without host", Key(nullptr, 80, 80, ""), Key(nullptr, 80, 80, ""), true},
      {"one without host", Key(nullptr, 80, 80, ""), Key("h", 80, 80, ""), false},
      {"direct, proxied stored", Key("h", 443, 443, ""),
       Through(Key("h", 443, 443, ""), "http://p:8/"), false},
      {"proxied, direct stored", Through(Key("h", 443, 443, ""), "http://p:8/"),
       Key("h", 443, 443, ""), false},
      {"same proxy", Through(Key("h", 443, 443, ""), "http://P:8/"),
       Through(Key("h", 443, 443, ""), "http://p:8/"), true},
      {"other proxy host", Through(Key("h", 443, 443, ""), "http://p:8/"),
       Through(Key("h", 443, 443, ""), "http://q:8/"), false},
      {"other proxy port", Through(Key("h", 443, 443, ""), "http://p:8/"),
       Through(Key("h", 443, 443, ""), "http://p:9/"), false},
      {"proxied, stored without user", Through(Key("h", 80, 80, "joe"), "http://p:8/"),
       Through(Key("h", 80, 80, ""), "http://p:8/"), true},
  };
  PersistHashTblC& table = PersistHashTblC::Instance();
  for (const auto& each : cases) {
    EXPECT_EQ(each.equal, table.KeysEqual(&each.wanted, &each.stored)) << each.what;
  }
}

TEST(PersistTableTest, HashesTheHostBytesAsGivenPlusThePort) {
  PersistHashTblC& table = PersistHashTblC::Instance();
  // h = c + (h rotated left by 5): "ab" gives 'b' + ('a' << 5).
  const ConnectionKeyC ab = Key("ab", 7, 80, "");
  EXPECT_EQ((7u + 'b' + ('a' << 5)) % 1000003u, table.BucketIndex(1000003u, &ab));
  // The rotation carries the top bits round.
  const std::string long_host(8, '\xff');
  std::uint32_t h = 0;
  for (const char c : long_host) h = static_cast<unsigned char>(c) + ((h << 5) | (h >> 27));
  const ConnectionKeyC key = Key(long_host.c_str(), 443, 443, "");
  EXPECT_EQ((443u + h) % 31u, table.BucketIndex(31u, &key));
  const ConnectionKeyC no_host = Key(nullptr, 80, 80, "");
  EXPECT_EQ(80u % 31u, table.BucketIndex(31u, &no_host));
}

}  // namespace
