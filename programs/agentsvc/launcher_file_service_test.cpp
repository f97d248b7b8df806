/*
 * Tests LauncherFileServiceC, which wraps another file service and runs calls under a token taken
 * from a requester. Each operation is first run as the service, then, depending on its policy, run
 * again as the requester when the service's answer is a failure. A scripted inner service records
 * every call and the user it ran as. It succeeds only when the current token is nobody's, so the
 * call log shows exactly which attempts happened. Later fixtures put the launcher over the real
 * local file service. There, a drive is mapped for nobody alone, and the tests check the files and
 * owners left on disk. Every fixture needs root, because impersonation and chown need it.
 */
#include "programs/agentsvc/launcher_file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/files/file_lister.h"
#include "common/files/file_stream.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/object_count.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;

// The usual uid of the unprivileged user nobody on Linux; the requester runs as it, and
// InnerServiceC treats it as the only user that may succeed.
constexpr plat::UserId kNobody = 65534;

// The error buffer's mark, compared before and after a sequence to show that the buffer was
// written to even when its count ends at zero.
std::uint32_t Mark() { return GetThreadErrorBuffer(2)->GetMark(); }

// Writes the bytes through the host path, bypassing every file service; false when the stream
// failed.
bool WriteLinux(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string ReadLinux(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker no test content equals, so a missing file fails the comparison instead of matching an
  // empty string.
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Maps a drive path to its host path through the machine configuration; "<unmapped>" makes a
// failed mapping show up in the assertion that uses it.
std::string LinuxOf(const char16_t* windows) {
  std::string linux_path;
  return plat::WindowsPathToLinux(windows, &linux_path) ? linux_path : "<unmapped>";
}
std::uint32_t ErrorCount() { return GetThreadErrorBuffer(2)->GetCount(); }

// An inner service that answers with success only for the user nobody, records an error when it
// fails, and logs each call with the user it ran as.
class InnerServiceC : public FileServiceI {
 public:
  // One entry per call that reached this service, as the name plus "@user" or "@service"; each
  // table row clears it before its call.
  std::vector<std::string> calls;

  FileNameArrayC* GetLogicalDrives() override { return Log("GetLogicalDrives"), nullptr; }
  std::unique_ptr<FileNameC> GetCurrentDirectory(std::uint32_t) override {
    return Log("GetCurrentDirectory"), nullptr;
  }
  std::uint32_t Reserved3(std::uint32_t) override { return Log("Reserved3"), 0; }
  std::unique_ptr<FileNameC> GetShortPath(const FileNameC*) override {
    return Path("GetShortPath");
  }
  std::unique_ptr<FileNameC> GetLongPath(const FileNameC*) override { return Path("GetLongPath"); }
  std::uint32_t Reserved6(std::uint32_t) override { return Log("Reserved6"), 0; }
  bool CanOpenForReading(const FileNameC*) override { return Bool("CanOpenForReading"); }
  bool CanOpenForWriting(const FileNameC*) override { return Bool("CanOpenForWriting"); }
  bool IsReadOnly(const FileNameC*) override { return Bool("IsReadOnly"); }
  bool Exists(const FileNameC*) override { return Bool("Exists"); }
  bool IsDirectory(const FileNameC*) override { return Bool("IsDirectory"); }
  bool Reserved12(std::uint32_t) override { return Log("Reserved12"), false; }
  std::uint32_t Reserved13(std::uint32_t) override { return Log("Reserved13"), 0; }
  bool IsRegularFile(const FileNameC*) override { return Bool("IsRegularFile"); }
  // The comma operator makes the answer false whether it runs as the service or the user; only the
  // error Bool records differs between the two runs.
  bool IsHidden(const FileNameC*) override { return Bool("IsHidden"), false; }
  bool Reserved16(std::uint32_t) override { return Log("Reserved16"), false; }
  // Size 1 stands for success and -1 for failure, so the launcher sees a failure value when run as
  // the service.
  std::int64_t GetSize(const FileNameC*, std::int32_t*) override {
    return Bool("GetSize") ? 1 : -1;
  }
  std::int64_t GetModifiedTime(const FileNameC*) override {
    return Bool("GetModifiedTime") ? 1 : 0;
  }
  std::uint32_t SetModifiedTime(const FileNameC*, std::int64_t) override {
    return Status("SetModifiedTime");
  }
  std::int64_t GetCreatedTime(const FileNameC*) override { return Bool("GetCreatedTime") ? 1 : 0; }
  std::uint32_t SetCreatedTime(const FileNameC*, std::int64_t) override {
    return Status("SetCreatedTime");
  }
  bool SetReadOnly(const FileNameC*, bool) override { return Bool("SetReadOnly"); }
  std::uint32_t Reserved23(std::uint32_t, std::uint32_t) override { return Status("Reserved23"); }
  std::int64_t GetFreeSpace(const FileNameC*) override { return Bool("GetFreeSpace") ? 1 : -1; }
  std::unique_ptr<FileNameC> CreateUniqueFile(const FileNameC*, const StringC&, const StringC&,
                                              bool) override {
    return Log("CreateUniqueFile"), nullptr;
  }
  std::unique_ptr<FileNameC> GetFullPath(const StringC&, void*) override {
    return Log("GetFullPath"), nullptr;
  }
  bool Delete(const FileNameC*, bool, bool) override { return Bool("Delete"); }
  void RegisterTempFile(const FileNameC*) override { Log("RegisterTempFile"); }
  std::uint32_t DeleteOnReboot(const FileNameC*) override { return Log("DeleteOnReboot"), 1; }
  bool CreateDirectory(const FileNameC*, bool) override { return Bool("CreateDirectory"); }
  std::uint32_t Rename(const FileNameC*, const FileNameC*) override { return Status("Rename"); }
  std::uint32_t MoveOnReboot(const FileNameC*, const FileNameC*) override {
    return Log("MoveOnReboot"), 1;
  }
  std::uint32_t Copy(const FileNameC*, const FileNameC*, FileCopyProgressF, void*) override {
    return Status("Copy");
  }
  FileListerI* CreateLister(const FileNameC*, std::uint32_t) override {
    return Log("CreateLister"), nullptr;
  }
  bool IsSystem(const FileNameC*) override { return Bool("IsSystem"), false; }
  std::uint32_t SetHidden(const FileNameC*, bool) override { return Status("SetHidden"); }
  // Inverted: as the service the answer is "locked" (true) along with an error, and as the user it
  // is false.
  bool IsLocked(const FileNameC*) override { return !Bool("IsLocked"); }
  std::unique_ptr<IOStreamC> OpenStream(const FileNameC*, std::uint32_t, std::uint32_t,
                                        std::uint32_t, bool) override {
    Bool("OpenStream");
    return nullptr;
  }
  std::uint32_t SetCurrentDirectory(const FileNameC*) override {
    return Log("SetCurrentDirectory"), 1;
  }
  std::unique_ptr<FileInfoC> GetFileInfo(const FileNameC*, bool) override {
    return Bool("GetFileInfo") ? std::make_unique<FileInfoC>() : nullptr;
  }
  std::uint32_t DisableFsRedirection() override { return Log("DisableFsRedirection"), 1; }
  std::uint32_t RevertFsRedirection() override { return Log("RevertFsRedirection"), 1; }

 private:
  void Log(const std::string& name) {
    // Asks the platform for the uid the thread is currently running as, so the log shows whether
    // the launcher had impersonated at the moment of the call.
    calls.push_back(name + (plat::CurrentTokenUid() == kNobody ? "@user" : "@service"));
  }
  // Succeeds only as the user; a failure leaves an error behind.
  bool Bool(const std::string& name) {
    Log(name);
    const bool ok = plat::CurrentTokenUid() == kNobody;
    // The recorded error is what the error-count checks below count: one per failed attempt as the
    // service.
    if (!ok)
      GetThreadErrorBuffer(2)->AddError(0xE0CB0099, 2, StringC::FromText(name.c_str(), "utf8"));
    return ok;
  }
  // 0 is success; on failure the same code as the recorded error is returned, e.g. Rename as the
  // service gives 0xE0CB0099.
  std::uint32_t Status(const std::string& name) { return Bool(name) ? 0 : 0xE0CB0099; }
  std::unique_ptr<FileNameC> Path(const std::string& name) {
    return Bool(name) ? std::make_unique<FileNameC>(P("C:\\x")) : nullptr;
  }
};

class LauncherFileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Impersonating another uid and the chown calls in the drive fixture both need root.
    if (::geteuid() != 0) FAIL() << "impersonation needs root";
    // The fake client reports nobody as the requester's user, so the token the launcher takes is
    // nobody's.
    requester_.SetRequesterUser(kNobody);
  }

  // A throwaway machine root; its configuration decides the drive mappings the drive fixture
  // writes.
  plat::testing::TempMachineRoot root_;
  env_test::FakeClientProxyC requester_;
};

