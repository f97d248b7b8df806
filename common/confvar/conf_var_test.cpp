// The ConfVar engine on nodes of its own, with values placed in a temporary machine root: where a
// value is found and in which order, the legacy locations, the five-second cache, the clamped
// writes, the trace lines, and several threads at once.
#include "common/confvar/conf_var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/confvar/conf_var_schema.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/process_services.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

constexpr char kCommon[] = "SOFTWARE\\Veldrane Corp\\Veldrane\\Common";
constexpr char kLegacyCommon[] = "SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Common";
constexpr char kPolicyBase[] = "SOFTWARE\\Policies\\Veldrane Corp\\Veldrane";
constexpr char kLauncher[] = "SOFTWARE\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion";
constexpr char kVantrel[] = "SOFTWARE\\Veldrane Corp\\Veldrane\\Vantrel\\CurrentVersion";
constexpr char kLegacyVantrel[] = "SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Vantrel\\5.0";

// The top of the suite's tree and a few values with the flags the schema uses.
struct NodesT {
  ConfVarC software{
      nullptr, "SOFTWARE\\Veldrane Corp", "SOFTWARE\\Qalvern Tessor Group", nullptr, 0xD8, true};
  ConfVarC suite{&software, "Veldrane", "Korrimat", nullptr, 0xD8, true};
  ConfVarC common{&suite, "Common", nullptr, nullptr, 0xD8, false};
  ConfVarC launcher{&suite, "Launcher\\CurrentVersion", nullptr, nullptr, 0xD8, false};
  ConfVarC vantrel{&suite, "Vantrel\\CurrentVersion", "Vantrel\\5.0", "CopyAll", 0xD8, false};
  ConfVarStringC user_id{&common, nullptr, "UserId", nullptr,         0xDA,
                         false,   nullptr, nullptr,  S("$(UserName)")};
  ConfVarStringC filtering{&common, nullptr, "DisablePackageFiltering",
                           nullptr, 0xCA,    false,
                           nullptr, nullptr, S("False")};
  ConfVarStringC remote_only{&common, nullptr, "RemoteOnly",       nullptr, 0x42, false,
                             nullptr, nullptr, S("remote default")};
  ConfVarStringC vantrel_dir{&vantrel, nullptr, "InstallDir", nullptr,         0xDA,
                             false,    nullptr, nullptr,      S("C:\\Vantrel")};
  ConfVarInt32C high{
      &launcher, nullptr, "NetworkHighUsage", nullptr, 0xDA, false, nullptr, nullptr, 100, 0, 100};
  ConfVarInt32C machine_count{
      &launcher, nullptr, "MachineCount", nullptr, 0xCA, false, nullptr, nullptr, 2, 1, 10};
  ConfVarInt32C vantrel_level{&vantrel, nullptr, "Level", nullptr, 0xCA, false,
                              nullptr,  nullptr, 3,       0,       9};
};

class ConfVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now_.store(1000 * kTimeUnitsPerSecond);
    NewProcess(nullptr);
    GetConfiguration(1)->SetRemoteMachine(StringC(), true);
  }
  void TearDown() override {
    services_.reset();
    GetConfiguration(1)->SetRemoteMachine(StringC(), true);
  }

  // A process object of the test's own, as a new process has: no alternate hive read yet, the
  // test's clock, and the registry given (null: the configuration's).
  void NewProcess(ConfRegistryI* registry) {
    services_.reset();
    services_.emplace();
    ASSERT_TRUE(PlaceConfVarEngine([this] { return TimeValueC(now_.load()); }, registry));
  }

  // Places a value as an administrator would, with the machine tool.
  void Place(const std::string& key, const char* name, const char* type, const std::string& data) {
    const std::optional<plat::testing::ProgramResult> result =
        plat::testing::RunProgram({"env", "VELDRANE_ROOT=" + root_->path(), VMACHINE_PATH, "reg",
                                   "set", key, name, type, data});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->exit_code, 0) << result->err;
  }

  // The start-up reads, then the nodes, as a program builds them.
  std::unique_ptr<NodesT> Start() {
    StartConfVarEngine();
    return std::make_unique<NodesT>();
  }

  void Advance(std::int64_t units) { now_.fetch_add(units); }

  ConfRegistryI* registry() { return GetConfiguration(1)->GetRegistry(); }

  std::string ReadText(plat::HKEY root, const std::string& path, const char* name) {
    StringC text;
    return registry()->ReadString(root, S(path), S(name), &text) == 0 ? Utf8(text) : "<none>";
  }

  // The value's type and number, or nothing.
  std::optional<std::pair<std::uint32_t, std::int32_t>> ReadNumber(plat::HKEY root,
                                                                   const std::string& path,
                                                                   const char* name) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (registry()->QueryValue(root, S(path), S(name), nullptr, &size, &type) != 0) {
      return std::nullopt;
    }
    std::int32_t value = 0;
    if (registry()->ReadDWord(root, S(path), S(name), &value) != 0) return std::nullopt;
    return std::make_pair(type, value);
  }

  // A fresh machine root and engine, as a new process on another machine would have.
  void NewRoot() {
    root_.reset();
    root_.emplace();
    NewProcess(nullptr);
  }

  std::optional<plat::testing::TempMachineRoot> root_{std::in_place};
  std::atomic<std::int64_t> now_{0};
  std::optional<ProcessServicesC> services_;
};

