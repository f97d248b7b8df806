/*
 * Tests the error report and the process catalogue. Each test gets its own machine root whose
 * install value points at C:\Suite\, and the module catalogue files the test writes go in that
 * folder's common subfolder. The fixture forgets the module catalogue at both ends, so each test
 * resolves it afresh, and it clears the thread's recorded errors. TableLocaleC puts a table-backed
 * language catalogue in the thread locale's place, for the second step of the lookup.
 */
#include "common/runtime/error_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/testing/catalog_test_util.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace catalog_test;
using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::S;
using foundation_testing::ThreadErrorParts;
using foundation_testing::Utf8;

const char kSuiteKey[] = "SOFTWARE\\Veldrane Corp\\Veldrane";

ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

void SetSuiteValue(const char* name, const char* value) {
  // The registry is the test root's, written through the configuration just as GetCommonDirectory
  // reads it.
  ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kSuiteKey), S(name), S(value)), 0u);
}

// A catalogue of the thread locale's language part, answering from a table.
class TableCatalogC : public ErrCatalogI {
 public:
  // The default text and selector are ignored. The severity is always set to 4, and an id missing
  // from the table gets an empty text, so the switch falls through to the default.
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id, const char*,
                      const char*) override {
    *severity = 4;
    auto found = texts.find(id);
    *text = found != texts.end() ? S(found->second.c_str()) : StringC();
    return text;
  }
  // Keeps each name passed on, for the AddCatalog check.
  std::int32_t AddCatalog(const StringC& name) override {
    added.push_back(Utf8(name));
    return 0;
  }
  std::map<std::uint32_t, std::string> texts;
  std::vector<std::string> added;
};

class TableLocaleC : public CatalogLocaleI {
 public:
  CatalogLanguageCodesT GetDisplayLanguageCodes() override { return codes; }
  ErrCatalogI* GetThreadLanguageCatalog() override { return &catalog; }
  // With these codes, a module catalogue written as allcat.eng-au.cat is found.
  CatalogLanguageCodesT codes = {S("eng"), S("en"), S("au")};
  TableCatalogC catalog;
};

// A machine root of its own with the suite installed in C:\Suite\ and a module catalogue that
// each test fills; the module catalogue is resolved afresh for every test.
class ErrorReportTest : public ::testing::Test {
 protected:
  // machine_ is built before this body runs, so the install value lands in this test's root.
  // Forgetting the catalogue after writing the value makes the first lookup resolve
  // C:\Suite\common\.
  ErrorReportTest() {
    SetSuiteValue("InstallDir", "C:\\Suite\\");
    ForgetModuleCatalogForTesting();
    ClearThreadErrors();
  }
  ~ErrorReportTest() override {
    // The tests' locales live on their stack, so the pointer to them must not outlive the test.
    SetCatalogLocale(nullptr);
    ForgetModuleCatalogForTesting();
    ClearThreadErrors();
  }

  void WriteCatalog(const std::string& name, const std::vector<CatalogEntryT>& entries) {
    WriteBytes(machine_.path() + "/drive_c/Suite/common/" + name, CatalogBytes(entries));
  }

  plat::testing::TempMachineRoot machine_;
};

TEST_F(ErrorReportTest, CommonDirectoryComesFromTheFirstInstallValueThatReads) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> values;
    const char* directory;
  } cases[] = {
      {{}, ""},
      {{{"TOLVInstallDir", "C:\\Tolv\\"}}, "C:\\Tolv\\common\\"},
      {{{"TOLVInstallDir", "C:\\Tolv\\"}, {"VASKInstallDir", "C:\\Vask\\"}}, "C:\\Vask\\common\\"},
      {{{"VASKInstallDir", "C:\\Vask\\"}, {"InstallDir", "C:\\Main\\"}}, "C:\\Main\\common\\"},
      // The stored value is used as it stands.
      {{{"InstallDir", "C:\\NoSlash"}}, "C:\\NoSlashcommon\\"},
  };
  // The cases check the order InstallDir, then the second value, then the third, whichever is set,
  // and that no backslash is added.
  for (const Case& c : cases) {
    // The key is missing after a case without values.
    (void)Registry()->DeleteKey(plat::HKEY_LOCAL_MACHINE, S(kSuiteKey), true);
    for (const auto& [name, value] : c.values) SetSuiteValue(name, value);
    // The string starts non-empty to show that it is cleared when no value reads.
    StringC directory = S("unchanged");
    GetCommonDirectory(&directory);
    EXPECT_EQ(Utf8(directory), c.directory);
  }
}

