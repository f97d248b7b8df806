/*
 * Tests the WMI client in two ways. Machine tests compare hardware values with the machine's own
 * figures from nproc, /proc/meminfo, df, stat, and /proc/stat read through date. Other tests use
 * instances described in the machine.conf that the test root writes. Failures are checked through
 * the thread's error list, which SetUp clears before each test, so every test sees only its own
 * reports. The process-wide tests rely on the static client being new in each case.
 */
#include "agent/security/secapi/wmi_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/com.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::S;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::ThreadErrors;
using foundation_testing::Utf8;

std::vector<std::string> Texts(const StringArrayC& array) {
  std::vector<std::string> texts;
  // The elements are converted to UTF-8 in the array's order.
  for (std::uint32_t i = 0; i < array.Count(); ++i) texts.push_back(Utf8(*array.At(i)));
  return texts;
}

// The standard output of a command, without its last line end; fails the test when it does not
// run or fails.
std::string CommandOutput(const std::vector<std::string>& command) {
  const std::optional<plat::testing::ProgramResult> result = plat::testing::RunProgram(command);
  EXPECT_TRUE(result.has_value()) << command.front();
  // When the program could not run, the expectation above has already failed, and the empty text
  // makes the later comparisons fail as well.
  if (!result) return std::string();
  EXPECT_EQ(result->exit_code, 0) << command.front() << ": " << result->err;
  std::string out = result->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The last field of the last line of a command's output (df's and grep's figures).
std::string LastLineField(const std::string& text, std::size_t field) {
  // Takes the text after the last line end and splits it on runs of spaces; fields are counted
  // from 0. For example, "MemTotal:    16314960 kB" gives field 1 = "16314960". A field past the
  // end gives the empty text.
  std::string line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = line.find(' ', at);
    if (at < line.size()) fields.push_back(line.substr(at, end - at));
    // A space that is never found ends the loop at the end of the line.
    at = end == std::string::npos ? line.size() : end;
  }
  return field < fields.size() ? fields[field] : std::string();
}

class WmiClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearThreadErrors(); }

  // A property of the one instance the path names, through a client of the test's own.
  std::string Property(WmiClientC& client, const char* path, const char* name) {
    // A missing instance gives "<no instance>", which differs from an empty property text.
    std::unique_ptr<WmiObjectC> object = client.GetObject(S(path));
    if (object == nullptr) return "<no instance>";
    return Utf8(object->GetProperty(S(name)));
  }

  // A fresh machine root for each test; its path() holds drive_c, and WriteMachineConf describes
  // the instances the client sees.
  plat::testing::TempMachineRoot root_;
};

// ---- Hardware values against the machine ------------------------------------------------------

using WmiClientMachineTest = WmiClientTest;

TEST_F(WmiClientMachineTest, LogicalProcessorsAgreeWithNproc) {
  WmiClientC client(S("."));
  ASSERT_TRUE(client.IsConnected());
  const std::unique_ptr<StringArrayC> paths = client.EnumerateInstances(S("Win32_Processor"));
  ASSERT_GE(paths->Count(), 1u);
  std::int64_t logical = 0;
  for (const std::string& path : Texts(*paths)) {
    // rfind at position 0 checks that the path starts with the prefix.
    EXPECT_EQ(path.rfind("Win32_Processor.DeviceID=\"CPU", 0), 0u) << path;
    // The counts of all processor instances are summed, so the total is compared with the
    // machine's count.
    logical += std::stoll(Property(client, path.c_str(), "NumberOfLogicalProcessors"));
  }
  // Every processor of the machine, not only those this process may run on.
  const std::string nproc = CommandOutput({"nproc", "--all"});
  EXPECT_EQ(std::to_string(logical), nproc);
  const std::string computer = Texts(*client.EnumerateInstances(S("Win32_ComputerSystem"))).at(0);
  // The computer system's single value must agree with the sum over the processors.
  EXPECT_EQ(Property(client, computer.c_str(), "NumberOfLogicalProcessors"), nproc);
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientMachineTest, TotalPhysicalMemoryAgreesWithMeminfo) {
  WmiClientC client(S("."));
  const std::string line = CommandOutput({"grep", "^MemTotal:", "/proc/meminfo"});
  // MemTotal is in kilobytes: TotalPhysicalMemory is expected in bytes (kilobytes * 1024), and
  // TotalVisibleMemorySize in kilobytes.
  const std::uint64_t kilobytes = std::stoull(LastLineField(line, 1));
  ASSERT_GT(kilobytes, 0u);
  const std::vector<std::string> computers =
      Texts(*client.EnumerateInstances(S("Win32_ComputerSystem")));
  ASSERT_EQ(computers.size(), 1u);
  EXPECT_EQ(Property(client, computers[0].c_str(), "TotalPhysicalMemory"),
            std::to_string(kilobytes * 1024));
  EXPECT_EQ(Property(client, "Win32_OperatingSystem=@", "TotalVisibleMemorySize"),
            std::to_string(kilobytes));
}