// Every operation in the order of the interface: forwarded once as the service, or repeated as
// the user when the service's answer is a failure; with error recovery the first attempt leaves
// no error behind.
TEST_F(LauncherFileServiceTest, EachOperationIsForwardedOrRetriedAsItsPolicySays) {
  // kForward runs only as the service. The others retry as the user after a failed service answer.
  // kRecover and kOnError also leave no error from the first attempt; kRetry and kConfirm keep it.
  enum PolicyE { kForward, kRetry, kRecover, kOnError, kConfirm };
  InnerServiceC inner;
  LauncherFileServiceC launcher(&inner);
  // 0 means a token was taken; HoldsToken confirms it before any row runs.
  ASSERT_EQ(launcher.TakeRequesterToken(&requester_), 0u);
  ASSERT_TRUE(launcher.HoldsToken());
  const FileNameC path = P("C:\\x");
  // An empty string is enough, since InnerServiceC ignores its arguments.
  const StringC text;
  std::int32_t count = 0;
  const struct {
    const char* name;
    PolicyE policy;
    std::function<void()> call;
  } slots[] = {
      {"GetLogicalDrives", kForward, [&] { launcher.GetLogicalDrives(); }},
      {"GetCurrentDirectory", kForward, [&] { launcher.GetCurrentDirectory(0); }},
      {"Reserved3", kForward, [&] { launcher.Reserved3(0); }},
      {"GetShortPath", kRecover, [&] { launcher.GetShortPath(&path); }},
      {"GetLongPath", kRecover, [&] { launcher.GetLongPath(&path); }},
      {"Reserved6", kForward, [&] { launcher.Reserved6(0); }},
      {"CanOpenForReading", kRetry, [&] { launcher.CanOpenForReading(&path); }},
      {"CanOpenForWriting", kRetry, [&] { launcher.CanOpenForWriting(&path); }},
      {"IsReadOnly", kRetry, [&] { launcher.IsReadOnly(&path); }},
      {"Exists", kRetry, [&] { launcher.Exists(&path); }},
      {"IsDirectory", kRetry, [&] { launcher.IsDirectory(&path); }},
      {"Reserved12", kForward, [&] { launcher.Reserved12(0); }},
      {"Reserved13", kForward, [&] { launcher.Reserved13(0); }},
      {"IsRegularFile", kRetry, [&] { launcher.IsRegularFile(&path); }},
      {"IsHidden", kOnError, [&] { launcher.IsHidden(&path); }},
      {"Reserved16", kForward, [&] { launcher.Reserved16(0); }},
      {"GetSize", kRetry, [&] { launcher.GetSize(&path, &count); }},
      {"GetModifiedTime", kRetry, [&] { launcher.GetModifiedTime(&path); }},
      {"SetModifiedTime", kRetry, [&] { launcher.SetModifiedTime(&path, 1); }},
      {"GetCreatedTime", kRetry, [&] { launcher.GetCreatedTime(&path); }},
      {"SetCreatedTime", kRetry, [&] { launcher.SetCreatedTime(&path, 1); }},
      {"SetReadOnly", kRetry, [&] { launcher.SetReadOnly(&path, true); }},
      {"Reserved23", kRetry, [&] { launcher.Reserved23(0, 0); }},
      {"GetFreeSpace", kRetry, [&] { launcher.GetFreeSpace(&path); }},
      {"CreateUniqueFile", kForward, [&] { launcher.CreateUniqueFile(&path, text, text, false); }},
      {"GetFullPath", kForward, [&] { launcher.GetFullPath(text, nullptr); }},
      {"Delete", kRetry, [&] { launcher.Delete(&path, false, false); }},
      {"RegisterTempFile", kForward, [&] { launcher.RegisterTempFile(&path); }},
      {"DeleteOnReboot", kForward, [&] { launcher.DeleteOnReboot(&path); }},
      {"CreateDirectory", kRetry, [&] { launcher.CreateDirectory(&path, false); }},
      {"MoveOnReboot", kForward, [&] { launcher.MoveOnReboot(&path, &path); }},
      {"Copy", kRecover, [&] { launcher.Copy(&path, &path, nullptr, nullptr); }},
      {"CreateLister", kForward, [&] { launcher.CreateLister(&path, 0); }},
      {"IsSystem", kOnError, [&] { launcher.IsSystem(&path); }},
      {"SetHidden", kRecover, [&] { launcher.SetHidden(&path, true); }},
      {"IsLocked", kConfirm, [&] { launcher.IsLocked(&path); }},
      {"OpenStream", kRecover, [&] { launcher.OpenStream(&path, 0, 0, 0, false); }},
      {"SetCurrentDirectory", kForward, [&] { launcher.SetCurrentDirectory(&path); }},
      {"GetFileInfo", kRecover, [&] { launcher.GetFileInfo(&path, false); }},
      {"DisableFsRedirection", kForward, [&] { launcher.DisableFsRedirection(); }},
      {"RevertFsRedirection", kForward, [&] { launcher.RevertFsRedirection(); }},
  };
  // Rows run in order on one launcher, so each row must leave the thread back as the service for
  // the next one to start from the same state.
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.name);
    inner.calls.clear();
    // Reporting empties the buffer, so the count checked after the call belongs to this row alone.
    GetThreadErrorBuffer(2)->ReportAll();
    slot.call();
    const std::string name = slot.name;
    std::vector<std::string> expected{name + "@service"};
    // For example, Exists as the service fails, so the log is {"Exists@service", "Exists@user"};
    // GetLogicalDrives only logs, so it stays {"GetLogicalDrives@service"}.
    if (slot.policy != kForward) expected.push_back(name + "@user");
    EXPECT_EQ(inner.calls, expected);
    // Back as the service afterwards.
    EXPECT_NE(plat::CurrentTokenUid(), kNobody);
    // The first attempt's error stays only where the policy keeps it.
    const bool recovered = slot.policy == kRecover || slot.policy == kOnError;
    // Forward rows mostly call Log, which records no error, so their count is not checked.
    if (slot.policy != kForward) {
      EXPECT_EQ(ErrorCount(), recovered ? 0u : 1u);
    }
  }
  // The two slots that the table has no row for, as every test covers a Rename elsewhere.
  EXPECT_EQ(std::size(slots), 41u);
}