TEST_F(ErrorReportTest, ReportErrorRecordsTheFormattedCatalogueTextWithItsSeverity) {
  // The id 0xE0A30005 splits into set 0xA3 and number 5, the pair this entry is keyed by.
  WriteCatalog("allcat.eng-au.cat", {{0x0A3, 5, "{w} Catalogue says %1$s and %2$d"},
                                     {0x0A3, 6, "\1\1f\1Disk %1$s\1Not ready\1Retry"}});
  ArgListC arguments;
  arguments.AddTextArg("x").AddInt32Arg(7);
  // The catalogue text wins over the default, and its "{w}" gives severity 3.
  EXPECT_EQ(ReportError(0xE0A30005, "\1\1i\1Default %1$s", arguments), 0xE0A30005u);
  // The "f" variant list is recorded with severity 5, its parts joined by "|".
  EXPECT_EQ(ReportError(0xE0A30006, "\1\1i\1Default", arguments), 0xE0A30006u);
  // Number 7 has no entry, so the marked default is formatted with the severity 2 of its "i".
  EXPECT_EQ(ReportError(0xE0A30007, "\1\1i\1Default %1$s", arguments), 0xE0A30007u);
  EXPECT_EQ(ThreadErrorParts(), (std::vector<RecordedErrorT>{
                                    {0xE0A30005, 3, "Catalogue says x and 7"},
                                    {0xE0A30006, 5, "Disk x|Not ready|Retry"},
                                    {0xE0A30007, 2, "Default x"},
                                }));
}

TEST_F(ErrorReportTest, DefaultTextsGiveTextAndSeverityWithoutACatalogue) {
  struct Case {
    const char* default_text;
    std::int32_t severity;  // -1: nothing recorded
    const char* recorded;
  } cases[] = {
      {"\1\1i\1Command line usage", 2, "Command line usage"},
      {"\1\1w\1Application not found", 3, "Application not found"},
      {"\1\1#\1Never recorded", -1, nullptr},
      {"{w} Late %1$s", 3, "Late arg"},
      {"{#}Quiet", -1, nullptr},
      {"Plain %1$s", 4, "Plain arg"},
      // A plain default text is in the system code page (1252 here).
      {"Caf\xE9 %1$s", 4, "Caf\xC3\xA9 arg"},
      {"", 4, ""},
      {nullptr, 4, ""},
      // A variant list that selects nothing is recorded empty, with its severity.
      {"\1sel\1w\1Selected only", 4, ""},
  };
  // No catalogue file exists, so the default's marker alone sets the severity: "i" gives 2 and "w"
  // gives 3, "#" records nothing, and an unmarked, empty or null text gets 4.
  for (const Case& c : cases) {
    ClearThreadErrors();
    EXPECT_EQ(ReportError(0xE0010042, c.default_text, MakeTextArgList("arg")), 0xE0010042u);
    std::vector<RecordedErrorT> expected;
    if (c.severity >= 0) expected.push_back({0xE0010042, c.severity, c.recorded});
    EXPECT_EQ(ThreadErrorParts(), expected) << (c.default_text ? c.default_text : "(null)");
  }
}

TEST_F(ErrorReportTest, IdsWithoutTheProgramBitNeverReachTheCatalogueFile) {
  WriteCatalog("allcat.eng-au.cat", {{0x007, 5, "{w}from the file"}});
  StringC message;
  // The file's entry {0x007, 5} answers 0xE0070005.
  GetCatalogMessage(&message, 0xE0070005, "Default");
  EXPECT_EQ(Utf8(message), "from the file");
  // The thread locale's language catalogue answers it from the system's message tables.
  GetCatalogMessage(&message, 0x80070005, "Default");
  // This id's set and number match the file's entry, yet the file's text is not given.
  EXPECT_EQ(Utf8(message), "Access is denied.");
  // The code 0x80073039 is in neither the file nor the language catalogue, so the default is
  // shown.
  GetCatalogMessage(&message, 0x80073039, "Default");
  EXPECT_EQ(Utf8(message), "Default");
}