TEST_F(WmiClientMachineTest, DriveCSizeAgreesWithDf) {
  WmiClientC client(S("."));
  const std::vector<std::string> disks = Texts(*client.EnumerateInstances(S("Win32_LogicalDisk")));
  EXPECT_NE(std::find(disks.begin(), disks.end(), "Win32_LogicalDisk.DeviceID=\"C:\""),
            disks.end());
  EXPECT_NE(std::find(disks.begin(), disks.end(), "Win32_LogicalDisk.DeviceID=\"Z:\""),
            disks.end());
  const std::string drive_c = root_.path() + "/drive_c";
  const std::string size = Property(client, "Win32_LogicalDisk.DeviceID=\"C:\"", "Size");
  // df prints a header line and then the size, so the last line's field 0 is the size in bytes.
  EXPECT_EQ(size, LastLineField(CommandOutput({"df", "-B1", "--output=size", drive_c}), 0));
  // The free space moves while others write; it is the volume's free blocks (stat -f's %f).
  const std::string blocks = CommandOutput({"stat", "-f", "-c", "%f %S", drive_c});
  // %f is the count of free blocks and %S the fundamental block size; their product is the free
  // space in bytes.
  const double free_bytes =
      std::stod(LastLineField(blocks, 0)) * std::stod(LastLineField(blocks, 1));
  const double reported =
      std::stod(Property(client, "Win32_LogicalDisk.DeviceID=\"c:\"", "FreeSpace"));
  // The tolerance of one gibibyte covers writes made between the two readings.
  EXPECT_NEAR(reported, free_bytes, 1024.0 * 1024 * 1024);
  EXPECT_LE(reported, std::stod(size));
}

// The process's time zone for the life of the object (date, run by the test, inherits it).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before setenv, because setenv may replace the string that getenv
    // returned.
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(WmiClientMachineTest, LastBootUpTimeIsTheKernelsBootTimeWithItsZone) {
  WmiClientC client(S("."));
  // Field 1 of the btime line is the boot time in seconds since the epoch.
  const std::string btime = LastLineField(CommandOutput({"grep", "^btime", "/proc/stat"}), 1);
  // Zones with half-hour offsets exercise the minutes of the HHMM conversion, for example +0530
  // for Asia/Kolkata.
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Pacific/Auckland"}) {
    ScopedTimeZone in_zone(zone);
    // %z prints the offset as ±HHMM, the form GetProperty's timestamp uses.
    const std::string expected = CommandOutput({"date", "-d", "@" + btime, "+%Y%m%dT%H%M%S%z"});
    EXPECT_EQ(Property(client, "Win32_OperatingSystem=@", "LastBootUpTime"), expected) << zone;
  }
}

// ---- machine.conf and the properties' texts ---------------------------------------------------

