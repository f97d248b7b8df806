// The suite's registry schema as built: its size and order, its keys and their paths, and sample
// values of every key group, with and without alternate hives stored before start-up.
#include "common/confvar/conf_var_schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/process_services.h"
#include "platform/testing/temp_root.h"

namespace conf_var_schema_test {

using foundation_testing::S;
using foundation_testing::TextOrNull;
using foundation_testing::Utf8;
using SchemaT = ConfVarSchemaC;
using KeyMemberT = ConfVarC SchemaT::*;

// The user's alternate hive as stored before start-up; the user-flagged nodes' AlternateHive must
// equal this text once StartConfVarEngine has read it.
constexpr char kUserHive[] = "SOFTWARE\\Policies\\User Hive";
// The machine's alternate hive, taken by every node without the user bit, such as a 0xCA node.
constexpr char kMachineHive[] = "SOFTWARE\\Policies\\Machine Hive";

// Each test either builds a schema straight away, so that no policy source applies, or first calls
// StoreAlternateHives, so that every node carries the policy bit and an alternate hive.
class ConfVarSchemaTest : public ::testing::Test {
 protected:
  // Every test starts as a new process would, with a process object of its own: no alternate hive
  // read yet.
  void SetUp() override { services_.emplace(); }
  // Dropping the process object also drops its engine and the alternate hive settings that engine
  // took. Because each setting is taken at most once per engine, the next test must start from a
  // fresh object rather than inherit these settings.
  void TearDown() override { services_.reset(); }

  // The start-up steps with both alternate hive settings stored in a machine root of the test's
  // own; the schema built afterwards keeps its policy sources.
  void StoreAlternateHives() {
    // Kept in machine_ until the fixture is destroyed, so the stored settings stay readable for
    // the rest of the test.
    machine_ = std::make_unique<plat::testing::TempMachineRoot>();
    // The engine reads through this same configuration registry when no other registry was placed,
    // so writes made here are what StartConfVarEngine finds.
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    // Both settings live as values of this Common key. The user's setting goes under
    // HKEY_CURRENT_USER and the machine's under HKEY_LOCAL_MACHINE, matching the hives
    // LoadAlternateRegistryHive reads each one from.
    const StringC common = S("Software\\Veldrane Corp\\Veldrane\\Common");
    // A failed write stops this helper before StartConfVarEngine runs, so no alternate hive is
    // read.
    ASSERT_EQ(registry->WriteString(plat::HKEY_CURRENT_USER, common, S("UserAlternateRegistryHive"),
                                    S(kUserHive)),
              0u);
    ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, common,
                                    S("MachineAlternateRegistryHive"), S(kMachineHive)),
              0u);
    // The read has to come after both writes and before any ConfVarSchemaC is constructed. A
    // schema built earlier has nodes without the policy bit and with an empty AlternateHive.
    StartConfVarEngine();
  }

  std::unique_ptr<plat::testing::TempMachineRoot> machine_;
  // An optional, so that SetUp and TearDown can make and destroy one process object per test
  // instead of one per fixture class.
  std::optional<ProcessServicesC> services_;
};

// The one value of the key with this exact name (letter case counts).
const ConfVarC* FindValue(const ConfVarSchemaC& schema, const ConfVarC& key, const char* name) {
  // Stays null when no value of the key has the name, and callers assert on that.
  const ConfVarC* found = nullptr;
  // A linear scan over all 497 nodes. It skips subkeys and values of other keys, so a name
  // repeated under another key, such as NetworkTimeout under Common and under the uploader, is not
  // confused.
  for (const ConfVarC* node : schema.Nodes()) {
    if (node->Parent() != &key || node->Type() == kConfVarKey) continue;
    // strcmp is case-sensitive, so "PromptOnUninstallCompletion" and "PromptOnUnInstallCompletion"
    // match different nodes.
    if (std::strcmp(node->Name(), name) != 0) continue;
    // A duplicate is reported but the scan goes on, and the last match is the one returned.
    EXPECT_EQ(found, nullptr) << "two values named " << name;
    found = node;
  }
  return found;
}

