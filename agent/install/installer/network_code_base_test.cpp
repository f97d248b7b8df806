#include "agent/install/installer/network_code_base.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/download/client/base_url.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"

namespace {

using F = CodeBaseFaultE;

TEST(NetworkCodeBaseTest, TheFaultOfEachCodeBaseIsFoundInItsReferenceAndItsLastSegment) {
  const struct {
    const char* reference;
    CodeBaseFaultE fault;
  } cases[] = {
      // Names on the server.
      {"hello.krc", F::kNone},
      {"sub\\pkg.cab", F::kNone},
      {"sub/dir/pkg.cab", F::kNone},
      {"/other/x.cab", F::kNone},
      {"x/.hidden/a.b:c.krc", F::kNone},
      {"x/...", F::kNone},
      {"x/%41%62.krc", F::kNone},
      {"x/100%", F::kNone},
      {"x/%zz.krc", F::kNone},
      {"http://server/base/packages/o.cab", F::kNone},
      {"HTTPS://server:443/o.cab", F::kNone},
      // The user part and the port name the server: their ':' is no drive.
      {"ftp://a:secret@host:21/x.krc", F::kNone},
      {"http://host/get?f=C:x", F::kNone},
      // A drive, in any segment, as written or escaped.
      {"x/C:netlocal.krc", F::kDrive},
      {"C:netlocal.krc", F::kDrive},
      {"x/C:%5CESCAPE.krc", F::kDrive},
      {"C:\\Windows\\System32\\netlocal.krc", F::kDrive},
      {"c:/x.krc", F::kDrive},
      {"x/C:", F::kDrive},
      {"x/c%3Anetlocal.krc", F::kDrive},
      {"x/C%253A.krc", F::kDrive},
      {"http://host/a/C:x.krc", F::kDrive},
      // A separator hidden by an escape, of any letter case, escaped again or not.
      {"x/%5CESCAPE.krc", F::kEncodedSeparator},
      {"x/%5cESCAPE.krc", F::kEncodedSeparator},
      {"x/%2f..%2FESCAPE.krc", F::kEncodedSeparator},
      {"x/%255CESCAPE.krc", F::kEncodedSeparator},
      {"http://host/a%2F..%2F..%2Fb.krc", F::kEncodedSeparator},
      // A ".." segment, as written or escaped.
      {"x/%2e%2e/..", F::kDotDotSegment},
      {"..\\tools\\t.cab", F::kDotDotSegment},
      {"x/../y.krc", F::kDotDotSegment},
      {"x/.%2E/y.krc", F::kDotDotSegment},
      {"x/..", F::kDotDotSegment},
      {"http://host/a/../b.krc", F::kDotDotSegment},
      // A scheme other than the network's.
      {"file:///C:/Windows/System32/netlocal.krc", F::kLocalScheme},
      {"FILE:///x.krc", F::kLocalScheme},
      {"file://server/share/x.krc", F::kLocalScheme},
      {"gopher://host/x.krc", F::kLocalScheme},
      {"mailto:x", F::kLocalScheme},
      {"ab:c.krc", F::kLocalScheme},
      {"http:x.krc", F::kLocalScheme},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkCodeBaseFault(c.reference), c.fault) << c.reference;
    if (c.fault == F::kNone) continue;
    const std::string reason = CodeBaseFaultReason(c.fault);
    EXPECT_FALSE(reason.empty()) << c.reference;
  }
  EXPECT_STREQ(CodeBaseFaultReason(F::kNone), "");
  EXPECT_STREQ(CodeBaseFaultReason(F::kDrive), "a local drive");
}

TEST(NetworkCodeBaseTest, AWholeDrivePathIsALetterAColonAndASeparatorOrTheEnd) {
  const struct {
    const char* text;
    bool whole;
  } cases[] = {
      {"C:", true},          {"C:\\x.krc", true}, {"z:/home/x.krc", true}, {"C:x.krc", false},
      {"C:netlocal", false}, {"1:\\x", false},    {"CC:\\x", false},       {":\\x", false},
      {"C", false},          {"", false},         {"\\\\s\\x", false},     {"x/C:\\y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWholeDrivePath(c.text), c.whole) << c.text;
}

TEST(NetworkCodeBaseTest, ANetworkUrlIsHttpHttpsOrFtpWithItsAuthority) {
  const struct {
    const char* text;
    bool network;
  } cases[] = {
      {"http://h/x", true},
      {"HTTPS://h", true},
      {"ftp://h/", true},
      {"Ftp://u:p@h:2121/", true},
      {"file:///C:/x", false},
      {"file://h/s/x", false},
      {"http:x", false},
      {"http:/x", false},
      {"C:\\x", false},
      {"x/http://h", false},
      {"", false},
      {"gopher://h/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNetworkUrlText(c.text), c.network) << c.text;
}

class DescribedFromNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { zud_BaseUrlC().ClearFailover(); }
  // The log manager that the failover made goes with the test's machine root.
  void TearDown() override {
    zud_BaseUrlC().ClearFailover();
    ReleaseLogManager(true);
  }

  log_testing::LogTestEnvironment env_;
};

TEST_F(DescribedFromNetworkTest, TheRootOfTheDescriptionSaysWhetherItCameFromTheNetwork) {
  EXPECT_FALSE(PackageDescribedFromNetwork());
  const struct {
    const char* description;
    bool network;
  } cases[] = {
      {"http://main/root/packages/app/app.osd", true},
      {"https://main/packages/app/app.osd", true},
      {"ftp://main/packages/app/app.osd", true},
      {"file:///C:/packages/app/app.osd", false},
      {"file://server/share/packages/app/app.osd", false},
  };
  for (const auto& c : cases) {
    zud_BaseUrlC failover;
    failover.ClearFailover();
    failover.AddBase(c.description);
    // A candidate not yet taken already says where the description is fetched from; asking
    // takes none.
    EXPECT_EQ(PackageDescribedFromNetwork(), c.network) << c.description;
    EXPECT_EQ(failover.CountCandidateRoots(), 1) << c.description;
    // The root in use, once taken, says the same.
    (void)failover.GetCurrentRoot();
    EXPECT_EQ(failover.CountCandidateRoots(), 0) << c.description;
    EXPECT_EQ(PackageDescribedFromNetwork(), c.network) << c.description;
  }
}

// With peer-to-peer downloads the first root is the peer cache's folder (a file: URL): the
// description asked for by an http URL is from the network all the same, while the run lasts.
TEST_F(DescribedFromNetworkTest, TheLocationTheDescriptionWasAskedForBySaysItCameFromTheNetwork) {
  zud_BaseUrlC failover;
  failover.AddBase("file:///C:/ProgramData/Veldrane/PeerCache/");
  ASSERT_FALSE(PackageDescribedFromNetwork());
  {
    const DescriptionLocationNoteC asked("http://main/packages/app/app.osd");
    EXPECT_TRUE(PackageDescribedFromNetwork());
    {
      // A description asked for by a local path, within that run, goes by its roots.
      const DescriptionLocationNoteC local("C:\\packages\\app\\lib.osd");
      EXPECT_FALSE(PackageDescribedFromNetwork());
    }
    EXPECT_TRUE(PackageDescribedFromNetwork());
  }
  EXPECT_FALSE(PackageDescribedFromNetwork());
  const DescriptionLocationNoteC by_name("app.osd");
  EXPECT_FALSE(PackageDescribedFromNetwork());
}

}  // namespace