TEST_F(LauncherFileServiceTest, WithoutATokenEveryOperationRunsOnceAsTheService) {
  InnerServiceC inner;
  LauncherFileServiceC launcher(&inner);
  const FileNameC path = P("C:\\x");
  // A requester that cannot be impersonated gives no token.
  env_test::FakeClientProxyC refusing;
  // With no requester there is nothing to impersonate; the call still reports 0, but no token is
  // held.
  EXPECT_EQ(launcher.TakeRequesterToken(nullptr), 0u);
  EXPECT_FALSE(launcher.HoldsToken());
  EXPECT_FALSE(launcher.Exists(&path));
  // Without a token the failing status of the service's run is returned as is, with no retry.
  EXPECT_EQ(launcher.Rename(&path, &path), 0xE0CB0099u);
  // The inverted IsLocked answer as the service (true) passes through unchanged.
  EXPECT_TRUE(launcher.IsLocked(&path));
  EXPECT_EQ(inner.calls,
            (std::vector<std::string>{"Exists@service", "Rename@service", "IsLocked@service"}));
}

TEST_F(LauncherFileServiceTest, ARequesterUnderTheServicesOwnAccountGivesNoToken) {
  InnerServiceC inner;
  LauncherFileServiceC launcher(&inner);
  env_test::FakeClientProxyC system_requester;
  // uid 0 is the account the test service itself runs under, so impersonating it gains nothing.
  system_requester.SetRequesterUser(0);
  EXPECT_EQ(launcher.TakeRequesterToken(&system_requester), 0u);
  EXPECT_FALSE(launcher.HoldsToken());
  // The fake still sees an impersonation followed by its revert, even though no token is kept.
  EXPECT_EQ(system_requester.Calls(), (std::vector<std::string>{"impersonate", "revert"}));
}

