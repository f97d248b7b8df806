/*
 * Tests the command-line processor by building each argument vector with Parse, which puts
 * kProgram in front, and comparing the record through Dump, a text of every field that has left
 * its initial value. MainCmdLine is checked on its own against Joined. The fixture gives each test
 * a fresh temporary machine root that holds the two preference files, and an empty thread error
 * buffer. Worker-run tests install fake client proxies, so the calls made and the errors left show
 * that -f is read under the requester's identity, and that kCannotReadAsRequester is recorded when
 * impersonation is refused. UrlTargetC and a record filled directly are checked on their own.
 */
#include "agent/driver_base/command_line_processor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::ThreadErrors;

// The first entry of every vector, and so the start of every expected MainCmdLine that Joined
// builds.
constexpr char kProgram[] = "agent";

// A preference file with a "Symbols" section among others: the section's keys in file order,
// an empty value, a keyword, and a key that a later line repeats.
constexpr char kSymbolsFile[] = "C:\\prefs\\symbols.ini";
// As the expected records show, several lines give nothing: the comment line, the line without
// '=', and the sections around Symbols. Spaces around '=' are dropped. The repeated key (site
// after Site) keeps the first key's name and place but takes the later value Branch. UIlevel and
// nocache, being keywords, reach only the options list.
constexpr char kSymbolsText[] =
    "[Launcher]\r\nOutside=1\r\n"
    "[Symbols]\r\n; a comment\r\nSite = HQ\r\nUIlevel=quiet\r\nEmpty=\r\nsite=Branch\r\n"
    "no equals sign\r\nnocache=False\r\n"
    "[Other]\r\nAlso=2\r\n";
// A file that has no "Symbols" section.
constexpr char kNoSymbolsFile[] = "C:\\prefs\\plain.ini";
// UIlevel lies outside Symbols here, so -f with this file leaves the record at its initial state.
constexpr char kNoSymbolsText[] = "[Launcher]\r\nUIlevel=full\r\n";

// The pointers point into arguments, which outlives the constructor call.
std::unique_ptr<zud_CommandLineProcessorC> Parse(const std::vector<std::string>& arguments) {
  std::vector<const char*> vector = {kProgram};
  for (const std::string& argument : arguments) vector.push_back(argument.c_str());
  // The count includes the program entry, so an empty argument list gives 1.
  return std::make_unique<zud_CommandLineProcessorC>(static_cast<std::int32_t>(vector.size()),
                                                     vector.data());
}

// The entries of a list after the first, as name="value" (a bare name for an absent value).
std::string ListAfterFirst(const zud_OptionListC& list) {
  std::string text;
  // Index 0 is MainCmdLine, which the tests check on its own, so the text starts at 1.
  for (std::int32_t i = 1; i < list.Count(); ++i) {
    const krk_VariableC* entry = list.At(i);
    if (i > 1) text += ", ";
    // "<null>" marks a null name so it cannot be mistaken for an empty one.
    text += entry->GetName() != nullptr ? entry->GetName() : "<null>";
    // An absent value prints only the bare name: -o MyName gives variables[MyName=""] but
    // options[MyName].
    if (entry->GetValue() != nullptr) text += std::string("=\"") + entry->GetValue() + "\"";
  }
  return text;
}

