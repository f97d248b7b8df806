/*
 * Tests env_EnvPrefFileBuilderC, which reads a sectioned text file into an env_EnvironmentC store
 * and writes chosen names back to it. Each test runs in a temporary machine root where C:\work
 * exists. It writes CRLF text there through the host path, runs Build or Save, and then checks
 * stored values ("<absent>" for a missing name) or compares the file byte for byte. The fixture's
 * builder names C:\work\network.ini; tests needing another name, or none, make their own builder.
 */
#include "common/prefs/pref_file_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_builder.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/trusted_location.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

constexpr char kFile[] = "C:\\work\\network.ini";
constexpr char kFileLocationsChannel[] = "Configuring/Preferences/File/Locations";

// Appends CRLF after every line, the last included, so {"a", "b"} gives "a\r\nb\r\n" and an empty
// list gives an empty string; expected file texts must therefore end with CRLF as well.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A machine root of its own with the folder C:\work, and an empty store.
class PrefFileBuilderTest : public ::testing::Test {
 protected:
  // C:\work is created through the platform layer, so the builder's Windows path and HostPath name
  // the same folder under the machine root.
  PrefFileBuilderTest() {
    machine_.WriteMachineConf("system_code_page = 1252\n");
    plat::CreateDirectoryW(u"C:\\work", nullptr);
  }

  // Host-side path of a file in C:\work, used to write and read the file without going through the
  // builder.
  std::string HostPath(const char* name) const { return machine_.path() + "/drive_c/work/" + name; }
  // Binary mode keeps the CRLF pairs unchanged, and trunc makes each call replace the whole file,
  // which the per-case loops rely on; the ASSERT only ends this helper, not the test.
  void WriteFile(const std::vector<std::string>& lines, const char* name = "network.ini") {
    std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
    out << Crlf(lines);
    ASSERT_TRUE(out.good());
  }
  // "<missing>" makes a comparison against an unopenable file fail with a readable message.
  std::string ReadFile(const char* name = "network.ini") const {
    std::ifstream in(HostPath(name), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string Value(env_EnvironmentC& store, const std::string& name) {
    return env_test::StoredValue(&store, S(name), "<absent>");
  }
  std::string Value(const std::string& name) { return Value(store_, name); }
  // Puts a value straight into the store, as an earlier layer would, without going through the
  // builder.
  void SetRaw(const std::string& name, const std::string& value) {
    store_.Get(env_EnvOptsC(S(name)))->SetValue(S(value));
  }

  plat::testing::TempMachineRoot machine_;
  env_EnvironmentC store_;
  env_EnvPrefFileBuilderC builder_{S(kFile)};
};

// The expectations show http_proxy and no_proxy taken from [environment] even though [Launcher]
// also has them, LogFile taken from [Launcher] but not from [environment], the section name
// matched without case, and spaces around key and value trimmed.
TEST_F(PrefFileBuilderTest, NamesAreReadFromTheirSections) {
  WriteFile({"; network preferences", "[Launcher]", "LogLevel=4", "http_proxy=http://wrong:1",
             "CacheDirectory = C:\\cache ", "UseTrustDatabase=True", "Unrelated=x",
             "LogFile=C:\\agent.log", "", "[environment]", "http_proxy=http://proxy:8080",
             "no_proxy=localhost", "BROWSER=lynx", "LogFile=C:\\other.log", "[Other]",
             "PolicyStep=7"});
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"LogLevel", "4"},
      {"http_proxy", "http://proxy:8080"},
      {"no_proxy", "localhost"},
      {"PROXY", "<absent>"},
      {"CacheDirectory", "C:\\cache"},
      {"UseTrustDatabase", "True"},
      {"LogFile", "C:\\agent.log"},
      {"Unrelated", "<absent>"},
      // BROWSER belongs to [Environment] but is not a name the builder reads.
      {"BROWSER", "<absent>"},
      {"PolicyStep", "<absent>"},
  };
  // Build hands back the store it was given.
  EXPECT_EQ(builder_.Build(&store_), &store_);
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.expected) << c.name;
}

