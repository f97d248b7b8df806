// What the kit asks of the requester in a worker run, through the real proxy over the worker's
// pipe, with the requester (a Python program of the test) running as nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/driver/runtime_environment.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/kit/msi_proxy.h"
#include "common/kit/run_program.h"
#include "common/kit/variables.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/runtime/com_string.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "programs/agentsvc/client_proxy.h"
#include "programs/agentsvc/service_pipe.h"

namespace {

// The requester is given the path of this pipe under the root's run/pipe folder, in lower case, so
// the name and that path must stay matched.
constexpr char kWorkerRunPipe[] = "\\\\.\\pipe\\QvtWorkerRun";
// Must be the uid that setpriv gives the requester (nobody); products recorded for it count as the
// requester's own.
constexpr plat::UserId kRequesterUid = 65534;

// Each test starts with the worker pipe open and the requester, running as nobody in its full
// mode, already connected to it; the process services are created only after that.
class WorkerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody and python3";
    // The requester runs as nobody and must be able to get down through the root to reach the
    // pipe.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    char pattern[] = "/tmp/worker-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    out_dir_ = pattern;
    // World-writable, since the requester writes each record it receives here as nobody.
    ASSERT_EQ(::chmod(out_dir_.c_str(), 0777), 0);
    // The pipe has to exist before the requester starts, because the requester connects to it at
    // once.
    pipe_.Open(kWorkerRunPipe, true);
    ASSERT_TRUE(pipe_.IsOpen());
    requester_ = std::make_unique<plat::testing::SpawnedProgram>(std::vector<std::string>{
        "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3",
        std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py",
        root_.path() + "/run/pipe/qvtworkerrun", out_dir_, "full"});
    std::string line;
    // The requester prints "connected" only once its connect has gone through, so the wait for the
    // client that follows has a client to take.
    ASSERT_TRUE(requester_->ReadLine(&line));
    ASSERT_EQ(line, "connected");
    pipe_.WaitForClient();
    // A process object of the test's own, which starts without a requester environment.
    services_.emplace();
  }
  void TearDown() override {
    // Torn down in the reverse order of set-up: the services go before the requester's end of the
    // pipe and the pipe itself.
    services_.reset();
    requester_.reset();
    pipe_.Close();
    // Removes the records the requester wrote, which belong to nobody.
    if (!out_dir_.empty()) std::system(("rm -rf '" + out_dir_ + "'").c_str());
  }

  plat::testing::TempMachineRoot root_;
  ServicePipeC pipe_;
  std::unique_ptr<plat::testing::SpawnedProgram> requester_;
  std::string out_dir_;
  std::optional<ProcessServicesC> services_;
};

// HasRequester and the context's client proxy follow the scope: true and the proxy inside it,
// false both before and after.
TEST_F(WorkerRunTest, TheRunHasARequesterExactlyWhileTheProxyIsHeld) {
  ClientProxyC proxy(&pipe_);
  EXPECT_FALSE(HasRequester());
  {
    env_test::WorkerRunScope run(&proxy);
    EXPECT_TRUE(HasRequester());
    EXPECT_EQ(GetCurrentContext()->GetClientProxy(), &proxy);
  }
  EXPECT_FALSE(HasRequester());
}

// The test sets a variable only the worker has and saves TEMP, because taking over the requester's
// block rewrites the process's TEMP; both are put back at the end.
TEST_F(WorkerRunTest, VariablesAndTheEnvironmentBlockAreTheRequesters) {
  ClientProxyC proxy(&pipe_);
  env_test::WorkerRunScope run(&proxy);
  ASSERT_TRUE(plat::SetEnvironmentVariableA("VELDRANE_WORKER_ONLY", "the worker's"));
  char saved_temp[512] = "";
  const bool had_temp = plat::GetEnvironmentVariableA("TEMP", saved_temp, sizeof saved_temp) > 0;

  // The context reply's block becomes the requester environment.
  ServiceRecordC record;
  // The requester answers the context request with its reply, and the reply's environment field is
  // the block that is taken over.
  record.Start(ServiceRecordCode::ContextRequest);
  ASSERT_TRUE(proxy.Write(record));
  ASSERT_TRUE(proxy.Read(&record));
  ASSERT_TRUE(SetRequesterEnvironment(record.BytesAt(service_record::context::kEnvironment)));
  // Its TEMP is the process's now.
  char temp[512];
  ASSERT_GT(plat::GetEnvironmentVariableA("TEMP", temp, sizeof temp), 0u);
  EXPECT_STREQ(temp, "C:\\Temp\\requester");

  // Asked over the pipe (codes 6 and 7).
  const char* value = GetRequesterEnvironmentVariable("Only");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "for-the-requester");
  EXPECT_EQ(GetRequesterEnvironmentVariable("VELDRANE_WORKER_ONLY"), nullptr);

  // A started program inherits the requester's environment, not the worker's, plus the list's
  // variables.
  krk_VariableListC list;
  list.Add(new krk_VariableC("Added", "yes", true, false));
  // The block is built from the requester's environment, with the list's variables added on top.
  const std::vector<std::string> block = list.BuildEnvironmentBlock();
  const auto has = [&](const std::string& entry) {
    return std::find(block.begin(), block.end(), entry) != block.end();
  };
  EXPECT_TRUE(has("Only=for-the-requester"));
  EXPECT_TRUE(has("PATH=C:\\bin"));
  EXPECT_TRUE(has("Added=yes"));
  EXPECT_FALSE(has("VELDRANE_WORKER_ONLY=the worker's"));

  plat::SetEnvironmentVariableA("VELDRANE_WORKER_ONLY", nullptr);
  plat::SetEnvironmentVariableA("TEMP", had_temp ? saved_temp : nullptr);
}

