#include "agent/ui/progress_interaction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/version_banner.h"
#include "common/runtime/version_info.h"

namespace {

constexpr char kDefaultProductName[] = "Harbor Rollout Suite";
// The banner texts are assembled in a buffer of this size.
constexpr std::size_t kBannerBufferSize = 1024;
// The tray tip holds at most this many characters.
constexpr std::size_t kTrayTipLength = 63;
constexpr std::int32_t kTrayIconId = 1;

// The text used as a format without arguments: a directive finds no value to read.
std::string FormatWithoutArguments(const std::string& text) {
  const StringC formatted =
      StringC::Format(StringC::FromText(text.c_str(), "system-8"), ArgListC());
  return Sys8StringBufC(formatted).Text();
}

std::string OwnVersionValue(int key) {
  VersionC version(key);
  std::unique_ptr<char[]> value = version.GetModuleVersionString(nullptr);
  return value != nullptr ? std::string(value.get()).substr(0, 64) : std::string();
}

}  // namespace

void ProgressStepListC::MakeCurrent(std::int32_t index) {
  current = index >= 0 && index < static_cast<std::int32_t>(steps.size()) ? index : -1;
}

ProgressStepC* ProgressStepListC::At(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(steps.size())) return nullptr;
  return steps[static_cast<std::size_t>(index)].get();
}

ProductBannerT ComposeProductBanner(const std::string& name, const std::string& version,
                                    const std::string& build, const std::string& copyright) {
  ProductBannerT banner;
  banner.title = (name.empty() ? std::string(kDefaultProductName) : name) + " " +
                 (version.empty() ? std::string(kBannerDefaultProductVersion) : version);
  if (!build.empty()) {
    banner.text = build.compare(0, 9, "Unbranded") == 0 ? "Unbranded Build" : "Build " + build;
  }
  banner.text += "\n";
  banner.text += copyright.empty() ? std::string(kBannerDefaultCopyright) : copyright;
  banner.title = banner.title.substr(0, kBannerBufferSize - 1);
  banner.text = banner.text.substr(0, kBannerBufferSize - 1);
  return banner;
}

ngi_ProgressInteractionC::ngi_ProgressInteractionC(ngi_InteractionManagerI* owner) : owner_(owner) {
  ResetProgress();
}

void ngi_ProgressInteractionC::ShowProductBanner(ngi_StringManagerI*) {
  const ProductBannerT banner = ComposeProductBanner(
      OwnVersionValue(VersionC::kProductName), OwnVersionValue(VersionC::kProductVersion),
      OwnVersionValue(VersionC::kBuildNumber), OwnVersionValue(VersionC::kLegalCopyright));
  const ngi_OutputStringC title(FormatWithoutArguments(banner.title).c_str());
  SetHeadingTitle(&title);
  const ngi_OutputStringC text(FormatWithoutArguments(banner.text).c_str());
  SetHeadingText(&text);
}

void ngi_ProgressInteractionC::ResetProgress() {
  range_start_ = 0;
  range_end_ = 0;
  position_ = 0;
  cancel_handler_ = nullptr;
  if (status_text_.HasText()) status_text_.SetText(" ");
}

void ngi_ProgressInteractionC::RefreshProgress(bool) {
  if (owner_ != nullptr) owner_->PumpMessages();
}

void ngi_ProgressInteractionC::InvokeCancelHandler() {
  if (cancel_handler_ != nullptr) cancel_handler_();
}

void ngi_ProgressInteractionC::SetPackageTitle(const ngi_OutputStringC* text) {
  package_title_.SetFrom(text);
}

void ngi_ProgressInteractionC::SetHeadingTitle(const ngi_OutputStringC* text) {
  heading_title_.SetFrom(text);
  if (owner_ == nullptr || text == nullptr) return;
  auto* tray =
      static_cast<ngi_TrayIconInteractionI*>(owner_->GetInteraction(InteractionIdTrayIcon));
  if (tray == nullptr) return;
  std::string tip = std::string("Veldrane - ") + heading_title_.GetText();
  tip.resize(std::min(tip.size(), kTrayTipLength));
  tray->SetTip(StringC::FromText(tip.c_str(), "system-8"), kTrayIconId);
  owner_->ReleaseInteraction(tray);
}

void ngi_ProgressInteractionC::SetHeadingText(const ngi_OutputStringC* text) {
  heading_text_.SetFrom(text);
}

std::int32_t ngi_ProgressInteractionC::SetActivityState(std::int32_t state) {
  const std::int32_t previous = activity_state_;
  activity_state_ = state;
  return previous;
}