TEST_F(ErrorReportTest, TheModuleCatalogueFollowsTheLanguageFallBacks) {
  WriteCatalog("allcat.cat", {{0x001, 1, "{i}without language"}});
  WriteCatalog("allcat.en.cat", {{0x001, 1, "{i}english"}});
  StringC message;
  // The default locale's file names try allcat.en.cat before allcat.cat, so "english" wins.
  GetCatalogMessage(&message, 0xE0010001, "Default");
  EXPECT_EQ(Utf8(message), "english");

  // German display language: only the name without a language part is there.
  TableLocaleC german;
  german.codes = {S("deu"), S("de"), S("de")};
  SetCatalogLocale(&german);
  // Forgetting the catalogue after the locale change makes the next lookup resolve file names for
  // the German codes, and only allcat.cat matches.
  ForgetModuleCatalogForTesting();
  GetCatalogMessage(&message, 0xE0010001, "Default");
  EXPECT_EQ(Utf8(message), "without language");
}

TEST_F(ErrorReportTest, WithoutAnInstallDirectoryTheCatalogueIsLookedForInTheCurrentDirectory) {
  // Without the suite key the common directory is empty, so the catalogue's name stays relative.
  ASSERT_EQ(Registry()->DeleteKey(plat::HKEY_LOCAL_MACHINE, S(kSuiteKey), true), 0u);
  ForgetModuleCatalogForTesting();
  WriteBytes(machine_.path() + "/drive_c/here/allcat.cat",
             CatalogBytes({{0x001, 2, "{i}relative name"}}));
  char16_t saved[1024];
  ASSERT_GT(plat::GetCurrentDirectoryW(1024, saved), 0u);
  ASSERT_TRUE(plat::SetCurrentDirectoryW(u"C:\\here"));
  StringC message;
  GetCatalogMessage(&message, 0xE0010002, "Default");
  // The saved directory is restored so later tests do not run from C:\here.
  EXPECT_TRUE(plat::SetCurrentDirectoryW(saved));
  EXPECT_EQ(Utf8(message), "relative name");
}

TEST_F(ErrorReportTest, TheModuleCatalogueIsResolvedOnce) {
  StringC message;
  // This first lookup resolves the module catalogue while no file exists yet.
  GetCatalogMessage(&message, 0xE0010001, "Default");
  EXPECT_EQ(Utf8(message), "Default");
  // A catalogue installed while the process runs is not seen.
  WriteCatalog("allcat.eng-au.cat", {{0x001, 1, "{i}installed later"}});
  GetCatalogMessage(&message, 0xE0010001, "Default");
  EXPECT_EQ(Utf8(message), "Default");
  EXPECT_EQ(GetErrorCatalog(), GetErrorCatalog());
}

TEST_F(ErrorReportTest, TheLanguageCatalogueAnswersWhatTheModuleCatalogueLacks) {
  WriteCatalog("allcat.eng-au.cat", {{0x001, 1, "{w}module"}});
  TableLocaleC locale;
  locale.catalog.texts = {
      {0xE0010001, "language 1"}, {0xE0010002, "language 2"}, {0x80070005, "Access is denied."}};
  SetCatalogLocale(&locale);
  struct Case {
    std::uint32_t id;
    const char* text;
    std::int32_t severity;
  } cases[] = {
      {0xE0010001, "module", 3},
      {0xE0010002, "language 2", 4},
      {0x80070005, "Access is denied.", 4},
      {0xE0010003, "default", 2},
  };
  // The module catalogue answers first (severity 3 from its "{w}"), then the table (its fixed 4),
  // then the marked default (2).
  for (const Case& c : cases) {
    StringC text;
    std::int32_t severity = -1;
    LookupCatalogMessage(&text, &severity, c.id, "{i}default");
    EXPECT_EQ(Utf8(text), c.text) << std::hex << c.id;
    EXPECT_EQ(severity, c.severity) << std::hex << c.id;
  }
  // AddCatalog reaches the table through the thread locale.
  EXPECT_EQ(GetErrorCatalog()->AddCatalog(S("extra")), 0);
  EXPECT_EQ(locale.catalog.added, std::vector<std::string>{"extra"});
}