std::string LocalMachineName() {
  char16_t name[256];
  plat::DWORD size = 256;
  EXPECT_TRUE(plat::GetComputerNameW(name, &size));
  return Utf8(StringC::FromBytes(name, size * 2, kEncWchar));
}

// Which source gives a value, by the node's flags: UserId (0xDA: machine, user, remote,
// policy), DisablePackageFiltering (0xCA: no user hive), RemoteOnly (0x42: the remote machine
// only, the local one when none is named).
TEST_F(ConfVarTest, TheFirstSourceThatHoldsTheValueGivesIt) {
  const std::string hklm = std::string("HKLM\\") + kCommon;
  const std::string hkcu = std::string("HKCU\\") + kCommon;
  const std::string policy = std::string(kPolicyBase) + "\\Common";
  const std::string remote = LocalMachineName();
  using Placed = std::vector<std::array<std::string, 3>>;  // key, name, text
  const struct {
    const char* label;
    ConfVarStringC NodesT::*node;
    Placed placed;
    std::string remote_machine;
    std::int32_t origin;
    const char* value;
    std::string key_path;
  } cases[] = {
      {"nothing: the default, after a last look at the machine hive's legacy location",
       &NodesT::user_id,
       {},
       "",
       2,
       "$(UserName)",
       kLegacyCommon},
      {"machine hive", &NodesT::user_id, {{hklm, "UserId", "machine"}}, "", 8, "machine", kCommon},
      {"user over machine", &NodesT::user_id,
       Placed{{hklm, "UserId", "machine"}, {hkcu, "UserId", "user"}}, "", 16, "user", kCommon},
      {"no alternate hive stored: a policy value is never looked at", &NodesT::user_id,
       Placed{{"HKLM\\" + policy, "UserId", "policy"}, {hkcu, "UserId", "user"}}, "", 16, "user",
       kCommon},
      {"an alternate hive stored before start-up: the machine's policy value over the user's",
       &NodesT::user_id,
       Placed{{hklm, "UserAlternateRegistryHive", kPolicyBase},
              {"HKLM\\" + policy, "UserId", "policy"},
              {hkcu, "UserId", "user"}},
       "", 128, "policy", policy},
      {"the user's policy value before the machine's", &NodesT::user_id,
       Placed{{hklm, "UserAlternateRegistryHive", kPolicyBase},
              {"HKLM\\" + policy, "UserId", "machine policy"},
              {"HKCU\\" + policy, "UserId", "user policy"}},
       "", 128, "user policy", policy},
      {"an empty alternate hive names none", &NodesT::user_id,
       Placed{{hklm, "UserAlternateRegistryHive", ""},
              {"HKLM\\Common", "UserId", "rootless"},
              {hkcu, "UserId", "user"}},
       "", 16, "user", kCommon},
      {"the legacy location", &NodesT::user_id,
       Placed{{std::string("HKLM\\") + kLegacyCommon, "UserId", "legacy"}}, "", 8, "legacy",
       kLegacyCommon},
      {"0xCA is not looked for in the user hive", &NodesT::filtering,
       Placed{{hkcu, "DisablePackageFiltering", "True"}}, "", 2, "False", kLegacyCommon},
      {"0xCA in the machine hive", &NodesT::filtering,
       Placed{{hklm, "DisablePackageFiltering", "True"}}, "", 8, "True", kCommon},
      {"0xCA takes the machine's alternate hive, not the user's", &NodesT::filtering,
       Placed{{hklm, "UserAlternateRegistryHive", "SOFTWARE\\UserPolicies"},
              {hklm, "MachineAlternateRegistryHive", kPolicyBase},
              {"HKLM\\" + policy, "DisablePackageFiltering", "True"}},
       "", 128, "True", policy},
      {"0x40 without a remote machine is the local machine", &NodesT::remote_only,
       Placed{{hklm, "RemoteOnly", "local"}}, "", 8, "local", kCommon},
      {"0x40 with this machine named as the remote one", &NodesT::remote_only,
       Placed{{hklm, "RemoteOnly", "remote"}}, remote, 64, "remote", kCommon},
      {"a remote machine that cannot be reached: the default", &NodesT::remote_only,
       Placed{{hklm, "RemoteOnly", "local"}}, "no-such-machine", 2, "remote default", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NewRoot();
    GetConfiguration(1)->SetRemoteMachine(S(c.remote_machine), true);
    for (const auto& [key, name, text] : c.placed) Place(key, name.c_str(), "REG_SZ", text);
    const std::unique_ptr<NodesT> nodes = Start();
    ConfVarStringC& node = (*nodes).*(c.node);
    EXPECT_EQ(Utf8(node.GetValue()), c.value);
    EXPECT_EQ(node.Origin(), c.origin);
    EXPECT_EQ(Utf8(node.GetKeyPath()), c.key_path);
  }
}

// The paths of a node come from its ancestors' names (their legacy names for the legacy path,
// where they have one); a node without a name adds nothing. Asked deepest first and again from
// the top, they are the same.
TEST_F(ConfVarTest, PathsJoinTheAncestorsNamesOrLegacyNames) {
  ConfVarC top{nullptr, "Top", "OldTop", nullptr, 0xD8, true};
  ConfVarC unnamed{&top, nullptr, nullptr, nullptr, 0xD8, false};
  ConfVarC middle{&unnamed, "Middle", nullptr, nullptr, 0xD8, false};
  ConfVarC lower{&middle, "Lower\\Deep", "Low", nullptr, 0xD8, false};
  ConfVarStringC leaf{&lower, nullptr, "Leaf", nullptr, 0xCA, false, "OldLeaf", nullptr, S("")};
  const struct {
    ConfVarC* node;
    const char* parent;
    const char* legacy_parent;
    const char* path;
  } cases[] = {
      {&leaf, "Top\\Middle\\Lower\\Deep", "OldTop\\Middle\\Low", "Top\\Middle\\Lower\\Deep\\Leaf"},
      {&lower, "Top\\Middle", "OldTop\\Middle", "Top\\Middle\\Lower\\Deep"},
      {&middle, "Top", "OldTop", "Top\\Middle"},
      {&unnamed, "Top", "OldTop", "Top"},
      {&top, "", "", "Top"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(Utf8(c.node->ParentPath(false, false)), c.parent);
      EXPECT_EQ(Utf8(c.node->ParentPath(true, false)), c.legacy_parent);
      EXPECT_EQ(Utf8(c.node->Path()), c.path);
    }
  }
}

// A value kept only where the previous generation kept it is found there, read from there, and
// written there.
TEST_F(ConfVarTest, AValueAtItsLegacyLocationIsReadAndWrittenThere) {
  ASSERT_EQ(registry()->WriteDWord(plat::HKEY_LOCAL_MACHINE, S(kLegacyVantrel), S("Level"), 5), 0u);
  ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kLegacyVantrel), S("InstallDir"),
                                    S("D:\\Old")),
            0u);
  const std::unique_ptr<NodesT> nodes = Start();
  EXPECT_EQ(Utf8(nodes->vantrel.Path()), kVantrel);
  EXPECT_EQ(Utf8(nodes->vantrel_dir.ParentPath(true, false)), kLegacyVantrel);
  EXPECT_EQ(Utf8(nodes->vantrel_dir.GetValue()), "D:\\Old");
  EXPECT_EQ(nodes->vantrel_dir.Origin(), 8);
  EXPECT_EQ(Utf8(nodes->vantrel_dir.GetKeyPath()), kLegacyVantrel);

  EXPECT_EQ(nodes->vantrel_level.SetValue(7), 0u);
  EXPECT_EQ(ReadNumber(plat::HKEY_LOCAL_MACHINE, kLegacyVantrel, "Level"),
            std::make_pair(plat::REG_DWORD, 7));
  EXPECT_EQ(ReadNumber(plat::HKEY_LOCAL_MACHINE, kVantrel, "Level"), std::nullopt);
  // A value found nowhere is made at its current location.
  EXPECT_EQ(nodes->machine_count.SetValue(4), 0u);
  EXPECT_EQ(ReadNumber(plat::HKEY_LOCAL_MACHINE, kLauncher, "MachineCount"),
            std::make_pair(plat::REG_DWORD, 4));
}

