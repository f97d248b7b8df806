/*
 * Tests the launch helpers of run_program.h in a layered Windows environment, where the folder
 * drive_c under the test root is seen by programs as C:. RunProgramTest gives each test a fresh
 * log manager and the C:\docs and C:\out folders, and LogTexts reads the log lines back so a
 * launch's logged outcome can be compared word for word. PutMachineText and PutClassesText write
 * registry keys before a launch, for App Paths entries and document classes. RunProgramShellTest
 * registers a document class whose open command runs a recorder script. RunProgramRequesterTest
 * feeds canned replies to a fake client proxy inside a worker-run scope and inspects the request
 * records it was given.
 */
#include "common/kit/run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/interact_api/interaction_manager.h"
#include "common/kit/variables.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/test_paths.h"
#include "platform/window_station.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace run_field = service_record::run_program;

// The App Paths key prefix under HKLM; a program's key is this prefix plus "<program>.exe".
constexpr char kAppPaths[] = "software\\microsoft\\windows\\CurrentVersion\\App Paths\\";

// The platform's test child as a Windows path (system code page: ASCII here).
std::string ChildProgram() {
  return plat::testing::Narrow(plat::testing::WindowsPathOf(KIT_TEST_CHILD));
}

// Creates or opens the HKLM key at path and sets its string value name to text; a failed ASSERT
// ends only this helper, not the calling test, since it returns void.
void PutMachineText(const std::string& path, const char* name, const std::string& text) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                  plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  // The size counts the terminating NUL, so the stored REG_SZ value is NUL-terminated.
  ASSERT_EQ(plat::RegSetValueExA(key, name, 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>(text.size() + 1)),
            0);
  plat::RegCloseKey(key);
}

// Like PutMachineText but under HKEY_CLASSES_ROOT and always into the key's default (unnamed)
// value, where an extension's class and a class's shell command are read from.
void PutClassesText(const std::string& path, const std::string& text) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0,
                                  plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  ASSERT_EQ(plat::RegSetValueExA(key, "", 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>(text.size() + 1)),
            0);
  plat::RegCloseKey(key);
}

// An interaction manager that keeps the messages handed to it.
class RecordingManagerC : public ngi_InteractionManagerI {
 public:
  // Only DispatchMessage is exercised by the wait test; the other members answer null or do
  // nothing.
  ngi_InteractionI* GetInteraction(std::int32_t) override { return nullptr; }
  void ReleaseInteraction(ngi_InteractionI*) override {}
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return nullptr; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override { return nullptr; }
  void ReleaseStringManager() override {}
  void PumpMessages() override {}
  std::uint32_t GetInteractionLevel() override { return 0x101; }
  // Keeps the message id and wParam, the two fields the wait test posts and compares; nothing is
  // translated or dispatched further while this manager is set.
  void DispatchMessage(const plat::MSG* message) override {
    messages.push_back({message->message, message->wParam});
  }

  std::vector<std::pair<plat::UINT, plat::WPARAM>> messages;
};

// A machine root and kit context with the log written to kLogFile, a fresh log manager for each
// test, and the folders the launches use.
class RunProgramTest : public ::testing::Test {
 protected:
  // Releasing first means the next log call makes a new manager for this test; the two folders are
  // where documents and captured output go, seen by programs as C:\docs and C:\out.
  void SetUp() override {
    ReleaseLogManager(true);
    std::filesystem::create_directories(Root() + "/drive_c/docs");
    std::filesystem::create_directories(Root() + "/drive_c/out");
  }
  // Released again so the log is closed and the next test does not inherit this one's manager.
  void TearDown() override { ReleaseLogManager(true); }

  std::string Root() const { return log_.RootPath(); }

  // The texts of the log's lines (after the time stamp and category), the manager closed first.
  std::vector<std::string> LogTexts() { return log_testing::ReadLogTexts(); }

