#include "common/log/log_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/object_count.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_entry.h"
#include "common/log/log_file_logger.h"
#include "common/log/testing/log_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using log_testing::kLogFile;
using log_testing::LogTestEnvironment;
using log_testing::ReadLines;
using ::testing::MatchesRegex;

using log_testing::kCatalogPath;
using log_testing::kTimePattern;

// The process-wide object count now.
std::int32_t ObjectCount() {
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

// The text after "] " of each line of the log file.
std::vector<std::string> Bodies() {
  std::vector<std::string> bodies;
  for (const std::string& line : ReadLines(kLogFile)) {
    const std::size_t end = line.find("] ");
    bodies.push_back(end == std::string::npos ? "<" + line + ">" : line.substr(end + 2));
  }
  return bodies;
}

TEST(LogManagerTest, LogsToTheFileInTheLogFormat) {
  LogTestEnvironment environment;
  {
    log_LogManagerC manager;
    ASSERT_EQ(manager.InstanceCount(), 1);
    EXPECT_EQ(
        manager.LogMessage('G', 0, 0xE0020005, "\1\1i\1Installing %1$s, %2$d of %3$d", "pkg", 1, 3),
        plat::S_OK);
    EXPECT_EQ(manager.LogMessageParts('B', 7, 2, 6, "\1\1i\1Done"), plat::S_OK);
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], MatchesRegex(std::string(R"(\[)") + kTimePattern +
                                     R"( \(G, 0\)\] Installing pkg, 1 of 3)"))
      << lines[0];
  EXPECT_THAT(lines[1], MatchesRegex(std::string(R"(\[)") + kTimePattern + R"( \(B, 7\)\] Done)"))
      << lines[1];
}

TEST(LogManagerTest, ModulesAreTrimmedComparedWithoutCaseAndNotDuplicated) {
  const struct {
    const char* modules;
    int instances;
  } cases[] = {
      {" Default ; ", 1}, {"default;default", 1},    {"DEFAULT;\tdefault\r\n", 1},  {"", 0},
      {";;", 0},          {"no_such_logger.dll", 0}, {"default;no_such_logger", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modules);
    LogTestEnvironment environment;
    environment.Set("LogModules", c.modules);
    log_LogManagerC manager;
    EXPECT_EQ(manager.InstanceCount(), c.instances);
    if (c.instances == 1) {
      EXPECT_STREQ(manager.InstanceAt(0)->Name().CStr(), "default");
    }
  }
}

TEST(LogManagerTest, FlagsComeFromLogFlags) {
  const struct {
    const char* text;
    std::uint32_t flags;
  } cases[] = {{"", 1}, {"3", 3}, {"0", 0}, {"2", 2}, {"12abc", 12}, {"abc", 0}, {" 1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogTestEnvironment environment;
    environment.Set("LogFlags", c.text);
    log_LogManagerC manager;
    EXPECT_EQ(manager.GetFlags(), c.flags);
  }
}

TEST(LogManagerTest, LevelFilterDecidesWhatIsWritten) {
  LogTestEnvironment environment;
  environment.Set("LogLevel", "G0-2");
  {
    log_LogManagerC manager;
    const struct {
      std::int32_t category;
      std::int32_t level;
      const char* text;
    } entries[] = {
        {'G', 0, "G0"},
        {'G', 1, "G1"},
        {'G', 2, "G2"},
        {'G', 3, "G3 no"},
        {'H', 0, "H0 no"},
        {'~', 0, "tilde no"},
        {'G', 32, "32 no"},
        {'G', -1, "minus no"},
        // The whole values count, not their low bytes.
        {'G' + 256, 0, "wide category no"},
        {'G', 256, "wide level no"},
        {'@', 0, "below A no"},
    };
    for (const auto& entry : entries) {
      // Takes answers before logging what logging then does.
      const std::string text = entry.text;
      EXPECT_EQ(manager.Takes(entry.category, entry.level),
                text.size() < 3 || text.compare(text.size() - 3, 3, " no") != 0)
          << text;
      manager.LogMessage(entry.category, entry.level, 0xE0010001, kLogTextDefaultText, entry.text);
    }
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"G0", "G1", "G2"}));
}

