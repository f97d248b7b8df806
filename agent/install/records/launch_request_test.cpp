/*
 * Tests LaunchRequestC and GetDescriptionBaseName against files written under a test machine's
 * root. Tests without a description cover construction, copying, assignment, self-update naming,
 * file paths and the base-name rule. The description tests write .osd files and check the name
 * match, the run-chosen file, reader errors, and that copies never share a description. The date
 * tests compare install dates with what date, stat and Python print when run in one fixed time
 * zone.
 */
#include "agent/install/records/launch_request.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/describe/lines/self_update.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/image_spec.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "platform/crt.h"
#include "platform/testing/run_program.h"

namespace {

constexpr char kEditorDirectory[] = "C:\\cache\\pkg00001";
// The path LoadDocument builds for kEditorDirectory when the run's base name is "pkg".
constexpr char kEditorDescription[] = "C:\\cache\\pkg00001\\pkg.osd";

// A policy with non-default values, so that copies can be checked to carry the policy's texts and
// flags.
LaunchPolicyT SomePolicy() {
  LaunchPolicyT policy;
  policy.policy_name = StringC::FromText("Office", "system-8");
  policy.exclusive = true;
  policy.removable = true;
  return policy;
}

// A request for the package Editor in kEditorDirectory, built from values.
LaunchRequestC EditorRequest(const char* name = "Editor") {
  // Built from values, so the request owns a reader; the alias is null and both flags start false.
  return LaunchRequestC::FromRecord(name, kEditorDirectory, QVTStringC::FromText("Public"), nullptr,
                                    SomePolicy(), false, false);
}

// A description named name (no NAME attribute for null) with a title, a version and properties.
std::string Description(const char* name, const char* extra_attributes = "") {
  // extra_attributes land inside SOFTPKG after VERSION, where the tests put SELFPATCH or
  // SELFUPDATE. The two property names differ in case from the names the tests look up.
  std::string text = "<?xml version=\"1.0\"?>\n<SOFTPKG";
  if (name != nullptr) text += std::string(" NAME=\"") + name + "\"";
  text += std::string(" VERSION=\"2,1,0,0\"") + extra_attributes +
          ">\n"
          "  <TITLE>The Editor</TITLE>\n"
          "  <Veldrane:Property NAME=\"Colour\">blue</Veldrane:Property>\n"
          "  <KORRIMAT::PROPERTY NAME=\"size\">large</KORRIMAT::PROPERTY>\n"
          "</SOFTPKG>\n";
  return text;
}

TEST(LaunchRequestCTest, OnlyTheDefaultRequestIsAnApplication) {
  const LaunchRequestC request;
  EXPECT_STREQ(request.GetPackageType().CStr(), "Application");
  EXPECT_EQ(request.GetName(), nullptr);
  EXPECT_EQ(request.GetApplicationDirectory(), nullptr);
  EXPECT_TRUE(request.GetInstallProfile().IsEmpty());
  EXPECT_FALSE(request.IsSelfUpdate());
  EXPECT_FALSE(request.HasFactory());
  EXPECT_EQ(request.GetImage(), nullptr);

  LaunchRequestC built =
      LaunchRequestC::FromRecord("Editor", kEditorDirectory, QVTStringC::FromText("Public"),
                                 "edit.osd", SomePolicy(), false, true);
  // A request built from values has an empty package type, unlike the default request above.
  EXPECT_TRUE(built.GetPackageType().IsEmpty());
  EXPECT_TRUE(built.HasFactory());
  built.SetPackageType(QVTStringC::FromText("Policy"));
  const LaunchRequestC copy(built);
  // Empty although built's type is "Policy": the copy constructor starts from an empty type, and
  // Assign never copies the type.
  EXPECT_TRUE(copy.GetPackageType().IsEmpty());
  EXPECT_TRUE(copy.HasFactory());
  EXPECT_STREQ(copy.GetName(), "Editor");
  EXPECT_STREQ(copy.GetApplicationDirectory(), kEditorDirectory);
  EXPECT_STREQ(copy.GetAlias(), "edit.osd");
  EXPECT_STREQ(copy.GetAliasOrName(), "edit.osd");
  EXPECT_STREQ(copy.GetInstallProfile().CStr(), "Public");
  EXPECT_TRUE(copy.IsSelfPatch());
  EXPECT_TRUE(copy.GetPolicy().exclusive);
  EXPECT_EQ(ToSystem8(copy.GetPolicy().policy_name), "Office");

  LaunchRequestC assigned;
  assigned = built;
  // Assignment keeps the target's own type, here the default "Application".
  EXPECT_STREQ(assigned.GetPackageType().CStr(), "Application");
  EXPECT_TRUE(assigned.HasFactory());
  assigned = LaunchRequestC();
  // Assigning a default request takes over its lack of a reader.
  EXPECT_FALSE(assigned.HasFactory());
  EXPECT_EQ(assigned.GetName(), nullptr);

  built.Reset();
  // Reset drops the reader and restores "Application" even for a request built from values.
  EXPECT_FALSE(built.HasFactory());
  EXPECT_STREQ(built.GetPackageType().CStr(), "Application");
}

TEST(LaunchRequestCTest, AssignmentCopiesTheImageDeeply) {
  LaunchRequestC request = EditorRequest();
  request.SetImage(std::make_unique<ImageSpecC>("logo.bmp", "http://h/"));
  LaunchRequestC copy(request);
  ASSERT_NE(copy.GetImage(), nullptr);
  // Distinct pointers show the image was copied, not shared.
  EXPECT_NE(copy.GetImage(), request.GetImage());
  EXPECT_STREQ(copy.GetImage()->GetReference(), "logo.bmp");
  EXPECT_STREQ(copy.GetImage()->GetLink(), "http://h/");
  request.SetImage(std::make_unique<ImageSpecC>("other.bmp", nullptr));
  EXPECT_STREQ(copy.GetImage()->GetReference(), "logo.bmp");  // nothing shared
  copy = request;
  EXPECT_STREQ(copy.GetImage()->GetReference(), "other.bmp");
  EXPECT_EQ(copy.GetImage()->GetLink(), nullptr);
  // Assigning a request without an image clears the copy's image.
  copy = LaunchRequestC();
  EXPECT_EQ(copy.GetImage(), nullptr);
}

TEST(LaunchRequestCTest, TheSelfUpdateNameSetsTheFlagInAnyCase) {
  LaunchRequestC request;
  std::string upper = kSelfUpdatePackageId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The reserved name in upper case still sets the flag, because SetName compares without regard
  // to case.
  request.SetName(upper.c_str());
  EXPECT_TRUE(request.IsSelfUpdate());
  request.SetName("Editor");
  // Renaming recomputes the flag, so it is cleared here.
  EXPECT_FALSE(request.IsSelfUpdate());
  EXPECT_STREQ(request.GetAliasOrName(), "Editor");
}

struct DescriptionPathCaseT {
  const char* directory;
  const char* file_name;
  const char* path;
};

TEST(LaunchRequestCTest, TheDescriptionPathIsThatOfTheFileAskedFor) {
  const DescriptionPathCaseT cases[] = {
      {nullptr, "a.osd", ""},
      {kEditorDirectory, "a.osd", "C:\\cache\\pkg00001\\a.osd"},
      {kEditorDirectory, "b.osd", "C:\\cache\\pkg00001\\b.osd"},
      {kEditorDirectory, "base.osd", "C:\\cache\\pkg00001\\base.osd"},
      {kEditorDirectory, nullptr, ""},
      {"C:\\cache\\pkg00002", "a.osd", "C:\\cache\\pkg00002\\a.osd"},
      {nullptr, "b.osd", ""},
  };
  // One request through the whole table: every call answers for its own file name.
  LaunchRequestC request;
  // One request serves every row, since each call rebuilds the path. The null-directory rows show
  // that an earlier path does not linger.
  for (const DescriptionPathCaseT& c : cases) {
    request.SetApplicationDirectory(c.directory);
    EXPECT_STREQ(request.GetDescriptionFilePath(c.file_name).CStr(), c.path)
        << (c.file_name ? c.file_name : "<null>");
  }
}

struct BaseNameCaseT {
  std::uint32_t flags;
  const char* base;
};

TEST(LaunchRequestCTest, TheRunFlagsChooseTheBaseName) {
  // Traced with the header's mapping. 0x41 is stage and rule, giving "stg". 0x43 adds install,
  // giving "pkg". 0x51 includes base, giving "base". 0xFFFFFFCF lacks base but has install, giving
  // "pkg". 0xFFFFFFFF has base, so it wins.
  const BaseNameCaseT cases[] = {
      {0x41, "stg"}, {0x43, "pkg"},       {0x51, "base"}, {0x10, "base"}, {0x01, "pkg"},
      {0x40, "pkg"}, {0xFFFFFFCF, "pkg"}, {0xC1, "stg"},  {0x45, "stg"},  {0xFFFFFFFF, "base"},
  };
  // A pushed copy of the context keeps the flag changes away from other tests; Pop at the end
  // restores the original.
  KRContextC* context = GetCurrentContext()->PushCopy();
  for (const BaseNameCaseT& c : cases) {
    context->SetRunFlags(c.flags);
    EXPECT_EQ(ToSystem8(GetDescriptionBaseName()), std::string(c.base)) << c.flags;
  }
  context->Pop();
}

TEST(LaunchRequestCTest, AFileCountsWhenItHasBytes) {
  log_testing::LogTestEnvironment env;
  // A zero-byte description, so HasDescriptionFile must be false.
  ASSERT_TRUE(log_testing::WriteFile(kEditorDescription, ""));
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.krc", "x"));
  // Writing a file inside pkg.cab makes pkg.cab a directory holding bytes.
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.cab\\inner.txt", "bytes"));
  LaunchRequestC request;
  request.SetApplicationDirectory(kEditorDirectory);
  // HasFile needs a name as well as a directory.
  EXPECT_FALSE(request.HasFile(".krc"));  // no name
  request.SetName("Editor");
  EXPECT_TRUE(request.HasFile(".krc"));
  EXPECT_FALSE(request.HasDescriptionFile());  // size 0
  EXPECT_FALSE(request.HasFile(".cab"));       // a directory, whatever it holds
  EXPECT_FALSE(request.HasFile(".sym"));
  request.SetApplicationDirectory(nullptr);
  EXPECT_FALSE(request.HasFile(".krc"));
}

TEST(LaunchRequestCTest, AnExistingFileGivesItsPath) {
  log_testing::LogTestEnvironment env;
  ASSERT_TRUE(log_testing::WriteFile(kEditorDescription, ""));
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\stg.krc", "x"));
  LaunchRequestC request;
  EXPECT_STREQ(request.GetExistingFilePath(".osd").CStr(), "");  // no directory
  request.SetApplicationDirectory(kEditorDirectory);
  // GetExistingFilePath needs only existence, so the zero-byte file still counts.
  EXPECT_STREQ(request.GetExistingFilePath(".osd").CStr(), kEditorDescription);  // size 0
  // Only stg.krc was written, so with the default base name there is no pkg.krc to find.
  EXPECT_STREQ(request.GetExistingFilePath(".krc").CStr(), "");
  KRContextC* context = GetCurrentContext()->PushCopy();
  // Stage plus rule switches the base name to "stg", so stg.krc is now found.
  context->SetRunFlags(0x41);
  EXPECT_STREQ(request.GetExistingFilePath(".krc").CStr(), "C:\\cache\\pkg00001\\stg.krc");
  context->Pop();
}

TEST(LaunchRequestCTest, TheAppCacheNameFollowsTheProfile) {
  log_testing::LogTestEnvironment env;
  env.Set("Root", "C:\\apps");
  // A reference to Root, so the test also shows the value is expanded before its last component is
  // taken.
  env.Set("PublicAppCache", "$(Root)\\Common");
  env.Set("PrivateAppCache", "C:\\apps\\jane");
  env.Set("CalloutAppCache", "C:\\apps\\Callout");
  LaunchRequestC request;
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Common");
  request.SetInstallProfile(QVTStringC::FromText("Private"));
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "jane");
  request.SetInstallProfile(QVTStringC::FromText("Callout"));
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Callout");
  request.SetInstallProfile(QVTStringC::FromText("callout"));
  // The profile match is case-sensitive, so "callout" falls back to the public cache.
  EXPECT_STREQ(request.GetAppCacheName().CStr(), "Common");
}

