// Two processes on one cache: the second waits for the first's lock, also when the first is
// killed, and an index that another process holds without read sharing is left alone. Every
// wait for the other process has a time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"

namespace {

using namespace pkgcache_testing;
using plat::testing::ChildChannel;
using plat::testing::ChildProcess;

// How long the test watches a waiting process to see that it keeps waiting.
constexpr int kStillWaitingMs = 1500;

QVTStringC Public() { return QVTStringC::FromText("Public"); }

// A second process: on 'g' it says 'w' and opens the cache, then says 'o' and the number of
// entries it found (as a digit), and closes the cache.
int SecondOpener(const ChildChannel& channel) {
  if (!channel.Expect('g')) return 2;
  lod_PkgCacheC cache(kCache, nullptr, nullptr, Public());
  channel.Send('w');
  if (!cache.Open()) return 3;
  int count = 0;
  for (; !cache.AtEnd(); cache.Next()) ++count;
  channel.Send('o');
  channel.Send(static_cast<char>('0' + count));
  cache.Close();
  return 0;
}

class PkgCacheLockTest : public PkgCacheFixture {
 protected:
  void SetUp() override {
    PkgCacheFixture::SetUp();
    ASSERT_TRUE(log_testing::WriteFile(
        kIndex, IndexText("\t<Package Name=\"A\" Directory=\"pkg00001\"/>\r\n"
                          "\t<Package Name=\"B\" Directory=\"pkg00002\"/>\r\n")));
  }

  // Starts the second opener on its way and sees it wait.
  static void ExpectWaiting(const ChildProcess& second) {
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.channel().Send('g'));
    ASSERT_TRUE(second.channel().Expect('w'));
    char answer = 0;
    EXPECT_FALSE(second.channel().Receive(&answer, kStillWaitingMs)) << "opened: " << answer;
  }
};

TEST_F(PkgCacheLockTest, ASecondProcessWaitsUntilTheFirstCloses) {
  // Both processes exist before anyone holds the lock.
  ChildProcess second(SecondOpener);
  lod_PkgCacheC first(kCache, &inform_, nullptr, Public());
  ASSERT_TRUE(first.OpenIndex());
  ASSERT_TRUE(first.RemoveEntry("A"));
  ExpectWaiting(second);
  first.CloseIndex();
  // It opens as soon as the lock is free, and reads what the first saved.
  EXPECT_TRUE(second.channel().Expect('o'));
  EXPECT_TRUE(second.channel().Expect('1'));
  EXPECT_EQ(second.Wait(), 0);
}

TEST_F(PkgCacheLockTest, ASecondProcessGoesOnWhenTheFirstIsKilled) {
  ChildProcess holder([](const ChildChannel& channel) {
    lod_PkgCacheC cache(kCache, nullptr, nullptr, Public());
    if (!cache.Open()) return 3;
    channel.Send('h');
    // Held until the process is killed.
    channel.Expect('x', 60000);
    return 0;
  });
  ChildProcess second(SecondOpener);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.channel().Expect('h'));
  ExpectWaiting(second);
  holder.Kill();
  EXPECT_TRUE(second.channel().Expect('o'));
  EXPECT_TRUE(second.channel().Expect('2'));
  EXPECT_EQ(second.Wait(), 0);
}

TEST_F(PkgCacheLockTest, AnIndexHeldWithoutReadSharingIsNeitherDeletedNorChanged) {
  ASSERT_TRUE(log_testing::WriteFile(InCache("pkg00001\\pkg.osd").c_str(), Osd("A")));
  const std::string original = log_testing::ReadFile(kIndex);
  ChildProcess holder([](const ChildChannel& channel) {
    plat::HANDLE file =
        plat::CreateFileW(u"C:\\pkgs\\Application\\Common\\dir2pkg.xml", plat::GENERIC_READ, 0,
                          nullptr, plat::OPEN_EXISTING, 0, nullptr);
    if (file == plat::INVALID_HANDLE_VALUE) return 3;
    channel.Send('h');
    channel.Expect('r', 60000);
    plat::CloseHandle(file);
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.channel().Expect('h'));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  EXPECT_FALSE(cache.Open());
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_FALSE(cache.RemovePackage("A"));
  ASSERT_TRUE(holder.channel().Send('r'));
  EXPECT_EQ(holder.Wait(), 0);

  EXPECT_EQ(ReportedStatuses(),
            (std::vector<std::uint32_t>{kPkgCacheMapUnreadable, kPkgCacheMapUnreadable,
                                        kPkgCacheLockDenied}));
  EXPECT_EQ(log_testing::ReadFile(kIndex), original);
  EXPECT_FALSE(log_testing::FileExists(kDamaged));
  EXPECT_TRUE(log_testing::FileExists(InCache("pkg00001\\pkg.osd").c_str()));
  if (plat::testing::HaveProgram("xmllint")) {
    const XmllintIndexT index = XmllintIndex(kIndex);
    EXPECT_TRUE(index.well_formed);
    EXPECT_EQ(index.directories, (std::vector<std::string>{"pkg00001", "pkg00002"}));
  }
  // Free again, it opens as it was.
  EXPECT_EQ(EntryLines(&cache), (std::vector<std::string>{"A|pkg00001|-", "B|pkg00002|-"}));
}

}  // namespace
