/*
 * Tests ForwardingFileServiceC over the local file service. A noting subclass records which
 * operations arrive, so the tests can check that a call made through the forwarder reaches the
 * inner service once, with its arguments and result, and that a decorator overriding Exists
 * changes that operation alone.
 */
#include "common/files/forwarding_file_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;

// Every operation of the interface has its forward: a method added to FileServiceI without one
// leaves the class abstract and stops this build.
static_assert(!std::is_abstract_v<ForwardingFileServiceC>);

// The inner service: the local one, noting which operations reached it.
class NotingServiceC : public FlnFileServiceC {
 public:
  bool Exists(const FileNameC* path) override {
    calls.push_back("Exists");
    return FlnFileServiceC::Exists(path);
  }
  // The local service makes the parents through this same operation: only the outer call counts.
  bool CreateDirectory(const FileNameC* path, bool create_parents) override {
    // Creating C:\work\forwarded with parents enters at depth 0 and is noted; the nested calls for
    // the parents run at depth 1 or more and are not.
    if (depth_++ == 0) calls.push_back("CreateDirectory");
    const bool made = FlnFileServiceC::CreateDirectory(path, create_parents);
    // depth_ is lowered after the call whatever it returned, so the next outer call is counted
    // again.
    --depth_;
    return made;
  }
  std::int64_t GetSize(const FileNameC* path, std::int32_t* file_count) override {
    calls.push_back("GetSize");
    return FlnFileServiceC::GetSize(path, file_count);
  }
  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override {
    calls.push_back("Rename");
    return FlnFileServiceC::Rename(source, target);
  }
  std::uint32_t Reserved23(std::uint32_t unused1, std::uint32_t unused2) override {
    calls.push_back("Reserved23");
    return FlnFileServiceC::Reserved23(unused1, unused2);
  }
  std::vector<std::string> calls;

 private:
  int depth_ = 0;
};

// A decorator that changes one operation and leaves the rest to the base.
class HidingDecoratorC : public ForwardingFileServiceC {
 public:
  using ForwardingFileServiceC::ForwardingFileServiceC;
  bool Exists(const FileNameC* path) override {
    // Find gives a negative index when "hidden" is absent; for a path containing it, the && stops
    // before Inner()->Exists, which is why only one Exists reaches the inner service in the second
    // test.
    return path->GetText().Find(StringC::FromText("hidden", "ascii")) < 0 && Inner()->Exists(path);
  }
};

TEST(ForwardingFileServiceTest, EveryOperationReachesTheInnerServiceWithItsArgumentsAndResult) {
  plat::testing::TempMachineRoot root;
  NotingServiceC inner;
  ForwardingFileServiceC forwarding(&inner);
  FileServiceI* service = &forwarding;
  const FileNameC folder = P("C:\\work\\forwarded");
  const FileNameC file = P("C:\\work\\forwarded\\a.txt");
  const FileNameC moved = P("C:\\work\\forwarded\\b.txt");

  // Each call goes through the FileServiceI pointer, so virtual dispatch picks the forwarder's
  // overrides.
  EXPECT_FALSE(service->Exists(&folder));
  EXPECT_TRUE(service->CreateDirectory(&folder, true));
  EXPECT_TRUE(service->Exists(&folder));
  ASSERT_TRUE(files_testing::WriteFileBytes("C:\\work\\forwarded\\a.txt", "12345"));
  std::int32_t files = 0;
  EXPECT_EQ(service->GetSize(&file, &files), 5);
  // -1 arrives through the pointer the forwarder passed on; it is the value the local service
  // gives for a single file.
  EXPECT_EQ(files, -1);
  EXPECT_EQ(service->Rename(&file, &moved), 0u);
  // The qualified call on inner skips virtual dispatch and so adds no note; the list below holds
  // only the forwarded Reserved23.
  EXPECT_EQ(service->Reserved23(1, 2), inner.FlnFileServiceC::Reserved23(1, 2));
  const std::vector<std::string> expected = {"Exists",  "CreateDirectory", "Exists",
                                             "GetSize", "Rename",          "Reserved23"};
  EXPECT_EQ(inner.calls, expected);
  EXPECT_TRUE(files_testing::PathExists("C:\\work\\forwarded\\b.txt"));
  EXPECT_FALSE(files_testing::PathExists("C:\\work\\forwarded\\a.txt"));
}

TEST(ForwardingFileServiceTest, ADecoratorChangesOnlyWhatItOverrides) {
  plat::testing::TempMachineRoot root;
  NotingServiceC inner;
  HidingDecoratorC decorator(&inner);
  const FileNameC hidden = P("C:\\work\\hidden");
  const FileNameC shown = P("C:\\work\\shown");
  EXPECT_TRUE(decorator.CreateDirectory(&hidden, true));
  EXPECT_TRUE(decorator.CreateDirectory(&shown, true));
  EXPECT_FALSE(decorator.Exists(&hidden));
  EXPECT_TRUE(decorator.Exists(&shown));
  // The noting service does not override IsDirectory, so it reaches the inner service without a
  // note.
  EXPECT_TRUE(decorator.IsDirectory(&hidden)) << "the operations it does not override forward";
  // Both CreateDirectory calls pass through the decorator unchanged; only the Exists for the shown
  // path gets past the decorator's check.
  const std::vector<std::string> expected = {"CreateDirectory", "CreateDirectory", "Exists"};
  EXPECT_EQ(inner.calls, expected);
}

}  // namespace