// 25 keys plus 472 values make the 497 nodes that the other tests count.
TEST_F(ConfVarSchemaTest, Holds25KeysAnd472ValuesOfTheKnownTypes) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  std::map<std::int32_t, int> by_type;
  for (const ConfVarC* node : schema->Nodes()) ++by_type[node->Type()];
  EXPECT_EQ(by_type[kConfVarKey], 25);
  EXPECT_EQ(by_type[kConfVarString] + by_type[kConfVarStringArray] + by_type[kConfVarInt32] +
                by_type[kConfVarBoolean],
            472);
  // The operator[] calls above have already put all five known type codes into the map, even those
  // with a count of zero. A size above five therefore means a node of some sixth type code was
  // counted.
  EXPECT_EQ(by_type.size(), 5u) << "a node of another type";
  // TokenGroups, InventoryScripts and VulnerabilityScripts.
  EXPECT_EQ(by_type[kConfVarStringArray], 3);
  // As a set of pointers, the list collapses any node listed twice, so 497 distinct entries means
  // each node appears exactly once.
  const std::set<const ConfVarC*> distinct(schema->Nodes().begin(), schema->Nodes().end());
  EXPECT_EQ(distinct.size(), 497u);
}

// Each row names a key by pointer to member, so the table cannot refer to a key the schema lacks.
// A count of 0 marks a key that holds only subkeys, or nothing at all.
TEST_F(ConfVarSchemaTest, EveryKeyHoldsItsNumberOfValues) {
  const struct {
    KeyMemberT key;
    int values;
  } kKeys[] = {
      {&SchemaT::key_software, 0},
      {&SchemaT::key_suite, 5},
      {&SchemaT::key_common, 32},
      {&SchemaT::key_install_keys, 0},
      {&SchemaT::key_rules, 7},
      {&SchemaT::key_upload_settings, 0},
      {&SchemaT::key_replicator_parent, 2},
      {&SchemaT::key_download_settings, 0},
      {&SchemaT::key_launcher, 162},
      {&SchemaT::key_launcher_common, 1},
      {&SchemaT::key_trusted_locations, 0},
      {&SchemaT::key_excluded_locations, 0},
      {&SchemaT::key_symbols, 0},
      {&SchemaT::key_vantrel, 3},
      {&SchemaT::key_policy_client, 20},
      {&SchemaT::key_schedule_agent, 26},
      {&SchemaT::key_tracker, 52},
      {&SchemaT::key_downloader, 35},
      {&SchemaT::key_uploader, 18},
      {&SchemaT::key_remote_execution, 1},
      {&SchemaT::key_usage_agent, 27},
      {&SchemaT::key_selector, 12},
      {&SchemaT::key_security_service, 6},
      {&SchemaT::key_dorozaze_ridiv, 62},
      {&SchemaT::key_system_status_agent, 1},
  };
  const auto schema = std::make_unique<ConfVarSchemaC>();
  // Keys without values never get an entry here; operator[] at the check below then reads them as
  // 0.
  std::map<const ConfVarC*, int> values;
  for (const ConfVarC* node : schema->Nodes()) {
    if (node->Type() != kConfVarKey) ++values[node->Parent()];
  }
  int total = 0;
  for (const auto& row : kKeys) {
    // The pointer to member picks the key object out of this particular schema, so the address
    // compared is that of the node the values point to as their parent.
    const ConfVarC& key = (*schema).*row.key;
    EXPECT_EQ(values[&key], row.values) << key.Name();
    total += row.values;
  }
  // Together with the per-type total of the first test, this shows that every value hangs directly
  // under one of the listed keys.
  EXPECT_EQ(total, 472);
}

// Nodes() lists nodes in member declaration order, which is also construction order, so a parent
// declared after its child would show up here.
TEST_F(ConfVarSchemaTest, BuildsEveryNodeAfterItsParentInMemberOrder) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  const std::vector<ConfVarC*>& nodes = schema->Nodes();
  ASSERT_EQ(nodes.size(), 497u);
  EXPECT_EQ(nodes.front(), &schema->key_software);
  EXPECT_EQ(nodes.back(), &schema->system_status_agent_DelayPeriod);
  // Only the first node, the top key, has no parent; every later node asserts a non-null one.
  EXPECT_EQ(nodes.front()->Parent(), nullptr);
  std::map<const ConfVarC*, std::size_t> position;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ConfVarC* node = nodes[i];
    // The position map holds only the nodes seen so far, so finding the parent in it proves the
    // parent was built earlier.
    position[node] = i;
    if (i == 0) continue;
    // Members of one access level lie at rising addresses in the order declared, which is the
    // order built; destruction runs the other way.
    EXPECT_TRUE(std::less<const void*>()(nodes[i - 1], node)) << "node " << i;
    const ConfVarC* parent = node->Parent();
    ASSERT_NE(parent, nullptr) << "node " << i << " " << node->Name();
    ASSERT_EQ(position.count(parent), 1u) << node->Name() << ": its parent comes later";
    // Values never parent other nodes; only keys do.
    EXPECT_EQ(parent->Type(), kConfVarKey) << node->Name();
  }
}