TEST_F(WmiClientTest, MachineConfOverridesDriveAMismatch) {
  root_.WriteMachineConf(
      "wmi.cpu = Win32_Processor.DeviceID=\"CPU0\"; NumberOfLogicalProcessors:uint32=1\n"
      "wmi.disk = Win32_LogicalDisk.DeviceID=\"Q:\"; Size:uint64=1000; FreeSpace:uint64=10\n");
  WmiClientC client(S("."));
  EXPECT_EQ(Property(client, "Win32_Processor.DeviceID=\"CPU0\"", "NumberOfLogicalProcessors"),
            "1");
  const std::vector<std::string> disks = Texts(*client.EnumerateInstances(S("Win32_LogicalDisk")));
  ASSERT_FALSE(disks.empty());
  // The disk from the configuration is expected last in the enumeration.
  EXPECT_EQ(disks.back(), "Win32_LogicalDisk.DeviceID=\"Q:\"");
  EXPECT_EQ(Property(client, disks.back().c_str(), "Size"), "1000");
  EXPECT_EQ(Property(client, disks.back().c_str(), "DeviceID"), "Q:");
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientTest, PropertiesReadAsTheirTypesWrite) {
  // The quoted "x; y" stays one string value despite the ';' inside it.
  root_.WriteMachineConf(
      "wmi.t = Test_Values.Name=\"one\"; Flag:boolean=true; Off:boolean=false;"
      " List:uint32[]=1,2,3; Names:string[]=\"a\",b; Big:uint64=18446744073709551615;"
      " Negative:sint64=-5; Half:real64=3.5; Missing:uint32=null; Word:uint16=65535;"
      " Wide:uint32=4294967295; Text:string=\"x; y\"\n");
  WmiClientC client(S("."));
  // The class is asked for in lower case, but the instance's path keeps the class's own spelling.
  const std::vector<std::string> paths = Texts(*client.EnumerateInstances(S("test_values")));
  ASSERT_EQ(paths, std::vector<std::string>{"Test_Values.Name=\"one\""});
  struct Case {
    const char* property;
    const char* text;
  };
  // Half shows the ten-wide "%10.4f" padding, Missing (a null value) gives the empty text, and
  // array values are joined with commas.
  const Case cases[] = {
      {"Flag", "TRUE"},
      {"Off", "FALSE"},
      {"List", "1,2,3"},
      {"Names", "a,b"},
      {"Big", "18446744073709551615"},
      {"Negative", "-5"},
      {"Half", "    3.5000"},
      {"Missing", ""},
      {"Word", "65535"},
      {"Wide", "4294967295"},
      {"Text", "x; y"},
      {"__CLASS", "Test_Values"},
      {"__RELPATH", "Test_Values.Name=\"one\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Property(client, paths[0].c_str(), c.property), c.text) << c.property;
  }
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientTest, DateTimesBecomeTimestampsWhenTheyRead) {
  // The properties cover one case each: a ':' in place of the offset sign fails to read, '*'
  // wildcards fail, month 13 fails validity, and Plain is a string, so all four keep their raw
  // text.
  root_.WriteMachineConf(
      "wmi.t = Test_Times=@; When:datetime=20070314101523.000000+600;"
      " West:datetime=20070314101523.123456-300;"
      " Interval:datetime=00000001000000.000000:000;"
      " Wild:datetime=********101523.******+***; Month:datetime=20071314101523.000000+000;"
      " Plain:string=20070314101523.000000+600\n");
  WmiClientC client(S("."));
  struct Case {
    const char* property;
    const char* text;
  };
  const Case cases[] = {
      {"When", "20070314T101523+1000"},
      {"West", "20070314T101523-0500"},
      {"Interval", "00000001000000.000000:000"},
      {"Wild", "********101523.******+***"},
      {"Month", "20071314101523.000000+000"},
      // Only date-time properties are converted.
      {"Plain", "20070314101523.000000+600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Property(client, "Test_Times=@", c.property), c.text) << c.property;
  }
}

TEST_F(WmiClientTest, TheOperatingSystemIsTheVersionTheLayerReports) {
  root_.WriteMachineConf("os_version = 6.1\nos_build = 7601\nos_service_pack = 1\n");
  WmiClientC client(S("."));
  EXPECT_EQ(Texts(*client.EnumerateInstances(S("Win32_OperatingSystem"))),
            std::vector<std::string>{"Win32_OperatingSystem=@"});
  // The expected Version joins os_version and os_build with a dot.
  EXPECT_EQ(Property(client, "Win32_OperatingSystem=@", "Version"), "6.1.7601");
  EXPECT_EQ(Property(client, "Win32_OperatingSystem=@", "ServicePackMajorVersion"), "1");
  EXPECT_EQ(Property(client, "Win32_OperatingSystem=@", "CSDVersion"), "Service Pack 1");
}

// ---- Failures ---------------------------------------------------------------------------------

TEST_F(WmiClientTest, AClassThatDoesNotExistIsReportedAndEmpty) {
  WmiClientC client(S("."));
  // An unknown class gives an empty array and exactly one report, whose text has the class name in
  // place of %1$s.
  EXPECT_EQ(client.EnumerateInstances(S("Win32_Nothing"))->Count(), 0u);
  const auto errors = ThreadErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, kWmiNoSuchClassMessage);
  EXPECT_EQ(errors[0].text, "WARNING: WMI class 'Win32_Nothing' does not exist");
}

TEST_F(WmiClientTest, AClassWithoutInstancesIsEmptyWithoutAReport) {
  root_.WriteMachineConf("wmi.tape = Win32_TapeDrive\n");
  WmiClientC client(S("."));
  // Here enumeration succeeds and Next ends at once, so there is nothing to report.
  EXPECT_EQ(client.EnumerateInstances(S("Win32_TapeDrive"))->Count(), 0u);
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientTest, AnInstanceThatDoesNotResolveIsReportedAndNull) {
  WmiClientC client(S("."));
  // The paths are an unknown key value, a class without a key, and text that is not a path; each
  // gives null and one report.
  const char* paths[] = {"Win32_LogicalDisk.DeviceID=\"Y:\"", "Win32_LogicalDisk", "not a path"};
  for (const char* path : paths) {
    ClearThreadErrors();
    EXPECT_EQ(client.GetObject(S(path)), nullptr) << path;
    const auto errors = ThreadErrors();
    ASSERT_EQ(errors.size(), 1u) << path;
    EXPECT_EQ(errors[0].code, kWmiNoSuchInstanceMessage);
    EXPECT_EQ(errors[0].text,
              std::string("WARNING: WMI class instance '") + path + "' does not exist");
  }
}

TEST_F(WmiClientTest, APropertyThatDoesNotExistIsReportedAndEmpty) {
  WmiClientC client(S("."));
  std::unique_ptr<WmiObjectC> object = client.GetObject(S("Win32_OperatingSystem=@"));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Utf8(object->GetProperty(S("NoSuchProperty"))), "");
  const auto errors = ThreadErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, kWmiNoSuchPropertyMessage);
  EXPECT_EQ(errors[0].text, "WARNING: WMI property 'NoSuchProperty' does not exist");
  // A released object reads nothing, without a report.
  ClearThreadErrors();
  // After Release, GetProperty returns at the null check before calling Get, so nothing is
  // reported.
  object->Release();
  EXPECT_FALSE(object->IsValid());
  EXPECT_EQ(Utf8(object->GetProperty(S("Version"))), "");
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientTest, AConnectionThatFailsIsReportedOnceAndAnswersEmpty) {
  // Each line makes one library or export absent; each case must fail the connection with exactly
  // one report.
  const char* confs[] = {
      "absent = wbemprox.dll\n",              // WMI not installed
      "absent = ole32.dll!CoInitializeEx\n",  // an export missing
      "absent = ole32.dll\n",
  };
  for (const char* conf : confs) {
    root_.WriteMachineConf(conf);
    ClearThreadErrors();
    WmiClientC client(S("."));
    EXPECT_FALSE(client.IsConnected()) << conf;
    EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{kWmiCannotInitializeMessage}) << conf;
    ClearThreadErrors();
    // With services_ never set, these calls return empty results without reporting again.
    EXPECT_EQ(client.EnumerateInstances(S("Win32_Processor"))->Count(), 0u);
    EXPECT_EQ(client.GetObject(S("Win32_OperatingSystem=@")), nullptr);
    // false, because the failed Connect left no connection to release.
    EXPECT_FALSE(client.Disconnect());
    EXPECT_TRUE(ThreadErrors().empty()) << conf;
  }
  ClearThreadErrors();
  root_.WriteMachineConf("");
  // A computer that cannot be reached fails with the same single warning.
  WmiClientC remote(S("another-computer"));
  EXPECT_FALSE(remote.IsConnected());
  const auto errors = ThreadErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "WARNING: WMI cannot be initialized - WMI may not be installed");
}