  // Runs the child with its standard output into a file and gives what it printed.
  std::string RunWithOutput(const std::string& command_line, const krk_VariableListC* variables,
                            std::int32_t* kind) {
    // CREATE_ALWAYS truncates the file, so what is read back is only this run's output.
    const std::u16string path = u"C:\\out\\child.txt";
    plat::HANDLE out = plat::CreateFileW(path.c_str(), plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                                         nullptr, plat::CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(out, plat::INVALID_HANDLE_VALUE);
    // A non-null exit code makes RunProgram wait for the child to end, so the file is complete
    // when read; 99 stays only if the program never started.
    std::uint32_t exit_code = 99;
    *kind = RunProgram(command_line.c_str(), variables, &exit_code, true, false, false, nullptr,
                       out, nullptr, false);
    plat::CloseHandle(out);
    std::string printed = plat::testing::ReadLayerFile("C:\\out\\child.txt");
    // Drops one trailing newline of the child's printout so values compare bare.
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    return printed;
  }

  log_testing::LogTestEnvironment log_;
};

// The extension is taken from the last '.' of the first word: "readme.txt setup.exe" gives ".txt",
// "C:\dir.d\prog" gives ".d\prog" (a '.' in a folder name counts), a quoted word drops its closing
// quote, and a word with no '.' (the empty line too) counts as executable.
TEST_F(RunProgramTest, ExecutableExtensionsOfTheFirstWord) {
  const struct {
    const char* command_line;
    bool executable;
    const char* extension;
  } cases[] = {
      {"setup", true, ""},
      {"  C:\\Kit\\SETUP.EXE /q", true, ".EXE"},
      {"\"C:\\My Files\\run.bat\" a.txt", true, ".bat"},
      {"tool.Com", true, ".Com"},
      {"readme.txt setup.exe", false, ".txt"},
      {"C:\\dir.d\\prog", false, ".d\\prog"},
      {"x.ex", false, ".ex"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    // "stale" shows the function overwrites the extension even when the answer is empty.
    std::string extension = "stale";
    EXPECT_EQ(IsExecutableExtension(c.command_line, &extension), c.executable);
    EXPECT_EQ(extension, c.extension);
  }
}

// setup.exe is registered with a program path holding blanks and a Path value; tool.exe has only a
// Path value.
TEST_F(RunProgramTest, AppPathsReplaceABareProgramWordAndGiveItsPath) {
  const std::string key = std::string(kAppPaths) + "setup.exe";
  PutMachineText(key, "", "C:\\Program Files\\Setup Kit\\setup.exe");
  PutMachineText(key, "Path", "C:\\Program Files\\Setup Kit\\bin");
  PutMachineText(std::string(kAppPaths) + "tool.exe", "Path", "C:\\tool");
  // "setup" gets ".exe" added to find its key, the registered program is quoted because of its
  // blanks, and the rest of the line is kept exactly.
  const struct {
    const char* command_line;
    const char* resolved;
    const char* addition;
  } cases[] = {
      {"setup /q \"a b\"", "\"C:\\Program Files\\Setup Kit\\setup.exe\" /q \"a b\"",
       "C:\\Program Files\\Setup Kit\\bin"},
      {"setup.exe", "\"C:\\Program Files\\Setup Kit\\setup.exe\"",
       "C:\\Program Files\\Setup Kit\\bin"},
      // A word with a folder is not looked up.
      {"C:\\x\\setup /q", "C:\\x\\setup /q", ""},
      // No key: the word as written.
      {"other.exe -v", "other.exe -v", ""},
      // ".exe" goes inside the closing quote, and no such key exists.
      {"\"setup\" /q", "\"setup\" /q", ""},
      // A key without a program keeps the word and still gives its path.
      {"tool x", "tool x", "C:\\tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    // The addition starts as "stale" so cases without a key prove it is cleared to empty.
    std::string resolved, addition = "stale";
    ResolveAppPath(&resolved, c.command_line, &addition);
    EXPECT_EQ(resolved, c.resolved);
    EXPECT_EQ(addition, c.addition);
  }
}

// "Path" matches in any letter case, while "PATHEXT=" is not taken for the PATH entry because the
// name must end at '='; the other entries and their order are unchanged.
TEST_F(RunProgramTest, PathAdditionGoesToThePathEntryOnly) {
  StringArrayC environment;
  for (const char* entry : {"PATHEXT=.EXE", "Path=C:\\bin", "X=1"}) {
    environment.Add(StringC::FromText(entry, kEncSystem8));
  }
  AppendToPathEntry(&environment, "C:\\more");
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < environment.Count(); ++i) {
    texts.push_back(Sys8StringBufC(*environment.At(i)).Text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"PATHEXT=.EXE", "Path=C:\\bin;C:\\more", "X=1"}));

  // With no PATH entry nothing is changed and no entry is added.
  StringArrayC without;
  without.Add(StringC::FromText("PATHEXT=.EXE", kEncSystem8));
  AppendToPathEntry(&without, "C:\\more");
  EXPECT_STREQ(Sys8StringBufC(*without.At(0)).Text(), "PATHEXT=.EXE");
}

// The document must exist so it has a short form; leading blanks and the word's quotes are
// dropped, and the arguments keep their leading blank.
TEST_F(RunProgramTest, ShellGetsTheProgramSplitIntoFolderAndFile) {
  std::filesystem::create_directories(Root() + "/drive_c/docs/sub folder");
  std::ofstream(Root() + "/drive_c/docs/sub folder/read me.vdoc") << "text";
  std::string directory, file, arguments;
  SplitProgramShortPath("  \"C:\\docs\\sub folder\\read me.vdoc\" -a \"b c\"", &directory, &file,
                        &arguments);
  EXPECT_EQ(directory, "C:\\docs\\sub folder\\");
  EXPECT_EQ(file, "read me.vdoc");
  EXPECT_EQ(arguments, " -a \"b c\"");

  // A missing file has no short form: the directory is empty and the file is the first word as
  // written, quotes included; with nothing after it the arguments are empty.
  SplitProgramShortPath("\"C:\\docs\\missing file.vdoc\"", &directory, &file, &arguments);
  EXPECT_EQ(directory, "");
  EXPECT_EQ(file, "\"C:\\docs\\missing file.vdoc\"");
  EXPECT_EQ(arguments, "");
}

// Statuses of the 0x8007 form are read as the Windows error in their low part; codes with no entry
// become kLaunchFailed, and a bare 2 without the prefix is still file not found.
TEST_F(RunProgramTest, StartErrorsAndShellErrorsBecomeKinds) {
  const struct {
    std::uint32_t status;
    std::int32_t kind;
  } start_cases[] = {
      {0x80070002, kLaunchFileNotFound},   {0x80070003, kLaunchPathNotFound},
      {0x80070008, kLaunchOutOfResources}, {0x800700A4, kLaunchOutOfResources},
      {0x80070005, kLaunchAccessDenied},   {0x800700C1, kLaunchBadFormat},
      {0x8007047F, kLaunchBadFormat},      {0x80070057, kLaunchFailed},
      {0x80004005, kLaunchFailed},         {2, kLaunchFileNotFound},
  };
  for (const auto& c : start_cases) {
    EXPECT_EQ(LaunchKindOfStartStatus(c.status), c.kind) << std::hex << c.status;
  }
  // Codes above 32 are all kLaunchFailed (33, 1155), so 32 still goes through the table like 31
  // and 2; 0 and 8 are out of resources, and 7 has no entry and fails.
  const struct {
    std::uint32_t error;
    std::int32_t kind;
  } shell_cases[] = {
      {0, kLaunchOutOfResources}, {8, kLaunchOutOfResources}, {2, kLaunchFileNotFound},
      {31, kLaunchFileNotFound},  {32, kLaunchFileNotFound},  {33, kLaunchFailed},
      {3, kLaunchPathNotFound},   {5, kLaunchAccessDenied},   {27, kLaunchBadFormat},
      {29, kLaunchDdeFailure},    {1155, kLaunchFailed},      {7, kLaunchFailed},
  };
  for (const auto& c : shell_cases) {
    EXPECT_EQ(LaunchKindOfShellError(c.error), c.kind) << c.error;
  }
}

// The child exits with 3010. at_requester is set but there is no worker run, so it starts locally;
// since the exit code was wanted and the program started, a third log line gives the code.
TEST_F(RunProgramTest, AWaitedProgramGivesItsExitCodeAndTheLogTellsIt) {
  const std::string command_line = ChildProgram() + " exit 3010";
  std::uint32_t exit_code = 0;
  EXPECT_EQ(RunProgram(command_line.c_str(), nullptr, &exit_code, true, true, false, nullptr,
                       nullptr, nullptr, true),
            kLaunchStarted);
  EXPECT_EQ(exit_code, 3010u);
  // The last launch error is cleared when a launch begins and stays 0 on success.
  EXPECT_EQ(GetLastLaunchError(), 0u);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "Execute \x93" + command_line + "\x94",
                            "Execute returned \x93Started Successfully\x94. ",
                            "Command \x93" + command_line + "\x94 returned exit code 3010",
                        }));
}

