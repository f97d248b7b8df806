// The progress interaction's state: texts, a 64-bit range and position, two step lists and a
// cancel handler, kept and not drawn. The quiet manager uses it as it is; a windowed progress
// screen would override the operations that redraw.
//
// Download and install work may set progress from threads of their own while the agent's thread
// reads it, so every field is read and written under one lock. The getters that hand out a stored
// text object serve the thread that sets the texts; any other thread reads with Snapshot, which
// copies. The notifications (StepListChanged, ResetProgress from SelectStep) and the tray icon are
// called with the lock released, so an override may read the state again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/interact_api/interactions.h"

// A step of a step list: its text and flags, a key and a state byte.
class ProgressStepC : public ngi_OutputStringC {
 public:
  ProgressStepC(const ngi_OutputStringC& text, std::int32_t key)
      : ngi_OutputStringC(text), key(key) {}
  std::int32_t key;
  std::uint8_t state = 0;
};

// At most kMaxSteps steps, owned; current index -1 when none.
class ProgressStepListC {
 public:
  static constexpr std::int32_t kMaxSteps = 10;
  std::vector<std::unique_ptr<ProgressStepC>> steps;
  std::int32_t current = -1;
  bool finished = false;

  // Makes the index current; one outside 0..count-1 leaves no current step.
  void MakeCurrent(std::int32_t index);
  ProgressStepC* At(std::int32_t index) const;
};

// The heading texts of the banner from version values (each empty when missing): the title
// "<name> <version>", and "Unbranded Build" or "Build <number>" (none for an empty number), a
// line feed and the copyright. Empty name, version and copyright take the built-in texts.
struct ProductBannerT {
  std::string title;
  std::string text;
};
ProductBannerT ComposeProductBanner(const std::string& name, const std::string& version,
                                    const std::string& build, const std::string& copyright);

// A copy of the whole progress state, taken at one moment.
struct ngi_ProgressSnapshotT {
  struct StepT {
    std::string text;
    std::int32_t key;
    std::uint8_t state;
  };
  std::string package_title;
  std::string heading_title;
  std::string heading_text;
  std::string status_text;
  std::string location_text;
  std::int32_t activity_state;
  std::int64_t range_start;
  std::int64_t range_end;
  std::int64_t position;
  // The flags words of the status and location texts (a truncator of their own when not 0).
  std::uintptr_t status_flags;
  std::uintptr_t location_flags;
  std::int64_t rate_start_time;
  std::int64_t rate_start_position;
  bool byte_mode;
  std::int32_t display_mode;
  ngi_CancelHandlerT cancel_handler;
  std::vector<StepT> steps[2];
  std::int32_t current_step[2];
  bool step_finished[2];
};

class ngi_ProgressInteractionC : public ngi_ProgressInteractionI {
 public:
  // The owning manager (may be null) pumps messages on refresh and gives the tray icon its tip.
  explicit ngi_ProgressInteractionC(ngi_InteractionManagerI* owner);
  ~ngi_ProgressInteractionC() override = default;
  ngi_ProgressInteractionC(const ngi_ProgressInteractionC&) = delete;
  ngi_ProgressInteractionC& operator=(const ngi_ProgressInteractionC&) = delete;

