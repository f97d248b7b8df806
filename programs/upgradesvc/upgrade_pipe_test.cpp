/*
 * Runs the privileged end of the upgrade pipe in this process against partners in other processes,
 * inside a temporary machine root. The partners are the upgrader itself started with the user
 * marker, or scripted pipe clients run as root or as nobody. The tests cover admitting and
 * refusing clients, waits that end at their bound, short records and replies, and a broken pipe.
 * The record translation and IsPatchApplied's question are checked directly against fake answers
 * and a fake proxy. TearDown clears the context's proxy, because ServePartner leaves it set and
 * later tests must start without it.
 */
#include "programs/upgradesvc/upgrade_pipe.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/kit/msi_proxy.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/runtime/com_string.h"
#include "platform/pipe.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr char kPartnerOnly[] = "{6F1C2A10-8E51-4C55-9A07-3C2E4B7D9A01}";
constexpr char kNowhere[] = "{0B7E4D22-19A3-4F6C-8D2E-5A1C3F9B7E02}";
constexpr char kPatch[] = "{A1B2C3D4-0000-4000-8000-00000000AB03}";

// Element 3 is the service marker; the partner swaps in the user marker, and since the name is
// hashed from element 4 on, both sides still reach the same pipe.
std::vector<std::string> Arguments() {
  return {"C:\\up\\upgrader.exe", "C:\\up\\stage.idx", "C:\\agent\\agentsvc.exe",
          "kr_ServiceRestartArgs", "-x", "a"};
}

// The socket file name: the pipe name without its "\\.\pipe\" part, in lower case.
std::string PipeFileName() {
  std::string name = MakeUpgradePipeNameFor(Arguments()).substr(std::strlen("\\\\.\\pipe\\"));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// A clock that stands still until the test lets the wait's bound pass.
struct HeldClockC {
  std::atomic<bool> expired{false};
  PartnerWaitC Wait() {
    PartnerWaitC wait;
    wait.bound_ms = 1000;
    wait.step_ms = 20;
    // The clock reads 0 until expired is set, so start and now stay equal and the wait never ends;
    // after that it reads 5000, and 5000 − 0 ≥ 1000 ends the wait at its next check.
    wait.now = [this] { return expired.load() ? plat::DWORD{5000} : plat::DWORD{0}; };
    return wait;
  }
};

// The privileged instance in this process; partners in processes of their own, as root or as the
// user nobody, in a machine that both reach.
class UpgradePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody, python3 and setpriv";
    // Opened up so that a partner running as nobody can reach the pipe's socket under the root.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    nobody_ = nobody->pw_uid;
  }
  void TearDown() override { GetCurrentContext()->SetClientProxy(nullptr); }

  // The upgrade agent as the user-mode partner of Arguments()' pipe.
  std::unique_ptr<plat::testing::SpawnedProgram> StartPartner(bool as_nobody) {
    std::vector<std::string> command;
    // As nobody, the partner runs under another user, and the privileged side accepts it only when
    // that user is the logged-on one.
    if (as_nobody) command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    command.push_back("env");
    command.push_back("VELDRANE_ROOT=" + root_.path());
    command.push_back(UPGRADESVC_PATH);
    for (std::size_t i = 1; i < Arguments().size(); ++i) {
      // Element 0 gives way to the program under test, and element 3 becomes the user marker; the
      // rest match Arguments().
      command.push_back(i == 3 ? std::string(kUserRestartMarker) : Arguments()[i]);
    }
    return std::make_unique<plat::testing::SpawnedProgram>(command);
  }

  std::string SocketPath() const { return root_.path() + "/run/pipe/" + PipeFileName(); }

  plat::testing::TempMachineRoot root_;
  plat::UserId nobody_ = 0;
};