// ---- The description ----

class LaunchRequestDocumentTest : public ::testing::Test {
 protected:
  void WriteDescription(const std::string& text, const char* path = kEditorDescription) {
    ASSERT_TRUE(log_testing::WriteFile(path, text));
  }

  log_testing::LogTestEnvironment env_;
};

struct NameCheckCaseT {
  // description_name is written as the description's NAME, and request_name is the name the
  // request is built with.
  const char* description_name;  // null: no NAME attribute
  const char* request_name;
  const char* extra_attributes;
  // held is whether a description is kept; self_update and self_patch are the flags expected
  // afterwards.
  bool held;
  bool self_update;
  bool self_patch;
};

TEST_F(LaunchRequestDocumentTest, TheDescriptionMustCarryTheRequestsNameInAnyCase) {
  const NameCheckCaseT cases[] = {
      {"MyPkg", "mypkg", "", true, false, false},
      {"mypkg", "MYPKG", " SELFPATCH=\"1\"", true, false, true},
      {"Editor", "Editor", " SELFUPDATE=\"no\"", true, true, false},
      {kSelfUpdatePackageId, "COM.KORRIMAT.LAUNCHER.AGENT", "", true, true, false},
      {"Other", "mypkg", " SELFPATCH=\"1\"", false, false, false},
      {"MyPkg2", "mypkg", "", false, false, false},
      {nullptr, "mypkg", "", false, false, false},
      {"", "mypkg", "", false, false, false},
  };
  for (const NameCheckCaseT& c : cases) {
    WriteDescription(Description(c.description_name, c.extra_attributes));
    // A fresh request for each row, so the flags start false and the flags of a rejected
    // description cannot carry over.
    LaunchRequestC request = EditorRequest(c.request_name);
    const char* shown = c.description_name ? c.description_name : "<none>";
    EXPECT_EQ(request.LoadDocument(), c.held) << shown;
    std::unique_ptr<char[]> error;
    // When nothing was kept, GetDocument reads again and fails again, so both calls agree on held.
    osd_DocumentI* document = request.GetDocument(&error, nullptr);
    EXPECT_EQ(document != nullptr, c.held) << shown;
    EXPECT_EQ(request.IsSelfUpdate(), c.self_update) << shown;
    EXPECT_EQ(request.IsSelfPatch(), c.self_patch) << shown;
    EXPECT_STREQ(request.GetPackageTitle().CStr(), c.held ? "The Editor" : "") << shown;
    EXPECT_STREQ(request.GetPackageVersion().CStr(), c.held ? "2,1,0,0" : "") << shown;
    EXPECT_EQ(request.GetPropertyMap() != nullptr, c.held) << shown;
  }
}