// A legacy location found empty is not looked at again by that node in that hive: a value put
// there later is not seen, while one at the current location is.
TEST_F(ConfVarTest, ALegacyLocationFoundEmptyIsSkippedFromThenOn) {
  const std::unique_ptr<NodesT> nodes = Start();
  EXPECT_EQ(Utf8(nodes->vantrel_dir.GetValue()), "C:\\Vantrel");
  ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kLegacyVantrel), S("InstallDir"),
                                    S("D:\\Late")),
            0u);
  Advance(6 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->vantrel_dir.GetValue()), "C:\\Vantrel");
  EXPECT_EQ(nodes->vantrel_dir.Origin(), 2);
  // Other nodes, or a new process, still look there.
  const std::unique_ptr<NodesT> fresh = Start();
  EXPECT_EQ(Utf8(fresh->vantrel_dir.GetValue()), "D:\\Late");
  ASSERT_EQ(
      registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kVantrel), S("InstallDir"), S("E:\\New")),
      0u);
  Advance(6 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->vantrel_dir.GetValue()), "E:\\New");
}

// A text value is read at most once in five seconds; the sixth second reads it again. A clock
// set back does not keep the old value for good.
TEST_F(ConfVarTest, ATextValueIsReadAgainOnlyAfterFiveSeconds) {
  ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"), S("one")),
            0u);
  const std::unique_ptr<NodesT> nodes = Start();
  const auto set = [this](const char* text) {
    ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"), S(text)),
              0u);
  };
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "one");
  set("two");
  Advance(4 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "one");
  Advance(1 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "one");
  Advance(1);
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "two");
  set("three");
  Advance(-3600 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "three");
}

