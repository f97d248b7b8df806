/*
 * Tests the system catalogue against a machine root of each test's own. The first group checks
 * plain Win32 and HRESULT texts, unknown codes and the rewriting of inserts and escapes. The
 * second group loads a probe module with a message table of its own and checks which way of
 * listing modules finds it: psapi, the tool-help functions, or neither. The last test runs lookups
 * and rebuilds of one shared list from several threads at once.
 */
#include "common/kitcore/system_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/locale_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Each test gets a fresh module list, so one test's refresh state does not carry into the next.
class SystemCatalogTest : public locale_test::LocaleMachineTest {
 protected:
  // The test's own module list, which every catalogue of the test shares.
  SystemModuleListC modules_;

  // The text and severity the catalogue gives for a code.
  static std::string Lookup(ErrSystemCatalogC& catalog, std::uint32_t code,
                            std::int32_t* severity = nullptr) {
    // The text starts non-empty, so an unknown code shows that GetMessage overwrites it with an
    // empty text.
    StringC text = S("unchanged");
    std::int32_t ignored = 0;
    // A default text is passed to show it is ignored: an unknown code still gives an empty text.
    EXPECT_EQ(catalog.GetMessage(&text, severity ? severity : &ignored, code, "Default", nullptr),
              &text);
    return Utf8(text);
  }
};

constexpr std::uint32_t kProbeCode = 0x00010002;
constexpr std::uint32_t kLaterCode = 0x00020001;

std::string ProbeTable() {
  return locale_test::MessageTableBytes(kProbeCode, "Probe says %1\r\n", kLaterCode,
                                        "Second probe text");
}

TEST_F(SystemCatalogTest, AWin32CodeGivesTheSystemsTextWithoutItsLineBreak) {
  ErrSystemCatalogC catalog(&modules_);
  std::int32_t severity = 0;
  EXPECT_EQ(Lookup(catalog, 5, &severity), "Access is denied.");
  EXPECT_EQ(severity, 4);
  EXPECT_EQ(Lookup(catalog, 0x80070002), "The system cannot find the file specified.");
  EXPECT_EQ(catalog.AddCatalog(S("anything")), 0);
}

TEST_F(SystemCatalogTest, AnUnknownCodeGivesAnEmptyTextWithSeverityFour) {
  ErrSystemCatalogC catalog(&modules_);
  std::int32_t severity = 0;
  EXPECT_EQ(Lookup(catalog, 0x00773039, &severity), "");
  EXPECT_EQ(severity, 4);
}

TEST_F(SystemCatalogTest, InsertsReachTheFormatterAsPositionalConversions) {
  ErrSystemCatalogC catalog(&modules_);
  const std::string text = Lookup(catalog, 193);
  // The stored "%1" insert comes back as a positional conversion, which StringC::Format fills from
  // the first argument.
  EXPECT_EQ(text, "%1$s is not a valid Win32 application.");
  ArgListC arguments;
  arguments.AddStringArg(S("setup.exe"));
  EXPECT_EQ(Utf8(StringC::Format(S(text.c_str()), arguments)),
            "setup.exe is not a valid Win32 application.");
}

struct PrepareCase {
  const char16_t* stored;
  const char* prepared;
};

TEST(SystemMessageTextTest, OnlyInsertsBecomeConversionsAndEscapesKeepTheirMeaning) {
  const PrepareCase cases[] = {
      {u"%1 and %2", "%1$s and %2$s"},
      {u"file %12 of %3", "file %12$s of %3$s"},
      {u"100%% done", "100%% done"},
      {u"line%nbreak", "line\r\nbreak"},
      {u"tab%there", "tab\there"},
      {u"count %1!d! items", "count %1$d items"},
      {u"hex %2!08lx!", "hex %2$08lx"},
      {u"odd %1!n! format", "odd %1$s!n! format"},
      {u"kept%0dropped", "kept"},
      {u"dot%. bang%! blank% x", "dot. bang! blank x"},
      {u"lone %", "lone"},
      {u"trailing space \t\r\n", "trailing space"},
      {u"%n", ""},
  };
  for (const PrepareCase& c : cases) {
    EXPECT_EQ(Utf8(PrepareSystemMessageText(c.stored)), c.prepared) << c.prepared;
  }
}