// A key's Path is its parent's path, a backslash and its own name. For example, ReplicatorParent
// resolves through UploadSettings and Common to suite + "\Common\UploadSettings\ReplicatorParent".
// A name containing a backslash, such as "Launcher\CurrentVersion", adds two levels at once.
TEST_F(ConfVarSchemaTest, KeysCarryTheirNamesLegacyNamesAndPaths) {
  // The top key's name is its whole path, since it has no parent; the suite key appends "Veldrane"
  // to it.
  const std::string suite = "SOFTWARE\\Veldrane Corp\\Veldrane";
  const struct {
    KeyMemberT key;
    const char* name;
    const char* legacy;
    const char* migration;
    std::string path;
  } kKeys[] = {
      {&SchemaT::key_software, "SOFTWARE\\Veldrane Corp", "SOFTWARE\\Qalvern Tessor Group", nullptr,
       "SOFTWARE\\Veldrane Corp"},
      {&SchemaT::key_suite, "Veldrane", "Korrimat", nullptr, suite},
      {&SchemaT::key_common, "Common", nullptr, nullptr, suite + "\\Common"},
      {&SchemaT::key_install_keys, "InstallKeys", nullptr, "Exclude",
       suite + "\\Common\\InstallKeys"},
      {&SchemaT::key_rules, "Rules", nullptr, nullptr, suite + "\\Common\\Rules"},
      {&SchemaT::key_upload_settings, "UploadSettings", nullptr, "CopyAll",
       suite + "\\Common\\UploadSettings"},
      {&SchemaT::key_replicator_parent, "ReplicatorParent", nullptr, nullptr,
       suite + "\\Common\\UploadSettings\\ReplicatorParent"},
      {&SchemaT::key_download_settings, "DownloadSettings", nullptr, "CopyAll",
       suite + "\\Common\\DownloadSettings"},
      {&SchemaT::key_launcher, "Launcher\\CurrentVersion", nullptr, nullptr,
       suite + "\\Launcher\\CurrentVersion"},
      {&SchemaT::key_launcher_common, "Common", nullptr, nullptr,
       suite + "\\Launcher\\CurrentVersion\\Common"},
      {&SchemaT::key_trusted_locations, "TrustedLocations", nullptr, "CopyAll",
       suite + "\\Launcher\\CurrentVersion\\TrustedLocations"},
      {&SchemaT::key_excluded_locations, "ExcludedLocations", nullptr, "CopyAll",
       suite + "\\Launcher\\CurrentVersion\\ExcludedLocations"},
      {&SchemaT::key_symbols, "Symbols", nullptr, "CopyAll",
       suite + "\\Launcher\\CurrentVersion\\Symbols"},
      {&SchemaT::key_vantrel, "Vantrel\\CurrentVersion", "Vantrel\\5.0", "CopyAll",
       suite + "\\Vantrel\\CurrentVersion"},
      {&SchemaT::key_policy_client, "Policy Client\\CurrentVersion", "Policy Client\\5.0",
       "CopyAll", suite + "\\Policy Client\\CurrentVersion"},
      {&SchemaT::key_schedule_agent, "Schedule Agent\\CurrentVersion", "Schedule Agent\\5.0",
       nullptr, suite + "\\Schedule Agent\\CurrentVersion"},
      {&SchemaT::key_tracker, "Tracker\\CurrentVersion", nullptr, "CopyAll",
       suite + "\\Tracker\\CurrentVersion"},
      {&SchemaT::key_downloader, "Downloader", nullptr, nullptr, suite + "\\Downloader"},
      {&SchemaT::key_uploader, "Uploader\\CurrentVersion", "Uploader\\5.0", "CopyAll",
       suite + "\\Uploader\\CurrentVersion"},
      {&SchemaT::key_remote_execution, "RemoteExecution\\CurrentVersion", "RemoteExecution\\5.0",
       "CopyAll", suite + "\\RemoteExecution\\CurrentVersion"},
      {&SchemaT::key_usage_agent, "Usage Agent\\CurrentVersion", "Usage Agent\\5.0", "CopyAll",
       suite + "\\Usage Agent\\CurrentVersion"},
      {&SchemaT::key_selector, "Selector\\CurrentVersion", "Selector\\5.0", "CopyAll",
       suite + "\\Selector\\CurrentVersion"},
      {&SchemaT::key_security_service, "Security Service\\CurrentVersion", nullptr, nullptr,
       suite + "\\Security Service\\CurrentVersion"},
      {&SchemaT::key_dorozaze_ridiv, "Dorozaze Ridiv\\CurrentVersion", nullptr, nullptr,
       suite + "\\Dorozaze Ridiv\\CurrentVersion"},
      {&SchemaT::key_system_status_agent, "System Status Agent\\CurrentVersion", nullptr, nullptr,
       suite + "\\System Status Agent\\CurrentVersion"},
  };
  // The rows follow declaration order, and the root check below relies on that order.
  const auto schema = std::make_unique<ConfVarSchemaC>();
  int index = 0;
  for (const auto& row : kKeys) {
    ConfVarC& key = (*schema).*row.key;
    SCOPED_TRACE(row.path);
    EXPECT_EQ(key.Type(), kConfVarKey);
    EXPECT_EQ(TextOrNull(key.Name()), row.name);
    EXPECT_EQ(TextOrNull(key.LegacyName()), TextOrNull(row.legacy));
    EXPECT_EQ(TextOrNull(key.MigrationDirective()), TextOrNull(row.migration));
    // Only the first two rows, the top key and the suite key, are root nodes: the part of the path
    // that a policy path replaces with the alternate hive.
    EXPECT_EQ(key.IsRoot(), index < 2);
    EXPECT_EQ(key.OverrideName(), nullptr);
    EXPECT_EQ(key.EnvironmentName(), nullptr);
    // 0xD8 without the policy bit: no alternate hive was stored.
    EXPECT_EQ(key.Flags(), 0x58u);
    // The launcher's "Common" subkey gets its own path here, different from the Common key under
    // the suite, even though the two names are the same.
    EXPECT_EQ(Utf8(key.Path()), row.path);
    ++index;
  }
  // Values build their paths the same way, from their key's path plus their name.
  EXPECT_EQ(Utf8(schema->downloader_PipeName.Path()), suite + "\\Downloader\\PipeName");
  EXPECT_EQ(Utf8(schema->launcher_NetworkLowUsage.Path()),
            suite + "\\Launcher\\CurrentVersion\\NetworkLowUsage");
}