TEST_F(LauncherFileServiceTest, OnlyIUnknownIsAnsweredAndReferencesCountAsLiveObjects) {
  InnerServiceC inner;
  auto* launcher = new LauncherFileServiceC(&inner);
  // The live-object count is read by incrementing it and decrementing it at once; if the count is
  // 3, the increment returns 4, and 4 - 1 gives 3.
  const std::int32_t before = IncrementObjectCount() - 1;
  DecrementObjectCount();
  // A non-null sentinel, so the next check shows that a refused query clears the out pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(launcher->QueryInterface(plat::IID_IDispatch, &object), plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // A null out pointer is refused even for an interface that is answered.
  EXPECT_EQ(launcher->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(launcher->QueryInterface(plat::IID_IUnknown, &object), plat::S_OK);
  EXPECT_EQ(object, static_cast<plat::IUnknown*>(launcher));
  // A successful query holds a reference, which counts as one more live object.
  EXPECT_EQ(IncrementObjectCount() - 1, before + 1);
  DecrementObjectCount();
  // The references are now the one from new plus the one from the query; the second Release
  // deletes the object.
  EXPECT_EQ(launcher->AddRef(), 2u);
  EXPECT_EQ(launcher->Release(), 1u);
  EXPECT_EQ(launcher->Release(), 0u);  // deleted
  // After deletion the live count returns to what it was before the test.
  EXPECT_EQ(IncrementObjectCount() - 1, before);
  DecrementObjectCount();
}

// Over the real file service, on a drive mapped for the requester alone.
class LauncherOverUserDriveTest : public LauncherFileServiceTest {
 protected:
  void SetUp() override {
    LauncherFileServiceTest::SetUp();
    // Guards against the base SetUp having skipped.
    if (IsSkipped()) return;
    folder_ = plat::testing::MakeTempDirectory("requester-drive");
    // Open to all, so nobody can create files such as copied.txt in the folder.
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    // Maps X: onto the folder for nobody only, so the service running as itself does not see it.
    root_.WriteMachineConf("drive_x = " + folder_ + "\ndrive_x_user = nobody\n");
    ASSERT_TRUE(WriteLinux(folder_ + "/mine.txt", "the requester's bytes"));
    // The file is the requester's, so the user can read it and later delete copies beside it.
    ASSERT_EQ(::chown((folder_ + "/mine.txt").c_str(), kNobody, kNobody), 0);
    // Wraps the real local service, so every result below comes from actual file operations.
    launcher_ = std::make_unique<LauncherFileServiceC>(&local_);
    ASSERT_EQ(launcher_->TakeRequesterToken(&requester_), 0u);
  }
  void TearDown() override {
    // The launcher goes first, so it no longer refers to the drive when the folder is removed.
    launcher_.reset();
    if (!folder_.empty()) plat::testing::RemoveTree(folder_);
  }

  FlnFileServiceC local_;
  std::unique_ptr<LauncherFileServiceC> launcher_;
  std::string folder_;
};

TEST_F(LauncherOverUserDriveTest, TheRequestersDriveIsReachedAsTheRequester) {
  const FileNameC mine = P("X:\\mine.txt");
  // The service alone cannot see the file; this gives the baseline the launcher's retry has to
  // overcome.
  EXPECT_FALSE(local_.Exists(&mine));
  GetThreadErrorBuffer(2)->ReportAll();
  const std::uint32_t mark = Mark();
  // The service's run fails, and the retry as the requester finds the file; the count check shows
  // the first error was removed.
  EXPECT_TRUE(launcher_->Exists(&mine));
  EXPECT_EQ(ErrorCount(), 0u) << "Exists";
  std::unique_ptr<IOStreamC> stream =
      launcher_->OpenStream(&mine, kOpenExisting, kAccessRead, kShareRead, false);
  ASSERT_NE(stream, nullptr);
  stream.reset();
  EXPECT_EQ(ErrorCount(), 0u) << "OpenStream";
  // Copied on the user's drive, as the user.
  const FileNameC out = P("X:\\copied.txt");
  EXPECT_EQ(launcher_->Copy(&mine, &out, nullptr, nullptr), 0u);
  EXPECT_EQ(ReadLinux(folder_ + "/copied.txt"), "the requester's bytes");
  EXPECT_EQ(ErrorCount(), 0u) << "Copy";
  struct stat st;
  ASSERT_EQ(::stat((folder_ + "/copied.txt").c_str(), &st), 0);
  // The copy is owned by nobody, which shows it was created while impersonating.
  EXPECT_EQ(st.st_uid, kNobody);
  // Deleted as the user: the service's "gone" for a drive it cannot see is not taken.
  EXPECT_TRUE(launcher_->Delete(&out, false, false));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/copied.txt"));
  // No error of a first attempt is left.
  EXPECT_NE(Mark(), mark);
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_NE(plat::CurrentTokenUid(), kNobody);
}

TEST_F(LauncherOverUserDriveTest, ARenameTheServiceCannotDoEndsAsCopyAndDeletion) {
  // From the service's drive onto the requester's: the service sees no X:, the user cannot move
  // the service's file (its folder is root's) but can read it, so the move is a copy to a new
  // name beside the target, then the source's deletion, then the copy renamed into place. A
  // source that cannot be deleted leaves the target whole and removes the copy.
  ASSERT_TRUE(WriteLinux(LinuxOf(u"C:\\new.txt"), "new bytes"));
  ASSERT_EQ(::chmod(LinuxOf(u"C:\\new.txt").c_str(), 0644), 0);
  const FileNameC source = P("C:\\new.txt");
  const FileNameC target = P("X:\\mine.txt");
  // The user can read the source but cannot delete it from root's folder, so the move as a whole
  // fails.
  EXPECT_NE(launcher_->Rename(&source, &target), 0u);
  EXPECT_EQ(ReadLinux(folder_ + "/mine.txt"), "the requester's bytes");
  // The failed move leaves the source untouched.
  EXPECT_EQ(ReadLinux(LinuxOf(u"C:\\new.txt")), "new bytes");
  // Nothing else is left beside the target.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  // Only mine.txt remains, so the temporary copy made beside the target was removed.
  EXPECT_EQ(entries, 1);

  // A source the user may delete: the move goes through.
  ASSERT_TRUE(WriteLinux(folder_ + "/from.txt", "moved bytes"));
  ASSERT_EQ(::chown((folder_ + "/from.txt").c_str(), kNobody, kNobody), 0);
  // Y: now maps the same folder for nobody, so the source lies where the user may delete it.
  root_.WriteMachineConf("drive_x = " + folder_ + "\ndrive_x_user = nobody\ndrive_y = " + folder_ +
                         "\ndrive_y_user = nobody\n");
  const FileNameC from = P("Y:\\from.txt");
  EXPECT_EQ(launcher_->Rename(&from, &target), 0u);
  EXPECT_EQ(ReadLinux(folder_ + "/mine.txt"), "moved bytes");
  // A completed move removes the source as well.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/from.txt"));
}

}  // namespace