// SetValue clamps into the range, caches and writes a REG_DWORD (the user hive for a value with
// the user bit), with its trace line.
TEST_F(ConfVarTest, SetValueClampsCachesAndWritesADword) {
  TraceCaptureC capture({"Configuring/Registry/Set/Write"});
  const std::unique_ptr<NodesT> nodes = Start();
  const struct {
    std::int32_t given;
    std::int32_t written;
  } cases[] = {{250, 100}, {150, 100}, {-5, 0}, {-1, 0}, {42, 42}, {100, 100}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    capture.Clear();
    EXPECT_EQ(nodes->high.SetValue(c.given), 0u);
    EXPECT_EQ(nodes->high.CurrentValue(), c.written);
    EXPECT_EQ(ReadNumber(plat::HKEY_CURRENT_USER, kLauncher, "NetworkHighUsage"),
              std::make_pair(plat::REG_DWORD, c.written));
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{
                  "Successfully write registry \"NetworkHighUsage=" + std::to_string(c.written) +
                  "\" to \"HKEY_CURRENT_USER\\" + kLauncher + "\"."});
  }
}

// A write the registry refuses (a user who is no administrator writing the machine hive) gives
// its status and the failure line; the clamped value stays cached.
TEST_F(ConfVarTest, ARefusedWriteGivesItsStatusAndKeepsTheClampedValue) {
  TraceCaptureC capture({"Configuring/Registry/Set/Write"});
  const std::unique_ptr<NodesT> nodes = Start();
  std::uint32_t status = 0;
  {
    plat::ThreadTokenOverride acting(plat::testing::kNobody);
    status = nodes->machine_count.SetValue(50);
  }
  EXPECT_NE(status, 0u);
  EXPECT_NE(status, 0xFFFFFFFFu);
  EXPECT_EQ(nodes->machine_count.CurrentValue(), 10);
  EXPECT_EQ(ReadNumber(plat::HKEY_LOCAL_MACHINE, kLauncher, "MachineCount"), std::nullopt);
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{std::string("Failed to write registry \"MachineCount=10\" to "
                                                 "\"HKEY_LOCAL_MACHINE\\") +
                                     kLauncher + "\"."});
}