// Every operation but Build runs first on an empty store and must leave it empty; BuildNamed and
// BuildPreliminary still return the store. Build then reads both LogLevel and GlobalConfigSource.
TEST_F(PrefFileBuilderTest, EachOperationReadsOnlyItsNamesFromTheFileItIsBuilding) {
  WriteFile({"[Launcher]", "LogLevel=4", "GlobalConfigSource=\\\\server\\share\\net.ini"});
  // Outside Build the builder holds no file and reads nothing.
  builder_.BuildValues(&store_);
  builder_.BuildSecurityValues(&store_);
  builder_.BuildSymbols(&store_);
  StringArrayC names;
  names.Add(S("LogLevel"));
  EXPECT_EQ(builder_.BuildNamed(&store_, &names), &store_);
  EXPECT_EQ(builder_.BuildPreliminary(&store_), &store_);
  EXPECT_EQ(store_.GetCount(), 0);

  builder_.Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "4");
  EXPECT_EQ(Value("GlobalConfigSource"), "\\\\server\\share\\net.ini");
}

// A companion ending in Fxd or Fixed, in any case, is stored only under the name plus "Fixed";
// with both spellings present the expected value is that of the Fixed line, and with none, no
// fixed entry is made.
TEST_F(PrefFileBuilderTest, CompanionsAreStoredAsTheFixedPreference) {
  struct Case {
    std::vector<std::string> companions;
    const char* expected_fixed;
  };
  const Case cases[] = {
      {{"LogLevelFxd=True"}, "True"},
      {{"LogLevelFixed=False", "LogLevelFxd=True"}, "False"},
      {{"LogLevelFXD=yes"}, "yes"},
      {{}, "<absent>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"[Launcher]", "LogLevel=4"};
    lines.insert(lines.end(), c.companions.begin(), c.companions.end());
    WriteFile(lines);
    // A fresh store for each case, so a fixed value from an earlier case can neither block a read
    // nor be seen.
    env_EnvironmentC store;
    builder_.Build(&store);
    EXPECT_EQ(Value(store, "LogLevel"), "4");
    EXPECT_EQ(Value(store, "LogLevelFixed"), c.expected_fixed);
    EXPECT_EQ(Value(store, "LogLevelFxd"), "<absent>");
  }
}

// The file fixes LogLevel, so the registry layer built after it cannot replace LogLevel or its
// fixed flag, while the unfixed LogFile takes the registry's value.
TEST_F(PrefFileBuilderTest, AFileLockHoldsAgainstALaterRegistryLayer) {
  class MachineBuilderC : public env_EnvWinRegistryBuilderC {
   public:
    using env_EnvWinRegistryBuilderC::env_EnvWinRegistryBuilderC;
    // Makes the registry builder read the local machine hive, where the values below are written.
    StringC GetRootName() override { return S("HKLM"); }
  };
  const StringC key = S("Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion");
  ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
  // WriteString returns 0 when the write succeeds, as each of these asserts.
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, key, S("LogLevel"), S("9")), 0u);
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, key, S("LogLevelFixed"), S("False")),
            0u);
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, key, S("LogFile"), S("C:\\r.log")), 0u);
  WriteFile({"[Launcher]", "LogLevel=4", "LogLevelFxd=True", "LogFile=C:\\f.log"});

  builder_.Build(&store_);
  MachineBuilderC machine(key);
  machine.Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "4");
  EXPECT_EQ(Value("LogLevelFixed"), "True");
  EXPECT_EQ(Value("LogFile"), "C:\\r.log");
}

// The store's LogLevelFixed "TRUE" (case does not matter) stops both LogLevel and its file
// companion from being read. The store's LogFileFxd "No" does not fix LogFile, so the file's
// LogFile and LogFileFixed are taken.
TEST_F(PrefFileBuilderTest, ANameTheStoreAlreadyFixesIsNotRead) {
  WriteFile(
      {"[Launcher]", "LogLevel=4", "LogLevelFxd=False", "LogFile=C:\\f.log", "LogFileFixed=True"});
  SetRaw("LogLevel", "1");
  SetRaw("LogLevelFixed", "TRUE");
  SetRaw("LogFile", "C:\\old.log");
  SetRaw("LogFileFxd", "No");
  builder_.Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "1");
  EXPECT_EQ(Value("LogLevelFixed"), "TRUE");
  EXPECT_EQ(Value("LogFile"), "C:\\f.log");
  EXPECT_EQ(Value("LogFileFixed"), "True");
}