// With variables the child's environment is the block built from them; without, it inherits the
// agent's, where the name is unset and the child prints "<unset>".
TEST_F(RunProgramTest, TheRunsVariablesAreTheProgramsEnvironment) {
  krk_VariableListC variables;
  variables.Add(new krk_VariableC("VELDRANE_RUN_VAR", "from the run", true, true));
  std::int32_t kind = -1;
  EXPECT_EQ(RunWithOutput(ChildProgram() + " environment VELDRANE_RUN_VAR", &variables, &kind),
            "from the run");
  EXPECT_EQ(kind, kLaunchStarted);
  EXPECT_EQ(RunWithOutput(ChildProgram() + " environment VELDRANE_RUN_VAR", nullptr, &kind),
            "<unset>");
}

// "veldranechild" has no '.', so it counts as executable and its failure is not handed to the
// shell; not found, it is retried as registered under App Paths with the key's Path appended to
// PATH.
TEST_F(RunProgramTest, AProgramNotFoundIsStartedAsRegisteredUnderAppPaths) {
  const std::string key = std::string(kAppPaths) + "veldranechild.exe";
  PutMachineText(key, "", ChildProgram());
  PutMachineText(key, "Path", "C:\\extra tools");
  std::int32_t kind = -1;
  // No variables: the program keeps the agent's environment, its PATH longer by the addition.
  const std::string path = RunWithOutput("veldranechild environment PATH", nullptr, &kind);
  EXPECT_EQ(kind, kLaunchStarted);
  // The expected PATH is this process's own plus ";C:\extra tools"; an unset PATH gives an empty
  // prefix.
  const char* own = std::getenv("PATH");
  EXPECT_EQ(path, std::string(own != nullptr ? own : "") + ";C:\\extra tools");

  // With variables the PATH entry comes from the run's variable, and the addition is appended to
  // that value.
  krk_VariableListC variables;
  variables.Add(new krk_VariableC("PATH", "C:\\run", true, true));
  EXPECT_EQ(RunWithOutput("veldranechild environment PATH", &variables, &kind),
            "C:\\run;C:\\extra tools");
}