void ngi_ProgressInteractionC::SetPosition(std::int64_t position) {
  if (range_end_ < position) position = range_end_;
  if (range_start_ > position) position = range_start_;
  position_ = position;
}

void ngi_ProgressInteractionC::AdvancePosition(std::int64_t delta) {
  // Saturating, so that a delta past the end cannot wrap round below the start.
  std::int64_t target = 0;
  if (__builtin_add_overflow(position_, delta, &target)) {
    target = delta > 0 ? INT64_MAX : INT64_MIN;
  }
  SetPosition(target);
}

void ngi_ProgressInteractionC::SetStatusText(const ngi_OutputStringC* text) {
  status_text_.SetFrom(text);
}

void ngi_ProgressInteractionC::SetLocationText(const ngi_OutputStringC* text) {
  location_text_.SetFrom(text);
}

void ngi_ProgressInteractionC::SetRateBase(std::int64_t start_time, std::int64_t start_position) {
  rate_start_time_ = start_time;
  rate_start_position_ = start_position;
}

ProgressStepListC* ngi_ProgressInteractionC::List(std::int32_t list) {
  return list == 0 || list == 1 ? &lists_[list] : nullptr;
}

void ngi_ProgressInteractionC::AddStep(std::int32_t list, const ngi_OutputStringC* text,
                                       std::int32_t key) {
  ProgressStepListC* steps = List(list);
  if (steps == nullptr || step_locks_ != 0) return;
  if (static_cast<std::int32_t>(steps->steps.size()) < ProgressStepListC::kMaxSteps) {
    const ngi_OutputStringC empty;
    steps->steps.push_back(std::make_unique<ProgressStepC>(text != nullptr ? *text : empty, key));
  }
  StepListChanged(list);
}

bool ngi_ProgressInteractionC::SelectStep(std::int32_t list, std::int32_t key) {
  ProgressStepListC* steps = List(list);
  if (steps == nullptr || step_locks_ != 0) return false;
  if (key != GetCurrentStep(list)) ResetProgress();
  for (std::size_t index = 0; index < steps->steps.size(); ++index) {
    if (steps->steps[index]->key == key) {
      steps->MakeCurrent(static_cast<std::int32_t>(index));
      steps->finished = false;
      StepListChanged(list);
      return true;
    }
  }
  return false;
}

void ngi_ProgressInteractionC::FinishCurrentStep(std::int32_t list) {
  ProgressStepListC* steps = List(list);
  if (steps == nullptr || step_locks_ != 0) return;
  steps->finished = steps->current != -1;
  StepListChanged(list);
}

void ngi_ProgressInteractionC::SetCurrentStepState(std::int32_t list, std::uint8_t state) {
  ProgressStepListC* steps = List(list);
  if (steps == nullptr || step_locks_ != 0) return;
  ProgressStepC* step = steps->At(steps->current);
  if (step == nullptr) return;
  step->state = state;
  StepListChanged(list);
}

void ngi_ProgressInteractionC::ClearSteps(std::int32_t list) {
  ProgressStepListC* steps = List(list);
  if (steps == nullptr || step_locks_ != 0) return;
  steps->steps.clear();
  steps->current = -1;
  steps->finished = false;
  StepListChanged(list);
}

std::int32_t ngi_ProgressInteractionC::GetStepCount(std::int32_t list) {
  ProgressStepListC* steps = List(list);
  return steps != nullptr ? static_cast<std::int32_t>(steps->steps.size()) : 0;
}

const ngi_OutputStringC* ngi_ProgressInteractionC::GetStepText(std::int32_t list,
                                                               std::int32_t index) {
  static const ngi_OutputStringC* const kEmpty = new ngi_OutputStringC;
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  return step != nullptr ? step : kEmpty;
}

std::int32_t ngi_ProgressInteractionC::GetStepKey(std::int32_t list, std::int32_t index) {
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  return step != nullptr ? step->key : -1;
}

std::uint8_t ngi_ProgressInteractionC::GetStepState(std::int32_t list, std::int32_t index) {
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  return step != nullptr ? step->state : 0;
}

std::int32_t ngi_ProgressInteractionC::GetCurrentStep(std::int32_t list) {
  ProgressStepListC* steps = List(list);
  return steps != nullptr ? steps->current : -1;
}

bool ngi_ProgressInteractionC::IsCurrentStepFinished(std::int32_t list) {
  ProgressStepListC* steps = List(list);
  return steps != nullptr && steps->finished;
}