// Every field of the record that differs from its initial value, in the record's order: a flag
// by its name ("!name" for one that starts true), a text as name="text", then the lists after
// their first entry, MainCmdLine.
std::string Dump(const zud_UserOptionsProcessorI& r) {
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  // initial is the field's starting value. useAppCache, usePackageCache and stage start true, so
  // -o nocache prints !useAppCache !usePackageCache !stage.
  auto flag = [&add](const char* name, bool value, bool initial = false) {
    if (value != initial) add(value ? name : std::string("!") + name);
  };
  auto text = [&add](const char* name, const std::optional<std::string>& value) {
    // An engaged text prints even when empty, which tells -l "" (logFile="") apart from no -l at
    // all.
    if (value) add(std::string(name) + "=\"" + *value + "\"");
  };
  flag("deleteGiven", r.deleteGiven);
  text("deleteName", r.deleteName);
  flag("eSwitch", r.eSwitch);
  flag("noExecGiven", r.noExecGiven);
  flag("noExec", r.noExec);
  flag("logFileGiven", r.logFileGiven);
  text("logFile", r.logFile);
  flag("logLevelGiven", r.logLevelGiven);
  text("logLevel", r.logLevel);
  flag("packageGiven", r.packageGiven);
  flag("updateGiven", r.updateGiven);
  text("packageName", r.packageName);
  flag("retrieveGiven", r.retrieveGiven);
  text("retrieveUrl", r.retrieveUrl);
  flag("restartGiven", r.restartGiven);
  text("restartArgs", r.restartArgs);
  flag("positionGiven", r.positionGiven);
  text("position", r.position);
  flag("helpRequested", r.helpRequested);
  flag("usageError", r.usageError);
  flag("fileGiven", r.fileGiven);
  text("fileName", r.fileName);
  flag("migrateApps", r.migrateApps);
  flag("silentDelete", r.silentDelete);
  flag("checkMime", r.checkMime);
  flag("checkRegistry", r.checkRegistry);
  flag("tSwitchGiven", r.tSwitchGiven);
  text("tSwitchText", r.tSwitchText);
  flag("interactionGiven", r.interactionGiven);
  text("interactionLevel", r.interactionLevel);
  flag("networkTimeoutGiven", r.networkTimeoutGiven);
  // networkTimeout prints only when nonzero, so NetworkTimeout=abc shows only networkTimeoutGiven.
  if (r.networkTimeout != 0) add("networkTimeout=" + std::to_string(r.networkTimeout));
  text("targetName", r.targetName);
  text("urlOverride", r.urlOverride);
  flag("useAppCache", r.useAppCache, true);
  flag("usePackageCache", r.usePackageCache, true);
  flag("stage", r.stage, true);
  flag("stagedOnly", r.stagedOnly);
  flag("stagedInstall", r.stagedInstall);
  flag("cachedVersion", r.cachedVersion);
  // addRemove is a plain string, where empty means untouched.
  if (!r.addRemove.empty()) add("addRemove=\"" + r.addRemove + "\"");
  // Count must be above 1 because entry 0 of a parsed record is MainCmdLine.
  if (r.variables.Count() > 1) add("variables[" + ListAfterFirst(r.variables) + "]");
  if (r.options.Count() > 1) add("options[" + ListAfterFirst(r.options) + "]");
  return out;
}

// The command line as the record's MainCmdLine should give it: single blanks between arguments,
// an argument that is empty or holds white space in double quotes.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string line = kProgram;
  for (const std::string& argument : arguments) {
    // Only emptiness or white space brings quotes: the argument a=b c is written inside double
    // quotes, an empty argument as two quotes, and -p stays bare.
    const bool quote = argument.empty() || argument.find_first_of(" \t\r\n") != std::string::npos;
    line += " " + (quote ? "\"" + argument + "\"" : argument);
  }
  return line;
}

class CommandLineProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteMachineConf("system_code_page = 1252\n");
    // The folder is made through the platform's C: path before WriteFile puts the files into it
    // through the host path below the root.
    plat::CreateDirectoryW(u"C:\\prefs", nullptr);
    WriteFile("/drive_c/prefs/symbols.ini", kSymbolsText);
    WriteFile("/drive_c/prefs/plain.ini", kNoSymbolsText);
    // This way each test's error checks see only what its own parsing records.
    ClearThreadErrors();
  }
  void WriteFile(const std::string& below_root, const std::string& text) {
    // Binary mode keeps the \r\n line ends as written. The temporary stream closes, and so
    // flushes, at the end of the statement.
    std::ofstream(machine_.path() + below_root, std::ios::binary | std::ios::trunc) << text;
  }

  // A fresh root per test, so files and configuration written by one test do not reach the next.
  plat::testing::TempMachineRoot machine_;
};