// Either not-found kind is accepted; both put the command line straight after their text.
TEST_F(RunProgramTest, AMissingProgramIsFileNotFoundWithItsCommandLine) {
  const char* command_line = "C:\\nowhere\\absent.exe /x";
  std::uint32_t exit_code = 7;
  const std::int32_t kind = RunProgram(command_line, nullptr, &exit_code, false, false, false,
                                       nullptr, nullptr, nullptr, false);
  EXPECT_THAT(kind, ::testing::AnyOf(kLaunchFileNotFound, kLaunchPathNotFound));
  // The exit code is not written when the program did not start, and the log has no exit-code
  // line.
  EXPECT_EQ(exit_code, 7u);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], std::string("Execute returned \x93") +
                          (kind == kLaunchFileNotFound ? "File Not Found:" : "Path Not Found:") +
                          command_line + "\x94. ");
}

// A document opens through the shell by its class's command.
class RunProgramShellTest : public RunProgramTest {
 protected:
  // The script writes its arguments from the second on, one per line, into the file named by its
  // first, and exits with the second when it is all digits.
  void SetUp() override {
    RunProgramTest::SetUp();
    const std::string script = Root() + "/recorder.py";
    std::ofstream(script) << "import sys\n"
                             "with open(sys.argv[1], 'w') as out:\n"
                             "    out.write('\\n'.join(sys.argv[2:]))\n"
                             "sys.exit(int(sys.argv[2]) if sys.argv[2].isdigit() else 0)\n";
    output_ = Root() + "/recorded.txt";
    PutClassesText(".vdoc", "VTest.Document");
    // The class command is python "script" "output" %* "%1": for "\"C:\docs\read me.vdoc\" 42" the
    // script gets 42 and then the document path, so it records "42\nC:\docs\read me.vdoc" and
    // exits with 42.
    PutClassesText(
        "VTest.Document\\shell\\open\\command",
        "\"" + plat::testing::Narrow(plat::testing::WindowsPathOf(plat::testing::Python())) +
            "\" \"" + script + "\" \"" + output_ + "\" %*  \"%1\"");
  }