// With no alternate hive stored, construction does not look anything up: origin stays
// kConfVarUnlooked, no policy bit is set and the alternate hive stays empty.
TEST_F(ConfVarSchemaTest, ValuesHaveNoLegacyNameNoRootFlagAndAreNotLookedUpWhenBuilt) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  for (const ConfVarC* node : schema->Nodes()) {
    EXPECT_EQ(node->Origin(), kConfVarUnlooked) << node->Name();
    EXPECT_TRUE(node->AlternateHive().IsEmpty()) << node->Name();
    EXPECT_EQ(node->Flags() & kConfVarPolicy, 0u) << node->Name();
    // Keys may carry a legacy name and the root flag, as the previous test shows, so only values
    // are held to the stricter checks.
    if (node->Type() == kConfVarKey) continue;
    EXPECT_EQ(node->LegacyName(), nullptr) << node->Name();
    EXPECT_FALSE(node->IsRoot()) << node->Name();
  }
}

// These four members are the ones program code names directly; every other node is reached only
// through Nodes().
TEST_F(ConfVarSchemaTest, CallersReachTheirFourNodesByMember) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  EXPECT_EQ(schema->downloader_PipeName.Parent(), &schema->key_downloader);
  EXPECT_EQ(Utf8(schema->downloader_PipeName.Default()), "Veldrane Download Service");
  EXPECT_EQ(schema->downloader_CacheDir.Parent(), &schema->key_downloader);
  // The $(…) reference is kept as written in the default; the engine does not expand it.
  EXPECT_EQ(Utf8(schema->downloader_CacheDir.Default()),
            "$(CommonAppDataFolder)\\Veldrane Corp\\Veldrane\\PeerCache");
  // Both usage limits share a default of 100 and the range 0 to 100, so SetValue clamps, for
  // example, 150 down to 100.
  for (const ConfVarInt32C* usage :
       {&schema->launcher_NetworkHighUsage, &schema->launcher_NetworkLowUsage}) {
    EXPECT_EQ(usage->Parent(), &schema->key_launcher);
    EXPECT_EQ(usage->Default(), 100);
    EXPECT_EQ(usage->Minimum(), 0);
    EXPECT_EQ(usage->Maximum(), 100);
  }
  EXPECT_STREQ(schema->launcher_NetworkHighUsage.Name(), "NetworkHighUsage");
  EXPECT_STREQ(schema->launcher_NetworkLowUsage.Name(), "NetworkLowUsage");
}