  std::int32_t GetInterfaceId() const override { return InteractionIdProgress; }
  void ShowProductBanner(ngi_StringManagerI* string_manager) override;
  void ResetProgress() override;
  void RefreshProgress(bool redraw) override;
  void InvokeCancelHandler() override;
  void SetPackageTitle(const ngi_OutputStringC* text) override;
  void SetHeadingTitle(const ngi_OutputStringC* text) override;
  void SetHeadingText(const ngi_OutputStringC* text) override;
  std::int32_t SetActivityState(std::int32_t state) override;
  void SetRangeStart(std::int64_t start) override;
  void SetRangeEnd(std::int64_t end) override;
  void SetPosition(std::int64_t position) override;
  void ResetPosition() override;
  void AdvancePosition(std::int64_t delta) override;
  void SetStatusText(const ngi_OutputStringC* text) override;
  void SetLocationText(const ngi_OutputStringC* text) override;
  void SetAuxFlag(std::uint8_t flag) override;
  void EnableMainWindow(bool) override {}
  void SetDisplayMode(std::int32_t mode) override;
  void SetRateBase(std::int64_t start_time, std::int64_t start_position) override;
  void SetCancelHandler(ngi_CancelHandlerT handler) override;
  ngi_CancelHandlerT GetCancelHandler() override;
  void AddStep(std::int32_t list, const ngi_OutputStringC* text, std::int32_t key) override;
  bool SelectStep(std::int32_t list, std::int32_t key) override;
  void FinishCurrentStep(std::int32_t list) override;
  void SetCurrentStepState(std::int32_t list, std::uint8_t state) override;
  void ClearSteps(std::int32_t list) override;
  void LockSteps(bool release) override;
  void SetByteMode(bool byte_mode) override;
  void RefreshLogo() override {}
  const ngi_OutputStringC* GetPackageTitle() override { return &package_title_; }
  const ngi_OutputStringC* GetHeadingTitle() override { return &heading_title_; }
  const ngi_OutputStringC* GetHeadingText() override { return &heading_text_; }
  std::int32_t GetActivityState() override;
  std::int64_t GetRangeStart() override;
  std::int64_t GetRangeEnd() override;
  std::int64_t GetPosition() override;
  const ngi_OutputStringC* GetStatusText() override { return &status_text_; }
  std::int32_t GetStepCount(std::int32_t list) override;
  const ngi_OutputStringC* GetStepText(std::int32_t list, std::int32_t index) override;
  std::int32_t GetStepKey(std::int32_t list, std::int32_t index) override;
  std::uint8_t GetStepState(std::int32_t list, std::int32_t index) override;
  std::int32_t GetCurrentStep(std::int32_t list) override;
  bool IsCurrentStepFinished(std::int32_t list) override;
  const ngi_OutputStringC* GetLocationText() override { return &location_text_; }
  std::uint8_t GetAuxFlag() override;
  void StepListChanged(std::int32_t) override {}

  bool GetByteMode() const;
  std::int32_t GetDisplayMode() const;
  // Sets the heading title and text of the banner, each shown as it stands (a "%" in a version
  // value is no directive).
  void ShowBanner(ngi_StringManagerI* string_manager, const ProductBannerT& banner);
  // The whole state copied under the lock: the way for a thread other than the one that sets
  // the texts to read them.
  ngi_ProgressSnapshotT Snapshot() const;

 protected:
  // The list of that index; null for an index other than 0 and 1.
  ProgressStepListC* List(std::int32_t list);
  ngi_InteractionManagerI* Owner() const { return owner_; }

 private:
  // The clamped position; the lock is held.
  void SetPositionLocked(std::int64_t position);
  // Copies the text under the lock.
  void SetTextField(ngi_OutputStringC* field, const ngi_OutputStringC* text);

  mutable std::mutex lock_;
  ngi_OutputStringC package_title_;
  ngi_OutputStringC heading_title_;
  ngi_OutputStringC heading_text_;
  std::int32_t activity_state_ = 0;
  std::int64_t range_start_ = 0;
  std::int64_t range_end_ = 0;
  std::int64_t position_ = 0;
  ngi_OutputStringC status_text_;
  ProgressStepListC lists_[2];
  std::int32_t step_locks_ = 0;
  ngi_OutputStringC location_text_;
  std::int32_t display_mode_ = 0;
  std::int64_t rate_start_time_ = 0;
  std::int64_t rate_start_position_ = 0;
  std::uint8_t aux_flag_ = 0;
  bool byte_mode_ = false;
  ngi_CancelHandlerT cancel_handler_ = nullptr;
  ngi_InteractionManagerI* owner_;
};
