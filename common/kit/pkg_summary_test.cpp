/*
 * Checks the summary's copying and defaults: null texts and the success flag when fresh, the
 * title's fallback to the name, null stored as empty, independent copies both ways, and a nested
 * merge that touches only type, extra B and flags.
 */
#include "common/kit/pkg_summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Shows a null copy as "<null>", so a failed comparison tells a null result apart from an empty
// text.
std::string Text(const std::unique_ptr<char[]>& text) { return text ? text.get() : "<null>"; }

TEST(PkgSummaryTest, FreshSummaryHasNoTextsAndSucceeds) {
  PkgSummaryC summary;
  EXPECT_EQ(summary.GetName(), nullptr);
  EXPECT_EQ(summary.GetTitle(), nullptr);
  EXPECT_EQ(summary.GetVersion(), nullptr);
  EXPECT_EQ(summary.GetExtraA(), nullptr);
  EXPECT_EQ(summary.GetType(), nullptr);
  EXPECT_EQ(summary.GetExtraB(), nullptr);
  EXPECT_EQ(summary.GetFlags(), kPkgSucceeded);
}

TEST(PkgSummaryTest, TitleFallsBackToTheName) {
  PkgSummaryC summary;
  summary.SetName("abc");
  summary.SetTitle("");
  EXPECT_EQ(Text(summary.GetTitle()), "abc");
  summary.SetTitle(nullptr);
  EXPECT_EQ(Text(summary.GetTitle()), "abc");
  summary.SetTitle("The Title");
  EXPECT_EQ(Text(summary.GetTitle()), "The Title");
}

TEST(PkgSummaryTest, NullTextIsStoredAsEmpty) {
  PkgSummaryC summary;
  using Setter = void (PkgSummaryC::*)(const char*);
  using Getter = std::unique_ptr<char[]> (PkgSummaryC::*)() const;
  const std::pair<Setter, Getter> fields[] = {
      {&PkgSummaryC::SetName, &PkgSummaryC::GetName},
      {&PkgSummaryC::SetVersion, &PkgSummaryC::GetVersion},
      {&PkgSummaryC::SetExtraA, &PkgSummaryC::GetExtraA},
      {&PkgSummaryC::SetType, &PkgSummaryC::GetType},
      {&PkgSummaryC::SetExtraB, &PkgSummaryC::GetExtraB},
  };
  for (const auto& [set, get] : fields) {
    (summary.*set)(nullptr);
    std::unique_ptr<char[]> text = (summary.*get)();
    // ASSERT stops the loop at a null copy before STREQ would read through it.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "");
  }
}

TEST(PkgSummaryTest, GettersHandOutIndependentCopies) {
  PkgSummaryC summary;
  summary.SetVersion("2.1");
  std::unique_ptr<char[]> first = summary.GetVersion();
  // Writing into the handed-out copy and freeing it must leave the stored version as it was.
  first[0] = 'X';
  first.reset();
  EXPECT_EQ(Text(summary.GetVersion()), "2.1");
  // The stored copy does not follow the caller's buffer either.
  char buffer[] = "pkg";
  summary.SetName(buffer);
  std::strcpy(buffer, "zzz");
  EXPECT_EQ(Text(summary.GetName()), "pkg");
}

TEST(PkgSummaryTest, NestedSummaryMergesTypeExtraAndFlags) {
  PkgSummaryC parent;
  parent.SetName("outer");
  parent.SetType("Application");
  // A bit outside the named ones shows that the parent's own bits survive the OR.
  parent.SetFlags(kPkgSucceeded | 0x10);
  PkgSummaryC child;
  child.SetType("Policy");
  child.SetExtraB("b");
  child.SetFlags(kPkgSucceeded | kPkgRebootWanted);
  parent.MergeNested(child);
  EXPECT_EQ(Text(parent.GetName()), "outer");
  EXPECT_EQ(Text(parent.GetType()), "Policy");
  EXPECT_EQ(Text(parent.GetExtraB()), "b");
  // The expected flags work out to 0x1 | 0x10 | 0x100 = 0x111.
  EXPECT_EQ(parent.GetFlags(), kPkgSucceeded | 0x10 | kPkgRebootWanted);
  // Clear drops every text and sets the flags back to 0x1, not to 0.
  parent.Clear();
  EXPECT_EQ(parent.GetName(), nullptr);
  EXPECT_EQ(parent.GetType(), nullptr);
  EXPECT_EQ(parent.GetExtraB(), nullptr);
  EXPECT_EQ(parent.GetFlags(), kPkgSucceeded);
}

}  // namespace