TEST(LogManagerTest, LineNobodyTakesNeverReadsItsArguments) {
  LogTestEnvironment environment;
  environment.Set("LogLevel", "G0");
  {
    log_LogManagerC manager;
    // A text argument that is no valid pointer: formatting the line would read through it.
    const char* unreadable = reinterpret_cast<const char*>(std::uintptr_t{1});
    manager.LogMessage('G', 1, 0xE0010001, kLogTextDefaultText, unreadable);
    manager.LogMessage('H', 0, 0xE0010001, kLogTextDefaultText, unreadable);
    manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "taken");
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"taken"}));
}

TEST(LogManagerTest, EmptyLevelWritesNothing) {
  LogTestEnvironment environment;
  environment.Set("LogLevel", "");
  {
    log_LogManagerC manager;
    manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "nothing");
  }
  EXPECT_TRUE(Bodies().empty());
}

TEST(LogManagerTest, LogTextWritesTheTextAsCategoryGLevelZero) {
  LogTestEnvironment environment;
  {
    log_LogManagerC manager;
    plat::BSTR text = plat::SysAllocString(u"from a script");
    EXPECT_EQ(manager.LogText(text), plat::S_OK);
    plat::SysFreeString(text);
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" (G, 0)] from a script"), std::string::npos) << lines[0];
}

TEST(LogManagerTest, CatalogueTextsShapeTheLine) {
  LogTestEnvironment environment;
  environment.Set("LogMsgCatPath", kCatalogPath);
  ASSERT_TRUE(log_testing::WriteCatalog(kCatalogPath,
                                        {{kLogTimeFormatMessage, "\x01\x01i\x01%%Y"},
                                         {kLogLineMessage, "\x01\x01i\x01<%1$s|%2$c|%3$d> %4$s"},
                                         {0xE0020009, "{w}Catalogue says %1$s"}}));
  {
    log_LogManagerC manager;
    ASSERT_NE(manager.GetCatalog(), nullptr);
    manager.LogMessage('K', 4, 0xE0020009, "\1\1i\1Default says %1$s", "hello");
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], MatchesRegex(R"(<[0-9]{4}\|K\|4> Catalogue says hello)")) << lines[0];
}

// The default line is put together directly; a catalogue line goes through the formatter. Both
// give the same bytes, also for text beyond ASCII.
TEST(LogManagerTest, DefaultAndCatalogueLinesAgree) {
  const char* const texts[] = {"Installing package", "Gr\xC3\xB6\xC3\x9F\xE2\x82\xAC 100%",
                               "http://u:secret@h/x \xC3\xA9t\xC3\xA9", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<std::string> lines[2];
    for (int with_catalogue = 0; with_catalogue < 2; ++with_catalogue) {
      LogTestEnvironment environment;
      environment.Set("LogMsgCatPath", kCatalogPath);
      // The catalogue's line differs from the default one only by a second blank.
      const std::uint32_t id = with_catalogue ? kLogLineMessage : 0xE0020001;
      ASSERT_TRUE(log_testing::WriteCatalog(kCatalogPath,
                                            {{id, "\x01\x01i\x01[%1$s (%2$c, %3$d)]  %4$s"}}));
      {
        log_LogManagerC manager;
        manager.LogMessage('q', 31, 0xE0020009, "\1\1i\1%1$s", text);
      }
      lines[with_catalogue] = ReadLines(kLogFile);
    }
    ASSERT_EQ(lines[0].size(), 1u);
    ASSERT_EQ(lines[1].size(), 1u);
    const std::size_t blank = lines[1][0].find(")]  ");
    ASSERT_NE(blank, std::string::npos) << lines[1][0];
    // The times may differ by a second; what follows them must not.
    const std::string tail0 = lines[0][0].substr(lines[0][0].find(" (q, 31)] "));
    const std::string tail1 = lines[1][0].substr(lines[1][0].find(" (q, 31)]  "));
    EXPECT_EQ(tail0, std::string(" (q, 31)] ") + tail1.substr(std::string(" (q, 31)]  ").size()));
    EXPECT_EQ(tail0.find("secret"), std::string::npos) << tail0;
  }
}