// Location sections become "name,protocol,host,port,directory" entries in file order. Missing
// parts read "*" and keys match without case. A comma in a part is escaped with a backslash, and
// an empty value stays empty. A keyless section gives all wildcards, while one holding only
// unknown keys is skipped with a trace line.
TEST_F(PrefFileBuilderTest, LocationSectionsGiveNamedLocationsInFileOrder) {
  // Capture starts before any read, so the skip message below lands in it.
  TraceCaptureC capture({kFileLocationsChannel});
  // Outside Build the builder holds no file and reads no location.
  TrustListsC lists;
  builder_.ReadTrustedLocations(&lists);
  builder_.ReadExcludedLocations(&lists);
  EXPECT_TRUE(lists.GetTrusted().empty());
  EXPECT_TRUE(lists.GetExcluded().empty());

  WriteFile({"[ExcludeLocation:bad]",
             "Protocol=http",
             "Host=bad.example.com",
             "Port=80",
             "Directory=/a,b",
             "[TrustLocation:corp]",
             "protocol=https",
             "HOST=corp.example.com",
             "Port=443",
             "Directory=/",
             "[trustlocation only host]",
             "Host=h.example.com",
             "[TrustLocation]",
             "Host=unnamed.example.com",
             "[ExcludeLocation-all]",
             "[TrustLocation:nothing]",
             "Comment=no parts",
             "[Trust:other]",
             "Host=ignored.example.com",
             "[TrustLocation:empty]",
             "Host=",
             "Port=8080"});
  builder_.Build(&store_);
  EXPECT_EQ(ValuesOf(store_.Get(PreferenceNames::TrustedLocations)),
            (std::vector<std::string>{"corp,https,corp.example.com,443,/",
                                      "only host,*,h.example.com,*,*", ",*,unnamed.example.com,*,*",
                                      "empty,*,,8080,*"}));
  EXPECT_EQ(ValuesOf(store_.Get(PreferenceNames::ExcludedLocations)),
            (std::vector<std::string>{"bad,http,bad.example.com,80,/a\\,b", "all,*,*,*,*"}));

  ASSERT_TRUE(capture.Registered());
  const std::vector<std::string> lines = capture.Lines();
  // Only [TrustLocation:nothing] is reported; [Trust:other] is not a location section, so it
  // produces no line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[TrustLocation:nothing] skipped"), std::string::npos) << lines[0];
}

// The prefix matches without case, and the one character after it is dropped whatever it is, so
// "TrustLocationX" names "" and "TrustLocation::x" names ":x". The name is overwritten even for
// non-location sections. A false result does not tell an exclude section from an unrelated one.
TEST_F(PrefFileBuilderTest, ClassifyLocationSectionNamesAfterTheSeparator) {
  const struct {
    const char* section;
    bool trusted;
    const char* name;
  } cases[] = {
      {"TrustLocation:corp", true, "corp"},
      {"trustLOCATION corp", true, "corp"},
      {"TrustLocation", true, ""},
      {"TrustLocationX", true, ""},
      {"TrustLocation::x", true, ":x"},
      {"ExcludeLocation:bad", false, "bad"},
      {"EXCLUDELOCATIONxbad", false, "bad"},
      {"ExcludeLocation", false, ""},
      {"Launcher", false, ""},
      {"TrustLocatio", false, ""},
  };
  for (const auto& c : cases) {
    QVTStringC name = QVTStringC::FromText("stale");
    EXPECT_EQ(env_EnvPrefFileBuilderC::ClassifyLocationSection(c.section, &name), c.trusted)
        << c.section;
    EXPECT_STREQ(name.CStr(), c.name) << c.section;
  }
}

