/*
 * Tests the log file writer from outside, through files and the kernel's answers. Each test that
 * touches files sets preferences and files in a LogTestEnvironment, usually a fresh one per case.
 * It then builds a logger, which opens the file and may roll it over in its constructor, and
 * writes entries through WriteEntry. It lets the logger end in an inner scope and reads the file
 * back. Tests about other users run as root: they get a user's token by overriding the thread's
 * identity, and judge a file's permissions by impersonating that user and trying to open it.
 */
#include "common/log/log_file_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/log/log_entry.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/planted_files.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using log_testing::kLogFile;
using log_testing::kOldFile;
using log_testing::LogTestEnvironment;
using log_testing::ReadFile;
using log_testing::ReadLines;
using log_testing::WriteFile;
using ::testing::MatchesRegex;

// The time as "%c" gives it in the C run time's default locale.
using log_testing::kTimePattern;

// The user whose profile is loaded under the name "nobody" below; the tests use it as another
// account that may read files only as permissions allow.
constexpr plat::UserId kNobody = 65534;
// A user of no account of its own.
constexpr plat::UserId kStranger = 54321;

// A token of the user (the caller closes it).
plat::HANDLE TokenOf(plat::UserId uid) {
  // The token is opened while the override is in force, so it is uid's; the override ends with
  // this scope, but the opened handle stays with the caller.
  plat::ThreadTokenOverride acting(uid);
  plat::HANDLE token = nullptr;
  // A failed open is recorded as a test failure, and the caller then gets whatever the call left
  // in token.
  EXPECT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_READ, 1, &token));
  return token;
}

// Whether the user may open the file for reading, as the kernel answers a thread that
// impersonates the user.
bool UserCanRead(plat::UserId uid, const std::string& path) {
  // If impersonation fails, nothing is tried and the answer is false.
  plat::HANDLE token = TokenOf(uid);
  bool opened = false;
  if (plat::ImpersonateLoggedOnUser(token)) {
    // All three share modes are granted, so a refusal while a logger holds the file open comes
    // from the file's permissions, not from sharing.
    plat::HANDLE file =
        plat::CreateFileA(path.c_str(), plat::GENERIC_READ,
                          plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                          nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    opened = file != plat::INVALID_HANDLE_VALUE;
    if (opened) plat::CloseHandle(file);
    // The thread returns to its own identity before the token is closed, so later steps run as the
    // test process again.
    plat::RevertToSelf();
  }
  plat::CloseHandle(token);
  return opened;
}

// For its lifetime the process logs for the user, in the folder.
class LoggingForC {
 public:
  // Loggers built while this object lives take the user's folder and token; loggers built earlier
  // keep their file.
  LoggingForC(plat::HANDLE token, const char* folder) { SetLogFileUser(token, S(folder)); }
  // A null token with an empty folder sends later loggers back to the preferences' names and the
  // process's own rights; copying is deleted so this reset happens once.
  ~LoggingForC() { SetLogFileUser(nullptr, StringC()); }
  LoggingForC(const LoggingForC&) = delete;
  LoggingForC& operator=(const LoggingForC&) = delete;
};

// Writes one entry of message 0xE0010001 ("%1$s") with the text after the flags through the
// logger.
void WriteEntry(log_LogFileLoggerC* logger, std::int32_t category, std::int32_t level,
                std::uint32_t flags, ...) {
  // The arguments after flags are handed to the entry as a va_list, and the entry's text is built
  // from them.
  va_list arguments;
  va_start(arguments, flags);
  {
    log_LogEntryC entry(nullptr, category, level, flags, 1, 1, kLogTextDefaultText, arguments);
    // Formatting happens inside the inner scope, while the va_list is still live; the entry ends
    // before va_end.
    entry.Format();
    logger->Write(&entry);
  }
  va_end(arguments);
}

void WriteText(log_LogFileLoggerC* logger, const char* text) {
  // Category 'G', level 0 and flags 0, so the line carries no process or time prefix.
  WriteEntry(logger, 'G', 0, 0, text);
}

TEST(FormatLogTimeTest, DateFormsAreThoseOfTheRunTimesDefaultLocale) {
  // The fields use struct tm's own counting, years from 1900 and months from zero, and weekday and
  // day of year are set to agree, so no conversion has to derive them.
  std::tm time{};
  time.tm_year = 126;
  time.tm_mon = 11;
  time.tm_mday = 10;
  time.tm_hour = 9;
  time.tm_min = 15;
  time.tm_sec = 2;
  time.tm_wday = 4;
  time.tm_yday = 343;
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%c", "12/10/26 09:15:02"}, {"%x", "12/10/26"}, {"%X", "09:15:02"},
      {"%%c %Y", "%c 2026"},       {"%H%", "09%"},     {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A lone trailing "%" stays literal ("%H%" gives "09%"), and an empty format gives empty text,
    // which looks the same as an overlong one.
    EXPECT_STREQ(FormatLogTime(c.format, time).CStr(), c.expected);
  }
  // Longer than the time text may be: nothing.
  EXPECT_STREQ(FormatLogTime(std::string(200, 'x').c_str(), time).CStr(), "");
}

TEST(ParseLogFileSizeTest, DecimalUnlessAPrefixSaysOtherwise) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"4000000", 4000000},
      {"0100", 100},
      {"007", 7},
      {"0", 0},
      {"0x10", 16},
      {"-5", -5},
      {"", 0},
      {"abc", 0},
      {"8589934592", 8589934592LL},
  };
  // "0100" and "007" stay decimal despite the leading zero, "0x10" is read as 16, and 8589934592
  // (2^33) only fits because the result is 64-bit; empty and non-numeric text give 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLogFileSize(S(c.text)), c.expected);
  }
}