TEST(LogManagerTest, PasswordsInUrlsNeverReachTheLogFile) {
  const struct {
    const char* text;
    const char* secret;
  } cases[] = {
      {"Downloading http://agent:S3cr3t@dist.example/pkg/a.cab", "S3cr3t"},
      {"Retry ftp://u:pa%40ss@h.example:21/x and https://v:Other@k.example/", "pa%40ss"},
      {"Retry ftp://u:pa%40ss@h.example:21/x and https://v:Other@k.example/", "Other"},
      {"Proxy http://me:p@ss:word@proxy:8080", "ss:word"},
      {"Server https://user:hunter2@", "hunter2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogTestEnvironment environment;
    environment.Set("LogFlags", "3");
    {
      log_LogManagerC manager;
      manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, c.text);
    }
    const std::string log = log_testing::ReadFile(kLogFile);
    EXPECT_NE(log.find("@"), std::string::npos) << log;
    EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
  }
}

TEST(LogManagerTest, CloseStopsLoggingAndMessageTexts) {
  LogTestEnvironment environment;
  environment.Set("LogMsgCatPath", kCatalogPath);
  ASSERT_TRUE(log_testing::WriteCatalog(kCatalogPath, {{0xE0020001, "{i}Stored text"}}));
  {
    log_LogManagerC manager;
    plat::BSTR text = nullptr;
    ASSERT_EQ(manager.GetMessageText(0xE0020001, &text), plat::S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Stored text");
    plat::SysFreeString(text);
    // An id the catalogue lacks gives the empty text.
    ASSERT_EQ(manager.GetMessageText(0xE0020002, &text), plat::S_OK);
    EXPECT_EQ(plat::SysStringLen(text), 0u);
    plat::SysFreeString(text);
    EXPECT_EQ(manager.GetMessageText(0xE0020001, nullptr), plat::E_FAIL);

    manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "before");
    EXPECT_TRUE(manager.Takes('G', 0));
    EXPECT_EQ(manager.Close(), plat::S_OK);
    EXPECT_FALSE(manager.Takes('G', 0));
    EXPECT_EQ(manager.GetCatalog(), nullptr);
    EXPECT_EQ(manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "after"), plat::S_OK);
    EXPECT_EQ(manager.LogMessageParts('G', 0, 1, 1, kLogTextDefaultText, "after"), plat::S_OK);
    plat::BSTR script_text = plat::SysAllocString(u"after");
    EXPECT_EQ(manager.LogText(script_text), plat::S_OK);
    plat::SysFreeString(script_text);
    text = nullptr;
    EXPECT_EQ(manager.GetMessageText(0xE0020001, &text), plat::E_FAIL);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"before"}));
}

// LogMessageVa reports the closed catalogue.
plat::HRESULT LogVa(log_LogManagerC* manager, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const plat::HRESULT result = manager->LogMessageVa('G', 0, 1, 1, format, arguments);
  va_end(arguments);
  return result;
}

TEST(LogManagerTest, LogMessageVaFailsAfterClose) {
  LogTestEnvironment environment;
  log_LogManagerC manager;
  EXPECT_EQ(LogVa(&manager, kLogTextDefaultText, "open"), plat::S_OK);
  manager.Close();
  EXPECT_EQ(LogVa(&manager, kLogTextDefaultText, "closed"), plat::E_FAIL);
}

