// The installer's install tests share this fixture: a fresh machine whose user may write the
// public caches, the tests' launcher module, descriptions loaded from text, an interaction
// manager whose query answers from a script and whose progress display keeps its titles, and a
// free space of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/test_launcher_loader.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace install_testing {

using PreferencesT = std::vector<std::pair<const char*, const char*>>;

inline constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kPublicIndex[] = "C:\\pkgs\\Application\\Common\\dir2pkg.xml";

inline std::string TextOf(const ngi_OutputStringI* text) {
  return text != nullptr ? text->GetText() : "<none>";
}

// The machine of the installer's tests: caches below C:\pkgs and C:\apps, the user "jane" who may
// write the public caches only (so that the profile is "Public" without a question), a base URL;
// then the further preferences.
inline void SetMachinePreferences(log_testing::LogTestEnvironment* env,
                                  const PreferencesT& further = {}) {
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"PkgCacheDirectory", "C:\\pkgs"},
           {"UserAccountName", "jane"},
           {"MultiUserSupport", "True"},
           {"PkgType", "Application"},
           {"PublicAppCache", "C:\\apps\\public"},
           {"PrivateAppCache", "C:\\apps\\jane"},
           {"CanModifyPublic", "True"},
           {"CanModifyPrivate", "False"},
           {"BaseURL-Root", "http://srv/pkgs/"},
       }) {
    env->Set(name, value);
  }
  for (const auto& [name, value] : further) env->Set(name, value);
}

// A query that answers every question from a script and records what it was asked.
class ScriptedQueryC : public ngi_QueryInteractionC {
 public:
  ScriptedQueryC() : ngi_QueryInteractionC(nullptr, nullptr) {}
  std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                          const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                          const char*, const HelpTopicC*, const ngi_OutputStringI*) override {
    asked.push_back(TextOf(caption) + ": " + TextOf(message));
    this->offered = offered;
    this->default_answer = default_answer;
    return answer_for ? answer_for(asked.back()) : message_answer;
  }
  std::int32_t AskRadioSelection(std::uint32_t, std::int32_t, const ngi_OutputStringI* message,
                                 const ngi_OutputStringI*, const char*, const HelpTopicC*,
                                 const ngi_OutputStringI*, const ngi_OutputStringI*,
                                 std::int32_t* chosen_index) override {
    asked.push_back("profile: " + TextOf(message));
    *chosen_index = 0;
    return radio_answer;
  }
  std::int32_t AskScrollableText(std::uint32_t, std::int32_t, const ngi_OutputStringI* message,
                                 const ngi_OutputStringI* caption, const ngi_OutputStringI*,
                                 const char*, const HelpTopicC*,
                                 const ngi_OutputStringI*) override {
    asked.push_back("install: " + TextOf(caption) + TextOf(message));
    return install_answer;
  }
  std::vector<std::string> asked;
  std::uint32_t offered = 0;
  std::int32_t default_answer = 0;
  std::int32_t message_answer = QueryAnswerOk;
  // When set, the answer to a message by its "heading: text" (message_answer is then not used).
  std::function<std::int32_t(const std::string&)> answer_for;
  std::int32_t radio_answer = QueryAnswerOk;
  std::int32_t install_answer = QueryAnswerOk;
};

// A progress display that also keeps every package title and heading text it is given, in order.
class TitledProgressC : public RecordingProgressC {
 public:
  using RecordingProgressC::RecordingProgressC;
  void SetPackageTitle(const ngi_OutputStringC* text) override {
    RecordingProgressC::SetPackageTitle(text);
    titles.push_back(TextOf(text));
  }
  void SetHeadingText(const ngi_OutputStringC* text) override {
    RecordingProgressC::SetHeadingText(text);
    headings.push_back(TextOf(text));
  }
  std::vector<std::string> titles;
  std::vector<std::string> headings;
};