TEST(LogFileLoggerTest, WritesLinesInTheLogFormat) {
  LogTestEnvironment environment;
  {
    log_LogFileLoggerC logger;
    ASSERT_TRUE(logger.IsOpen());
    EXPECT_STREQ(logger.Name().CStr(), "default");
    // The logger lives in an inner scope, so it has closed the file before the file is read back.
    WriteEntry(&logger, 'G', 0, 0, "Installing package");
    WriteEntry(&logger, 'N', 17, 0, "Second line");
  }
  const std::string bytes = ReadFile(kLogFile);
  // Each line ends with CR LF.
  ASSERT_GE(bytes.size(), 2u);
  // The raw bytes are checked for CR LF because ReadLines hands back lines without their endings,
  // as the "earlier line" test below shows.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], MatchesRegex(std::string(R"(\[)") + kTimePattern +
                                     R"( \(G, 0\)\] Installing package)"))
      << lines[0];
  EXPECT_THAT(lines[1],
              MatchesRegex(std::string(R"(\[)") + kTimePattern + R"( \(N, 17\)\] Second line)"))
      << lines[1];
}

TEST(LogFileLoggerTest, PrefixFollowsTheFlags) {
  const std::string pid = std::to_string(plat::GetCurrentProcessId());
  // The CPU times as the prefix shows them: user seconds with three decimals and "U", then kernel
  // seconds with "K".
  const std::string times = R"([0-9]+\.[0-9]{3}U\+[0-9]+\.[0-9]{3}K)";
  const struct {
    std::uint32_t flags;
    std::string prefix;
  } cases[] = {
      {0, ""},
      {1, R"(\{)" + pid + R"(\} )"},
      {2, R"(\{)" + times + R"(\} )"},
      {3, R"(\{)" + pid + ": " + times + R"(\} )"},
      // Other bits have no effect.
      {4, ""},
      {5, R"(\{)" + pid + R"(\} )"},
  };
  // Bit 0 adds the process id and bit 1 the times; with both, they are joined by ": ". Flags 5 is
  // 4|1, so only the id appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    LogTestEnvironment environment;
    {
      log_LogFileLoggerC logger;
      WriteEntry(&logger, 'G', 0, c.flags, "text");
    }
    const std::vector<std::string> lines = ReadLines(kLogFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], MatchesRegex(std::string(R"(\[)") + kTimePattern + R"( \(G, 0\)\] )" +
                                       c.prefix + "text"))
        << lines[0];
  }
}