// The requester starts the program itself and answers with either its exit code (3010 here) or the
// kind of failure to launch it.
TEST_F(WorkerRunTest, TheRequesterStartsTheProgramAndAnswersItsExitCodeOrItsKind) {
  ClientProxyC proxy(&pipe_);
  env_test::WorkerRunScope run(&proxy);
  std::uint32_t exit_code = 0;
  EXPECT_EQ(RunProgram("C:\\tools\\setup.exe exit 3010", nullptr, &exit_code, true, true, false,
                       nullptr, nullptr, nullptr, false),
            kLaunchStarted);
  EXPECT_EQ(exit_code, 3010u);
  // On a failed launch the exit code is left untouched, so the 7 set here must still be there
  // afterwards.
  exit_code = 7;
  EXPECT_EQ(RunProgram("C:\\missing\\setup.exe", nullptr, &exit_code, true, true, false, nullptr,
                       nullptr, nullptr, false),
            kLaunchFileNotFound);
  EXPECT_EQ(exit_code, 7u);
  EXPECT_EQ(LaunchResultText(kLaunchFileNotFound, "C:\\missing\\setup.exe"),
            "File Not Found:C:\\missing\\setup.exe");
}

// The product is recorded under the requester's uid, so it is visible only when the requester is
// the one asked.
TEST_F(WorkerRunTest, AProductOfTheRequesterIsFoundThroughIt) {
  ASSERT_EQ(
      plat::testing::RecordInstalledProduct(
          {"{11111111-2222-3333-4444-555555555555}", "Requester Tool", "2.5.1"}, kRequesterUid),
      0);
  ClientProxyC proxy(&pipe_);
  const QVTStringC code = QVTStringC::FromText("{11111111-2222-3333-4444-555555555555}");
  const StringC name = StringC::FromText("Requester Tool", "utf8");
  StringArrayC versions;
  // Outside a worker run the machine's products alone count.
  EXPECT_FALSE(IsProductInstalled(code));
  EXPECT_FALSE(GetInstalledProductVersions(name, &versions));
  env_test::WorkerRunScope run(&proxy);
  // Asked of the requester (codes 19 and 20).
  EXPECT_TRUE(IsProductInstalled(code));
  EXPECT_FALSE(IsProductInstalled(QVTStringC::FromText("{99999999-2222-3333-4444-555555555555}")));
  // The name search runs as the requester, through the pipe's impersonation.
  ASSERT_TRUE(GetInstalledProductVersions(name, &versions));
  ASSERT_EQ(versions.Count(), 1u);
  EXPECT_EQ(
      static_cast<const StringC*>(versions.At(0))->Compare(StringC::FromText("2.5.1", "utf8")), 0);
  // After the name search, the process's own token is not the requester's, so the impersonation
  // lasted only for the search.
  EXPECT_NE(plat::CurrentTokenUid(), kRequesterUid);
}

// Outside a run the answer is empty; inside one the requester resolves the name, an empty browser
// name is still answered, and a name of 9000 characters gives an empty answer instead of a
// shortened one.
TEST_F(WorkerRunTest, TheRequesterTellsWhereALocalFileCameFrom) {
  ClientProxyC proxy(&pipe_);
  // Outside a worker run there is no one to ask.
  EXPECT_EQ(AskRequesterForOrigin("pkg.osd", "firefox"), "");
  env_test::WorkerRunScope run(&proxy);
  EXPECT_EQ(AskRequesterForOrigin("pkg.osd", "firefox"), "C:\\resolved\\pkg.osd");
  // A name too long for the record is not sent cut short.
  EXPECT_EQ(AskRequesterForOrigin(std::string(9000, 'a'), "firefox"), "");
  EXPECT_EQ(AskRequesterForOrigin("x.osd", ""), "C:\\resolved\\x.osd");
}

}  // namespace