class PackageManagerC : public RecordingManagerC {
 public:
  PackageManagerC() : shown(this) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdQuery) return &query;
    if (id == InteractionIdAuthRequest) return &auth;
    if (id == InteractionIdProgress) {
      taken.push_back(id);
      return &shown;
    }
    return RecordingManagerC::GetInteraction(id);
  }
  std::uint32_t GetInteractionLevel() override { return level; }
  ScriptedQueryC query;
  // Retrievals need one; it answers from saved credentials only, and there are none.
  ngq_AuthRequestInteractionC auth{nullptr, nullptr};
  // The progress display the installer is given.
  TitledProgressC shown;
  std::uint32_t level = 0x1010;
};

// The local file service with a free space of the test's choosing.
class FreeSpaceServiceC : public FlnFileServiceC {
 public:
  std::int64_t GetFreeSpace(const FileNameC*) override { return free_bytes; }
  std::int64_t free_bytes = std::int64_t{1} << 40;
};

class InstallPackageTest : public test_launchers::LauncherModuleTest {
 protected:
  void SetUp() override {
    LauncherModuleTest::SetUp();
    if (HasFatalFailure()) return;
    previous_service_ = SetFileService(&files_);
    Reset({});
  }
  void TearDown() override {
    installer_.reset();
    GetCurrentContext()->SetInteractionManager(nullptr);
    SetFileService(previous_service_);
    DestroyAppStoreSet();
    ReleaseLogManager(true);
    foundation_testing::ClearThreadErrors();
    LauncherModuleTest::TearDown();
  }

  // A fresh machine where the user may write the public caches only, so that the profile is
  // "Public" without a question, and the preferences given.
  void Reset(const PreferencesT& preferences) {
    installer_.reset();
    DestroyAppStoreSet();
    ReleaseLogManager(true);
    GetCurrentContext()->SetInteractionManager(nullptr);
    documents_.clear();
    manager_ = std::make_unique<PackageManagerC>();
    env_.reset();
    env_ = std::make_unique<log_testing::LogTestEnvironment>();
    foundation_testing::ClearThreadErrors();
    GetCurrentContext()->SetInteractionManager(manager_.get());
    SetMachinePreferences(env_.get(), {{"PolicySymbolFile", "C:\\policy.sym"}});
    for (const auto& [name, value] : preferences) env_->Set(name, value);
    installer_ = std::make_unique<lod_PkgInstallerC>(manager_.get(), SymbolSetC());
    summary_ = std::make_unique<PkgSummaryC>();
    request_ = LaunchRequestC();
    launchers_->calls.clear();
    launchers_->flags = kPkgSucceeded;
    launchers_->hook = nullptr;
  }

  osd_DocumentI* Description(const std::string& attributes, const std::string& inner,
                             const std::string& implementation =
                                 "<CODEBASE HREF='pkg.krc'/><DIGEST ALGORITHM='MD5' VALUE='" +
                                 std::string(kDigest) + "'/>") {
    documents_.push_back(descriptions_.Load("<SOFTPKG" + attributes + ">" + inner +
                                            "<IMPLEMENTATION>" + implementation +
                                            "</IMPLEMENTATION></SOFTPKG>"));
    return documents_.back().get();
  }
  osd_DocumentI* Tool(const std::string& inner = "<TITLE>The tool</TITLE>") {
    return Description(" NAME='Tool' VERSION='1,2,0,0'", inner);
  }

  std::int32_t Install(osd_DocumentI* description, bool top_level = true) {
    return installer_->InstallPackage(description, &request_, summary_.get(), top_level);
  }

  // The launchers' operations as "type:operation".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const test_launchers::LauncherCallT& call : launchers_->calls) {
      calls.push_back(call.type + ":" + call.operation);
    }
    return calls;
  }

  static bool LogHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  FreeSpaceServiceC files_;
  FileServiceI* previous_service_ = nullptr;
  std::unique_ptr<log_testing::LogTestEnvironment> env_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<rules_testing::DocumentT> documents_;
  std::unique_ptr<PackageManagerC> manager_;
  std::unique_ptr<lod_PkgInstallerC> installer_;
  std::unique_ptr<PkgSummaryC> summary_;
  LaunchRequestC request_;
};

using files_testing::Md5Of;

}  // namespace install_testing