TEST(LogFileLoggerTest, AppendsToAnExistingLog) {
  LogTestEnvironment environment;
  // Existing content must survive: the file is appended to, not truncated.
  ASSERT_TRUE(WriteFile(kLogFile, "earlier line\r\n"));
  {
    log_LogFileLoggerC logger;
    WriteText(&logger, "later");
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_NE(lines[1].find("later"), std::string::npos);
}

TEST(LogFileLoggerTest, RollsOverAtOpenOnlyWhenTheFileExceedsTheLimit) {
  const std::string content(100, 'x');
  const struct {
    const char* limit;
    bool rolls;
  } cases[] = {
      {"0", false},   {"-1", false},      {"100", false},  // exactly the limit: kept
      {"99", true},   {"0100", false},                     // decimal, not octal 64
      {"0x10", true}, {"4000000", false}, {"", false},
  };
  // The 100-byte file rolls only when it is strictly larger than the limit: "100" keeps it and
  // "99" rolls it. "0x10" means 16 and rolls. A limit of 0, a negative one, or an empty text that
  // parses as 0 never rolls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    LogTestEnvironment environment;
    environment.Set("LogFileSize", c.limit);
    ASSERT_TRUE(WriteFile(kLogFile, content));
    {
      log_LogFileLoggerC logger;
      ASSERT_TRUE(logger.IsOpen());
      WriteText(&logger, "new");
    }
    const std::string log = ReadFile(kLogFile);
    // A rollover moves the whole old content aside, so none of the filler is left in the live log.
    if (c.rolls) {
      EXPECT_EQ(ReadFile(kOldFile), content);
      EXPECT_EQ(log.find('x'), std::string::npos);
    } else {
      EXPECT_FALSE(log_testing::FileExists(kOldFile));
      EXPECT_EQ(log.substr(0, content.size()), content);
    }
    EXPECT_NE(log.find("new"), std::string::npos);
  }
}

TEST(LogFileLoggerTest, RollOverReplacesTheOldGenerationAndMakesItsDirectory) {
  LogTestEnvironment environment;
  environment.Set("LogFileSize", "10");
  environment.Set("LogFileOld", "C:\\old\\logs\\launcher.old");
  ASSERT_TRUE(WriteFile("C:\\old\\logs\\launcher.old", "oldest"));
  ASSERT_TRUE(WriteFile(kLogFile, "previous run's log"));
  {
    log_LogFileLoggerC logger;
    WriteText(&logger, "this run");
  }
  // An existing old generation is replaced, not appended to.
  EXPECT_EQ(ReadFile("C:\\old\\logs\\launcher.old"), "previous run's log");

  LogTestEnvironment fresh;
  fresh.Set("LogFileSize", "10");
  fresh.Set("LogFileOld", "C:\\new\\dir\\launcher.old");
  ASSERT_TRUE(WriteFile(kLogFile, "previous run's log"));
  { log_LogFileLoggerC logger; }
  // The directory of the old generation does not exist beforehand; rolling over makes it.
  EXPECT_EQ(ReadFile("C:\\new\\dir\\launcher.old"), "previous run's log");
}