// What is stored as another type arrives by the registry's text rule.
TEST_F(ConfVarTest, AValueOfAnotherTypeArrivesAsText) {
  const struct {
    const char* label;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    const char* text;
  } cases[] = {
      {"REG_DWORD", plat::REG_DWORD, {0x2A, 0, 0, 0}, "42"},
      {"negative REG_DWORD", plat::REG_DWORD, {0xFB, 0xFF, 0xFF, 0xFF}, "-5"},
      {"REG_BINARY", plat::REG_BINARY, {'a', 'b', 0, 'c'}, "ab"},
      {"REG_MULTI_SZ", plat::REG_MULTI_SZ, {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0}, "x"},
      {"empty REG_BINARY", plat::REG_BINARY, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NewRoot();
    ASSERT_EQ(registry()->WriteValue(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"), c.type,
                                     c.data.data(), static_cast<std::uint32_t>(c.data.size())),
              0u);
    const std::unique_ptr<NodesT> nodes = Start();
    EXPECT_EQ(Utf8(nodes->user_id.GetValue()), c.text);
    EXPECT_EQ(nodes->user_id.Origin(), 8);
  }
}

// The lines of a read, on their channels, the search indented below the read.
TEST_F(ConfVarTest, AReadLeavesItsTraceLinesOnTheirChannels) {
  TraceCaptureC capture({"Configuring/Registry/Search", "Configuring/Registry/Get"});
  ASSERT_EQ(registry()->WriteString(plat::HKEY_CURRENT_USER, S(kCommon), S("UserId"), S("me")), 0u);
  const std::unique_ptr<NodesT> nodes = Start();
  capture.Clear();
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "me");
  const std::string where = std::string("HKEY_CURRENT_USER\\") + kCommon + "\\UserId";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Configuring/Registry/Get", "Getting string ConfVar value"},
      {"Configuring/Registry/Search", "Looking for \"UserId\" in registry"},
      {"Configuring/Registry/Search", "Searching registry value \"" + where + "\"."},
      {"Configuring/Registry/Search", "Found registry value \"" + where + "\"."},
      {"Configuring/Registry/Get", "Registry value UserId=me"},
  };
  std::vector<std::pair<std::string, std::string>> seen;
  std::vector<std::int32_t> indents;
  for (const auto& entry : capture.Entries()) {
    seen.emplace_back(entry.channel, entry.text);
    indents.push_back(entry.indent);
  }
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(indents.size(), 5u);
  EXPECT_LT(indents[0], indents[1]);
  EXPECT_EQ(indents[1], indents[4]);

  // Not found anywhere: the failed searches and the default. The cache is fresh for 5 s.
  capture.Clear();
  EXPECT_EQ(Utf8(nodes->filtering.GetValue()), "False");
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Default value DisablePackageFiltering=False");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::string("Failed to find registry value \"HKEY_LOCAL_MACHINE\\") +
                          kCommon + "\\DisablePackageFiltering\"."),
            lines.end());
  capture.Clear();
  EXPECT_EQ(Utf8(nodes->filtering.GetValue()), "False");
  EXPECT_TRUE(capture.Lines().empty());
}

// The configuration's registry, counting the look-ups of each location and refusing reads when
// asked to.
class WatchedRegistryC : public ConfRegistryI {
 public:
  explicit WatchedRegistryC(ConfRegistryI* inner) : inner_(inner) {}

  int Tests(const std::string& path, const char* name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return tests_[path + "\\" + name];
  }
  void RefuseReads(bool refuse) { refuse_reads_ = refuse; }
  // The next look-ups under a key that is not a predefined root (a remote machine's) fail as
  // with a handle gone bad.
  void FailRemoteTests(int count) { remote_failures_ = count; }