  // Reads the whole recorded file; a missing file gives an empty text.
  std::string Recorded() const {
    std::ifstream in(output_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string output_;
};

// ".vdoc" is not an executable extension, so the refused direct start falls back to the shell, and
// the exit code is still waited for.
TEST_F(RunProgramShellTest, ADocumentTheDirectStartRefusesOpensThroughTheShell) {
  std::ofstream(Root() + "/drive_c/docs/read me.vdoc") << "text";
  std::uint32_t exit_code = 0;
  const char* command_line = "\"C:\\docs\\read me.vdoc\" 42";
  EXPECT_EQ(RunProgram(command_line, nullptr, &exit_code, true, false, false, nullptr, nullptr,
                       nullptr, false),
            kLaunchStarted);
  EXPECT_EQ(exit_code, 42u);
  EXPECT_EQ(Recorded(), "42\nC:\\docs\\read me.vdoc");
  // Asked for directly, the shell gives the same.
  std::filesystem::remove(output_);
  EXPECT_EQ(RunProgram(command_line, nullptr, &exit_code, false, false, true, nullptr, nullptr,
                       nullptr, false),
            kLaunchStarted);
  EXPECT_EQ(exit_code, 42u);
  EXPECT_EQ(Recorded(), "42\nC:\\docs\\read me.vdoc");
}

// The direct start fails, the shell is tried and gives a Windows error code, which
// GetLastLaunchError then holds.
TEST_F(RunProgramShellTest, AMissingDocumentIsFileNotFoundFromTheShell) {
  const char* command_line = "C:\\docs\\missing.vdoc";
  EXPECT_EQ(RunProgram(command_line, nullptr, nullptr, false, false, false, nullptr, nullptr,
                       nullptr, false),
            kLaunchFileNotFound);
  EXPECT_EQ(GetLastLaunchError(), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(LogTexts(), ::testing::Contains("Execute returned \x93"
                                              "File Not Found:C:\\docs\\missing.vdoc\x94. "));
}

// use_shell is set; ".nothing" has no class, and the shell's no-association code is above 32, so
// kind 1, whose text is the system's text for the last launch error, with no carriage return.
TEST_F(RunProgramShellTest, ADocumentOfNoClassIsAFailureWithTheSystemsText) {
  std::ofstream(Root() + "/drive_c/docs/plain.nothing") << "text";
  EXPECT_EQ(RunProgram("C:\\docs\\plain.nothing", nullptr, nullptr, false, false, true, nullptr,
                       nullptr, nullptr, false),
            kLaunchFailed);
  EXPECT_EQ(GetLastLaunchError(), plat::ERROR_NO_ASSOCIATION);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[1], HasSubstr("Execute returned \x93"));
  EXPECT_THAT(texts[1], Not(HasSubstr("Unspecified")));
  EXPECT_THAT(texts[1], Not(HasSubstr("\r")));
  // Called after the launch, LaunchResultText reads the same last launch error and so reproduces
  // the logged text.
  EXPECT_EQ(texts[1],
            "Execute returned \x93" + LaunchResultText(kLaunchFailed, nullptr) + "\x94. ");
}

// In a worker run the requester starts the program.
class RunProgramRequesterTest : public RunProgramTest {
 protected:
  // When started is set the value is the program's exit code; otherwise it is a launch kind.
  ServiceRecordC Reply(bool started, std::int32_t value) {
    ServiceRecordC reply;
    reply.Start(ServiceRecordCode::RunProgramRequest);
    reply.SetByteAt(run_field::kStarted, started ? 1 : 0);
    reply.SetInt32At(run_field::kResult, value);
    return reply;
  }

  // Gives its answers in the order they were added and keeps every record written to it.
  env_test::FakeClientProxyC proxy_;
};

TEST_F(RunProgramRequesterTest, TheRequestCarriesTheLaunchAndTheReplyItsExitCode) {
  // The request carries the current directory, its long form and the current drive, so this sets
  // them to known values.
  ASSERT_TRUE(plat::SetCurrentDirectoryW(u"C:\\docs"));
  proxy_.AddReply(Reply(true, 3010));
  krk_VariableListC variables;
  variables.Add(new krk_VariableC("VELDRANE_A", "1", true, true));
  std::uint32_t exit_code = 0;
  {
    // Inside the scope it is a worker run, so with at_requester set the launch goes to the proxy
    // and the exit code comes from its reply.
    env_test::WorkerRunScope worker(&proxy_);
    EXPECT_EQ(RunProgram("setup.exe /q", &variables, &exit_code, true, true, false, nullptr,
                         nullptr, nullptr, false),
              kLaunchStarted);
  }
  EXPECT_EQ(exit_code, 3010u);
  ASSERT_EQ(proxy_.Written().size(), 1u);
  const ServiceRecordC& request = proxy_.Written()[0];
  EXPECT_EQ(proxy_.OnlyRequestText(ServiceRecordCode::RunProgramRequest, run_field::kCommandLine),
            "setup.exe /q");
  std::string text;
  ASSERT_TRUE(request.TextAt(run_field::kDirectory, &text));
  EXPECT_EQ(text, "C:\\docs");
  ASSERT_TRUE(request.TextAt(run_field::kDirectoryLong, &text));
  EXPECT_EQ(text, "C:\\docs");
  EXPECT_EQ(request.Int32At(run_field::kCurrentDrive), 3);
  EXPECT_EQ(request.ByteAt(run_field::kHideWindow), 1);
  EXPECT_EQ(request.ByteAt(run_field::kWantExitCode), 1);
  EXPECT_EQ(request.ByteAt(run_field::kUseShell), 0);
  // The environment block is capped at kRequesterEnvironmentMax and ends in two NULs: the last
  // entry's and the block's own.
  const std::uint32_t size = request.UInt32At(run_field::kEnvironmentSize);
  ASSERT_GE(size, 2u);
  ASSERT_LE(size, kRequesterEnvironmentMax);
  const std::string_view block = request.BytesAt(run_field::kEnvironment).substr(0, size);
  EXPECT_EQ(block.substr(block.size() - 2), std::string_view("\0\0", 2));
  std::vector<std::string> entries;
  ASSERT_TRUE(SplitEnvironmentBlock(block, &entries));
  EXPECT_THAT(entries, ::testing::Contains("VELDRANE_A=1"));
  EXPECT_THAT(LogTexts(),
              ::testing::Contains("Command \x93setup.exe /q\x94 returned exit code 3010"));
}

// RunCommandLine asks for the shell, no exit code and a shown window; a result that is no launch
// kind (99, -3) becomes kLaunchFailed.
TEST_F(RunProgramRequesterTest, TheRequestersKindIsTheResult) {
  proxy_.AddReply(Reply(false, kLaunchFileNotFound));
  proxy_.AddReply(Reply(false, 99));  // no kind: a failure
  proxy_.AddReply(Reply(false, -3));
  env_test::WorkerRunScope worker(&proxy_);
  EXPECT_EQ(RunCommandLine(QVTStringC::FromText("C:\\docs\\x.vdoc")), kLaunchFileNotFound);
  EXPECT_EQ(RunCommandLine(QVTStringC::FromText("a")), kLaunchFailed);
  EXPECT_EQ(RunCommandLine(QVTStringC::FromText("b")), kLaunchFailed);
  ASSERT_EQ(proxy_.Written().size(), 3u);
  const ServiceRecordC& first = proxy_.Written()[0];
  EXPECT_EQ(first.ByteAt(run_field::kUseShell), 1);
  EXPECT_EQ(first.ByteAt(run_field::kWantExitCode), 0);
  EXPECT_EQ(first.ByteAt(run_field::kHideWindow), 0);
  // No variables: an empty block.
  EXPECT_EQ(first.UInt32At(run_field::kEnvironmentSize), 2u);
  EXPECT_EQ(first.BytesAt(run_field::kEnvironment).substr(0, 2), std::string_view("\0\0", 2));
  const std::vector<std::string> texts = LogTexts();
  EXPECT_THAT(texts, ::testing::Contains("Execute returned \x93"
                                         "File Not Found:C:\\docs\\x.vdoc\x94. "));
  // The requester's out-of-range results are logged as "Unspecified Failure", not with the
  // system's text.
  EXPECT_THAT(texts, ::testing::Contains("Execute returned \x93Unspecified Failure\x94. "));
}

// A failed write, a failed read and a reply of the wrong record code each give kLaunchFailed,
// leave the exit code untouched, and log only the "Execute" line.
TEST_F(RunProgramRequesterTest, ABrokenPipeEndsTheLaunchWithoutAnOutcomeLine) {
  proxy_.AddAnswer(env_test::FakeClientProxyC::OutcomeE::kWriteFails, ServiceRecordC());
  proxy_.AddAnswer(env_test::FakeClientProxyC::OutcomeE::kReadFails, ServiceRecordC());
  ServiceRecordC other;
  other.Start(ServiceRecordCode::EnvironmentReply);
  other.SetByteAt(run_field::kStarted, 1);
  proxy_.AddReply(other);
  env_test::WorkerRunScope worker(&proxy_);
  std::uint32_t exit_code = 5;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunProgram("prog", nullptr, &exit_code, false, true, false, nullptr, nullptr, nullptr,
                         false),
              kLaunchFailed);
  }
  EXPECT_EQ(exit_code, 5u);
  const std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(texts, std::vector<std::string>(3, "Execute \x93prog\x94"));
}