TEST(LogFileLoggerTest, FailedRollOverKeepsTheLiveLog) {
  LogTestEnvironment environment;
  environment.Set("LogFileSize", "10");
  // A read-only old file is neither deleted nor replaced, so the log cannot be moved aside.
  ASSERT_TRUE(WriteFile(kOldFile, "protected"));
  ASSERT_TRUE(log_testing::SetReadOnly(kOldFile, true));
  // The live log is more than the 10-byte limit, so a rollover is attempted.
  ASSERT_TRUE(WriteFile(kLogFile, "previous run's log\r\n"));
  {
    log_LogFileLoggerC logger;
    // The logger still opens after the move fails and appends to the log it could not move.
    ASSERT_TRUE(logger.IsOpen());
    WriteText(&logger, "this run");
  }
  EXPECT_EQ(ReadFile(kOldFile), "protected");
  const std::vector<std::string> lines = ReadLines(kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "previous run's log");
  EXPECT_NE(lines[1].find("this run"), std::string::npos);
  log_testing::SetReadOnly(kOldFile, false);
}

TEST(LogFileLoggerTest, OldNameWithWildcardsNeverRolls) {
  LogTestEnvironment environment;
  environment.Set("LogFileSize", "10");
  environment.Set("LogFileOld", "C:\\logs\\launcher?.old");
  ASSERT_TRUE(WriteFile(kLogFile, "previous run's log"));
  {
    log_LogFileLoggerC logger;
    WriteText(&logger, "this run");
  }
  // 18 is the length of the previous content, which must still lead the file because the old name
  // with a wildcard is never used.
  EXPECT_EQ(ReadFile(kLogFile).substr(0, 18), "previous run's log");
}

TEST(LogFileLoggerTest, StaysClosedForUnusableNames) {
  const char* const names[] = {
      "C:\\logs\\launch?r.log",
      "C:\\logs\\*.log",
      "C:\\logs\\<a>.log",
      "C:\\logs\\a|b.log",
      "",
      // The directory cannot be made: a file stands where it would be.
      "C:\\logs\\plain.txt\\launcher.log",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LogTestEnvironment environment;
    // The plain file is written for every case, so the last name's directory would have to stand
    // where a file already is.
    ASSERT_TRUE(WriteFile("C:\\logs\\plain.txt", "a file"));
    environment.Set("LogFile", name);
    log_LogFileLoggerC logger;
    EXPECT_FALSE(logger.IsOpen());
    // Writing through a closed logger drops the line without failing.
    WriteText(&logger, "dropped");  // harmless
  }
}

TEST(LogFileLoggerTest, MakesTheLogsDirectoryWithItsParents) {
  LogTestEnvironment environment;
  environment.Set("LogFile", "C:\\a\\b\\c\\launcher.log");
  {
    log_LogFileLoggerC logger;
    ASSERT_TRUE(logger.IsOpen());
    WriteText(&logger, "deep");
  }
  // Every missing directory on the path was made, and the line reached the file.
  EXPECT_EQ(ReadLines("C:\\a\\b\\c\\launcher.log").size(), 1u);
}

