/*
 * Tests the requester side of agentgui. One group finds the service's program from its
 * registration. Another answers each kind of worker request from this process's own user,
 * environment and folders. The last two cover runs asked of the service: with nothing registered,
 * and with another user serving the service's pipe name. Files named by C: paths are made under
 * the environment's root in drive_c, which is where the code under test looks for them. Each test
 * gets fresh request and reply records from the fixture.
 */
#include "programs/agentgui/service_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/desktop/html_help.h"
#include "common/log/testing/log_test_util.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pipe.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/help_viewer.h"
#include "programs/agentgui/desktop_services.h"
#include "programs/agentsvc/service_pipe.h"

namespace {

using plat::testing::ChildChannel;
using plat::testing::ChildProcess;

// The key that RegisterService writes under HKEY_LOCAL_MACHINE and that AgentServiceProgram reads
// the ImagePath from.
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\krGlobalLauncher";

class ServiceRequestTest : public ::testing::Test {
 protected:
  // New records for each test, so no field set by one test is still there in the next.
  void SetUp() override {
    request_ = std::make_unique<ServiceRecordC>();
    reply_ = std::make_unique<ServiceRecordC>();
  }

  // Writes ImagePath with its terminating NUL (strlen + 1). A later call replaces the value, so a
  // loop can register one case after another.
  void RegisterService(const char* image_path) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0,
                                    plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    ASSERT_EQ(plat::RegSetValueExA(key, "ImagePath", 0, plat::REG_EXPAND_SZ,
                                   reinterpret_cast<const std::uint8_t*>(image_path),
                                   static_cast<plat::DWORD>(std::strlen(image_path) + 1)),
              0);
    plat::RegCloseKey(key);
  }

  // A field missing from the reply fails the test through EXPECT_TRUE, and the empty text is still
  // returned so the comparisons that follow can run.
  std::string ReplyText(ServiceRecordField field) const {
    std::string text;
    EXPECT_TRUE(reply_->TextAt(field, &text));
    return text;
  }

  // Gives the root folder under which drive_c stands, and the machine configuration that
  // WriteMachineConf replaces.
  log_testing::LogTestEnvironment environment_;
  std::unique_ptr<ServiceRecordC> request_;
  std::unique_ptr<ServiceRecordC> reply_;
};

// Before anything is registered the program is empty. A quoted path keeps its space, leading
// blanks are skipped, an unclosed quote gives empty, and so does an empty ImagePath.
TEST_F(ServiceRequestTest, TheServicesProgramIsTheFirstWordOfItsRegistration) {
  EXPECT_EQ(AgentServiceProgram(), "");
  const struct {
    const char* image_path;
    const char* program;
  } cases[] = {
      {"\"Z:\\opt\\suite dir\\agentsvc\" -service", "Z:\\opt\\suite dir\\agentsvc"},
      {"  C:\\Suite\\agentsvc -service", "C:\\Suite\\agentsvc"},
      {"C:\\Suite\\agentsvc", "C:\\Suite\\agentsvc"},
      {"\"C:\\Suite\\agentsvc", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    RegisterService(c.image_path);
    EXPECT_EQ(AgentServiceProgram(), c.program) << c.image_path;
  }  // The file of "agentsvc.exe" is "agentsvc", when only that is there.
  // The folder that C:\Suite names.
  const std::string folder = environment_.RootPath() + "/drive_c/Suite";
  ::mkdir((environment_.RootPath() + "/drive_c").c_str(), 0755);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Only the file without an extension exists, so the registered "agentsvc.EXE" resolves to
  // "C:\Suite\agentsvc".
  std::ofstream(folder + "/agentsvc") << "#!/bin/sh\n";
  RegisterService("\"C:\\Suite\\agentsvc.EXE\" -service");
  EXPECT_EQ(AgentServiceProgram(), "C:\\Suite\\agentsvc");
  // Once the named file exists as well, it is the one answered.
  std::ofstream(folder + "/agentsvc.EXE") << "#!/bin/sh\n";
  EXPECT_EQ(AgentServiceProgram(), "C:\\Suite\\agentsvc.EXE");
}

TEST_F(ServiceRequestTest, TheContextIsThisUsersOwn) {
  // Set before the request, so the environment block in the reply must carry it.
  ASSERT_TRUE(plat::SetEnvironmentVariableA("AGENTGUI_CONTEXT_TEST", "seen"));
  request_->Start(ServiceRecordCode::ContextRequest);
  ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
  using namespace service_record::context;
  EXPECT_TRUE(reply_->Is(ServiceRecordCode::ContextReply));
  EXPECT_EQ(ReplyText(kUserSid), plat::CurrentTokenSidText());
  EXPECT_EQ(ReplyText(kUserName), GetCurrentUserName());
  char directory[plat::MAX_PATH + 1] = {};
  // The reply's folder and drive are compared with this process's current directory.
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof directory, directory), 0u);
  EXPECT_EQ(ReplyText(kCurrentDirectory), directory);
  // The drive number comes from the first letter uppercased by clearing bit 0x20: "c" or "C" gives
  // 3.
  EXPECT_EQ(reply_->Int32At(kCurrentDrive), (directory[0] & ~0x20) - 'A' + 1);
  const std::string start_menu = ReplyText(kStartMenuFolder);
  EXPECT_NE(start_menu, "");
  // rfind at position 0 tests for a prefix: the Programs folder must lie inside the Start Menu
  // folder.
  EXPECT_EQ(ReplyText(kProgramsFolder).rfind(start_menu, 0), 0u);
  EXPECT_NE(ReplyText(kAppDataFolder), "");
  std::vector<std::string> entries;
  // The environment block is split into its NAME=value entries.
  ASSERT_TRUE(SplitEnvironmentBlock(reply_->BytesAt(kEnvironment), &entries));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "AGENTGUI_CONTEXT_TEST=seen"), entries.end());
  // Removed so that no later test sees it.
  plat::SetEnvironmentVariableA("AGENTGUI_CONTEXT_TEST", nullptr);
}