TEST_F(RunProgramRequesterTest, ACommandLineTooLongForTheRecordIsRefusedNotCut) {
  // "prog " (5) plus 1018 'a's plus "b" is 1024 characters, one over kRequesterCommandLineMax, so
  // no request is written and the system's text of the range error is logged.
  const std::string command_line = "prog " + std::string(kRequesterCommandLineMax - 5, 'a') + "b";
  env_test::WorkerRunScope worker(&proxy_);
  EXPECT_EQ(RunProgram(command_line.c_str(), nullptr, nullptr, false, true, false, nullptr, nullptr,
                       nullptr, false),
            kLaunchFailed);
  EXPECT_TRUE(proxy_.Written().empty());
  EXPECT_EQ(GetLastLaunchError(), plat::ERROR_FILENAME_EXCED_RANGE);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1],
            "Execute returned \x93" + LaunchResultText(kLaunchFailed, nullptr) + "\x94. ");
  EXPECT_THAT(texts[1], Not(HasSubstr("Unspecified")));

  // One character less fits.
  proxy_.AddReply(Reply(true, 0));
  // Dropping the first character leaves 1023 characters, which are sent whole.
  const std::string fits = command_line.substr(1);
  EXPECT_EQ(RunProgram(fits.c_str(), nullptr, nullptr, false, true, false, nullptr, nullptr,
                       nullptr, false),
            kLaunchStarted);
  EXPECT_EQ(proxy_.OnlyRequestText(ServiceRecordCode::RunProgramRequest, run_field::kCommandLine),
            fits);
}

