#include "programs/agentsvc/service_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/identity/user_token.h"
#include "common/svc_api/service_record.h"
#include "platform/security.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "programs/agentsvc/client_proxy.h"

namespace {

using namespace service_record;

constexpr char kPipeName[] = "\\\\.\\pipe\\QvtWorkerTest";

std::string Requester() {
  return std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py";
}

std::string Bytes(const ServiceRecordC& record) {
  return std::string(reinterpret_cast<const char*>(record.Data()), record.Size());
}

// Takes the capability out of the calling thread's effective set (the other threads keep theirs);
// false when that cannot be done.
bool DropThreadCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[capability / 32].effective &= ~(1u << (capability % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A worker's end of the pipe and a requester in Python, run as nobody.
class ServicePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody and python3";
    char pattern[] = "/tmp/requester-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    out_dir_ = pattern;
    ASSERT_EQ(::chmod(out_dir_.c_str(), 0777), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    nobody_ = nobody->pw_uid;
    // The requester reaches the pipe's socket through the machine root.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }
  void TearDown() override {
    requester_.reset();
    pipe_.Close();
    if (!out_dir_.empty()) std::system(("rm -rf '" + out_dir_ + "'").c_str());
  }

  // Serves the pipe and starts the requester; true once it is connected.
  bool Start(const char* mode) {
    pipe_.Open(kPipeName, true);
    if (!pipe_.IsOpen()) return false;
    const std::string socket = root_.path() + "/run/pipe/qvtworkertest";
    requester_ = std::make_unique<plat::testing::SpawnedProgram>(
        std::vector<std::string>{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 "/usr/bin/python3", Requester(), socket, out_dir_, mode});
    // The layer lets a client connect before the server waits for one: the wait comes once the
    // requester says it is in, so a requester that never comes fails the test, never hangs it.
    std::string line;
    if (!requester_->ReadLine(&line) || line != "connected") return false;
    pipe_.WaitForClient();
    return true;
  }

  // The next record the requester received, as it received it.
  std::string Received() {
    return FileBytes(out_dir_ + "/rec" + std::to_string(received_++) + ".bin");
  }

  std::string Line() {
    std::string line;
    return requester_->ReadLine(&line) ? line : "<none>";
  }

  plat::testing::TempMachineRoot root_;
  ServicePipeC pipe_;
  std::unique_ptr<plat::testing::SpawnedProgram> requester_;
  std::string out_dir_;
  uid_t nobody_ = 0;
  int received_ = 0;
};

TEST_F(ServicePipeTest, EveryCodeGoesBothWaysByteForByte) {
  ASSERT_TRUE(Start("full"));
  ClientProxyC proxy(&pipe_);
  ServiceRecordC record;
  std::string text;

  // 4 and 0: the context.
  record.Start(ServiceRecordCode::ContextRequest);
  const std::string sent = Bytes(record);
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  EXPECT_EQ(Line(), "got 4");
  EXPECT_EQ(Received(), sent);
  EXPECT_TRUE(record.Is(ServiceRecordCode::ContextReply));
  EXPECT_TRUE(record.TextAt(context::kUserSid, &text));
  EXPECT_EQ(text, "S-1-5-21-1-2-3-" + std::to_string(nobody_));
  EXPECT_TRUE(record.TextAt(context::kUserName, &text));
  EXPECT_EQ(text, "requester");
  EXPECT_EQ(record.UInt32At(context::kCurrentDrive), 3u);
  std::vector<std::string> environment;
  EXPECT_TRUE(SplitEnvironmentBlock(record.BytesAt(context::kEnvironment), &environment));
  EXPECT_EQ(environment, (std::vector<std::string>{"TEMP=C:\\Temp\\requester", "PATH=C:\\bin",
                                                   "Only=for-the-requester"}));
  EXPECT_TRUE(record.TextAt(context::kLocalAppDataFolder, &text));
  EXPECT_EQ(text, "C:\\Users\\requester\\Local");

  // 6 and 7: a variable of the requester, and one it does not have.
  struct Variable {
    const char* name;
    const char* value;
  } variables[] = {{"TEMP", "C:\\Temp\\requester"}, {"NotThere", ""}};
  for (const Variable& v : variables) {
    record.Start(ServiceRecordCode::EnvironmentRequest);
    record.SetTextAt(environment::kText, v.name);
    const std::string request = Bytes(record);
    ASSERT_TRUE(proxy.Write(record));
    ASSERT_TRUE(proxy.Read(&record));
    EXPECT_EQ(Line(), "got 6");
    EXPECT_EQ(Received(), request);
    EXPECT_TRUE(record.Is(ServiceRecordCode::EnvironmentReply));
    EXPECT_TRUE(record.TextAt(environment::kText, &text));
    EXPECT_EQ(text, v.value);
  }

  // 19 and 20: a product in lower case.
  record.Start(ServiceRecordCode::ProductInstalledRequest);
  record.SetTextAt(product::kProductCode, "{11111111-2222-3333-4444-555555555555}");
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  EXPECT_EQ(Line(), "got 19");
  ++received_;
  EXPECT_TRUE(record.Is(ServiceRecordCode::ProductInstalledReply));
  EXPECT_EQ(record.ByteAt(product::kInstalled), 1);

  // 1: a program the requester starts; its reply in the same layout.
  record.Start(ServiceRecordCode::RunProgramRequest);
  record.SetTextAt(run_program::kCommandLine, "notepad.exe x.txt");
  record.SetBytesAt(run_program::kEnvironment, std::string("A=1\0\0", 5));
  record.SetInt32At(run_program::kEnvironmentSize, 5);
  record.SetByteAt(run_program::kWantExitCode, 1);
  record.SetInt32At(run_program::kCurrentDrive, 3);
  std::string request = Bytes(record);
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  EXPECT_EQ(Line(), "got 1");
  EXPECT_EQ(Received(), request);
  EXPECT_EQ(record.ByteAt(run_program::kStarted), 1);
  EXPECT_EQ(record.Int32At(run_program::kResult), 42);

  // 8: a file argument.
  record.Start(ServiceRecordCode::FileArgumentRequest);
  record.SetTextAt(file_argument::kArgument, "pkg.osd");
  request = Bytes(record);
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  EXPECT_EQ(Line(), "got 8");
  EXPECT_EQ(Received(), request);
  EXPECT_TRUE(record.TextAt(file_argument::kResolved, &text));
  EXPECT_EQ(text, "C:\\resolved\\pkg.osd");

  // 21: help, its status in the reply.
  record.Start(ServiceRecordCode::HelpRequest);
  record.SetTextAt(help::kHelpFile, "C:\\help\\agent.chm");
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  EXPECT_EQ(Line(), "got 21");
  ++received_;
  EXPECT_EQ(record.UInt32At(help::kStatus), 0x80070002u);

  // 2: the exit code, no reply.
  record.Start(ServiceRecordCode::ExitCodeNotice);
  record.SetInt32At(exit_code::kExitCode, -7);
  request = Bytes(record);
  ASSERT_TRUE(proxy.Write(record));
  EXPECT_EQ(Line(), "got 2");
  EXPECT_EQ(Line(), "exit -7");
  EXPECT_EQ(Received(), request);
  pipe_.Disconnect();
  EXPECT_EQ(requester_->Wait(), 0);
}

TEST_F(ServicePipeTest, ARequesterThatGoesHalfWayGivesNoRecord) {
  for (const char* mode : {"half", "vanish"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(Start(mode));
    ClientProxyC proxy(&pipe_);
    ServiceRecordC record;
    record.Start(ServiceRecordCode::ContextRequest);
    ASSERT_TRUE(proxy.Write(record));
    record.SetInt32At(0, 99);
    // Never a context reply made of zeros or of half a record.
    EXPECT_FALSE(proxy.Read(&record));
    EXPECT_EQ(Bytes(record), std::string(kServiceRecordSize, '\0'));
    EXPECT_EQ(requester_->Wait(), 0);
    pipe_.Close();
    received_ = 0;
  }
}

TEST_F(ServicePipeTest, TheWorkerActsAsTheRequesterOnlyWhileImpersonating) {
  ASSERT_TRUE(Start("full"));
  ClientProxyC proxy(&pipe_);
  ASSERT_TRUE(proxy.ImpersonateClient());
  const std::string made = out_dir_ + "/made-as-requester";
  const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  bool system = true;
  EXPECT_EQ(IsRunningAsLocalSystem(&system), 0);
  EXPECT_FALSE(system);
  ASSERT_TRUE(proxy.Revert());
  EXPECT_EQ(IsRunningAsLocalSystem(&system), 0);
  EXPECT_TRUE(system);
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody_);
  // As root again: a file belongs to root.
  const std::string after = out_dir_ + "/made-as-root";
  const int again = ::open(after.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
  ASSERT_GE(again, 0);
  ::close(again);
  ASSERT_EQ(::stat(after.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A revert that does not take must say so: its caller would go on acting with the user's groups
// while it believes it acts as root. Without the right to set its groups, a thread that took on the
// requester (who has none of the thread's groups) cannot take its own back.
TEST_F(ServicePipeTest, ARevertThatCannotTakeRootsIdentityBackFails) {
  ASSERT_TRUE(Start("full"));
  ClientProxyC proxy(&pipe_);
  bool grouped = false;
  bool impersonated = false;
  bool dropped = false;
  bool reverted = true;
  // A thread of its own, so that its groups, the lost capability and the identity go with it.
  std::thread worker([&] {
    // A group of the thread's own that the requester, whose groups are cleared, does not have.
    const gid_t root_group = 0;
    grouped = ::syscall(SYS_setgroups, 1, &root_group) == 0;
    if (!grouped) return;
    impersonated = proxy.ImpersonateClient();
    if (!impersonated) return;
    dropped = DropThreadCapability(CAP_SETGID);
    reverted = proxy.Revert();
  });
  worker.join();
  ASSERT_TRUE(grouped);
  ASSERT_TRUE(impersonated);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(reverted);
  // This thread never took on the user and is root as before.
  bool system = false;
  EXPECT_EQ(IsRunningAsLocalSystem(&system), 0);
  EXPECT_TRUE(system);
}

TEST_F(ServicePipeTest, AnEndNoRequesterHasReachedCannotActAsOne) {
  pipe_.Open(kPipeName, true);
  ASSERT_TRUE(pipe_.IsOpen());
  ClientProxyC proxy(&pipe_);
  // The caller learns that it is still root, and is.
  EXPECT_FALSE(proxy.ImpersonateClient());
  bool system = false;
  EXPECT_EQ(IsRunningAsLocalSystem(&system), 0);
  EXPECT_TRUE(system);
  const std::string made = out_dir_ + "/made-after-refusal";
  const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(ServicePipeClosedTest, AnEndWithoutAPipeChangesNothingAndReadsNoRecord) {
  ServicePipeC pipe;
  ClientProxyC proxy(&pipe);
  // A client end, or a server end that is not open, has no one to take on.
  EXPECT_TRUE(proxy.ImpersonateClient());
  EXPECT_TRUE(proxy.Revert());
  ServiceRecordC record;
  record.SetInt32At(0, 5);
  EXPECT_FALSE(proxy.Read(&record));
  EXPECT_EQ(record.Code(), 0);
  // A client of a pipe no one serves: not open.
  pipe.Open("\\\\.\\pipe\\NoOneServesThis", false);
  EXPECT_FALSE(pipe.IsOpen());
}

// The service hands a connected client to another pipe object and listens again at once with a
// further instance: the handed end keeps its client and its user, and the new instance takes the
// next client, of another user.
TEST_F(ServicePipeTest, AHandedOverEndKeepsItsClientWhileTheNextInstanceTakesAnother) {
  ASSERT_TRUE(Start("full"));
  std::string user;
  ASSERT_TRUE(pipe_.GetClientUser(&user));
  EXPECT_EQ(user, plat::SidTextOfUid(nobody_));
  ServicePipeC served;
  pipe_.HandOverTo(&served);
  EXPECT_FALSE(pipe_.IsOpen());
  ASSERT_TRUE(served.IsOpen());
  EXPECT_TRUE(served.IsServer());
  pipe_.Open(kPipeName, true);
  ASSERT_TRUE(pipe_.IsOpen());
  ServicePipeC next;
  next.Open(kPipeName, false);
  ASSERT_TRUE(next.IsOpen());
  pipe_.WaitForClient();
  ASSERT_TRUE(pipe_.GetClientUser(&user));
  EXPECT_EQ(user, plat::SidTextOfUid(0));
  // The requester still gets the handed end's records and answers them.
  ServiceRecordC record;
  record.Start(ServiceRecordCode::ContextRequest);
  ASSERT_TRUE(served.WriteRecord(record));
  ASSERT_TRUE(served.ReadRecord(&record));
  EXPECT_EQ(Line(), "got 4");
  EXPECT_TRUE(record.Is(ServiceRecordCode::ContextReply));
  // A client end has no client to ask about.
  EXPECT_FALSE(next.GetClientUser(&user));
}

}  // namespace
