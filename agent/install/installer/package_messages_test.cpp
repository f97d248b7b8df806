/*
 * Tests how the package type shifts message codes, how PkgChanged and the run flags choose between
 * the checking, staging and installing titles, and that no title is set without a progress
 * interaction or a string manager.
 */
#include "agent/install/installer/package_messages.h"

#include <gtest/gtest.h>

#include "agent/install/installer/testing/install_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

struct TypeShiftCaseT {
  const char* type;
  std::uint32_t code;
};

// Every case uses kTitleInstalling, whose low 16 bits are 0x0145, so each expected code is 0x0145
// plus the type's offset. Letter case is ignored, and any unlisted type adds 1.
TEST(MessageIdForPackageTypeTest, TheTypeShiftsTheCode) {
  const TypeShiftCaseT cases[] = {
      {"", 0x0145},         {"Application", 0x0145},    {"package", 0x0145},
      {"Policy", 0x0147},   {"POLICYPROFILE", 0x0147},  {"Profile", 0x0148},
      {"schedule", 0x0149}, {"CLIENTSETTINGS", 0x0146}, {"UploadSettings", 0x0146},
      {"Unknown", 0x0146},
  };
  for (const TypeShiftCaseT& c : cases) {
    std::uint32_t facility = 0;
    std::uint32_t code = 0;
    QVTStringC text;
    MessageIdForPackageType(QVTStringC::FromText(c.type), kTitleInstalling, "default", &facility,
                            &code, &text);
    EXPECT_EQ(facility, 0x75u) << c.type;
    EXPECT_EQ(code, c.code) << c.type;
    EXPECT_STREQ(text.CStr(), "default");
  }
  std::uint32_t facility = 0;
  std::uint32_t code = 0;
  QVTStringC text;
  // This is the overflow edge: 0xFFFE plus the Schedule offset 4 gives 0x10002, with no wrap to 16
  // bits. Bits 16 to 27 give facility 0x02, and a null default text gives empty text.
  MessageIdForPackageType(QVTStringC::FromText("Schedule"), 0xE002FFFE, nullptr, &facility, &code,
                          &text);
  EXPECT_EQ(facility, 0x02u);
  EXPECT_EQ(code, 0x10002u);
  EXPECT_STREQ(text.CStr(), "");
}

struct ActionTitleCaseT {
  const char* changed;
  std::uint32_t flags;
  const char* title;
  const char* install_title;
};

TEST(ShowPackageActionTitleTest, TheRunAndPkgChangedChooseTheTitle) {
  log_testing::LogTestEnvironment env;
  install_testing::RecordingManagerC manager;
  // 0x1 is a stage-only run, while 0x3 and 0xFFFFFFCF are not. The second title comes from
  // ShowInstallOrStageTitle, which ignores PkgChanged and depends only on the flags.
  const ActionTitleCaseT cases[] = {
      {"False", 0xFFFFFFCF, "Checking \"Editor\"", "Install \"Editor\""},
      {"False", 0x1, "Checking \"Editor\"", "Stage \"Editor\""},
      {"True", 0x1, "Staging \"Editor\"", "Stage \"Editor\""},
      {"True", 0x3, "Installing \"Editor\"", "Install \"Editor\""},
      {"True", 0xFFFFFFCF, "Installing \"Editor\"", "Install \"Editor\""},
  };
  for (const ActionTitleCaseT& c : cases) {
    SCOPED_TRACE(c.title);
    // Both the preference and the flags are read from the current context on every call, so
    // changing them per case is enough.
    env.Set("PkgChanged", c.changed);
    GetCurrentContext()->SetRunFlags(c.flags);
    ShowPackageActionTitle(&manager.progress, &manager.strings, QVTStringC::FromText("Editor"));
    EXPECT_STREQ(manager.progress.GetPackageTitle()->GetText(), c.title);
    ShowInstallOrStageTitle(&manager.progress, &manager.strings, QVTStringC::FromText("Editor"));
    EXPECT_STREQ(manager.progress.GetPackageTitle()->GetText(), c.install_title);
  }
}

TEST(ShowPackageActionTitleTest, NothingHappensWithoutProgressOrStrings) {
  log_testing::LogTestEnvironment env;
  install_testing::RecordingManagerC manager;
  // The title is cleared first so the final check proves that none of the three calls set one.
  manager.progress.SetPackageTitle(nullptr);
  ShowPackageActionTitle(&manager.progress, nullptr, QVTStringC::FromText("Editor"));
  ShowPackageActionTitle(nullptr, &manager.strings, QVTStringC::FromText("Editor"));
  ShowInstallOrStageTitle(&manager.progress, nullptr, QVTStringC::FromText("Editor"));
  EXPECT_STREQ(manager.progress.GetPackageTitle()->GetText(), "");
}

}  // namespace