TEST_F(CommandLineProcessorTest, EveryCommandLineGivesItsRecord) {
  struct Case {
    std::vector<std::string> arguments;
    const char* record;
  };
  // clang-format off
  const Case cases[] = {
      // Nothing: only MainCmdLine, in both lists.
      {{}, ""},
      // Package names: -a wins over -p, and neither may come twice.
      {{"-a", "x", "-a", "y"}, R"(packageGiven updateGiven packageName="x" usageError targetName="x")"},
      {{"-p", "x", "-p", "y"}, R"(packageGiven packageName="x" usageError targetName="x")"},
      {{"-p", "x", "-a", "y"}, R"(packageGiven updateGiven packageName="y" targetName="y")"},
      {{"-a", "x", "-p", "y"}, R"(packageGiven updateGiven packageName="x" targetName="x")"},
      {{"-a", "x", "-p", "y", "-p", "z"}, R"(packageGiven updateGiven packageName="x" targetName="x")"},
      {{"-p", "-x"}, R"(packageGiven packageName="-x" usageError targetName="-x")"},
      {{"-a", ""}, R"(packageGiven updateGiven packageName="" usageError targetName="")"},
      {{"-d", "x"}, R"(deleteGiven deleteName="x" targetName="x")"},
      {{"-d", "x", "-d", "y"}, R"(deleteGiven deleteName="x" usageError targetName="x")"},
      // -r: the target is the URL's last segment without its extension.
      {{"-r", "http://host/dir/app.osd"},
       R"(retrieveGiven retrieveUrl="http://host/dir/app.osd" targetName="app")"},
      {{"-r", "app.osd"}, R"(retrieveGiven retrieveUrl="app.osd" targetName="app.osd")"},
      {{"-r", "http://host/dir/"}, R"(retrieveGiven retrieveUrl="http://host/dir/" targetName="")"},
      {{"-r", "http://host/v1.2/app"},
       R"(retrieveGiven retrieveUrl="http://host/v1.2/app" targetName="app")"},
      {{"-r", "a", "-r", "b"}, R"(retrieveGiven retrieveUrl="a" usageError targetName="a")"},
      {{"-r", "-a"}, R"(retrieveGiven retrieveUrl="-a" usageError)"},
      // The trailing file: only the first, its extension kept; options after it are not read.
      {{"C:\\pkgs\\app.osd"}, R"(fileGiven fileName="C:\pkgs\app.osd" targetName="app.osd")"},
      {{"app.osd", "-o", "x=1"}, R"(fileGiven fileName="app.osd" targetName="app.osd")"},
      {{"-p", "x", "a:b.osd", "c.osd"},
       R"(packageGiven packageName="x" fileGiven fileName="a:b.osd" targetName="b.osd")"},
      {{"--", "app.osd"}, R"(fileGiven fileName="app.osd" targetName="app.osd")"},
      {{"-"}, ""},
      {{""}, ""},
      // -q: "quiet" without an argument, once only.
      {{"-q"}, R"(interactionGiven interactionLevel="quiet")"},
      {{"-q", "full"}, R"(interactionGiven interactionLevel="full")"},
      {{"-qstatus"}, R"(interactionGiven interactionLevel="status")"},
      {{"-q", ""}, R"(interactionGiven interactionLevel="quiet")"},
      {{"-q", "-o", "x=1"}, R"(interactionGiven interactionLevel="quiet" variables[x="1"] options[x="1"])"},
      {{"-q", "-q"}, R"(usageError interactionGiven interactionLevel="quiet")"},
      {{"-o", "UIlevel=auto", "-q"},
       R"(usageError interactionGiven interactionLevel="auto" options[UIlevel="auto"])"},
      {{"-x", "SilentDelete=False", "-q"},
       R"(usageError silentDelete interactionGiven interactionLevel="Quiet")"},
      // Log file: -l needs a valid argument and no earlier log file.
      {{"-o", "LogFile="}, R"(logFileGiven logFile="" options[LogFile=""])"},
      {{"-l", ""}, R"(logFileGiven logFile="" usageError)"},
      {{"-l", "a", "-l", "b"}, R"(logFileGiven logFile="a" usageError)"},
      {{"-o", "LogFile=a", "-l", "b"}, R"(logFileGiven logFile="a" usageError options[LogFile="a"])"},
      {{"-l", "a", "-o", "LogFile=b"}, R"(logFileGiven logFile="b" options[LogFile="b"])"},
      // Letters that are refused, and those accepted without effect on the rest.
      {{"-u"}, "usageError"},
      {{"-b"}, "usageError"},
      {{"-z"}, "usageError"},
      {{"-?"}, "usageError"},
      {{"-o"}, "usageError"},
      {{"-u", "-p", "x"}, "usageError"},
      {{"-e"}, "eSwitch"},
      {{"-t", "x"}, R"(tSwitchGiven tSwitchText="x")"},
      {{"-t", ""}, R"(usageError tSwitchGiven tSwitchText="")"},
      {{"-i"}, "noExec"},
      {{"-ei"}, "eSwitch noExec"},
      {{"-pfoo"}, R"(packageGiven packageName="foo" targetName="foo")"},
      {{"/p", "name"}, R"(packageGiven packageName="name" targetName="name")"},
      // Restart data and position: a leading '-' is allowed, a later -c replaces.
      {{"-c", "-dash"}, R"(restartGiven restartArgs="-dash")"},
      {{"-c", "a", "-c", "b"}, R"(restartGiven restartArgs="b")"},
      {{"-s", ""}, R"(positionGiven position="" usageError)"},
      {{"-s", "3"}, R"(positionGiven position="3")"},
      // -h stops: nothing after it is read, and neither the file nor the finishing rules apply.
      {{"-h", "-p", "x"}, "helpRequested"},
      {{"-p", "x", "-h"}, R"(packageGiven packageName="x" helpRequested targetName="x")"},
      {{"-o", "nocache", "-h", "app.osd"}, R"(helpRequested !usePackageCache options[nocache])"},
      // The finishing rules.
      {{"-o", "nocache"}, "!useAppCache !usePackageCache !stage options[nocache]"},
      {{"-o", "noappcache"}, "!useAppCache !stage options[noappcache]"},
      {{"-o", "nostage"}, "!stage options[nostage]"},
      {{"-o", "cachedversion"},
       R"(cachedVersion variables[StagedPrefix="pkg"] options[cachedversion])"},
      {{"-o", "cachedversion", "-o", "nocache=Yes"},
       R"(!useAppCache !usePackageCache !stage options[cachedversion, nocache="Yes"])"},
      {{"-o", "stagedonly"}, "stagedOnly options[stagedonly]"},
      {{"-o", "stagedonly", "-o", "stagedinstall"}, "stagedInstall options[stagedonly, stagedinstall]"},
      // -o keywords.
      {{"-o", "UIlevel="}, R"(usageError interactionLevel="" options[UIlevel=""])"},
      {{"-o", "UIlevel"}, "usageError options[UIlevel]"},
      {{"-o", "uilevel=status"}, R"(interactionGiven interactionLevel="status" options[uilevel="status"])"},
      {{"-o", "Reg"}, "checkRegistry options[Reg]"},
      {{"-o", "reg=No"}, R"(options[reg="No"])"},
      {{"-o", "reg=maybe"}, R"(checkRegistry options[reg="maybe"])"},
      {{"-o", "NetworkTimeout=45s"},
       R"(networkTimeoutGiven networkTimeout=45 options[NetworkTimeout="45s"])"},
      {{"-o", "NetworkTimeout=abc"}, R"(networkTimeoutGiven options[NetworkTimeout="abc"])"},
      {{"-o", "NetworkTimeout=  -12x"},
       R"(networkTimeoutGiven networkTimeout=-12 options[NetworkTimeout="  -12x"])"},
      {{"-o", "NetworkTimeout="}, R"(usageError networkTimeoutGiven options[NetworkTimeout=""])"},
      // Beyond the int's range the value saturates, as strtol does.
      {{"-o", "NetworkTimeout=99999999999"},
       R"(networkTimeoutGiven networkTimeout=2147483647 options[NetworkTimeout="99999999999"])"},
      {{"-o", "NetworkTimeout=-2147483649"},
       R"(networkTimeoutGiven networkTimeout=-2147483648 options[NetworkTimeout="-2147483649"])"},
      {{"-o", "NetworkTimeout=4294967341"},
       R"(networkTimeoutGiven networkTimeout=2147483647 options[NetworkTimeout="4294967341"])"},
      {{"-o", "LogFile"}, "logFileGiven usageError options[LogFile]"},
      {{"-o", "LogLevel"}, "logLevelGiven options[LogLevel]"},
      {{"-o", "loglevel=3", "-o", "LogLevel=4"},
       R"(logLevelGiven logLevel="4" options[loglevel="3", LogLevel="4"])"},
      {{"-o", "url="}, R"(urlOverride="" options[url=""])"},
      {{"-o", "url"}, "usageError options[url]"},
      {{"-o", "noexec=Yes"}, R"(noExecGiven noExec options[noexec="Yes"])"},
      {{"-o", "noexec=No", "-i"}, R"(noExecGiven noExec options[noexec="No"])"},
      {{"-o", "addremove=No"}, R"(addRemove="NoCreate" options[addremove="No"])"},
      {{"-o", "addremove"}, R"(addRemove="Create" options[addremove])"},
      {{"-o", "nocache=False"}, R"(options[nocache="False"])"},
      // -o names that are no keywords become variables.
      {{"-o", "MyName=1"}, R"(variables[MyName="1"] options[MyName="1"])"},
      {{"-o", "MyName"}, R"(variables[MyName=""] options[MyName])"},
      {{"-o", "a=b=c"}, R"(variables[a="b=c"] options[a="b=c"])"},
      {{"-o", "=1"}, R"(usageError options[="1"])"},
      {{"-oX=1", "-o", "Y= 2 "}, R"(variables[X="1", Y=" 2 "] options[X="1", Y=" 2 "])"},
      // -x keys.
      {{"-x", "restart"}, "usageError"},
      {{"-x", "restart=-r 1"}, R"(restartGiven restartArgs="-r 1")"},
      {{"-x", "position="}, R"(position="" usageError)"},
      {{"-x", "POSITION=7"}, R"(positionGiven position="7")"},
      {{"-x", "Other=1"}, ""},
      {{"-x", "CheckMIME"}, "checkMime"},
      {{"-x", "migrateapps=no"}, ""},
      {{"-x", "migrateapps"}, "migrateApps"},
      // -f: the keys of "Symbols" act as -o texts, in file order and in place.
      {{"-f", kSymbolsFile},
       R"(interactionGiven interactionLevel="quiet" variables[Site="Branch", Empty=""] )"
       R"(options[Site="Branch", UIlevel="quiet", Empty="", nocache="False"])"},
      {{"-o", "A=1", "-f", kSymbolsFile, "-o", "B=2"},
       R"(interactionGiven interactionLevel="quiet" variables[A="1", Site="Branch", Empty="", B="2"] )"
       R"(options[A="1", Site="Branch", UIlevel="quiet", Empty="", nocache="False", B="2"])"},
      {{"-f", kSymbolsFile, "-q"},
       R"(usageError interactionGiven interactionLevel="quiet" variables[Site="Branch", Empty=""] )"
       R"(options[Site="Branch", UIlevel="quiet", Empty="", nocache="False"])"},
      {{"-f", kNoSymbolsFile}, ""},
      {{"-f", "C:\\prefs\\missing.ini"}, ""},
      {{"-f", ""}, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The joined command line names the failing case in the test output.
    SCOPED_TRACE(Joined(c.arguments));
    const std::unique_ptr<zud_CommandLineProcessorC> record = Parse(c.arguments);
    EXPECT_EQ(Dump(*record), c.record);
    // Whatever the scan did, both lists must begin with MainCmdLine holding exactly the joined
    // vector, and that entry is neither environment nor override.
    for (const zud_OptionListC* list : {&record->variables, &record->options}) {
      ASSERT_GE(list->Count(), 1);
      EXPECT_STREQ(list->At(0)->GetName(), "MainCmdLine");
      EXPECT_EQ(list->At(0)->GetValue(), Joined(c.arguments));
      EXPECT_FALSE(list->At(0)->IsEnvironment() || list->At(0)->IsOverride());
    }
    // The processor reports nothing itself.
    EXPECT_EQ(ThreadErrors(), std::vector<RecordedErrorT>{});
  }
}

TEST_F(CommandLineProcessorTest, MainCmdLineQuotesWhatTheJoinNeeds) {
  // Four arguments get quoted: the path with a space, the argument with a space, the empty
  // argument and the one with a tab. The final -p lacks its argument, yet MainCmdLine still holds
  // the whole vector.
  const char* vector[] = {"C:\\Program Files\\agent.exe", "-o", "a=b c", "", "tab\there", "-p"};
  // 6 is the vector's full length, the program path included.
  const zud_CommandLineProcessorC record(6, vector);
  EXPECT_STREQ(record.options.At(0)->GetValue(),
               "\"C:\\Program Files\\agent.exe\" -o \"a=b c\" \"\" \"tab\there\" -p");
  // A vector without even the program path: an empty command line, nothing parsed.
  const zud_CommandLineProcessorC empty(0, nullptr);
  // With count 0 nothing is read from the null vector, and the record stays at its initial state.
  EXPECT_EQ(Dump(empty), "");
  EXPECT_STREQ(empty.variables.At(0)->GetValue(), "");
}

// Without parsing, no MainCmdLine is added, so the first entry of each list is whatever the caller
// adds first.
TEST_F(CommandLineProcessorTest, ARecordOfItsOwnTakesOptionsAsTheInstallerGivesThem) {
  zud_UserOptionsProcessorI record;
  // Null texts add nothing to either list.
  record.AddUserOption(nullptr);
  record.AddExtendedOption(nullptr);
  // The variable goes into both lists at index 0.
  record.AddOptionVariable(foundation_testing::S("Saved"), foundation_testing::S("1"));
  record.AddUserOption("UIlevel=full");
  record.AddUserOption("Other");
  // The two entries are Saved and Other, since the keyword UIlevel reaches only the options list,
  // as in parsing.
  EXPECT_EQ(record.variables.Count(), 2);
  // The three entries are Saved, UIlevel and Other.
  EXPECT_EQ(record.options.Count(), 3);
  EXPECT_STREQ(record.variables.At(0)->GetName(), "Saved");
  EXPECT_STREQ(record.options.At(0)->GetValue(), "1");
  EXPECT_STREQ(record.options.At(2)->GetName(), "Other");
  // A name without '=' keeps a null value in the options list.
  EXPECT_EQ(record.options.At(2)->GetValue(), nullptr);
  // Index 3 is past the end and gives null.
  EXPECT_EQ(record.options.At(3), nullptr);
  // The keyword still sets the record's field, as -o UIlevel=full would.
  EXPECT_EQ(record.interactionLevel, "full");
}

// Both source strings are changed after construction and the target still reads the old texts,
// which shows each text was copied.
TEST(UrlTargetTest, CopiesBothTexts) {
  std::string name = "app";
  std::string second = "http://host/";
  const UrlTargetC target(name.c_str(), second.c_str());
  name[0] = 'X';
  second[0] = 'X';
  EXPECT_STREQ(target.GetName(), "app");
  EXPECT_STREQ(target.GetSecond(), "http://host/");
  // A null second text stays null rather than becoming empty.
  const UrlTargetC bare("app", nullptr);
  EXPECT_EQ(bare.GetSecond(), nullptr);
}

// A requester that cannot be impersonated. With a requester user set, the thread does take on
// that user's identity, so that only a processor that heeds the answer leaves the file unread;
// the test then reverts itself.
struct RefusingProxyC : env_test::FakeClientProxyC {
  // The base call takes the impersonation step and records it in Calls, while the false answer
  // tells the processor that impersonation failed.
  bool ImpersonateClient() override {
    FakeClientProxyC::ImpersonateClient();
    return false;
  }
};

// The same command line is parsed first under an accepting requester, then under a refusing one.
TEST_F(CommandLineProcessorTest, AWorkerReadsThePreferenceFileOnlyAsTheRequester) {
  const std::vector<std::string> arguments = {"-f", kSymbolsFile, "-o", "After=1"};
  {
    env_test::FakeClientProxyC requester;
    // The worker scope makes the parse a worker run with this requester until the block ends.
    env_test::WorkerRunScope worker(&requester);
    const std::unique_ptr<zud_CommandLineProcessorC> record = Parse(arguments);
    // The processor impersonates before reading the file and reverts after it.
    EXPECT_EQ(requester.Calls(), (std::vector<std::string>{"impersonate", "revert"}));
    // The 4 entries are MainCmdLine, Site, Empty and After.
    EXPECT_EQ(record->variables.Count(), 4);
    EXPECT_FALSE(record->usageError);
  }
  // Checked after the block, so that ending the scope is shown to record nothing either.
  EXPECT_EQ(ThreadErrors(), std::vector<RecordedErrorT>{});

  RefusingProxyC refusing;
  env_test::WorkerRunScope worker(&refusing);
  const std::unique_ptr<zud_CommandLineProcessorC> record = Parse(arguments);
  // No revert follows a failed impersonation.
  EXPECT_EQ(refusing.Calls(), std::vector<std::string>{"impersonate"});
  // The file gave nothing; the rest of the command line stands.
  EXPECT_EQ(Dump(*record), R"(variables[After="1"] options[After="1"])");
  // The only error recorded names the file that could not be read.
  EXPECT_EQ(ThreadErrors(),
            (std::vector<RecordedErrorT>{
                {kCannotReadAsRequester, 4,
                 "Cannot read the preference file 'C:\\prefs\\symbols.ini' as the requesting "
                 "user"}}));
}

// A file on a drive that machine.conf maps for nobody alone, read by a worker run as root.
TEST_F(CommandLineProcessorTest, AFileOnTheRequestersOwnDriveIsReadAsTheRequester) {
  // FAIL rather than skip, so a run without root or the user nobody shows as a failure instead of
  // passing.
  if (plat::CurrentTokenUid() != 0 || !plat::UserExists(plat::testing::kNobody)) {
    FAIL() << "needs root and the user nobody";
  }
  const std::string folder = plat::testing::MakeTempDirectory("requester-drive-");
  // Drive X maps to the temporary folder for the user nobody alone, so X:\mine.ini is reachable
  // only under nobody's identity.
  machine_.WriteMachineConf("system_code_page = 1252\ndrive_x = " + folder +
                            "\ndrive_x_user = nobody\n");
  std::ofstream(folder + "/mine.ini", std::ios::binary) << "[Symbols]\r\nMine=yes\r\n";
  const std::string windows_folder = "Z:" + folder;
  const unsigned nobody = plat::testing::kNobody;
  // The folder and the file belong to nobody, with owner-only permission bits.
  ASSERT_TRUE(plat::testing::SetOwner(windows_folder, nobody, nobody));
  ASSERT_TRUE(plat::testing::SetOwner(windows_folder + "/mine.ini", nobody, nobody));
  ASSERT_TRUE(plat::testing::SetPermissionBits(windows_folder, 0700));
  ASSERT_TRUE(plat::testing::SetPermissionBits(windows_folder + "/mine.ini", 0600));
  const std::vector<std::string> arguments = {"-f", "X:\\mine.ini"};

  struct Case {
    const char* label;
    bool worker;
    bool refuse;
    const char* record;
    std::vector<std::string> calls;
    std::size_t errors;
  };
  // Only an impersonated worker reads the file, and a refused one records one error. A plain run
  // has no drive X and calls no proxy, and its missing file is not reported.
  const Case cases[] = {
      {"worker, impersonated",
       true,
       false,
       R"(variables[Mine="yes"] options[Mine="yes"])",
       {"impersonate", "revert"},
       0},
      {"worker, not impersonated", true, true, "", {"impersonate"}, 1},
      // The service itself has no drive X.
      {"plain run", false, false, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Errors are cleared per case so each count stands alone.
    ClearThreadErrors();
    env_test::FakeClientProxyC accepting;
    RefusingProxyC refusing;
    env_test::FakeClientProxyC* requester = c.refuse ? &refusing : &accepting;
    // With a requester user set, impersonation switches the thread to nobody for both fakes.
    requester->SetRequesterUser(nobody);
    std::unique_ptr<env_test::WorkerRunScope> worker;
    // Without the worker scope the parse is a plain run as root.
    if (c.worker) worker = std::make_unique<env_test::WorkerRunScope>(requester);
    const std::unique_ptr<zud_CommandLineProcessorC> record = Parse(arguments);
    EXPECT_EQ(Dump(*record), c.record);
    EXPECT_EQ(requester->Calls(), c.calls);
    EXPECT_EQ(ThreadErrors().size(), c.errors);
    // The refusing fake leaves the thread as nobody, so reverting here lets the uid check below
    // hold.
    if (c.refuse) {
      EXPECT_EQ(plat::CurrentTokenUid(), nobody);  // as the refusing fake left it
      requester->Revert();
    }
    // Every case must end with the thread back to root.
    EXPECT_EQ(plat::CurrentTokenUid(), 0u);
  }
  plat::testing::RemoveTree(folder);
}

}  // namespace