TEST(LogManagerTest, CatalogPathFromThePreferences) {
  const struct {
    const char* catalog;
    const char* program;
    const char* expected;
  } cases[] = {
      {"D:\\cat\\log.cat", "C:\\prog", "D:\\cat\\log.cat"},
      {"", "C:\\prog", "C:\\prog\\system\\krlog.cat"},
      {"", "", "system\\krlog.cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    LogTestEnvironment environment;
    environment.Set("LogMsgCatPath", c.catalog);
    environment.Set("ProgramPath", c.program);
    EXPECT_EQ(Utf8(log_LogManagerC::GetCatalogPath()), c.expected);
  }
}

TEST(LogManagerTest, QueryInterfaceAnswersItsInterfaces) {
  LogTestEnvironment environment;
  auto* manager = new log_LogManagerC();
  manager->AddRef();
  const plat::IID own[] = {plat::IID_IUnknown, IID_log_LogManagerI, IID_QVTKRLoggerI};
  for (const plat::IID& iid : own) {
    void* object = nullptr;
    ASSERT_EQ(manager->QueryInterface(iid, &object), plat::S_OK);
    EXPECT_EQ(object, static_cast<log_LogManagerI*>(manager));
    manager->Release();
  }
  void* dispatch = nullptr;
  ASSERT_EQ(manager->QueryInterface(plat::IID_IDispatch, &dispatch), plat::S_OK);
  ASSERT_NE(dispatch, nullptr);
  EXPECT_NE(dispatch, static_cast<void*>(static_cast<log_LogManagerI*>(manager)));
  // The view leads back to the object.
  void* back = nullptr;
  ASSERT_EQ(static_cast<plat::IDispatch*>(dispatch)->QueryInterface(IID_log_LogManagerI, &back),
            plat::S_OK);
  EXPECT_EQ(back, static_cast<log_LogManagerI*>(manager));
  manager->Release();
  static_cast<plat::IDispatch*>(dispatch)->Release();

  void* other = &other;
  const plat::IID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(manager->QueryInterface(unknown, &other), plat::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(manager->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(manager->Release(), 0u);
}

TEST(LogManagerTest, ReferencesMoveTheObjectCount) {
  LogTestEnvironment environment;
  const std::int32_t start = ObjectCount();
  auto* manager = new log_LogManagerC();
  EXPECT_EQ(ObjectCount(), start);
  EXPECT_EQ(manager->AddRef(), 1u);
  EXPECT_EQ(manager->AddRef(), 2u);
  EXPECT_EQ(ObjectCount(), start + 2);
  EXPECT_EQ(manager->Release(), 1u);
  EXPECT_EQ(ObjectCount(), start + 1);
  EXPECT_EQ(manager->Release(), 0u);  // deletes it
  EXPECT_EQ(ObjectCount(), start);
}

TEST(LogManagerTest, DispatchViewWithoutTypeLibrary) {
  LogTestEnvironment environment;
  auto* manager = new log_LogManagerC();
  plat::IDispatch* dispatch = nullptr;
  ASSERT_EQ(manager->QueryInterface(plat::IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
            plat::S_OK);
  plat::UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), plat::S_OK);
  EXPECT_EQ(count, 1u);
  plat::ITypeInfo* info = reinterpret_cast<plat::ITypeInfo*>(&info);
  EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), plat::DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), plat::TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);
  plat::WCHAR name[] = u"LogText";
  plat::WCHAR* names[] = {name};
  plat::DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(plat::GUID_NULL, names, 1, 0, &id),
            plat::TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(dispatch->Invoke(1, plat::GUID_NULL, 0, plat::DISPATCH_METHOD, nullptr, nullptr,
                             nullptr, nullptr),
            plat::TYPE_E_LIBNOTREGISTERED);
  // The view's reference is the object's: releasing it deletes the manager.
  EXPECT_EQ(dispatch->Release(), 0u);
}

TEST(LogManagerTest, ProcessManagerLivesUntilItsLastReference) {
  LogTestEnvironment environment;
  const std::int32_t start = ObjectCount();
  ReleaseLogManager(true);  // none yet: nothing happens
  log_LogManagerI* manager = GetLogManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(GetLogManager(), manager);
  EXPECT_EQ(ObjectCount(), start + 1);

  // Another holder keeps it: dropping the process's reference does not make a second manager.
  manager->AddRef();
  ReleaseLogManager(false);
  EXPECT_EQ(GetLogManager(), manager);
  ReleaseLogManager(false);  // the process's reference is gone already: the holder's stays
  manager->LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "still here");
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_EQ(ObjectCount(), start);

  // Forgotten with its last reference: the next call makes a new one.
  log_LogManagerI* second = GetLogManager();
  ASSERT_NE(second, nullptr);
  second->AddRef();
  second->AddRef();
  ReleaseLogManager(true);
  EXPECT_EQ(ObjectCount(), start);
  log_LogManagerI* third = GetLogManager();
  ASSERT_NE(third, nullptr);
  ReleaseLogManager(false);
  EXPECT_EQ(ObjectCount(), start);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"still here"}));
}

void Log(const char* text) {
  GetLogManager()->LogMessage('G', 0, 0xE0020011, "\1\1i\1%1$s", text);
}