TEST_F(ErrorReportTest, AnswersOfTheModuleCatalogueAreTraced) {
  WriteCatalog("allcat.eng-au.cat", {{0x0A3, 7, "{w}from the module"}});
  // Only the fetch channel is captured.
  TraceCaptureC trace({"Error/Catalog/Fetch"});
  StringC text;
  std::int32_t severity = 0;
  LookupCatalogMessage(&text, &severity, 0xE0A30007, "default");
  // Number 8 has no entry, so the default text answers and nothing is traced.
  LookupCatalogMessage(&text, &severity, 0xE0A30008, "from the default text");
  EXPECT_EQ(Utf8(text), "from the default text");
  // Only the catalogue's answer is traced, with the set and number of its id.
  EXPECT_EQ(trace.Lines(),
            std::vector<std::string>{"Message s163m7 from module catalog: from the module"});
  EXPECT_EQ(trace.Channels(), std::vector<std::string>{"Error/Catalog/Fetch"});
}

TEST_F(ErrorReportTest, APlainDefaultKeepsTheSeverityACatalogueLeft) {
  // The module catalogue's text selects nothing but says "w"; the plain default text is shown
  // with that severity.
  WriteCatalog("allcat.eng-au.cat", {{0x001, 1, "{w"}});
  StringC text;
  std::int32_t severity = -1;
  LookupCatalogMessage(&text, &severity, 0xE0010001, "Plain");
  EXPECT_EQ(Utf8(text), "Plain");
  EXPECT_EQ(severity, 3);
  // A marked default goes through variant selection, which sets its own severity of 2.
  LookupCatalogMessage(&text, &severity, 0xE0010001, "{i}Marked");
  EXPECT_EQ(Utf8(text), "Marked");
  EXPECT_EQ(severity, 2);
}

TEST_F(ErrorReportTest, NoArgsKeepsTheTextUnformatted) {
  // ReportErrorNoArgs looks the text up without formatting, so the directives and the lone "%"
  // stay as written.
  EXPECT_EQ(ReportErrorNoArgs(0xE0010007, "{w}Literal %1$s 100%"), 0xE0010007u);
  EXPECT_EQ(ThreadErrorParts(),
            (std::vector<RecordedErrorT>{{0xE0010007, 3, "Literal %1$s 100%"}}));
  StringC text;
  std::int32_t severity = 0;
  // There is one argument for two directives, so the missing one is filled in empty.
  FormatCatalogMessage(&text, &severity, 0xE0010007, "{w}%1$s of %2$s", MakeTextArgList("one"));
  EXPECT_EQ(Utf8(text), "one of ");
}

// These helpers pack their variadic arguments into a va_list, as callers of the Va forms do.
std::uint32_t ReportVariadic(std::uint32_t id, const char* default_text, ...) {
  va_list arguments;
  va_start(arguments, default_text);
  const std::uint32_t result = ReportErrorVa(id, default_text, arguments);
  va_end(arguments);
  return result;
}

void FormatVariadic(StringC* text, std::int32_t* severity, std::uint32_t id,
                    const char* default_text, ...) {
  va_list arguments;
  va_start(arguments, default_text);
  FormatCatalogMessageVa(text, severity, id, default_text, arguments);
  va_end(arguments);
}

TEST_F(ErrorReportTest, VaListArgumentsAreReadAsTheDefaultTextDeclaresThem) {
  // The catalogue text uses the arguments in another order; their types come from the default.
  WriteCatalog("allcat.eng-au.cat", {{0x0A3, 9, "{e}%2$d before %1$s"}});
  // The default's "%s then %d" says how to read the va_list: a string, then an int. The catalogue
  // text then uses the two in reverse order, and its "{e}" gives severity 4.
  EXPECT_EQ(ReportVariadic(0xE0A30009, "{i}%s then %d", "name", 42), 0xE0A30009u);
  // This id has no catalogue entry: "%ld" reads a long, and the default is formatted with severity
  // 2.
  EXPECT_EQ(ReportVariadic(0xE0A3000A, "{i}%s then %ld", "other", 5L), 0xE0A3000Au);
  EXPECT_EQ(ThreadErrorParts(), (std::vector<RecordedErrorT>{{0xE0A30009, 4, "42 before name"},
                                                             {0xE0A3000A, 2, "other then 5"}}));
  StringC text;
  std::int32_t severity = -1;
  // A null default declares no arguments, so none are read, and the result is empty with severity
  // 4.
  FormatVariadic(&text, &severity, 0xE0A3000B, nullptr);
  EXPECT_EQ(Utf8(text), "");
  EXPECT_EQ(severity, 4);
}