TEST(LogFileLoggerTest, TheLogIsReadableByItsOwnerAlone) {
  ASSERT_EQ(plat::CurrentTokenUid(), 0u) << "the tests run as root";
  const struct {
    const char* what;
    bool exists;
  } cases[] = {{"a new log", false}, {"a log that an earlier writer left readable", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogTestEnvironment environment;
    // Other users may enter the machine root, as they may a real machine's.
    ASSERT_TRUE(plat::testing::SetPermissionBits(environment.RootPath(), 0755));
    if (c.exists) {
      ASSERT_TRUE(WriteFile(kLogFile, "earlier line\r\n"));
      // The earlier file is readable by nobody beforehand, so the later refusal shows that opening
      // the log tightened an existing file.
      ASSERT_TRUE(UserCanRead(kNobody, kLogFile));
    }
    {
      log_LogFileLoggerC logger;
      ASSERT_TRUE(logger.IsOpen());
      WriteText(&logger, "root's run");
      // Not even while the log is open can another user open it (and so hold it).
      EXPECT_FALSE(UserCanRead(kNobody, kLogFile));
    }
    EXPECT_FALSE(UserCanRead(kNobody, kLogFile));
    const std::vector<std::string> lines = ReadLines(kLogFile);
    ASSERT_EQ(lines.size(), c.exists ? 2u : 1u);
    EXPECT_NE(lines.back().find("root's run"), std::string::npos);
  }
}

TEST(LogFileLoggerTest, ALogInAFolderThatOthersMayChangeIsNotWritten) {
  LogTestEnvironment environment;
  // The machine's shared temporary folder: every user may make files there.
  char windows[plat::MAX_PATH];
  ASSERT_GT(plat::GetWindowsDirectoryA(windows, sizeof windows), 0u);
  const std::string shared = std::string(windows) + "\\Temp\\launcher.log";
  environment.Set("LogFile", shared.c_str());
  log_LogFileLoggerC logger;
  // The logger refuses the folder before it makes anything, so no file is left there.
  EXPECT_FALSE(logger.IsOpen());
  EXPECT_FALSE(log_testing::FileExists(shared.c_str()));
}

TEST(LogFileLoggerTest, AUsersLogIsThatUsersOwnFileInItsFolder) {
  ASSERT_EQ(plat::CurrentTokenUid(), 0u) << "the tests run as root";
  LogTestEnvironment environment;
  ASSERT_TRUE(plat::testing::SetPermissionBits(environment.RootPath(), 0755));
  // With a 20-byte limit, the first run's single line already exceeds the limit, so the second
  // logger's open moves it aside.
  environment.Set("LogFileSize", "20");
  plat::HANDLE nobody = TokenOf(kNobody);
  // The user's profile, its folders made as the user.
  std::u16string name = u"nobody";
  plat::PROFILEINFOW profile{};
  profile.dwSize = sizeof profile;
  profile.lpUserName = name.data();
  // Loading the profile makes the user's folders exist, owned by that user, before the logger puts
  // its folder inside them.
  ASSERT_TRUE(plat::LoadUserProfileW(nobody, &profile)) << plat::GetLastError();
  const char kFolder[] = "C:\\Users\\nobody\\AppData\\Local\\Temp\\Veldrane";
  const std::string log = std::string(kFolder) + "\\launcher.log";
  const std::string old = std::string(kFolder) + "\\launcher.old";
  {
    LoggingForC logging(nobody, kFolder);
    for (const char* run : {"first run of nobody's", "second run of nobody's"}) {
      log_LogFileLoggerC logger;
      ASSERT_TRUE(logger.IsOpen());
      // The file name is the given folder joined with the last component of "LogFile".
      EXPECT_EQ(Utf8(logger.GetFileName().GetText()), log);
      WriteText(&logger, run);
    }
  }
  // The machine's log has none of it; the user's own log has it, and only that user (and root)
  // may read it. The first run's log grew past the limit and became the old generation, moved
  // as the user.
  EXPECT_FALSE(log_testing::FileExists(kLogFile));
  const std::vector<std::string> lines = ReadLines(log.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("second run of nobody's"), std::string::npos);
  EXPECT_NE(ReadFile(old.c_str()).find("first run of nobody's"), std::string::npos);
  // Both generations must be the user's own: readable by that user, refused to an account with no
  // rights to them.
  for (const std::string& file : {log, old}) {
    EXPECT_TRUE(UserCanRead(kNobody, file)) << file;
    EXPECT_FALSE(UserCanRead(kStranger, file)) << file;
  }
  plat::CloseHandle(nobody);
}

TEST(LogFileLoggerTest, AUserThatCannotBeImpersonatedGetsNoLogAtAll) {
  LogTestEnvironment environment;
  // No token, and a handle that is no token: the user's log cannot be opened as that user, and
  // it is not written as the process either, nor in the machine's log.
  for (plat::HANDLE token : {plat::HANDLE{nullptr}, reinterpret_cast<plat::HANDLE>(0x5EED)}) {
    LoggingForC logging(token, "C:\\logs\\user");
    log_LogFileLoggerC logger;
    EXPECT_FALSE(logger.IsOpen());
  }
  EXPECT_FALSE(log_testing::FileExists(kLogFile));
  EXPECT_FALSE(log_testing::FileExists("C:\\logs\\user\\launcher.log"));
  // Afterwards the process logs for itself again.
  log_LogFileLoggerC logger;
  // Once the user is reset, the machine's log opens again under the preference's name.
  EXPECT_TRUE(logger.IsOpen());
}

TEST(LogFileLoggerTest, FormatCatalogLineUsesTheDefaultTextWithoutACatalogue) {
  QVTStringC line;
  // With no manager the default texts are used; the arguments fill the positional conversions in
  // order: time, category character, level and body.
  log_LogFileLoggerC::FormatCatalogLine(&line, nullptr, kLogLineMessage, kLogLineText, "now", 'G',
                                        3, "body");
  EXPECT_STREQ(line.CStr(), "[now (G, 3)] body");
  QVTStringC time_format;
  log_LogFileLoggerC::FormatCatalogLine(&time_format, nullptr, kLogTimeFormatMessage,
                                        kLogTimeFormatText);
  // Formatting the default time text yields the strftime format "%c" that the entries use.
  EXPECT_STREQ(time_format.CStr(), "%c");
}

// Lines written by several loggers on one file from several threads at once: each logger has
// its own handle, as another process would, and threads share each logger.
TEST(LogFileLoggerTest, ConcurrentLinesStayWholeAndNoneIsLost) {
  LogTestEnvironment environment;
  // Eight threads with 300 lines each make 2400 lines; thread t writes through logger t % 2.
  constexpr int kLoggers = 2;
  constexpr int kThreadsPerLogger = 4;
  constexpr int kLines = 300;
  {
    log_LogFileLoggerC first;
    log_LogFileLoggerC second;
    log_LogFileLoggerC* loggers[kLoggers] = {&first, &second};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers * kThreadsPerLogger; ++t) {
      threads.emplace_back([&, t] {
        // Each thread's filler has its own length (40 + 7t) and its own letter, so a line torn or
        // mixed with another thread's fails the pattern or the filler check.
        const std::string filler(40 + t * 7, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          const std::string text =
              "t" + std::to_string(t) + " n" + std::to_string(i) + " " + filler;
          WriteEntry(loggers[t % kLoggers], 'G', 0, 0, text.c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = ReadLines(kLogFile);
  // The exact count, together with the duplicate check below, means no line was lost or repeated.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLoggers * kThreadsPerLogger * kLines));
  const std::string line_pattern =
      std::string(R"(\[)") + kTimePattern + R"( \(G, 0\)\] t[0-9]+ n[0-9]+ [a-z]+)";
  std::vector<std::vector<bool>> seen(kLoggers * kThreadsPerLogger, std::vector<bool>(kLines));
  for (const std::string& line : lines) {
    ASSERT_THAT(line, MatchesRegex(line_pattern));
    // The writer's number, the line's number and its filler follow the prefix.
    int t = 0;
    int i = 0;
    int filler = 0;
    // The scan starts at the "t" after "] " and returns 2, since %n is not counted; filler gets
    // the offset just past the space.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("] t") + 2, "t%d n%d %n", &t, &i, &filler), 2)
        << line;
    ASSERT_LT(t, kLoggers * kThreadsPerLogger);
    ASSERT_LT(i, kLines);
    EXPECT_EQ(line.substr(line.find("] t") + 2 + filler),
              std::string(40 + t * 7, static_cast<char>('a' + t)))
        << line;
    // Each pair of thread and line number is seen at most once.
    EXPECT_FALSE(seen[t][i]) << line;
    seen[t][i] = true;
  }
}

}  // namespace