TEST_F(LaunchRequestDocumentTest, TheRunChoosesWhichDescriptionIsRead) {
  WriteDescription(Description("Editor"));
  std::string staged = Description("Editor");
  // "The Editor" is 10 characters long, so only the title changes in stg.osd.
  staged.replace(staged.find("The Editor"), 10, "Staged");
  WriteDescription(staged, "C:\\cache\\pkg00001\\stg.osd");
  KRContextC* context = GetCurrentContext()->PushCopy();
  struct TitleByRunT {
    std::uint32_t flags;
    const char* title;  // "": base.osd, which does not exist
  } const cases[] = {{0x41, "Staged"}, {0x43, "The Editor"}, {0x51, ""}};
  for (const TitleByRunT& c : cases) {
    context->SetRunFlags(c.flags);
    // A new request for each row, because the base name is taken when the description is read.
    LaunchRequestC request = EditorRequest();
    EXPECT_STREQ(request.GetPackageTitle().CStr(), c.title) << c.flags;
  }
  context->Pop();
}

TEST_F(LaunchRequestDocumentTest, TheVersionTitleAndPropertiesComeFromTheDescription) {
  WriteDescription(Description("Editor"));
  LaunchRequestC request = EditorRequest();
  std::unique_ptr<StringMapC> properties = request.GetPropertyMap();
  ASSERT_NE(properties, nullptr);
  // Both lookups use a letter case that differs from the description's, which shows the property
  // map ignores case.
  const StringC* colour = properties->Get(StringC::FromText("COLOUR", "system-8"));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(ToSystem8(*colour), "blue");
  const StringC* size = properties->Get(StringC::FromText("Size", "system-8"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(ToSystem8(*size), "large");

  // Without a description everything reads empty.
  WriteDescription("<?xml version=\"1.0\"?>\n<SOFTPKG NAME=\"Editor\"/>\n");
  LaunchRequestC bare = EditorRequest();
  EXPECT_STREQ(bare.GetPackageVersion().CStr(), "");
  EXPECT_STREQ(bare.GetPackageTitle().CStr(), "");
  // No file exists in pkg00009, so nothing is read and the property map is null.
  LaunchRequestC missing = EditorRequest("Missing");
  missing.SetApplicationDirectory("C:\\cache\\pkg00009");
  EXPECT_STREQ(missing.GetPackageVersion().CStr(), "");
  EXPECT_EQ(missing.GetPropertyMap(), nullptr);
}

TEST_F(LaunchRequestDocumentTest, ADescriptionThatCannotBeReadIsReportedWithTheReadersText) {
  ngq_InteractionManagerC quiet(nullptr);
  const std::string reader_text =
      "The file \"" + std::string(kEditorDescription) + "\" does not exist";
  struct ReportCaseT {
    ngi_InteractionManagerI* manager;
    std::string text;
  } const cases[] = {
      {nullptr, reader_text},
      {&quiet, "Cannot open the catalog\n\"" + reader_text + "\""},
  };
  for (const ReportCaseT& c : cases) {
    LaunchRequestC request = EditorRequest();
    // The error starts as "x", so the test shows GetDocument replaces it.
    std::unique_ptr<char[]> error(new char[1]{'x'});
    EXPECT_EQ(request.GetDocument(&error, c.manager), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.get()), c.text);
  }

  // A request without a reader reads nothing and reports nothing.
  LaunchRequestC plain;
  plain.SetName("Editor");
  plain.SetApplicationDirectory(kEditorDirectory);
  WriteDescription(Description("Editor"));
  std::unique_ptr<char[]> error(new char[1]{'x'});
  EXPECT_EQ(plain.GetDocument(&error, &quiet), nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(plain.LoadDocument());

  // A description that is read leaves no report.
  LaunchRequestC request = EditorRequest();
  error.reset(new char[1]{'x'});
  EXPECT_NE(request.GetDocument(&error, &quiet), nullptr);
  EXPECT_EQ(error, nullptr);
}

TEST_F(LaunchRequestDocumentTest, ACopyCarriesTheReadersLastError) {
  LaunchRequestC failed = EditorRequest();
  std::unique_ptr<char[]> error;
  ASSERT_EQ(failed.GetDocument(&error, nullptr), nullptr);
  ASSERT_NE(error, nullptr);
  const std::string reader_text = error.get();
  LaunchRequestC copy(failed);
  // Without a name nothing is read, so the report is the copied reader's last error.
  copy.SetName(nullptr);
  EXPECT_EQ(copy.GetDocument(&error, nullptr), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error.get()), reader_text);
}

TEST_F(LaunchRequestDocumentTest, CopiesNeverShareADescription) {
  WriteDescription(Description("Editor"));
  auto original = std::make_unique<LaunchRequestC>(EditorRequest());
  osd_DocumentI* first = original->GetDocument(nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  // The type is set to show below that assignment does not carry it over.
  original->SetPackageType(QVTStringC::FromText("Policy"));

  LaunchRequestC copy(*original);
  LaunchRequestC assigned = EditorRequest("Other");
  // The name "Other" does not match the description's NAME, so nothing is kept.
  ASSERT_FALSE(assigned.LoadDocument());
  assigned.SetName("Editor");
  ASSERT_TRUE(assigned.LoadDocument());
  // assigned now holds a description from its own reader; Assign must give that back before
  // copying.
  assigned = *original;  // gives its own description back first
  // assigned was built from values with an empty type, and Assign keeps it empty rather than
  // copying "Policy".
  EXPECT_TRUE(assigned.GetPackageType().IsEmpty());
  for (LaunchRequestC* request : {&copy, &assigned}) {
    osd_DocumentI* own = request->GetDocument(nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    // Each copy reads a description of its own through its own reader.
    EXPECT_NE(own, first);
  }
  // The original and its description go; the copies' descriptions stay readable.
  original.reset();
  EXPECT_STREQ(copy.GetPackageTitle().CStr(), "The Editor");
  EXPECT_STREQ(assigned.GetPackageTitle().CStr(), "The Editor");
}

TEST_F(LaunchRequestDocumentTest, AssigningARequestToItselfChangesNothing) {
  WriteDescription(Description("Editor", " SELFPATCH=\"1\""));
  LaunchRequestC request = EditorRequest();
  request.SetPackageType(QVTStringC::FromText("Policy"));
  request.SetImage(std::make_unique<ImageSpecC>("logo.bmp", nullptr));
  osd_DocumentI* document = request.GetDocument(nullptr, nullptr);
  ASSERT_NE(document, nullptr);
  const ImageSpecC* image = request.GetImage();
  const QVTStringC& path = request.GetDescriptionFilePath("pkg.osd");
  LaunchRequestC& self = request;
  // The self-check in Assign returns at once: the held description, the image pointer and the
  // cached path all survive.
  request = self;
  EXPECT_EQ(request.GetDocument(nullptr, nullptr), document);
  EXPECT_EQ(request.GetImage(), image);
  EXPECT_STREQ(request.GetPackageType().CStr(), "Policy");
  // path refers to the member that GetDescriptionFilePath returned; Assign would have emptied it
  // without the self-check.
  EXPECT_STREQ(path.CStr(), kEditorDescription);
  EXPECT_STREQ(request.GetName(), "Editor");
  EXPECT_TRUE(request.IsSelfPatch());
  EXPECT_TRUE(request.HasFactory());
}

TEST_F(LaunchRequestDocumentTest, ReadingAgainOrGivingBackLeavesNoDescriptionBehind) {
  WriteDescription(Description("Editor"));
  LaunchRequestC request = EditorRequest();
  ASSERT_TRUE(request.LoadDocument());
  // The second read gives the first description back before reading a new one.
  ASSERT_TRUE(request.LoadDocument());  // the first one goes back to the reader
  // The argument is ignored, and the request's own description goes back.
  EXPECT_TRUE(request.ReturnDocument(nullptr));
  EXPECT_TRUE(request.ReleaseDocument());
  std::unique_ptr<char[]> error;
  // After everything was given back, GetDocument reads the description again.
  EXPECT_NE(request.GetDocument(&error, nullptr), nullptr);
  EXPECT_TRUE(request.ReleaseDocument());
  LaunchRequestC plain;
  // With nothing held, ReleaseDocument is still harmless and returns true.
  EXPECT_TRUE(plain.ReleaseDocument());
}

// ---- Install dates, checked against date, stat and Python ----

class LaunchRequestDateOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"date", "stat", "python3", "env"}) {
      // The date checks depend on these programs, so their absence is a failure rather than a
      // skip.
      if (!plat::testing::HaveProgram(program)) FAIL() << program << " is not installed";
    }
    // The previous time-zone setting is saved so that TearDown can restore it, or unset it when
    // there was none.
    saved_zone_ = plat::crt::TimeZoneSettingForTesting();
    // The code under test and the oracle programs must agree on one zone for local times to match.
    plat::crt::SetTimeZoneForTesting(kZone);
  }
  void TearDown() override {
    plat::crt::SetTimeZoneForTesting(saved_zone_ ? saved_zone_->c_str() : nullptr);
  }

  // The program's standard output without its line end, run under kZone.
  static std::string Run(std::vector<std::string> command) {
    // Prepends "env TZ=..." so every oracle program runs in kZone. That makes command[2] the
    // program's own name, for example "date".
    command.insert(command.begin(), {"env", std::string("TZ=") + kZone});
    const auto result = plat::testing::RunProgram(command, "", std::chrono::seconds(60));
    if (!result || result->exit_code != 0) {
      ADD_FAILURE() << command[2] << " failed: " << (result ? result->err : "not started");
      return "<failed>";
    }
    std::string out = result->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Seconds since 1970 as Python writes them in local time.
  static std::string PythonLocalText(const std::string& seconds) {
    // strftime uses the same YYYYMMDDTHHMMSS form that LocalDateText writes.
    return Run({"python3", "-c",
                "import sys, time\n"
                "print(time.strftime('%Y%m%dT%H%M%S', time.localtime(int(sys.argv[1]))))",
                seconds});
  }

  // A zone with a summer-time change, which the boundary test below relies on.
  static constexpr char kZone[] = "Europe/Berlin";
  std::optional<std::string> saved_zone_;
  log_testing::LogTestEnvironment env_;
};