// A sample value: where it is, its type and default (text, or number: integer, boolean 0/1, list
// word), its range, flags as listed, and its names.
struct ValueRowT {
  // Fields a row leaves out keep these zero defaults. A boolean row without .number therefore
  // expects false, and a list row expects a default word of 0.
  KeyMemberT key = nullptr;
  const char* name = nullptr;
  ConfVarType type = kConfVarKey;
  // The flags as they are when the alternate hives were read, policy bit 0x80 included. 0xD8 is
  // policy, remote, user and machine; 0xDA adds the default bit 0x02; 0xFA also adds override
  // 0x20; 0xFE also adds environment 0x04.
  std::uint32_t flags = 0;
  const char* text = nullptr;
  std::int32_t number = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  const char* override_name = nullptr;
  const char* environment = nullptr;
  const char* migration = nullptr;
};

// Short aliases that keep the sample table's rows narrow.
constexpr ConfVarType kText = kConfVarString;
constexpr ConfVarType kInteger = kConfVarInt32;
constexpr ConfVarType kBoolean = kConfVarBoolean;
constexpr ConfVarType kList = kConfVarStringArray;

// clang-format off
const ValueRowT kSampleValues[] = {
    // The suite key, Common, its Rules and the replicator parent.
    {.key = &SchemaT::key_suite, .name = "TOLVInstallDir", .type = kText, .flags = 0xD8, .text = "",
     .migration = "Exclude"},
    {.key = &SchemaT::key_suite, .name = "InstallDir", .type = kText, .flags = 0xD8, .text = "",
     .migration = "Exclude"},
    {.key = &SchemaT::key_common, .name = "MachineAlternateRegistryHive", .type = kText,
     .flags = 0xDA, .text = "SOFTWARE\\Policies\\Veldrane Corp\\Veldrane"},
    {.key = &SchemaT::key_common, .name = "ShowIcon", .type = kBoolean, .flags = 0xDA},
    {.key = &SchemaT::key_common, .name = "IgnoreConnectionWindows", .type = kBoolean,
     .flags = 0xFA, .override_name = "IgnoreConnectionWindows"},
    {.key = &SchemaT::key_common, .name = "ParentActivityTimeout", .type = kInteger, .flags = 0xDA,
     .number = 300, .minimum = 0, .maximum = 7200},
    {.key = &SchemaT::key_common, .name = "NetworkTimeout", .type = kInteger, .flags = 0xDA,
     .number = 30, .minimum = 0, .maximum = 2147483647},
    {.key = &SchemaT::key_common, .name = "ScriptDir", .type = kText, .flags = 0xDA,
     .text = "$(CommonAppDataFolder)\\\\Veldrane Corp\\\\Veldrane\\\\Scripts"},
    {.key = &SchemaT::key_common, .name = "UploadDirectory", .type = kText, .flags = 0xD8,
     .text = ""},
    {.key = &SchemaT::key_rules, .name = "Log", .type = kText, .flags = 0xDA,
     .text = "$(ServerLocation)/Logs/$(MachineId) at $(Datetime)_$(GUID).log"},
    {.key = &SchemaT::key_rules, .name = "SecurityAnalysis", .type = kText, .flags = 0xDA,
     .text = "$(ServerLocation)/SecurityAnalysis/$(MachineId) at $(DataTime).msa"},
    {.key = &SchemaT::key_replicator_parent, .name = "Directory", .type = kText, .flags = 0xD8,
     .text = ""},
    // The installation agent.
    {.key = &SchemaT::key_launcher, .name = "ConnectionAttempts", .type = kInteger, .flags = 0xDA,
     .number = 2, .minimum = 1, .maximum = 100},
    {.key = &SchemaT::key_launcher, .name = "http_proxy", .type = kText, .flags = 0xDA, .text = ""},
    {.key = &SchemaT::key_launcher, .name = "PromptOnUninstallCompletion", .type = kBoolean,
     .flags = 0xD8},
    {.key = &SchemaT::key_launcher, .name = "PromptOnUnInstallCompletion", .type = kBoolean,
     .flags = 0xDA},
    {.key = &SchemaT::key_launcher, .name = "SelfHeal", .type = kText, .flags = 0xDA,
     .text = "True", .migration = "Exclude"},
    {.key = &SchemaT::key_launcher, .name = "NetworkHighUsage", .type = kInteger, .flags = 0xDA,
     .number = 100, .minimum = 0, .maximum = 100},
    {.key = &SchemaT::key_launcher, .name = "MBSACmdLine", .type = kText, .flags = 0xDA,
     .text = "\"$(MBSAPath)\\mbsacli.exe\" /hf -o tab -history 3 -x \"$(MSSECUREPath)\" -f \"{}\" "
             "/nvc"},
    {.key = &SchemaT::key_launcher, .name = "InstallationStatusRefreshPeriod", .type = kInteger,
     .flags = 0xDA, .number = 604800, .minimum = 0, .maximum = 31556926},
    {.key = &SchemaT::key_launcher, .name = "PolicyServerPriority", .type = kText, .flags = 0xDA,
     .text = "50"},
    {.key = &SchemaT::key_launcher_common, .name = "GlobalConfigSource", .type = kText,
     .flags = 0xDA, .text = ""},
    // Network selection, the policy client, the schedule agent and the tracker.
    {.key = &SchemaT::key_vantrel, .name = "SelectorAlgorithm", .type = kText, .flags = 0xDA,
     .text = "VldPing;VldSubnetMatch"},
    {.key = &SchemaT::key_vantrel, .name = "LowestPriority", .type = kInteger, .flags = 0xDA,
     .number = 99, .minimum = 1, .maximum = 1000000},
    {.key = &SchemaT::key_policy_client, .name = "DisablePackageFiltering", .type = kBoolean,
     .flags = 0xCA},
    {.key = &SchemaT::key_policy_client, .name = "TokenGroups", .type = kList, .flags = 0xD8},
    {.key = &SchemaT::key_policy_client, .name = "UserPolicyCommand", .type = kText, .flags = 0xDA,
     .text = "\"$(ProgramFiles)\\Veldrane\\Policy Client\\rulesagent.exe\" -t User"},
    {.key = &SchemaT::key_schedule_agent, .name = "HideMachineUI", .type = kBoolean, .flags = 0xDA,
     .number = 1, .migration = "Exclude"},
    {.key = &SchemaT::key_schedule_agent, .name = "DisablePeriod", .type = kInteger, .flags = 0xDA,
     .number = 3600, .minimum = 0, .maximum = 2147483647},
    {.key = &SchemaT::key_tracker, .name = "IncludeRegistryKey", .type = kText, .flags = 0xDA,
     .text = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"},
    {.key = &SchemaT::key_tracker, .name = "DateTimeFormat", .type = kText, .flags = 0xDA,
     .text = "%Y%m%dT%H%M%S"},
    {.key = &SchemaT::key_tracker, .name = "InventoryScripts", .type = kList, .flags = 0xDA},
    {.key = &SchemaT::key_tracker, .name = "InventoryScriptsDir", .type = kText, .flags = 0xFA,
     .text = "$(ScriptDir)\\InventoryScanningOptionsInventoryScripts",
     .override_name = "InventoryScriptsDir"},
    // The download service, the uploader, remote execution, the usage agent and the selector.
    {.key = &SchemaT::key_downloader, .name = "CatalogName", .type = kText, .flags = 0xFE,
     .text = "catalog.ctx", .override_name = "CatalogName", .environment = "VLDDL_CATALOG_NAME"},
    {.key = &SchemaT::key_downloader, .name = "PeerSearchPort", .type = kInteger, .flags = 0xFA,
     .number = 6087, .minimum = 1024, .maximum = 65535, .override_name = "PeerSearchPort"},
    {.key = &SchemaT::key_downloader, .name = "SearchRetry", .type = kInteger, .flags = 0xDA,
     .number = 600, .minimum = 60, .maximum = 3600},
    {.key = &SchemaT::key_downloader, .name = "PeerPush", .type = kBoolean, .flags = 0xFA,
     .number = 1, .override_name = "PeerPush"},
    {.key = &SchemaT::key_downloader, .name = "UnusedFileUptime", .type = kInteger, .flags = 0xFA,
     .number = 60, .minimum = 0, .maximum = 1440, .override_name = "UnusedFileUptime"},
    {.key = &SchemaT::key_uploader, .name = "NetworkTimeout", .type = kInteger, .flags = 0xDA,
     .number = 600, .minimum = 0, .maximum = 2147483647},
    {.key = &SchemaT::key_remote_execution, .name = "ListeningPort", .type = kInteger,
     .flags = 0xDA, .number = 7020, .minimum = 0, .maximum = 2147483647},
    {.key = &SchemaT::key_usage_agent, .name = "Disabled", .type = kBoolean, .flags = 0xDA,
     .number = 1},
    {.key = &SchemaT::key_selector, .name = "ApplicationVerifyCommand", .type = kText,
     .flags = 0xDA,
     .text = "agentgui -a \"{1}\" -o SaveAllUserSymbols=False -o MsiRepair=True -o "
             "CachedVersion=True -o SelfHeal=True -o CheckRegistry=True -o NoExec=True {2}"},
    {.key = &SchemaT::key_selector, .name = "LocaleDefault", .type = kText, .flags = 0xDA,
     .text = "EN"},
    // The security service, the security agent and the system status agent.
    {.key = &SchemaT::key_security_service, .name = "LogFileSize", .type = kInteger, .flags = 0xDA,
     .number = 4000000, .minimum = 0, .maximum = 1000000000},
    {.key = &SchemaT::key_dorozaze_ridiv, .name = "PipeName", .type = kText, .flags = 0xDE,
     .text = "Veldrane Security Service", .environment = "VLDSECSVC_PIPE_NAME"},
    {.key = &SchemaT::key_dorozaze_ridiv, .name = "SecurityLogInterval", .type = kInteger,
     .flags = 0xFA, .minimum = 0, .maximum = 10080, .override_name = "SecurityLogInterval"},
    {.key = &SchemaT::key_dorozaze_ridiv, .name = "QuarantinePeriod", .type = kInteger,
     .flags = 0xDA, .number = 30, .minimum = 1, .maximum = 30},
    {.key = &SchemaT::key_dorozaze_ridiv, .name = "AutoRebootMessage", .type = kText, .flags = 0xDA,
     .text = "Malware infections have been repaired on your computer. To complete the process, "
             "your computer must be rebooted."},
    {.key = &SchemaT::key_dorozaze_ridiv, .name = "VulnerabilityScripts", .type = kList,
     .flags = 0xDA},
    {.key = &SchemaT::key_system_status_agent, .name = "DelayPeriod", .type = kInteger,
     .flags = 0xDA, .number = 3600, .minimum = 0, .maximum = 2147483647},
};
// clang-format on

// Checks one sample value; the flags are as listed when policy applies, else without 0x80.
void ExpectValue(const ConfVarSchemaC& schema, const ValueRowT& row, bool policy) {
  const ConfVarC* node = FindValue(schema, schema.*row.key, row.name);
  // ASSERT returns from ExpectValue only, and the caller's loop moves on to its next row.
  ASSERT_NE(node, nullptr);
  // The type must match before the casts below, since each cast trusts this check.
  ASSERT_EQ(node->Type(), row.type);
  // Without policy, the listed bit 0x80 is removed: 0xDA becomes 0x5A and 0xCA becomes 0x4A.
  EXPECT_EQ(node->Flags(), policy ? row.flags : row.flags & ~std::uint32_t{kConfVarPolicy});
  EXPECT_EQ(TextOrNull(node->OverrideName()), TextOrNull(row.override_name));
  EXPECT_EQ(TextOrNull(node->EnvironmentName()), TextOrNull(row.environment));
  EXPECT_EQ(TextOrNull(node->MigrationDirective()), TextOrNull(row.migration));
  switch (row.type) {
    case kConfVarString:
      EXPECT_EQ(Utf8(static_cast<const ConfVarStringC*>(node)->Default()), row.text);
      break;
    case kConfVarInt32: {
      const auto* integer = static_cast<const ConfVarInt32C*>(node);
      EXPECT_EQ(integer->Default(), row.number);
      EXPECT_EQ(integer->Minimum(), row.minimum);
      EXPECT_EQ(integer->Maximum(), row.maximum);
      break;
    }
    case kConfVarBoolean:
      // The row's number field doubles as the boolean default; any non-zero value means true.
      EXPECT_EQ(static_cast<const ConfVarBooleanC*>(node)->Default(), row.number != 0);
      break;
    case kConfVarStringArray:
      // Every list node in the schema has 0 as its default word.
      EXPECT_EQ(static_cast<const ConfVarStringArrayC*>(node)->DefaultWord(), 0u);
      break;
    default:
      ADD_FAILURE() << "a key among the values";
  }
}

// No alternate hive is stored, so every row's flags are checked without 0x80.
TEST_F(ConfVarSchemaTest, SampleValuesCarryTheirTypeDefaultRangeAndNames) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  for (const ValueRowT& row : kSampleValues) {
    SCOPED_TRACE(row.name);
    ExpectValue(*schema, row, false);
  }
}