TEST_F(UpgradePipeTest, ThePartnerAnswersForItsUserUntilTheEndRecord) {
  // Makes nobody the logged-on user, so the partner running as nobody is accepted.
  root_.WriteMachineConf("sessions = 0:active:nobody\n");
  // Records the product for nobody only, so only the partner can report it as installed.
  ASSERT_EQ(plat::testing::RecordInstalledProduct({kPartnerOnly, "Partner's product", "1.0.0"},
                                                  nobody_),
            0);
  auto partner = StartPartner(true);
  ASSERT_TRUE(partner->started());
  UpgradePipeC pipe;
  pipe.ServePartner(MakeUpgradePipeNameFor(Arguments()));
  ASSERT_TRUE(pipe.HasPartner());
  // Not this process's product: the partner's user has it.
  EXPECT_TRUE(IsProductInstalled(QVTStringC::FromText(kPartnerOnly)));
  EXPECT_FALSE(IsProductInstalled(QVTStringC::FromText(kNowhere)));
  EXPECT_FALSE(IsPatchApplied(kPartnerOnly, kPatch));
  // A record of another code is not answered: the next question still gets its own answer.
  ServiceRecordC other;
  // The partner ignores code 7 and sends nothing back, so the read below gets the reply to its own
  // question and not a stray one.
  other.SetInt32At(0, 7);
  ASSERT_TRUE(GetCurrentContext()->GetClientProxy()->Write(other));
  EXPECT_TRUE(IsProductInstalled(QVTStringC::FromText(kPartnerOnly)));
  // With the end record the partner's loop ends, and it exits 0.
  pipe.SendEndRecord(0);
  EXPECT_EQ(partner->Wait(), 0);
}

TEST_F(UpgradePipeTest, APartnerWhosePipeBreaksGoesOn) {
  auto partner = StartPartner(false);
  ASSERT_TRUE(partner->started());
  {
    UpgradePipeC pipe;
    pipe.ServePartner(MakeUpgradePipeNameFor(Arguments()));
    ASSERT_TRUE(pipe.HasPartner());
    EXPECT_FALSE(IsProductInstalled(QVTStringC::FromText(kNowhere)));
  }  // closed without an end record
  // Without an end record the partner's read fails, its loop ends, and it still exits 0.
  EXPECT_EQ(partner->Wait(), 0);
}

