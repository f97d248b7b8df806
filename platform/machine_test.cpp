/*
 * Tests where the machine root comes from and how machine.conf is read: the override a
 * TempMachineRoot sets wins, else VELDRANE_ROOT names a root that is trimmed of trailing slashes
 * and created, and MachinePath joins under it. The conf tests check line parsing, prefix entries
 * and numbers, and that a rewrite, a reload or a change of root makes the next query read the file
 * again and moves the generation. ScopedRootVariable changes the environment and clears the
 * override so the root is resolved afresh. Each test makes its own root, so no configuration
 * carries over between tests.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::IsDirectory;

// Sets VELDRANE_ROOT for the life of the object and puts the previous value back.
class ScopedRootVariable {
 public:
  // The previous value is kept only when the variable was set; clearing the override makes the
  // next query take the root from the variable just set.
  explicit ScopedRootVariable(const std::string& value) {
    if (const char* old = std::getenv("VELDRANE_ROOT")) old_ = old;
    ::setenv("VELDRANE_ROOT", value.c_str(), 1);
    plat::SetMachineRootOverride(std::string());
  }
  // Clearing the override again drops the root resolved from this variable, so later tests resolve
  // theirs anew.
  ~ScopedRootVariable() {
    if (old_) {
      ::setenv("VELDRANE_ROOT", old_->c_str(), 1);
    } else {
      ::unsetenv("VELDRANE_ROOT");
    }
    plat::SetMachineRootOverride(std::string());
  }

 private:
  // Empty when VELDRANE_ROOT was unset, which tells the destructor to unset it rather than restore
  // it.
  std::optional<std::string> old_;
};

TEST(MachineRootTest, OverridePointsEveryPathIntoTheRoot) {
  plat::testing::TempMachineRoot root;
  EXPECT_EQ(plat::MachineRoot(), root.path());
  EXPECT_EQ(plat::MachinePath("registry/HKLM.db"), root.path() + "/registry/HKLM.db");
  // A leading slash on the relative path is not doubled.
  EXPECT_EQ(plat::MachinePath("/run"), root.path() + "/run");
  // An empty relative path gives the root itself, with no trailing slash.
  EXPECT_EQ(plat::MachinePath(""), root.path());
}

TEST(MachineRootTest, EnvironmentVariableNamesTheRootAndIsCreated) {
  const std::string parent = plat::testing::MakeTempDirectory("veldrane-machine-");
  {
    // Both trailing slashes, the doubled one too, are dropped, and the directory is made on first
    // use.
    ScopedRootVariable variable(parent + "/machine//");
    EXPECT_EQ(plat::MachineRoot(), parent + "/machine");
    EXPECT_TRUE(IsDirectory(parent + "/machine"));
  }
  // The parent is removed only after the scope has restored the variable and the override.
  plat::testing::RemoveTree(parent);
}

TEST(MachineRootTest, OverrideWinsOverTheEnvironment) {
  const std::string parent = plat::testing::MakeTempDirectory("veldrane-machine-");
  {
    ScopedRootVariable variable(parent + "/from-environment");
    plat::testing::TempMachineRoot root;
    EXPECT_EQ(plat::MachineRoot(), root.path());
  }
  plat::testing::RemoveTree(parent);
}

TEST(MachineConfTest, MissingFileHasNoValues) {
  plat::testing::TempMachineRoot root;
  EXPECT_EQ(plat::MachineConfValue("system_code_page"), std::nullopt);
  EXPECT_EQ(plat::MachineConfNumber("system_code_page", 1252), 1252);
}

// Keys and values are trimmed of spaces and the CR, only the first '=' splits a line, lines
// without '=' or with an empty key are ignored, and "empty =" gives "" rather than nothing.
TEST(MachineConfTest, ParsesKeysValuesAndComments) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(
      "# a comment = not a key\n"
      "; another = comment\n"
      "\n"
      "  Workgroup  =  OFFICE \r\n"
      "restart_command = /sbin/reboot --now=yes\n"
      "line without an equals sign\n"
      "empty =\n"
      "= no key\n"
      "DOMAIN = first\n"
      "domain = second\n");
  const struct {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"workgroup", "OFFICE"},
      {"WORKGROUP", "OFFICE"},
      {"restart_command", "/sbin/reboot --now=yes"},
      {"Domain", "second"},  // the last line naming a key wins, whatever its case
      {"empty", ""},
      {"# a comment", std::nullopt},
      {"; another", std::nullopt},
      {"line without an equals sign", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::MachineConfValue(c.key), c.value) << c.key;
  }
}

TEST(MachineConfTest, EntriesWithAPrefixComeInTheOrderOfTheirKeys) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(
      "WMI.b = second\nwmi.a = first\nwmi = not below the prefix\nwmix = other\n"
      "wmi.a = first again\nzz = last\n");
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Keys come lowercased and sorted, not in file order; "wmi" and "wmix" lack the "wmi." prefix,
  // and a repeated key keeps its last value.
  EXPECT_EQ(plat::MachineConfEntries("Wmi."),
            (Entries{{"wmi.a", "first again"}, {"wmi.b", "second"}}));
  EXPECT_EQ(plat::MachineConfEntries("nothing"), Entries{});
  // An empty prefix matches all five distinct keys: wmi.b, wmi.a, wmi, wmix and zz.
  EXPECT_EQ(plat::MachineConfEntries("").size(), 5u);
}

TEST(MachineConfTest, NumbersFallBackWhenAbsentOrNotNumbers) {
  plat::testing::TempMachineRoot root;
  // Surrounding spaces and a sign are accepted; an empty value, a word or trailing characters give
  // the fallback.
  root.WriteMachineConf(
      "plain = 932\n"
      "spaced =   850  \n"
      "negative = -5\n"
      "empty =\n"
      "word = japanese\n"
      "trailing = 932x\n");
  const struct {
    const char* key;
    long expected;
  } cases[] = {
      {"plain", 932}, {"spaced", 850}, {"negative", -5}, {"empty", 7},
      {"word", 7},    {"trailing", 7}, {"absent", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::MachineConfNumber(c.key, 7), c.expected) << c.key;
  }
}

TEST(MachineConfTest, RewritingTheFileTakesEffectAfterAReload) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("system_code_page = 932\n");
  EXPECT_EQ(plat::MachineConfNumber("system_code_page", 0), 932);
  // Each rewrite is seen by the next query, and an empty file has no values.
  root.WriteMachineConf("system_code_page = 936\n");
  EXPECT_EQ(plat::MachineConfNumber("system_code_page", 0), 936);
  root.WriteMachineConf("");
  EXPECT_EQ(plat::MachineConfValue("system_code_page"), std::nullopt);
}

// What callers derive from machine.conf is kept while the generation stays: every way the layer
// forgets the file's values moves it on, and reading values does not.
TEST(MachineConfTest, TheGenerationMovesWheneverTheValuesAreForgotten) {
  std::uint64_t generation = plat::MachineConfGeneration();
  {
    plat::testing::TempMachineRoot root;
    EXPECT_NE(plat::MachineConfGeneration(), generation);
    generation = plat::MachineConfGeneration();
    // Reading a value, even an absent one, leaves the generation as it is.
    EXPECT_EQ(plat::MachineConfNumber("system_code_page", 0), 0);
    EXPECT_EQ(plat::MachineConfGeneration(), generation);
    root.WriteMachineConf("system_code_page = 932\n");
    EXPECT_NE(plat::MachineConfGeneration(), generation);
    generation = plat::MachineConfGeneration();
    plat::ReloadMachineConf();
    EXPECT_NE(plat::MachineConfGeneration(), generation);
    generation = plat::MachineConfGeneration();
  }
  // Leaving the TempMachineRoot puts the previous root back, which moves the generation again.
  EXPECT_NE(plat::MachineConfGeneration(), generation);
}

TEST(MachineConfTest, EachRootHasItsOwnConf) {
  plat::testing::TempMachineRoot first;
  first.WriteMachineConf("oem_code_page = 850\n");
  ASSERT_EQ(plat::MachineConfNumber("oem_code_page", 437), 850);
  {
    plat::testing::TempMachineRoot second;
    // The second root has no machine.conf, so the first root's value does not show through.
    EXPECT_EQ(plat::MachineConfValue("oem_code_page"), std::nullopt);
  }
}

}  // namespace