// The registry treats value names without regard to case, but the schema keeps both spellings as
// separate nodes. The first one has flags 0xD8 and the second 0xDA.
TEST_F(ConfVarSchemaTest, NamesDifferingOnlyInCaseAreTwoNodes) {
  const auto schema = std::make_unique<ConfVarSchemaC>();
  const ConfVarC* lower = &schema->launcher_PromptOnUninstallCompletion;
  const ConfVarC* upper = &schema->launcher_PromptOnUnInstallCompletion;
  EXPECT_NE(lower, upper);
  EXPECT_EQ(FindValue(*schema, schema->key_launcher, "PromptOnUninstallCompletion"), lower);
  EXPECT_EQ(FindValue(*schema, schema->key_launcher, "PromptOnUnInstallCompletion"), upper);
}

// The same sample rows as before, now expected with their full flags, 0x80 included.
TEST_F(ConfVarSchemaTest, StoredAlternateHivesKeepEveryPolicySource) {
  StoreAlternateHives();
  const auto schema = std::make_unique<ConfVarSchemaC>();
  for (const ValueRowT& row : kSampleValues) {
    SCOPED_TRACE(row.name);
    ExpectValue(*schema, row, true);
  }
  // Every node of the schema lists the policy source; a node that reads the user hive takes the
  // user's alternate hive, the others (0xCA) the machine's.
  for (const ConfVarC* node : schema->Nodes()) {
    SCOPED_TRACE(node->Name());
    EXPECT_NE(node->Flags() & kConfVarPolicy, 0u);
    // Which hive a node takes depends only on the user bit 0x10. For example, 0xDA contains it and
    // takes the user's hive, while 0xCA lacks it and takes the machine's.
    EXPECT_EQ(Utf8(node->AlternateHive()),
              (node->Flags() & kConfVarUser) != 0 ? kUserHive : kMachineHive);
  }
  // Its flags, 0xCA, lack the user bit, which makes it the sample value that falls back to the
  // machine's alternate hive.
  EXPECT_EQ(Utf8(schema->policy_client_DisablePackageFiltering.AlternateHive()), kMachineHive);
  // Keys get the policy bit too: the 0x58 seen in the earlier test becomes 0xD8 here.
  EXPECT_EQ(schema->key_software.Flags(), 0xD8u);
}

}  // namespace conf_var_schema_test