// Each entry "VELDRANE_BIG_nn=" plus 1000 bytes is 1016 characters, 1017 with its NUL, so 40 of
// them (40680 bytes) exceed 32000 and at most 31 fit.
TEST_F(RunProgramRequesterTest, AnEnvironmentTooLargeIsCutBetweenEntries) {
  krk_VariableListC variables;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "VELDRANE_BIG_%02d", i);
    variables.Add(new krk_VariableC(name, std::string(1000, 'v').c_str(), true, true));
  }
  proxy_.AddReply(Reply(true, 0));
  env_test::WorkerRunScope worker(&proxy_);
  EXPECT_EQ(
      RunProgram("prog", &variables, nullptr, false, true, false, nullptr, nullptr, nullptr, false),
      kLaunchStarted);
  ASSERT_EQ(proxy_.Written().size(), 1u);
  const ServiceRecordC& request = proxy_.Written()[0];
  const std::uint32_t size = request.UInt32At(run_field::kEnvironmentSize);
  ASSERT_LE(size, kRequesterEnvironmentMax);
  const std::string_view block = request.BytesAt(run_field::kEnvironment).substr(0, size);
  std::vector<std::string> entries;
  ASSERT_TRUE(SplitEnvironmentBlock(block, &entries));
  // A total of one plus each entry with its NUL proves the block holds only whole entries and a
  // single final NUL.
  EXPECT_EQ(block.size(), [&] {
    std::size_t total = 1;
    for (const std::string& entry : entries) total += entry.size() + 1;
    return total;
  }());
  int big = 0;
  for (const std::string& entry : entries) {
    if (entry.rfind("VELDRANE_BIG_", 0) == 0) {
      ++big;
      EXPECT_EQ(entry.size(), std::string("VELDRANE_BIG_00=").size() + 1000) << entry;
    }
  }
  EXPECT_GT(big, 20);
  EXPECT_LT(big, 40);
}