TEST_F(LaunchRequestDateOracleTest, AStampIsTheLocalTimeThatDateWrites) {
  const std::string before = Run({"date", "+%Y%m%dT%H%M%S"});
  LaunchRequestC request = EditorRequest();
  request.StampInstallDate();
  const std::string after = Run({"date", "+%Y%m%dT%H%M%S"});
  const std::string stamped = ToSystem8(request.GetInstallDate());
  // 15 characters: 8 for the date, the T, and 6 for the time.
  EXPECT_EQ(stamped.size(), 15u);
  // Fixed-width digit strings order the same as the times they show, so plain string comparison
  // brackets the stamp.
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
  EXPECT_EQ(ToSystem8(request.GetPolicy().install_date), stamped);
}

TEST_F(LaunchRequestDateOracleTest, WithoutADateTheDirectorysBirthTimeCounts) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.osd", "x"));
  const std::string linux_directory = env_.RootPath() + "/drive_c/cache/pkg00001";
  // stat's %W is the birth time in seconds; it prints 0 or "-" when the file system keeps none.
  const std::string birth = Run({"stat", "-c", "%W", linux_directory});
  if (birth == "0" || birth == "-") GTEST_SKIP() << "the file system keeps no birth times";
  LaunchRequestC request = EditorRequest();
  EXPECT_EQ(ToSystem8(request.GetInstallDate()), PythonLocalText(birth));
  // Once filled, the date stays.
  const FileNameC directory(StringC::FromText(kEditorDirectory, "system-8"));
  // The creation time changes after the first call, but the stored date must not.
  ASSERT_EQ(GetFileService()->SetCreatedTime(&directory, 1705320000), 0u);
  EXPECT_EQ(ToSystem8(request.GetInstallDate()), PythonLocalText(birth));
}