TEST_F(UpgradePipeTest, AClientOfAnotherUserIsSentAway) {
  // The logged-on user is root's session only: nobody is no partner.
  root_.WriteMachineConf("sessions = 0:active:root\n");
  // The frozen clock keeps the wait open while the refused client comes and goes.
  HeldClockC clock;
  UpgradePipeC pipe(clock.Wait());
  std::thread server([&] { pipe.ServePartner(MakeUpgradePipeNameFor(Arguments())); });
  // The client comes once the pipe is there; it reads a whole record, which never comes.
  std::unique_ptr<plat::testing::SpawnedProgram> client;
  for (int i = 0; i < 500 && !client; ++i) {
    struct stat info {};
    if (::stat(SocketPath().c_str(), &info) == 0) {
      // Only nobody's client is started this way, and nobody is not the logged-on user here, so it
      // is refused.
      client = plat::testing::StartPipeClient(SocketPath(), true, {"read=41232"});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(client);
  std::string line;
  EXPECT_TRUE(client->ReadLine(&line));
  EXPECT_EQ(line, "connected");
  // Disconnected before anything was sent: the read ends with the pipe.
  EXPECT_EQ(client->Wait(), 4);
  // The pipe still waits for its partner: root is one.
  auto partner = plat::testing::StartPipeClient(SocketPath(), false, {"read=41232"});
  EXPECT_TRUE(partner->ReadLine(&line));
  EXPECT_EQ(line, "connected");
  server.join();
  EXPECT_TRUE(pipe.HasPartner());
  EXPECT_NE(GetCurrentContext()->GetClientProxy(), nullptr);
  // An exit code other than 0 is sent, which the end record carries at offset 4.
  pipe.SendEndRecord(3010);
  EXPECT_EQ(partner->Wait(), 0);
}

TEST_F(UpgradePipeTest, AfterARefusedClientTheWaitStillEndsAtItsBound) {
  root_.WriteMachineConf("sessions = 0:active:root\n");
  HeldClockC clock;
  UpgradePipeC pipe(clock.Wait());
  std::thread server([&] { pipe.ServePartner(MakeUpgradePipeNameFor(Arguments())); });
  std::unique_ptr<plat::testing::SpawnedProgram> client;
  for (int i = 0; i < 500 && !client; ++i) {
    struct stat info {};
    if (::stat(SocketPath().c_str(), &info) == 0) {
      client = plat::testing::StartPipeClient(SocketPath(), true, {"read=41232"});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Wait(), 4);
  // After the refusal the pipe was reopened, yet the bound still counts from the first start; the
  // next clock reading ends the wait.
  clock.expired = true;
  server.join();
  EXPECT_FALSE(pipe.HasPartner());
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(GetCurrentContext()->GetClientProxy(), nullptr);
}

TEST_F(UpgradePipeTest, APartnerThatNeverComesEndsTheWaitAtItsBound) {
  plat::DWORD now = 0;
  PartnerWaitC wait;
  wait.bound_ms = 10000;
  wait.step_ms = 1;
  // Each reading adds 2500: start is 2500, then 5000, 7500, 10000 and 12500, so the fourth check
  // reaches 10000 ms and the wait ends.
  wait.now = [&now] { return now += 2500; };
  UpgradePipeC pipe(wait);
  pipe.ServePartner(MakeUpgradePipeNameFor(Arguments()));
  EXPECT_FALSE(pipe.HasPartner());
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(GetCurrentContext()->GetClientProxy(), nullptr);
  // Without a partner nothing is asked, and no end record goes anywhere.
  EXPECT_FALSE(IsPatchApplied(kPartnerOnly, kPatch));
  // The pipe is closed, so this sends nothing.
  pipe.SendEndRecord(0);
}

TEST_F(UpgradePipeTest, AShortReplyIsNoAnswer) {
  HeldClockC clock;
  UpgradePipeC pipe(clock.Wait());
  std::thread server([&] { pipe.ServePartner(MakeUpgradePipeNameFor(Arguments())); });
  std::unique_ptr<plat::testing::SpawnedProgram> client;
  for (int i = 0; i < 500 && !client; ++i) {
    struct stat info {};
    if (::stat(SocketPath().c_str(), &info) == 0) {
      // Root is always a partner: it reads the question and answers with 100 bytes only.
      client = plat::testing::StartPipeClient(SocketPath(), false, {"read=41232", "send=100"});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(client);
  server.join();
  ASSERT_TRUE(pipe.HasPartner());
  // A 100-byte reply is no whole record, so the question is answered "no".
  EXPECT_FALSE(IsProductInstalled(QVTStringC::FromText(kNowhere)));
  EXPECT_EQ(client->Wait(), 0);
}

TEST_F(UpgradePipeTest, APartnerGivenAShortRecordEnds) {
  auto partner = StartPartner(false);
  ASSERT_TRUE(partner->started());
  plat::SECURITY_DESCRIPTOR descriptor;
  plat::InitializeSecurityDescriptor(&descriptor, plat::SECURITY_DESCRIPTOR_REVISION);
  // A null DACL lets any user connect, so the partner reaches this bare pipe.
  plat::SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0);
  plat::SECURITY_ATTRIBUTES attributes = {sizeof(plat::SECURITY_ATTRIBUTES), &descriptor, 1};
  const std::string name = MakeUpgradePipeNameFor(Arguments());
  plat::HANDLE server = plat::CreateNamedPipeA(name.c_str(), plat::PIPE_ACCESS_DUPLEX,
                                               plat::PIPE_TYPE_BYTE, plat::PIPE_UNLIMITED_INSTANCES,
                                               82464, 82464, 1000, &attributes);
  ASSERT_NE(server, plat::INVALID_HANDLE_VALUE);
  // ERROR_PIPE_CONNECTED means the partner connected before this call, which counts as connected
  // as well.
  const plat::BOOL connected = plat::ConnectNamedPipe(server, nullptr);
  EXPECT_TRUE(connected || plat::GetLastError() == plat::ERROR_PIPE_CONNECTED);
  const std::string bytes(100, '\x13');
  plat::DWORD written = 0;
  EXPECT_TRUE(plat::WriteFile(server, bytes.data(), 100, &written, nullptr));
  // The partner gets only 100 bytes before the pipe closes; it must stop reading and still exit 0.
  plat::CloseHandle(server);
  EXPECT_EQ(partner->Wait(), 0);
}

TEST(UpgradeRecordTest, AnswersTakeTheRequestsPlace) {
  struct AnswersC : UpgradeAnswersI {
    bool ProductInstalled(const std::string& code) override { return code == kPartnerOnly; }
    bool PatchApplied(const std::string& product, const std::string& patch) override {
      return product == kPartnerOnly && patch == kPatch;
    }
  } answers;
  ServiceRecordC record;
  // Code 19 is the product question; its reply is code 20.
  record.SetInt32At(0, 19);
  record.SetTextAt(upgrade_record::kProductCode, kPartnerOnly);
  EXPECT_EQ(AnswerUpgradeRecord(&record, &answers), PartnerStepE::kAnswered);
  EXPECT_EQ(record.Code(), 20);
  EXPECT_EQ(record.ByteAt(upgrade_record::kInstalled), 1);

  record.Clear();
  record.SetInt32At(0, kPatchAppliedRequest);
  record.SetTextAt(upgrade_record::kProductCode, kPartnerOnly);
  record.SetTextAt(upgrade_record::kPatchCode, kPatch);
  EXPECT_EQ(AnswerUpgradeRecord(&record, &answers), PartnerStepE::kAnswered);
  EXPECT_EQ(record.Code(), kPatchAppliedReply);
  EXPECT_EQ(record.ByteAt(upgrade_record::kApplied), 1);

  // A product code that fills its field without a NUL is answered "no".
  record.Clear();
  record.SetInt32At(0, 19);
  // Fills all 64 bytes of the field without a NUL, and sets the answer byte to 1 first, so a reply
  // of 0 shows the answer was written.
  record.SetBytesAt(upgrade_record::kProductCode, std::string(64, 'A'));
  record.SetByteAt(upgrade_record::kInstalled, 1);
  EXPECT_EQ(AnswerUpgradeRecord(&record, &answers), PartnerStepE::kAnswered);
  EXPECT_EQ(record.ByteAt(upgrade_record::kInstalled), 0);

  record.Clear();
  record.SetInt32At(0, 7);
  EXPECT_EQ(AnswerUpgradeRecord(&record, &answers), PartnerStepE::kIgnored);
  EXPECT_EQ(record.Code(), 7);
  // The same record, with only its code changed to the end code, is reported as the end.
  record.SetInt32At(0, kUpgradeEndRecord);
  EXPECT_EQ(AnswerUpgradeRecord(&record, &answers), PartnerStepE::kEnd);
}

TEST(IsPatchAppliedTest, ThePartnerIsAskedWithBothCodes) {
  env_test::FakeClientProxyC proxy;
  ServiceRecordC reply;
  reply.SetInt32At(0, kPatchAppliedReply);
  reply.SetByteAt(upgrade_record::kApplied, 1);
  // Replies are queued in order: this one answers the first question, and the code-20 reply
  // answers the second.
  proxy.AddReply(reply);
  ServiceRecordC wrong;
  wrong.SetInt32At(0, 20);
  wrong.SetByteAt(upgrade_record::kApplied, 1);
  proxy.AddReply(wrong);
  env_test::WorkerRunScope scope(&proxy);
  // One record written shows the patch was not found in this process's Windows Installer list and
  // the partner was asked.
  EXPECT_TRUE(IsPatchApplied(kPartnerOnly, kPatch));
  ASSERT_EQ(proxy.Written().size(), 1u);
  std::string text;
  EXPECT_TRUE(proxy.Written()[0].TextAt(upgrade_record::kProductCode, &text));
  EXPECT_EQ(text, kPartnerOnly);
  EXPECT_TRUE(proxy.Written()[0].TextAt(upgrade_record::kPatchCode, &text));
  EXPECT_EQ(text, kPatch);
  // A reply of another code is "no"; a code too long for its field is not asked.
  EXPECT_FALSE(IsPatchApplied(kPartnerOnly, kPatch));
  // A 64-character product code does not fit its field, so no question is sent and the count stays
  // at 2.
  EXPECT_FALSE(IsPatchApplied(std::string(64, 'P').c_str(), kPatch));
  EXPECT_EQ(proxy.Written().size(), 2u);
}

}  // namespace