TEST(SystemMessageTextTest, PreparedTextsFormatAsWindowsWouldShowThem) {
  ArgListC arguments;
  arguments.AddStringArg(S("A"));
  arguments.AddInt32Arg(7);
  const StringC prepared = PrepareSystemMessageText(u"%1: 100%% of %2!d!%n");
  EXPECT_EQ(Utf8(StringC::Format(prepared, arguments)), "A: 100% of 7");
}

TEST_F(SystemCatalogTest, LoadedModulesAnswerFromTheirMessageTablesFirst) {
  ErrSystemCatalogC catalog(&modules_);
  // The first lookup lists the modules; the probe is loaded after it.
  EXPECT_EQ(Lookup(catalog, 5), "Access is denied.");
  // The first lookup rebuilt the list, so this counts the process's modules before the probe
  // loads.
  const std::size_t modules_before = modules_.GetCount();
  EXPECT_GT(modules_before, 2u);
  locale_test::ProbeModuleWithTable probe(ProbeTable());
  // Not in the list yet: the failed lookup rebuilds the list and finds it.
  EXPECT_EQ(Lookup(catalog, kProbeCode), "Probe says %1$s");
  EXPECT_EQ(modules_.GetCount(), modules_before + 1);
  // The list is current now, so the second code is found without another rebuild.
  EXPECT_EQ(Lookup(catalog, kLaterCode), "Second probe text");
}

TEST_F(SystemCatalogTest, TheToolHelpFunctionsListTheModulesWithoutPsapi) {
  // The machine configuration marks psapi.dll absent, so only the tool-help walk can list the
  // probe.
  WriteMachineConf("absent = psapi.dll\n");
  locale_test::ProbeModuleWithTable probe(ProbeTable());
  ErrSystemCatalogC catalog(&modules_);
  EXPECT_EQ(Lookup(catalog, kProbeCode), "Probe says %1$s");
  EXPECT_GT(modules_.GetCount(), 2u);
}

TEST_F(SystemCatalogTest, BeforeWindowsNt4TheToolHelpFunctionsAreUsed) {
  // A version below NT 4 and a missing Module32Next leave RefreshModuleList only its last branch,
  // which empties the list.
  WriteMachineConf("os_version = 3.51\nabsent = kernel32.dll!Module32Next\n");
  locale_test::ProbeModuleWithTable probe(ProbeTable());
  ErrSystemCatalogC catalog(&modules_);
  // psapi is there but not used, and the tool-help walk is incomplete: no module is listed.
  EXPECT_EQ(Lookup(catalog, kProbeCode), "");
  EXPECT_EQ(modules_.GetCount(), 0u);
  // The system's own table is still searched.
  EXPECT_EQ(Lookup(catalog, 5), "Access is denied.");
}

TEST_F(SystemCatalogTest, WithoutAnyModuleListOnlyTheSystemsMessagesAreSearched) {
  // Neither way of listing is available, so the probe's code goes unfound while system codes are
  // still known.
  WriteMachineConf("absent = psapi.dll, kernel32.dll!CreateToolhelp32Snapshot\n");
  locale_test::ProbeModuleWithTable probe(ProbeTable());
  ErrSystemCatalogC catalog(&modules_);
  EXPECT_EQ(Lookup(catalog, kProbeCode), "");
  EXPECT_EQ(modules_.GetCount(), 0u);
  EXPECT_EQ(Lookup(catalog, 2), "The system cannot find the file specified.");
}

TEST_F(SystemCatalogTest, ThreadsLookUpWhileTheListIsRebuilt) {
  locale_test::ProbeModuleWithTable probe(ProbeTable());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Six threads, each with its own catalogue on the shared list, make twenty lookups apiece.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, &wrong, t] {
      ErrSystemCatalogC catalog(&modules_);
      for (int i = 0; i < 20; ++i) {
        StringC text;
        std::int32_t severity = 0;
        // Unknown codes make every thread rebuild the list now and then.
        const std::uint32_t code = (i + t) % 3 == 0 ? 0x00773039 : kProbeCode;
        catalog.GetMessage(&text, &severity, code, nullptr, nullptr);
        const std::string expected = code == kProbeCode ? "Probe says %1$s" : "";
        // Failures are counted rather than asserted inside the thread; the count is checked after
        // every thread has joined.
        if (Utf8(text) != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