// The manager is set on a pushed copy of the current context; one message is posted before the
// wait and another 300 ms into it, then the event is set, and both must reach the manager in
// order.
TEST_F(RunProgramTest, WaitingHandsMessagesToTheInteractionManager) {
  RecordingManagerC manager;
  KRContextC* context = GetCurrentContext()->PushCopy();
  context->SetInteractionManager(&manager);
  plat::HANDLE event = plat::CreateEventW(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  const plat::DWORD thread = plat::GetCurrentThreadId();
  ASSERT_TRUE(plat::PostThreadMessageA(thread, 0x0400, 7, 0));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat::PostThreadMessageA(thread, 0x0401, 8, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat::SetEvent(event);
  });
  plat::HCURSOR arrow = plat::LoadCursorA(nullptr, plat::IDC_ARROW);
  plat::SetCursor(arrow);
  WaitPumpingMessages(event);
  later.join();
  // SetCursor returns the previous cursor, so getting the arrow back shows the wait restored the
  // cursor it found.
  EXPECT_EQ(plat::SetCursor(nullptr), arrow);
  EXPECT_EQ(manager.messages,
            (std::vector<std::pair<plat::UINT, plat::WPARAM>>{{0x0400, 7}, {0x0401, 8}}));

  // A quit ends the round and stays for the caller's own loop.
  plat::ResetEvent(event);
  plat::PostQuitMessage(3);
  ASSERT_TRUE(plat::PostThreadMessageA(thread, 0x0402, 9, 0));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    plat::SetEvent(event);
  });
  WaitPumpingMessages(event);
  setter.join();
  plat::MSG message{};
  bool quit_seen = false;
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (message.message == plat::WM_QUIT) {
      quit_seen = true;
      EXPECT_EQ(message.wParam, 3u);
    }
  }
  EXPECT_TRUE(quit_seen);
  // Popping restores the previous context so the local manager is no longer reachable after the
  // test.
  context->Pop();
  plat::CloseHandle(event);
}

}  // namespace