TEST(LogLineBatchTest, LinesWaitForTheOutermostBatchOrAFlushAndKeepTheirOrder) {
  LogTestEnvironment environment;
  Log("before");
  {
    LogLineBatchC batch;
    Log("one");
    {
      LogLineBatchC inner;
      Log("two");
    }
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"before"}));
    batch.Flush();
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"before", "one", "two"}));
    Log("three");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"before", "one", "two"}));
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"before", "one", "two", "three"}));
  Log("after");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"before", "one", "two", "three", "after"}));
  ReleaseLogManager(true);
}

TEST(LogLineBatchTest, AnotherThreadsLineGoesOutAtOnceAfterTheLinesWaiting) {
  LogTestEnvironment environment;
  {
    LogLineBatchC batch;
    Log("held");
    std::thread([] {
      // A batch of its own starts none while this thread's is open.
      LogLineBatchC other;
      Log("other");
      EXPECT_EQ(Bodies(), (std::vector<std::string>{"held", "other"}));
    }).join();
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"held", "other"}));
    Log("held again");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"held", "other"}));
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"held", "other", "held again"}));
  ReleaseLogManager(true);
}

TEST(LogLineBatchTest, LinesPastTheLimitGoOutWhole) {
  LogTestEnvironment environment;
  constexpr std::size_t kLines = 80;
  const std::string filler(1000, 'x');
  std::vector<std::string> expected;
  {
    LogLineBatchC batch;
    for (std::size_t i = 0; i < kLines; ++i) {
      expected.push_back(std::to_string(i) + filler);
      Log(expected.back().c_str());
    }
    const std::vector<std::string> written = Bodies();
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), kLines);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], expected[i]);
  }
  EXPECT_EQ(Bodies(), expected);
  ReleaseLogManager(true);
}

// The manager goes while a batch is open: its file gets the lines, and the batch's end makes no
// new manager.
TEST(LogLineBatchTest, AManagerReleasedDuringABatchWritesWhatWaited) {
  LogTestEnvironment environment;
  const std::int32_t start = ObjectCount();
  {
    LogLineBatchC batch;
    Log("waiting");
    ReleaseLogManager(true);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"waiting"}));
    batch.Flush();
  }
  EXPECT_EQ(ObjectCount(), start);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"waiting"}));
}

// The catalogue's answers are kept per message id and default text.
TEST(LogManagerTest, OneIdWithAnotherDefaultTextGetsThatText) {
  LogTestEnvironment environment;
  {
    log_LogManagerC manager;
    manager.LogMessage('G', 0, 0xE0020012, "\1\1i\1first %1$s", "a");
    manager.LogMessage('G', 0, 0xE0020012, "\1\1i\1second %1$d", 7);
    manager.LogMessage('G', 0, 0xE0020012, "\1\1i\1first %1$s", "b");
  }
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"first a", "second 7", "first b"}));
}

// Eight threads log at once through one manager: every line whole, none lost.
TEST(LogManagerTest, ConcurrentLoggingKeepsEveryLineWhole) {
  LogTestEnvironment environment;
  environment.Set("LogFlags", "1");
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    log_LogManagerC manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&manager, t] {
        const std::string filler(30 + 11 * t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          manager.LogMessage('G', t, 0xE0020010, "\1\1i\1thread %1$d line %2$d %3$s", t, i,
                             filler.c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::string pattern = std::string(R"(\[)") + kTimePattern +
                              R"( \(G, [0-9]\)\] \{[0-9]+\} thread [0-9] line [0-9]+ [a-z]+)";
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines));
  for (const std::string& line : lines) {
    ASSERT_THAT(line, MatchesRegex(pattern));
    // The entry's number, the thread's number, the line's number and its filler.
    int number = 0;
    int t = 0;
    int i = 0;
    int filler = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("(G, "), "(G, %d)] {%*d} thread %d line %d %n",
                          &number, &t, &i, &filler),
              3)
        << line;
    ASSERT_LT(t, kThreads);
    ASSERT_LT(i, kLines);
    EXPECT_EQ(number, t);
    EXPECT_EQ(line.substr(line.find("(G, ") + filler),
              std::string(30 + 11 * t, static_cast<char>('a' + t)));
    EXPECT_FALSE(seen[t][i]) << line;
    seen[t][i] = true;
  }
}

}  // namespace
