// What the interaction layer's tests share: a log of the test's own whose lines can be read back,
// and a windowed manager stand-in that records what reaches it and counts its deletions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/ui/interaction_base.h"
#include "agent/ui/string_manager.h"
#include "common/interact_api/interaction_manager.h"
#include "common/log/testing/log_test_util.h"

namespace ui_testing {

// A machine root and kit context with the log written to a file of the test's own.
class UiLogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The texts of the log's lines so far (after the time stamp and category), the log closed
  // first.
  std::vector<std::string> LogTexts();

  log_testing::LogTestEnvironment log_;
};

// An inform that records its reports instead of showing them.
class RecordingInformC : public ngi_InformInteractionC {
 public:
  RecordingInformC() : ngi_InformInteractionC(nullptr, nullptr) {}
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t flags, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    reports.push_back({kind, status, message != nullptr ? message->GetText() : "<none>",
                       caption != nullptr ? caption->GetText() : "<none>", flags});
  }
  struct ReportT {
    std::int32_t kind;
    std::uint32_t status;
    std::string message;
    std::string caption;
    std::uint32_t flags;
  };
  std::vector<ReportT> reports;
};

// A query that answers with a fixed answer and counts its questions.
class AnsweringQueryC : public ngi_QueryInteractionC {
 public:
  AnsweringQueryC() : ngi_QueryInteractionC(nullptr, nullptr) {}
  std::int32_t AskMessage(std::uint32_t, std::int32_t, const ngi_OutputStringI*,
                          const ngi_OutputStringI*, const char*, const HelpTopicC*,
                          const ngi_OutputStringI*) override {
    ++asked;
    return answer;
  }
  std::int32_t AskTable(std::uint32_t, std::int32_t, QueryTableC*, const ngi_OutputStringI*,
                        const ngi_OutputStringI*, const char*, const HelpTopicC*,
                        const ngi_OutputStringI*, ngi_TableClickHandlerT, ngi_TableClickHandlerT,
                        void*) override {
    ++asked;
    return answer;
  }
  // A person answers it, as the windowed manager's dialogs on a desktop.
  bool AsksAPerson(std::uint32_t) override { return true; }
  std::int32_t answer = QueryAnswerYes;
  int asked = 0;
};

// Stands in for the windowed manager: hands out recording interactions, records the calls that
// reach it, and adds one to *deletions when deleted.
class FakeWindowedManagerC : public ngi_InteractionManagerI {
 public:
  explicit FakeWindowedManagerC(int* deletions) : deletions_(deletions) {}
  ~FakeWindowedManagerC() override { ++*deletions_; }

  ngi_InteractionI* GetInteraction(std::int32_t id) override;
  void ReleaseInteraction(ngi_InteractionI*) override { ++released; }
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t kind) override {
    image_calls.push_back(kind);
    return &image;
  }
  void ReleaseImageInteraction(std::int32_t kind) override { image_calls.push_back(-kind); }
  ngi_StringManagerI* GetStringManager() override { return &strings; }
  void ReleaseStringManager() override {}
  void PumpMessages() override { ++pumps; }
  std::uint32_t GetInteractionLevel() override { return 0x101; }
  bool IsMainWindowVisible() override { return visible; }
  void ShowMainWindow(bool show) override { shown.push_back(show); }
  void DispatchMessage(const plat::MSG* message) override {
    dispatched.push_back(message->message);
  }

  ngi_StringManagerC strings;
  RecordingInformC inform;
  AnsweringQueryC query;
  ngi_LogInteractionC log;
  ngi_ImageInteractionC image;
  ngi_TrayIconInteractionC tray;
  ngi_FileSystemInteractionC file_system{nullptr, nullptr};
  ngi_AuthRequestInteractionC auth{nullptr, nullptr};
  // The progress interaction stands for itself; only its identity is compared.
  ngi_InteractionI* progress = &progress_stand_in_;
  bool visible = true;
  int released = 0;
  int pumps = 0;
  std::vector<bool> shown;
  std::vector<std::int32_t> image_calls;
  std::vector<plat::UINT> dispatched;

 private:
  class ProgressStandInC : public ngi_InteractionI {
   public:
    std::int32_t GetInterfaceId() const override { return InteractionIdProgress; }
  };
  ProgressStandInC progress_stand_in_;
  int* deletions_;
};

}  // namespace ui_testing