TEST_F(WmiClientTest, ConnectsWhenTheProcessSetItsSecurityEarlier) {
  // The first call of the process sets it; any later one (this, or the client's) is too late.
  (void)plat::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                                   plat::RPC_C_IMP_LEVEL_IDENTIFY, nullptr, plat::EOAC_NONE,
                                   nullptr);
  ASSERT_EQ(plat::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr),
            plat::RPC_E_TOO_LATE);
  WmiClientC client(S("."));
  EXPECT_TRUE(client.IsConnected());
  // Connecting again replaces the connection (the sanitizer reports a reference left behind).
  EXPECT_TRUE(client.Connect(S(".")));
  EXPECT_TRUE(ThreadErrors().empty());
  EXPECT_TRUE(client.Disconnect());
  EXPECT_FALSE(client.IsConnected());
  // A second Disconnect finds no connection and returns false.
  EXPECT_FALSE(client.Disconnect());
}

// ---- The process-wide client (one process per case) -------------------------------------------

using WmiClientProcessTest = WmiClientTest;

TEST_F(WmiClientProcessTest, AFailedConnectionIsNotTriedAgain) {
  root_.WriteMachineConf("absent = wbemprox.dll\n");
  // GetInstance returns the client even when its connection failed.
  WmiClientC* client = WmiClientC::GetInstance();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{kWmiCannotInitializeMessage});
  ClearThreadErrors();
  root_.WriteMachineConf("");
  // With WMI available again, the same failed client comes back and is not connected again.
  EXPECT_EQ(WmiClientC::GetInstance(), client);
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(client->EnumerateInstances(S("Win32_Processor"))->Count(), 0u);
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(WmiClientProcessTest, TheFirstClientMadeServesTheProcess) {
  WmiClientC* made = WmiClientC::CreateInstance(S("."));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsConnected());
  // Once the client exists, the server named here is ignored.
  EXPECT_EQ(WmiClientC::CreateInstance(S("elsewhere")), made);
  EXPECT_EQ(WmiClientC::GetInstance(), made);
  EXPECT_EQ(Texts(*made->EnumerateInstances(S("Win32_OperatingSystem"))),
            std::vector<std::string>{"Win32_OperatingSystem=@"});
}

}  // namespace
