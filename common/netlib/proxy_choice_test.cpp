#include "common/netlib/proxy_choice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/url_record.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"

namespace {

// One host asked of one exception list.
struct ExceptionCaseT {
  const char* label;
  const char* no_proxy;
  const char* name;
  const char* dotted;
  std::uint16_t port;
  bool matches;
};

const ExceptionCaseT kExceptionCases[] = {
    {"leading dot matches below", ".example.com", "www.example.com", "10.0.0.1", 80, true},
    {"leading dot not the domain", ".example.com", "example.com", "10.0.0.1", 80, false},
    {"star dot matches below", "*.example.com", "a.b.example.com", "10.0.0.1", 80, true},
    {"star dot not the domain", "*.example.com", "example.com", "10.0.0.1", 80, false},
    {"plain domain itself", "example.com", "example.com", "10.0.0.1", 80, true},
    {"plain domain below", "example.com", "www.example.com", "10.0.0.1", 80, true},
    {"plain domain not a suffix of letters", "example.com", "badexample.com", "10.0.0.1", 80,
     false},
    {"case ignored", "EXAMPLE.com", "Www.Example.COM", "10.0.0.1", 80, true},
    {"longer pattern than name", "www.example.com", "example.com", "10.0.0.1", 80, false},
    {"prefix with dot", "10.1.", "10.1.200.3", "10.1.200.3", 80, true},
    {"prefix at a dot boundary", "10.1", "10.1.0.1", "10.1.0.1", 80, true},
    {"prefix not inside a part", "10.1", "10.10.0.1", "10.10.0.1", 80, false},
    {"prefix with star", "10.1.*", "10.1.9.9", "10.1.9.9", 80, true},
    {"whole address", "192.168.4.5", "h", "192.168.4.5", 80, true},
    {"network and mask", "10.0.0.0/255.0.0.0", "h", "10.200.3.4", 80, true},
    {"outside the network", "10.0.0.0/255.0.0.0", "h", "11.0.0.1", 80, false},
    {"mask named by a name", "172.16.9.0/lanmask", "h", "172.16.9.77", 80, true},
    {"name not an address", "172.16.9.0/nomask", "h", "172.16.9.77", 80, false},
    {"letters first is a name", "lanmask/255.255.255.0", "h", "172.16.9.77", 80, false},
    {"mask of all ones", "172.16.9.77/255.255.255.255", "h", "172.16.9.77", 80, true},
    {"unknown address never numeric", "10.", "h", "", 80, false},
    {"port restricts", "example.com:8080", "example.com", "10.0.0.1", 8080, true},
    {"other port skipped", "example.com:8080", "example.com", "10.0.0.1", 80, false},
    {"hexadecimal port", "example.com:0x1F90", "example.com", "10.0.0.1", 8080, true},
    {"octal port", "example.com:017620", "example.com", "10.0.0.1", 8080, true},
    {"port 0 any port", "example.com:0", "example.com", "10.0.0.1", 443, true},
    {"numeric with port", "10.0.0.0/255.0.0.0:99", "h", "10.1.1.1", 99, true},
    {"numeric other port", "10.0.0.0/255.0.0.0:99", "h", "10.1.1.1", 98, false},
    {"empty entries match nothing", ",, ;\t", "example.com", "10.0.0.1", 80, false},
    {"later entry after empties", "other.org,,example.com", "example.com", "10.0.0.1", 80, true},
    {"only a port", ":80", "example.com", "10.0.0.1", 80, false},
    {"lone star", "*", "example.com", "10.0.0.1", 80, false},
};

class ExceptionTest : public ::testing::TestWithParam<ExceptionCaseT> {};

TEST_P(ExceptionTest, Matches) {
  const ExceptionCaseT& c = GetParam();
  NoProxyListC list;
  list.Parse(c.no_proxy);
  int dotted_asked = 0;
  const bool got = list.Matches(
      {c.name}, c.port,
      [&]() {
        ++dotted_asked;
        return std::string(c.dotted);
      },
      [](const std::string& text, std::uint32_t* address) {
        if (text != "lanmask") return false;
        *address = plat::inet_addr("255.255.255.0");
        return true;
      });
  EXPECT_EQ(c.matches, got);
  EXPECT_LE(dotted_asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionTest, ::testing::ValuesIn(kExceptionCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p != '\0'; ++p) {
                             name +=
                                 (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ? *p : '_';
                           }
                           return name;
                         });

TEST(NoProxyListTest, CutsAtEverySeparator) {
  NoProxyListC list;
  list.Parse("a;b,c d\te;;,f");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e", "f"}), list.Entries());
  list.Parse(nullptr);
  EXPECT_TRUE(list.Empty());
}

TEST(NoProxyListTest, NumericEntriesAskForTheAddressOnlyWhenNeeded) {
  NoProxyListC list;
  list.Parse("example.com");
  int asked = 0;
  EXPECT_TRUE(list.Matches(
      {"example.com"}, 80, [&] { return ++asked, std::string(); }, nullptr));
  EXPECT_EQ(0, asked);
}

// A host that counts the settings read.
class CountingHostC : public netlib_testing::RecordingHostC {
 public:
  const char* GetSetting(const char* name) override {
    ++reads[name];
    return RecordingHostC::GetSetting(name);
  }
  std::map<std::string, int> reads;
};

// The decisions with the library running, a hosts file naming 127.0.0.1 "loopback.test" (and
// "lb" as an alias, whose canonical name is loopback.test).
class ProxyChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string hosts = root_.path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 loopback.test lb\n10.9.8.7 far.test\n";
    root_.WriteMachineConf("hosts_file = " + hosts + "\n");
    ClearNameCache();
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    ResetProxySettings();
  }
  void TearDown() override {
    ResetProxySettings();
    NetLibraryShutdown();
    SetEventLoopDone(false);
    ClearNameCache();
  }