TEST_F(ServiceRequestTest, AVariableIsAnsweredFromThisProcess) {
  ASSERT_TRUE(plat::SetEnvironmentVariableA("AGENTGUI_VARIABLE_TEST", "value 1"));
  const struct {
    const char* name;
    const char* value;
  } cases[] = {{"AGENTGUI_VARIABLE_TEST", "value 1"}, {"AGENTGUI_NO_SUCH_VARIABLE", ""}, {"", ""}};
  for (const auto& c : cases) {
    request_->Start(ServiceRecordCode::EnvironmentRequest);
    request_->SetTextAt(service_record::environment::kText, c.name);
    ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
    EXPECT_TRUE(reply_->Is(ServiceRecordCode::EnvironmentReply));
    EXPECT_EQ(ReplyText(service_record::environment::kText), c.value) << c.name;
  }
  plat::SetEnvironmentVariableA("AGENTGUI_VARIABLE_TEST", nullptr);
}

// The reply keeps the request's code. Waiting gives the program's exit code (3). Not waiting gives
// 0. A program that cannot be started gives started 0 and result 4.
TEST_F(ServiceRequestTest, AProgramIsStartedAsThisUserWithItsOutcome) {
  using namespace service_record::run_program;
  const struct {
    const char* command_line;
    bool wait;
    std::uint8_t started;
    std::int32_t result;
  } cases[] = {
      {"Z:\\bin\\sh -c \"exit 3\"", true, 1, 3},
      {"Z:\\bin\\sh -c \"exit 3\"", false, 1, 0},
      {"C:\\no\\such\\program.exe", true, 0, 4},
      {"", true, 0, 4},
  };
  for (const auto& c : cases) {
    request_->Start(ServiceRecordCode::RunProgramRequest);
    request_->SetTextAt(kCommandLine, c.command_line);
    request_->SetTextAt(kDirectoryLong, "C:\\");
    request_->SetByteAt(kWantExitCode, c.wait ? 1 : 0);
    ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
    EXPECT_TRUE(reply_->Is(ServiceRecordCode::RunProgramRequest));
    EXPECT_EQ(reply_->ByteAt(kStarted), c.started) << c.command_line;
    EXPECT_EQ(reply_->Int32At(kResult), c.result) << c.command_line;
  }
}

// The origin is the xattr user.xdg.origin.url of the file that the argument names. The argument
// comes back unchanged.
TEST_F(ServiceRequestTest, TheOriginOfADescriptionIsWhatTheBrowserRecorded) {
  ::mkdir((environment_.RootPath() + "/drive_c").c_str(), 0755);
  const std::string file = environment_.RootPath() + "/drive_c/hello.osd";
  std::ofstream(file) << "<SOFTPKG/>\n";
  const std::string url = "http://127.0.0.1:8080/hello.osd";
  using namespace service_record::file_argument;
  request_->Start(ServiceRecordCode::FileArgumentRequest);
  request_->SetTextAt(kArgument, "C:\\hello.osd");
  ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
  // Without the attribute the resolved text is empty, and the answer is still given.
  EXPECT_EQ(ReplyText(kResolved), "");
  ASSERT_EQ(::setxattr(file.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0), 0)
      << std::strerror(errno) << " " << file;
  // The same request is answered again after the attribute is set.
  ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
  EXPECT_TRUE(reply_->Is(ServiceRecordCode::FileArgumentRequest));
  EXPECT_EQ(ReplyText(kResolved), url);
  EXPECT_EQ(ReplyText(kArgument), "C:\\hello.osd");
}