TEST_F(ErrorReportTest, DefaultTextsBeyondAsciiDeclareTheirArgumentsAlike) {
  // The directives of a default text are read the same whether it is ASCII, UTF-8 with a marker
  // or in the system code page (1252 here).
  struct CaseT {
    const char* default_text;
    const char* expected;
  };
  const CaseT cases[] = {
      {"\1\1i\1%2$d of %1$s", "7 of name"},
      {"\1\1i\1R\xc3\xa9sum\xc3\xa9 %2$d of %1$s", "R\xc3\xa9sum\xc3\xa9 7 of name"},
      {"Caf\xe9 %2$d of %1$s", "Caf\xc3\xa9 7 of name"},
      {"%2$d of %1$s \xe9", "7 of name \xc3\xa9"},
  };
  // The first two texts are marked UTF-8, and the first is all ASCII and scanned in place. The
  // last two are plain code page texts, made into strings before their directives are read.
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.expected);
    StringC text;
    std::int32_t severity = -1;
    FormatVariadic(&text, &severity, 0xE0A3000C, c.default_text, "name", 7);
    EXPECT_EQ(Utf8(text), c.expected);
  }
}

TEST_F(ErrorReportTest, ErrorsLandInTheCallingThreadsBuffer) {
  WriteCatalog("allcat.eng-au.cat", {{0x0A3, 1, "{w}shared %1$d"}});
  constexpr int kThreads = 6;
  constexpr int kReports = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread alternates catalogued ids and default ids, with numbers of its own (t × 1000 +
    // i), so a report landing in another thread's buffer shows up as a wrong number.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < kReports; ++i) {
        const std::uint32_t id = i % 2 ? 0xE0A30001 : 0xE0A30002;
        ReportError(id, "{i}own %1$d", MakeInt32ArgList(t * 1000 + i));
      }
      const std::vector<RecordedErrorT> errors = ThreadErrorParts();
      // Failures are counted in an atomic and checked after the joins.
      if (errors.size() != kReports) ++wrong;
      for (int i = 0; i < kReports && i < static_cast<int>(errors.size()); ++i) {
        const std::string number = std::to_string(t * 1000 + i);
        // Odd i takes the catalogue's "shared" text with severity 3, and even i takes the default
        // "own" text with severity 2.
        const RecordedErrorT expected = i % 2 ? RecordedErrorT{0xE0A30001, 3, "shared " + number}
                                              : RecordedErrorT{0xE0A30002, 2, "own " + number};
        if (!(errors[i] == expected)) ++wrong;
      }
      // Each thread clears its own buffer before it ends.
      ClearThreadErrors();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The main thread reported nothing, so its buffer stays empty.
  EXPECT_TRUE(ThreadErrorParts().empty());
}

TEST_F(ErrorReportTest, TheFirstLookupsOfSeveralThreadsShareOneModuleCatalogue) {
  WriteCatalog("allcat.eng-au.cat", {{0x001, 1, "{i}catalogued"}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // All eight threads may resolve the module catalogue at once, but only one catalogue is kept and
  // each thread must answer from it.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong] {
      StringC text;
      GetCatalogMessage(&text, 0xE0010001, "Default");
      if (Utf8(text) != "catalogued") ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ErrorReportTest, DynamicLibraryErrorsReadTheCatalogue) {
  DynLoadC missing(S("no_such_library"), true);
  EXPECT_FALSE(missing.IsLoaded());
  // ERROR_MOD_NOT_FOUND as an HRESULT: the language catalogue knows it.
  TableLocaleC locale;
  locale.catalog.texts = {{0x8007007E, "The specified module could not be found."}};
  SetCatalogLocale(&locale);
  // The code is set explicitly, so the text depends on this code alone.
  plat::SetLastError(plat::ERROR_MOD_NOT_FOUND);
  // GetErrorText looks up 0x8007007E, which the table holds, through the process catalogue.
  EXPECT_EQ(Utf8(DynLoadC::GetErrorText()), "The specified module could not be found.");
  // A code that neither the table nor the system's message tables know.
  plat::SetLastError(0x3039);
  // 0x80073039 is in neither the table nor the file, so the fixed text is returned.
  EXPECT_EQ(Utf8(DynLoadC::GetErrorText()), "LoadLibrary failed.");
}

}  // namespace