  // The proxy's host:port for the URL, "direct" without one.
  static std::string Decide(const char* text) {
    URLRecordC url(text, nullptr);
    const URLRecordC* proxy = ProxyForURL(url);
    if (proxy == nullptr) return "direct";
    return std::string(proxy->Host()) + ":" + std::to_string(proxy->Port());
  }

  plat::testing::TempMachineRoot root_;
  CountingHostC host_;
};

TEST_F(ProxyChoiceTest, WithoutProxiesEverythingIsDirectAndNoProxyIsNotRead) {
  host_.SetSetting("no_proxy", "example.com");
  EXPECT_EQ("direct", Decide("http://example.com/"));
  EXPECT_EQ("direct", Decide("https://example.com/"));
  EXPECT_EQ(0, host_.reads["no_proxy"]);
}

TEST_F(ProxyChoiceTest, SchemesChooseTheirProxy) {
  host_.SetSetting("https_proxy", "secure.proxy:3129");
  EXPECT_EQ("direct", Decide("http://example.com/"));
  EXPECT_EQ("secure.proxy:3129", Decide("https://example.com/"));
  EXPECT_EQ("direct", Decide("ftp://example.com/f"));
  EXPECT_EQ("direct", Decide("file:///tmp/f"));
  ResetProxySettings();
  host_.SetSetting("http_proxy", "http://plain.proxy:3128/");
  EXPECT_EQ("plain.proxy:3128", Decide("http://example.com/"));
  EXPECT_EQ("secure.proxy:3129", Decide("https://example.com/"));
}

TEST_F(ProxyChoiceTest, SettingsAreReadOnceUntilReset) {
  host_.SetSetting("http_proxy", "p1:1");
  EXPECT_EQ("p1:1", Decide("http://a.test/"));
  host_.SetSetting("http_proxy", "p2:2");
  EXPECT_EQ("p1:1", Decide("http://b.test/"));
  EXPECT_EQ(1, host_.reads["http_proxy"]);
  ResetProxySettings();
  EXPECT_EQ("p2:2", Decide("http://a.test/"));
}

TEST_F(ProxyChoiceTest, PortEntriesDecideOnlyTheirPortWhicheverComesFirst) {
  host_.SetSetting("http_proxy", "p:3128");
  host_.SetSetting("no_proxy", "loopback.test:8080");
  // The other port first: its decision must not be taken for port 8080, nor the other way.
  EXPECT_EQ("p:3128", Decide("http://loopback.test:9090/"));
  EXPECT_EQ("direct", Decide("http://loopback.test:8080/"));
  EXPECT_EQ("p:3128", Decide("http://loopback.test:9090/x"));
  EXPECT_EQ("direct", Decide("http://LOOPBACK.test:8080/y"));
}

TEST_F(ProxyChoiceTest, WithoutPortEntriesTheHostDecidesForEveryPort) {
  host_.SetSetting("http_proxy", "p:3128");
  host_.SetSetting("no_proxy", "loopback.test");
  EXPECT_EQ("direct", Decide("http://loopback.test:1/"));
  EXPECT_EQ("direct", Decide("http://loopback.test:2/"));
  EXPECT_EQ("p:3128", Decide("http://far.test:2/"));
}

TEST_F(ProxyChoiceTest, CanonicalNameAndAddressAreTried) {
  host_.SetSetting("http_proxy", "p:3128");
  host_.SetSetting("no_proxy", "loopback.test");
  EXPECT_EQ("direct", Decide("http://lb/"));  // lb's canonical name is loopback.test
  ResetProxySettings();
  host_.SetSetting("no_proxy", "10.9.");
  EXPECT_EQ("direct", Decide("http://far.test/"));  // by its address
  EXPECT_EQ("p:3128", Decide("http://lb/"));
  ResetProxySettings();
  host_.SetSetting("no_proxy", "127.0.0.0/255.0.0.0:81");
  EXPECT_EQ("direct", Decide("http://lb:81/"));
  EXPECT_EQ("p:3128", Decide("http://lb:82/"));
}

TEST(ProxyRequestTargetTest, AbsoluteURLWithoutUserInformation) {
  const URLRecordC url("http://alice:s3cret@example.com:8080/dir/file.bin?q=1#frag", nullptr);
  EXPECT_EQ("http://example.com:8080/dir/file.bin?q=1", ProxyRequestTarget(url));
  const URLRecordC plain("http://example.com/a", nullptr);
  EXPECT_EQ("http://example.com/a", ProxyRequestTarget(plain));
}

}  // namespace