// With no help_viewer configured the status is 126. With the stub viewer and placeholders %2 %3
// %1, the viewer gets the command, the data and the help file's host path, in that order.
TEST_F(ServiceRequestTest, HelpIsOpenedHereOrItsFailureAnswered) {
  using namespace service_record::help;
  request_->Start(ServiceRecordCode::HelpRequest);
  request_->SetTextAt(kHelpFile, "C:\\Doc\\agent.chm");
  request_->SetInt32At(kCommand, 7);
  request_->SetInt32At(kData, 3);
  // Called before each configuration, so each answer is given by a fresh engine.
  ResetHtmlHelpEngine();
  environment_.WriteMachineConf("");
  ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
  EXPECT_EQ(reply_->UInt32At(kStatus), 126u);

  ResetHtmlHelpEngine();
  plat::testing::StubHelpViewer viewer(environment_.RootPath());
  ASSERT_TRUE(viewer.ok());
  environment_.WriteMachineConf("help_viewer = " + viewer.path() + " %2 %3 %1\n");
  ASSERT_TRUE(AnswerWorkerRequest(*request_, reply_.get()));
  EXPECT_EQ(reply_->UInt32At(kStatus), 0u);
  // One argument per line: 7, 3, then C:\Doc\agent.chm as the file under the root's drive_c.
  EXPECT_EQ(viewer.Arguments(), "7\n3\n" + environment_.RootPath() + "/drive_c/Doc/agent.chm\n");
  ResetHtmlHelpEngine();
}

// The exit-code notice, a request the service answers rather than the requester, a reply, and the
// unknown code 99 all give false.
TEST_F(ServiceRequestTest, NoticesAndUnknownCodesAreNoRequests) {
  for (const ServiceRecordCode code :
       {ServiceRecordCode::ExitCodeNotice, ServiceRecordCode::LaunchRequest,
        ServiceRecordCode::ContextReply, static_cast<ServiceRecordCode>(99)}) {
    request_->Start(code);
    EXPECT_FALSE(AnswerWorkerRequest(*request_, reply_.get())) << static_cast<int>(code);
  }
}

// A short patience is enough, because the missing registration is found before any pipe is waited
// for.
TEST_F(ServiceRequestTest, NoRegisteredServiceIsNoRun) {
  const ServiceRunC run = RequestRunFromService("hello.osd", std::chrono::milliseconds(50));
  EXPECT_FALSE(run.ran);
  EXPECT_NE(run.why_not.find("not registered"), std::string::npos) << run.why_not;
}

// Another user who serves the service's pipe name (while the service is not there) is not told
// what this user asks for: not a byte reaches it.
TEST_F(ServiceRequestTest, AServicePipeOfAnotherUserIsLeftBeforeAnythingIsSent) {
  // The root is opened to other users, so that the child can still reach the pipes' folder under
  // it after it becomes another user.
  ASSERT_EQ(::chmod(environment_.RootPath().c_str(), 0755), 0);
  // Registered so that the run gets past "not registered" and goes on to the pipe.
  RegisterService("\"Z:\\opt\\agentsvc\" -service");
  // The pipes' folder, as the machine's first server makes it.
  plat::HANDLE first =
      plat::CreateNamedPipeA("\\\\.\\pipe\\agentgui-test", plat::PIPE_ACCESS_DUPLEX,
                             plat::PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  // The first server, run as this user, lays out the pipes' folder before the other user serves in
  // it.
  ASSERT_NE(first, plat::INVALID_HANDLE_VALUE);
  plat::CloseHandle(first);
  // Exit codes: 10 means becoming the other user failed, 11 means the pipe could not be served, 12
  // means a record arrived. 0 means the client left before sending anything.
  ChildProcess squatter([](const ChildChannel& channel) {
    if (!plat::testing::BecomeUser()) return 10;
    // The service's own pipe object, as a server every user may connect to.
    ServicePipeC pipe;
    pipe.Open("\\\\.\\pipe\\QVTKRLService", true);
    if (!pipe.IsOpen()) return 11;
    channel.Send('r');
    pipe.WaitForClient();
    auto record = std::make_unique<ServiceRecordC>();
    return pipe.ReadRecord(record.get()) ? 12 : 0;
  });
  // The run is asked for only once the pipe is served. On failure, the child's exit code is shown.
  ASSERT_TRUE(squatter.channel().Expect('r')) << squatter.Wait();
  const ServiceRunC run = RequestRunFromService("hello.osd", std::chrono::milliseconds(300));
  EXPECT_FALSE(run.ran);
  EXPECT_NE(run.why_not.find("not by the service's account"), std::string::npos) << run.why_not;
  // 0 shows that the child read no record.
  EXPECT_EQ(squatter.Wait(), 0);
}

}  // namespace