  std::uint32_t TestKey(plat::HKEY root, const StringC& path, const StringC& value_name,
                        plat::HKEY* key, plat::REGSAM extra_access) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++tests_[Utf8(path) + "\\" + Utf8(value_name)];
    }
    if (root != plat::HKEY_LOCAL_MACHINE && root != plat::HKEY_CURRENT_USER &&
        remote_failures_.load() > 0) {
      --remote_failures_;
      return kConfRegInvalidHandle;
    }
    return inner_->TestKey(root, path, value_name, key, extra_access);
  }
  std::uint32_t ReadString(plat::HKEY root, const StringC& path, const StringC& value_name,
                           StringC* text) override {
    if (refuse_reads_) return kConfRegAccessDenied;
    return inner_->ReadString(root, path, value_name, text);
  }
  std::uint32_t QueryValue(plat::HKEY root, const StringC& path, const StringC& value_name,
                           void* data, std::uint32_t* size, std::uint32_t* type) override {
    return inner_->QueryValue(root, path, value_name, data, size, type);
  }
  std::uint32_t ReadStringArray(plat::HKEY root, const StringC& path, const StringC& value_name,
                                std::unique_ptr<StringArrayC>* array) override {
    return inner_->ReadStringArray(root, path, value_name, array);
  }
  std::uint32_t ReadDWord(plat::HKEY root, const StringC& path, const StringC& value_name,
                          std::int32_t* value) override {
    return inner_->ReadDWord(root, path, value_name, value);
  }
  std::uint32_t OpenKey(plat::HKEY root, const StringC& path, plat::HKEY* key) override {
    return inner_->OpenKey(root, path, key);
  }
  std::uint32_t EnumValue(plat::HKEY key, std::uint32_t index, StringC* name, std::uint32_t* type,
                          void* data, std::uint32_t* size) override {
    return inner_->EnumValue(key, index, name, type, data, size);
  }
  std::uint32_t EnumKey(plat::HKEY key, std::uint32_t index, StringC* name) override {
    return inner_->EnumKey(key, index, name);
  }
  std::uint32_t CloseKey(plat::HKEY key) override { return inner_->CloseKey(key); }
  std::uint32_t CreateKey(plat::HKEY root, const StringC& path, plat::HKEY* key) override {
    return inner_->CreateKey(root, path, key);
  }
  std::uint32_t WriteValue(plat::HKEY root, const StringC& path, const StringC& value_name,
                           std::uint32_t type, const void* data, std::uint32_t size) override {
    return inner_->WriteValue(root, path, value_name, type, data, size);
  }
  std::uint32_t WriteString(plat::HKEY root, const StringC& path, const StringC& value_name,
                            const StringC& text) override {
    return inner_->WriteString(root, path, value_name, text);
  }
  std::uint32_t WriteStringArray(plat::HKEY root, const StringC& path, const StringC& value_name,
                                 const StringArrayC& array) override {
    return inner_->WriteStringArray(root, path, value_name, array);
  }
  std::uint32_t WriteDWord(plat::HKEY root, const StringC& path, const StringC& value_name,
                           std::uint32_t value) override {
    return inner_->WriteDWord(root, path, value_name, value);
  }
  std::uint32_t DeleteValue(plat::HKEY root, const StringC& path,
                            const StringC& value_name) override {
    return inner_->DeleteValue(root, path, value_name);
  }
  std::uint32_t DeleteKey(plat::HKEY root, const StringC& path, bool recursive) override {
    return inner_->DeleteKey(root, path, recursive);
  }
  std::uint32_t SplitPath(const StringC& text, plat::HKEY* root, StringC* path,
                          StringC* value_name) const override {
    return inner_->SplitPath(text, root, path, value_name);
  }
  plat::HKEY ParseRoot(const StringC& name) const override { return inner_->ParseRoot(name); }
  StringC RootLongName(plat::HKEY root) const override { return inner_->RootLongName(root); }
  StringC RootShortName(plat::HKEY root) const override { return inner_->RootShortName(root); }
  std::uint32_t MapCurrentUser(const StringC& sid) override { return inner_->MapCurrentUser(sid); }
  std::uint32_t ConnectRemote(const StringC& machine, plat::HKEY root, plat::HKEY* key) override {
    return inner_->ConnectRemote(machine, root, key);
  }
  std::uint32_t OpenKeyWithAccess(plat::HKEY root, const StringC& path, plat::REGSAM access,
                                  plat::HKEY* key) override {
    return inner_->OpenKeyWithAccess(root, path, access, key);
  }
  std::uint32_t CloseKeyAlias(plat::HKEY key) override { return inner_->CloseKeyAlias(key); }

 private:
  ConfRegistryI* inner_;
  std::mutex mutex_;
  std::map<std::string, int> tests_;
  std::atomic<bool> refuse_reads_{false};
  std::atomic<int> remote_failures_{0};
};

// The legacy location of each hive is tested once while it is empty; after that only the current
// location is.
TEST_F(ConfVarTest, AnEmptyLegacyLocationIsTestedOnce) {
  WatchedRegistryC watched(GetConfiguration(1)->GetRegistry());
  NewProcess(&watched);
  const std::unique_ptr<NodesT> nodes = Start();
  for (int i = 0; i < 3; ++i) {
    Advance(6 * kTimeUnitsPerSecond);
    EXPECT_EQ(Utf8(nodes->vantrel_dir.GetValue()), "C:\\Vantrel");
  }
  // Both hives: HKCU and HKLM, three reads each.
  EXPECT_EQ(watched.Tests(kVantrel, "InstallDir"), 6);
  EXPECT_EQ(watched.Tests(kLegacyVantrel, "InstallDir"), 2);
}

// Without an alternate hive stored before start-up no policy location is ever looked at.
TEST_F(ConfVarTest, NoPolicyLocationIsLookedAtWithoutAnAlternateHive) {
  WatchedRegistryC watched(GetConfiguration(1)->GetRegistry());
  NewProcess(&watched);
  const std::unique_ptr<NodesT> nodes = Start();
  EXPECT_EQ(nodes->user_id.Flags() & kConfVarPolicy, 0u);
  EXPECT_TRUE(nodes->user_id.AlternateHive().IsEmpty());
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "$(UserName)");
  EXPECT_EQ(watched.Tests(kCommon, "UserId"), 2);  // HKCU and HKLM
  EXPECT_EQ(watched.Tests(std::string(kPolicyBase) + "\\Common", "UserId"), 0);
}

