/*
 * Tests the symbol set and GetPlatformSymbolSet. They check that symbol names match whatever their
 * case and that null texts and missing preferences come out as stated. They also check that copies
 * and assignments stay independent of their source and that preference values are taken as stored.
 */
#include "agent/install/rules/platform_symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/log/testing/log_test_util.h"

namespace {

// Unlike the helper in the code under test, this one does not map null to the empty text.
StringC SymbolText(const char* text) { return StringC::FromText(text, kEncSystem8); }

std::string SymbolValue(const SymbolSetC& set, const char* name) {
  const StringC* value = set.FindSymbol(SymbolText(name));
  return value != nullptr ? Sys8StringBufC(*value).Text() : "<none>";
}

TEST(SymbolSetCTest, SymbolsReplaceOthersOfTheSameNameWhateverTheCase) {
  SymbolSetC set("WinNT", nullptr);
  EXPECT_STREQ(set.GetOs(), "WinNT");
  EXPECT_EQ(set.GetOsVersion(), nullptr);
  set.AddSymbol("Lang", "en");
  set.AddSymbol("LANG", "de");
  // Null name and value store a symbol named by the empty text, the second entry beside lang.
  set.AddSymbol(nullptr, nullptr);
  EXPECT_EQ(set.GetSymbolCount(), 2u);
  EXPECT_EQ(SymbolValue(set, "lang"), "de");
  EXPECT_EQ(SymbolValue(set, ""), "");
}

TEST(SymbolSetCTest, AReplacingSymbolBringsItsOwnNameAndEveryOneIsVisited) {
  SymbolSetC set;
  set.AddSymbol("Edition", "Home");
  set.AddSymbol("EDITION", "Pro");
  set.AddSymbol("Region", "EU");
  std::vector<std::pair<std::string, std::string>> seen;
  set.ForEachSymbol([&](const StringC& name, const StringC& value) {
    seen.emplace_back(Sys8StringBufC(name).Text(), Sys8StringBufC(value).Text());
    return true;
  });
  // Sorted so the comparison does not depend on the map's iteration order.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, std::string>> expected = {{"EDITION", "Pro"},
                                                                     {"Region", "EU"}};
  EXPECT_EQ(seen, expected);
  int visits = 0;
  // The visitor returns false on its first call (++visits gives 1, not below 1), so the walk stops
  // after one visit.
  set.ForEachSymbol([&](const StringC&, const StringC&) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);
}

TEST(SymbolSetCTest, CopiesAreIndependentValues) {
  SymbolSetC set("WinNT", "5.1");
  set.AddSymbol("A", "1");
  set.AddSymbol("B", "2");
  SymbolSetC copy(set);
  set.SetOs(nullptr);
  // "a" replaces "A" in the source only; the copy must still read 1.
  set.AddSymbol("a", "changed");
  EXPECT_STREQ(copy.GetOs(), "WinNT");
  EXPECT_STREQ(copy.GetOsVersion(), "5.1");
  EXPECT_EQ(copy.GetSymbolCount(), 2u);
  EXPECT_EQ(SymbolValue(copy, "A"), "1");
  // Self-assignment must leave the symbols in place.
  copy = copy;
  EXPECT_EQ(SymbolValue(copy, "B"), "2");
  SymbolSetC assigned;
  assigned.AddSymbol("gone", "x");
  // Assignment clears the target first, so "gone" must not survive.
  assigned = set;
  EXPECT_EQ(assigned.GetOs(), nullptr);
  EXPECT_EQ(SymbolValue(assigned, "gone"), "<none>");
  EXPECT_EQ(SymbolValue(assigned, "A"), "changed");
}

TEST(GetPlatformSymbolSetTest, TakesTheRawPreferencesOsAndOsVersion) {
  log_testing::LogTestEnvironment env;
  env.Set("Major", "5");
  env.Set("OS", "WinNT");
  // The reference must reach the set unexpanded.
  env.Set("OSVERSION", "$(Major).1");
  SymbolSetC set;
  set.AddSymbol("old", "x");
  EXPECT_EQ(GetPlatformSymbolSet(&set), &set);
  EXPECT_STREQ(set.GetOs(), "WinNT");
  EXPECT_STREQ(set.GetOsVersion(), "$(Major).1");
  EXPECT_EQ(set.GetSymbolCount(), 0u);
}

TEST(GetPlatformSymbolSetTest, MissingPreferencesGiveEmptyTexts) {
  log_testing::LogTestEnvironment env;
  SymbolSetC set("x", "y");
  GetPlatformSymbolSet(&set);
  // Missing preferences give empty strings, not null pointers.
  EXPECT_STREQ(set.GetOs(), "");
  EXPECT_STREQ(set.GetOsVersion(), "");
}

}  // namespace