TEST_F(LaunchRequestDateOracleTest, CreationTimesOnBothSidesOfSummerTimeReadAsLocalTime) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\cache\\pkg00001\\pkg.osd", "x"));
  const FileNameC directory(StringC::FromText(kEditorDirectory, "system-8"));
  // Winter, summer, the last winter second and the first summer second of 2024.
  for (std::int64_t seconds : {1705320000LL, 1719835200LL, 1711846799LL, 1711846800LL}) {
    ASSERT_EQ(GetFileService()->SetCreatedTime(&directory, seconds), 0u);
    // A new request for each time, because a request keeps the first date it finds.
    LaunchRequestC request = EditorRequest();
    EXPECT_EQ(ToSystem8(request.GetInstallDate()), PythonLocalText(std::to_string(seconds)))
        << seconds;
  }
  // A date already set is kept; a request without a directory has none to find.
  LaunchRequestC dated = EditorRequest();
  dated.GetPolicy().install_date = StringC::FromText("20200101T000000", "system-8");
  // A date that is already set is returned as is, and the directory is never consulted.
  EXPECT_EQ(ToSystem8(dated.GetInstallDate()), "20200101T000000");
  LaunchRequestC undated;
  // Without a directory there is no creation time to look up, so the date stays empty.
  EXPECT_EQ(ToSystem8(undated.GetInstallDate()), "");
}

}  // namespace