// At the remote machine, a look-up that fails other than by "not found" is tried once more on a
// new connection; a value that is simply not there is no reason to connect again.
TEST_F(ConfVarTest, OnlyABadHandleAtTheRemoteMachineMakesTheEngineConnectAgain) {
  ASSERT_EQ(
      registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("RemoteOnly"), S("remote")),
      0u);
  GetConfiguration(1)->SetRemoteMachine(S(LocalMachineName()), true);
  WatchedRegistryC watched(GetConfiguration(1)->GetRegistry());
  NewProcess(&watched);
  const std::unique_ptr<NodesT> nodes = Start();
  watched.FailRemoteTests(1);
  EXPECT_EQ(Utf8(nodes->remote_only.GetValue()), "remote");
  EXPECT_EQ(nodes->remote_only.Origin(), 64);
  EXPECT_EQ(watched.Tests(kCommon, "RemoteOnly"), 2);

  // Gone from the remote machine: the current location, then the legacy one once; afterwards the
  // current location alone, on the same connection.
  ASSERT_EQ(registry()->DeleteValue(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("RemoteOnly")), 0u);
  for (int i = 0; i < 2; ++i) {
    Advance(6 * kTimeUnitsPerSecond);
    EXPECT_EQ(Utf8(nodes->remote_only.GetValue()), "remote default");
  }
  EXPECT_EQ(watched.Tests(kCommon, "RemoteOnly"), 4);
  EXPECT_EQ(watched.Tests(kLegacyCommon, "RemoteOnly"), 1);
}

// A value found but then not readable gives the default (origin 2) and a trace line, never the
// empty text.
TEST_F(ConfVarTest, AValueFoundButNotReadableGivesTheDefault) {
  TraceCaptureC capture({"Configuring/Registry/Get"});
  ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"), S("there")),
            0u);
  WatchedRegistryC watched(GetConfiguration(1)->GetRegistry());
  NewProcess(&watched);
  watched.RefuseReads(true);
  const std::unique_ptr<NodesT> nodes = Start();
  capture.Clear();
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "$(UserName)");
  EXPECT_EQ(nodes->user_id.Origin(), 2);
  const std::vector<std::string> lines = capture.Lines();
  const std::string failed = std::string("Failed to read registry value \"HKEY_LOCAL_MACHINE\\") +
                             kCommon + "\\UserId\". Returned error " +
                             std::to_string(static_cast<std::int32_t>(kConfRegAccessDenied));
  EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end())
      << ::testing::PrintToString(lines);
  watched.RefuseReads(false);
  Advance(6 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "there");
  EXPECT_EQ(nodes->user_id.Origin(), 8);
}

// Eight threads on the same nodes: readers see whole values only, every write lands as a whole
// REG_DWORD inside the range, and the engine's caches stay consistent.
TEST_F(ConfVarTest, EightThreadsReadAndWriteTheSameNodes) {
  const std::string long_a(300, 'a');
  const std::string long_b(300, 'b');
  ASSERT_EQ(registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"), S(long_a)),
            0u);
  const std::unique_ptr<NodesT> nodes = Start();
  std::atomic<int> torn{0};
  std::atomic<int> failed_writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        if (t == 0) {
          (void)registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kCommon), S("UserId"),
                                        S(i % 2 ? long_b : long_a));
        }
        Advance(2 * kTimeUnitsPerSecond);
        const std::string value = Utf8(nodes->user_id.GetValue());
        if (value != long_a && value != long_b) ++torn;
      }
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        if (nodes->high.SetValue(t * 40 + i % 40) != 0) ++failed_writes;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed_writes.load(), 0);
  const auto stored = ReadNumber(plat::HKEY_CURRENT_USER, kLauncher, "NetworkHighUsage");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->first, plat::REG_DWORD);
  EXPECT_GE(stored->second, 0);
  EXPECT_LE(stored->second, 100);
}

TEST_F(ConfVarTest, NothingEntersTheOverrideTable) {
  StringC value = S("kept");
  EXPECT_EQ(FindConfVarOverride(S("UserId"), &value), kConfVarNoOverride);
  EXPECT_EQ(FindConfVarOverride(S(""), nullptr), kConfVarNoOverride);
  EXPECT_EQ(Utf8(value), "kept");
}