// In [Symbols] every key is stored, including a lone "Fixed". A Fxd companion is kept under its
// own name and also copied to the Fixed name. A companion whose base name is absent is dropped. A
// symbol that the store already fixes through LockedFxd is not replaced. Keys of other sections
// are not symbols.
TEST_F(PrefFileBuilderTest, SymbolsAreReadWithTheirCompanions) {
  WriteFile({"[Symbols]", "; a comment line", "Colour=blue", "ColourFixed=True", "Shape=round",
             "ShapeFxd=No", "OnlyFIXED=x", "Fixed=itself", "Locked=new", "[Launcher]",
             "Size=ignored"});
  SetRaw("Locked", "old");
  SetRaw("LockedFxd", "Yes");
  builder_.Build(&store_);
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Colour", "blue"},  {"ColourFixed", "True"}, {"Shape", "round"},
      {"ShapeFxd", "No"},  {"ShapeFixed", "No"},    {"OnlyFIXED", "<absent>"},
      {"Fixed", "itself"}, {"Locked", "old"},       {"Size", "<absent>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.expected) << c.name;
  // The seven present above, LockedFxd and the (empty) location lists that every build makes; no
  // symbol for the comment line.
  EXPECT_EQ(store_.GetCount(), 10);
}

// With no name and no GlobalConfigSource, Build reads and creates nothing. Once GlobalConfigSource
// is set, Build takes that name, keeps it, and ignores later changes.
TEST_F(PrefFileBuilderTest, AnEmptyFileNameIsTakenFromGlobalConfigSource) {
  WriteFile({"[Launcher]", "LogLevel=4"});
  env_EnvPrefFileBuilderC unnamed{StringC()};
  unnamed.Build(&store_);
  EXPECT_EQ(store_.GetCount(), 0);  // GlobalConfigSource was not even created
  EXPECT_TRUE(unnamed.GetFileName().IsEmpty());

  SetRaw("GlobalConfigSource", kFile);
  unnamed.Build(&store_);
  EXPECT_EQ(Value("LogLevel"), "4");
  EXPECT_EQ(Utf8(unnamed.GetFileName()), kFile);

  // The name stays once taken.
  SetRaw("GlobalConfigSource", "C:\\work\\missing.ini");
  SetRaw("LogLevel", "1");
  unnamed.Build(&store_);
  // "4" rather than "1" shows the file was read again under the kept name, not from missing.ini.
  EXPECT_EQ(Value("LogLevel"), "4");
}

// A missing file, a folder and a path under a missing folder each store nothing, not even the
// location lists, and Build still returns the store; a null store gives null.
TEST_F(PrefFileBuilderTest, AMissingFileReadsNothing) {
  for (const char* path : {"C:\\work\\missing.ini", "C:\\work", "C:\\nowhere\\x.ini"}) {
    env_EnvPrefFileBuilderC builder{S(path)};
    EXPECT_EQ(builder.Build(&store_), &store_);
    EXPECT_EQ(store_.GetCount(), 0) << path;
  }
  EXPECT_EQ(builder_.Build(nullptr), nullptr);
}

// Only names added with AddSaveName are written, each into the section it is read from. Existing
// keys are changed in place, comments and blank lines are kept, and names absent from the store
// are skipped. "loglevel" repeats LogLevel, so it is not written a second time.
TEST_F(PrefFileBuilderTest, SaveMergesRegisteredNamesIntoTheirSections) {
  WriteFile({"; network preferences", "[Launcher]", "; the log", "LogLevel=1", "LogFile=C:\\a.log",
             "", "[Environment]", "PROXY=old:1", "", "[Other]", "x=y"});
  SetRaw("LogLevel", "5");
  SetRaw("PROXY", "proxy:3128");
  SetRaw("BROWSER", "lynx");
  SetRaw("SelfHeal", "True");
  for (const char* name : {"PROXY", "LogLevel", "BROWSER", "SelfHeal", "NotInStore", "loglevel"}) {
    EXPECT_TRUE(builder_.AddSaveName(S(name)));
  }
  EXPECT_TRUE(builder_.Save(&store_));
  // New keys go after the section's last line, blank lines included.
  EXPECT_EQ(ReadFile(), Crlf({"; network preferences", "[Launcher]", "; the log", "LogLevel=5",
                              "LogFile=C:\\a.log", "", "SelfHeal=True", "[Environment]",
                              "PROXY=proxy:3128", "", "BROWSER=lynx", "[Other]", "x=y"}));
}

// AddSaveName accepts duplicates, but the list keeps the first spelling of each name without case
// and holds the names in alphabetical order.
TEST_F(PrefFileBuilderTest, SaveNamesAreKeptOnceInOrder) {
  for (const char* name : {"PROXY", "LogLevel", "proxy", "BROWSER", "LOGLEVEL"}) {
    EXPECT_TRUE(builder_.AddSaveName(S(name)));
  }
  const StringArrayC names = builder_.GetSaveNames();
  ASSERT_EQ(names.Count(), 3u);
  EXPECT_EQ(Utf8(*names.At(0)), "BROWSER");
  EXPECT_EQ(Utf8(*names.At(1)), "LogLevel");
  EXPECT_EQ(Utf8(*names.At(2)), "PROXY");
}

// With no save names, Save succeeds and leaves the file untouched; with no file it succeeds and
// creates none.
TEST_F(PrefFileBuilderTest, SaveWithoutNamesOrWithoutAFileWritesNothing) {
  WriteFile({"[Launcher]", "LogLevel=1"});
  const std::string original = ReadFile();
  SetRaw("LogLevel", "5");
  EXPECT_TRUE(builder_.Save(&store_));
  EXPECT_EQ(ReadFile(), original);

  env_EnvPrefFileBuilderC missing{S("C:\\work\\missing.ini")};
  EXPECT_TRUE(missing.AddSaveName(S("LogLevel")));
  EXPECT_TRUE(missing.Save(&store_));
  EXPECT_FALSE(std::filesystem::exists(HostPath("missing.ini")));
}

// The list order is AName, MName, ZName. AName is written, MName's line break is refused and Save
// stops there, so ZName keeps its old value.
TEST_F(PrefFileBuilderTest, SaveStopsAtAValueTheFileCannotHold) {
  WriteFile({"[Launcher]", "AName=1", "MName=1", "ZName=1"});
  SetRaw("AName", "2");
  SetRaw("MName", "two\nlines");
  SetRaw("ZName", "2");
  for (const char* name : {"ZName", "MName", "AName"}) builder_.AddSaveName(S(name));
  EXPECT_FALSE(builder_.Save(&store_));
  // Names are stored in the list's order; the one stored before the refusal is written.
  EXPECT_EQ(ReadFile(), Crlf({"[Launcher]", "AName=2", "MName=1", "ZName=1"}));
}

TEST_F(PrefFileBuilderTest, SaveReportsAFileItCouldNotReadOrWrite) {
  WriteFile({"[Launcher]", "LogLevel=1"});
  const std::string original = ReadFile();
  SetRaw("LogLevel", "5");
  builder_.AddSaveName(S("LogLevel"));

  // Held by another opener that shares nothing: the file exists but does not read.
  plat::HANDLE held = plat::CreateFileW(u"C:\\work\\network.ini", plat::GENERIC_READ, 0, nullptr,
                                        plat::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, plat::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(builder_.Save(&store_));
  plat::CloseHandle(held);
  EXPECT_EQ(ReadFile(), original);

  // Read-only: it reads, but cannot be replaced.
  const plat::DWORD attributes = plat::GetFileAttributesW(u"C:\\work\\network.ini");
  ASSERT_NE(plat::SetFileAttributesW(u"C:\\work\\network.ini",
                                     attributes | plat::FILE_ATTRIBUTE_READONLY),
            0);
  EXPECT_FALSE(builder_.Save(&store_));
  EXPECT_EQ(ReadFile(), original);
  // Restoring the attributes lets the final Save replace the file and lets the temporary root be
  // cleaned up.
  ASSERT_NE(plat::SetFileAttributesW(u"C:\\work\\network.ini", attributes), 0);

  EXPECT_TRUE(builder_.Save(&store_));
  EXPECT_EQ(ReadFile(), Crlf({"[Launcher]", "LogLevel=5"}));
}

}  // namespace