// The engine's lines reach the trace file with their channels.
TEST_F(ConfVarTest, TheTraceFileShowsTheLinesWithTheirChannels) {
  const std::string folder = plat::testing::MakeTempDirectory("confvar-trace");
  std::vector<std::string> lines;
  {
    TraceFileCaptureC trace(folder, {"Configuring/Registry"});
    const std::unique_ptr<NodesT> nodes = Start();
    EXPECT_EQ(Utf8(nodes->filtering.GetValue()), "False");
    EXPECT_EQ(nodes->high.SetValue(30), 0u);
    lines = trace.Lines();
  }
  plat::testing::RemoveTree(folder);
  // Lines end in CR LF; the engine's search and read lines are indented below the operation.
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  const std::string hklm =
      std::string("HKEY_LOCAL_MACHINE\\") + kCommon + "\\DisablePackageFiltering";
  const std::string hkcu = std::string("HKEY_CURRENT_USER\\") + kLauncher;
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "(Configuring/Registry/Get): Getting string ConfVar value",
                "(Configuring/Registry/Search):  Looking for \"DisablePackageFiltering\" in "
                "registry",
                "(Configuring/Registry/Search):  Searching registry value \"" + hklm + "\".",
                "(Configuring/Registry/Search):  Failed to find registry value \"" + hklm + "\".",
                "(Configuring/Registry/Get):  Default value DisablePackageFiltering=False",
                "(Configuring/Registry/Set): Setting int ConfVar value",
                "(Configuring/Registry/Search):  Searching registry value \"" + hkcu +
                    "\\NetworkHighUsage\".",
                "(Configuring/Registry/Search):  Failed to find registry value \"" + hkcu +
                    "\\NetworkHighUsage\".",
                "(Configuring/Registry/Set/Write):  Successfully write registry "
                "\"NetworkHighUsage=30\" to \"" +
                    hkcu + "\".",
            }));
}

// The process's schema is built once and handed out; the download client's pipe name comes from
// it, its default while the registry holds none.
TEST_F(ConfVarTest, TheProcessSchemaIsBuiltOnceAndReadThrough) {
  ConfVarSchemaC& schema = BuildConfVarSchema();
  EXPECT_EQ(&BuildConfVarSchema(), &schema);
  EXPECT_EQ(GetConfVarSchema(), &schema);
  EXPECT_EQ(Utf8(schema.downloader_PipeName.GetValue()), "Veldrane Download Service");
  EXPECT_EQ(schema.downloader_PipeName.Origin(), 2);
}

// Each process object has an engine of its own: a process object made inside another reads the
// alternate hive for itself, and the outer one keeps the hive it took. An engine already there is
// not replaced.
TEST_F(ConfVarTest, EachProcessObjectReadsTheAlternateHivesForItself) {
  const std::string hklm = std::string("HKLM\\") + kCommon;
  constexpr char kOtherBase[] = "SOFTWARE\\Policies\\Other";
  Place(hklm, "UserAlternateRegistryHive", "REG_SZ", kPolicyBase);
  Place(std::string("HKLM\\") + kPolicyBase + "\\Common", "UserId", "REG_SZ", "policy");
  Place(std::string("HKLM\\") + kOtherBase + "\\Common", "UserId", "REG_SZ", "other");
  const std::unique_ptr<NodesT> outer = Start();
  EXPECT_EQ(Utf8(outer->user_id.GetValue()), "policy");
  Place(hklm, "UserAlternateRegistryHive", "REG_SZ", kOtherBase);
  {
    ProcessServicesC inner;
    const std::unique_ptr<NodesT> nodes = Start();
    EXPECT_EQ(Utf8(nodes->user_id.GetValue()), "other");
  }
  const std::unique_ptr<NodesT> again = Start();
  EXPECT_EQ(Utf8(again->user_id.GetValue()), "policy");
  EXPECT_EQ(again->user_id.Origin(), kConfVarPolicy);

  // The outer engine keeps the test's clock: a second one is refused.
  EXPECT_FALSE(PlaceConfVarEngine(nullptr, nullptr));
  const std::int64_t read_at = now_.load();
  Place(std::string("HKLM\\") + kPolicyBase + "\\Common", "UserId", "REG_SZ", "later");
  now_.store(read_at + 5 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(again->user_id.GetValue()), "policy");
  now_.store(read_at + 6 * kTimeUnitsPerSecond);
  EXPECT_EQ(Utf8(again->user_id.GetValue()), "later");
}

}  // namespace
