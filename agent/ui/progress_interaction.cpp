/*
 * Keeps the progress interaction as plain stored state: texts, a 64-bit position clamped to a
 * start/end range, two step lists of at most ten steps, a cancel handler and a few mode values,
 * all behind one mutex. It also builds the product banner from the module's own version values.
 * Setters take the lock, copy or clamp, and release it. Step operations change a list under the
 * lock and call StepListChanged only after releasing it, and SelectStep may call ResetProgress
 * between its two locked phases. SetHeadingTitle forwards a shortened tip to the owner's tray icon
 * interaction outside the lock. Snapshot copies everything in one locked pass for readers on other
 * threads.
 */
#include "agent/ui/progress_interaction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/foundation/string_handle.h"
#include "common/runtime/version_banner.h"
#include "common/runtime/version_info.h"

namespace {

// Used as the title's name when the version data give none.
constexpr char kDefaultProductName[] = "Harbor Rollout Suite";
// The banner texts are assembled in a buffer of this size.
constexpr std::size_t kBannerBufferSize = 1024;
// The tray tip holds at most this many characters.
constexpr std::size_t kTrayTipLength = 63;
// Every tray tip is set on this icon id.
constexpr std::int32_t kTrayIconId = 1;

// The text as the argument of "%1$s": a version value is shown as it stands, never read as a
// format.
std::string AsItStands(ngi_StringManagerI* string_manager, const std::string& text) {
  // Without a string manager the text comes back unchanged. Otherwise it is the only argument of
  // "%1$s", so a "%" inside it is copied rather than read as a directive.
  if (string_manager == nullptr) return text;
  ngi_OutputStringC formatted;
  FormatMessageByFacility(string_manager, &formatted, 0, 0, 0, "%1$s", text.c_str());
  return formatted.GetText();
}

// Reads one value of this module's version data by key. A missing value gives an empty string, and
// a present one is cut to 64 characters.
std::string OwnVersionValue(int key) {
  VersionC version(key);
  std::unique_ptr<char[]> value = version.GetModuleVersionString(nullptr);
  return value != nullptr ? std::string(value.get()).substr(0, 64) : std::string();
}

}  // namespace

void ProgressStepListC::MakeCurrent(std::int32_t index) {
  // Any index outside 0..count-1, including a negative one, leaves the list with no current step.
  current = index >= 0 && index < static_cast<std::int32_t>(steps.size()) ? index : -1;
}

ProgressStepC* ProgressStepListC::At(std::int32_t index) const {
  // Gives null outside 0..count-1, so callers can pass current even when it is -1.
  if (index < 0 || index >= static_cast<std::int32_t>(steps.size())) return nullptr;
  return steps[static_cast<std::size_t>(index)].get();
}

// Only the first nine characters of build are compared, so "Unbranded-77" gives "Unbranded Build".
// An empty build adds no build line, but the line feed is still added, so the text then starts
// with "\n".
ProductBannerT ComposeProductBanner(const std::string& name, const std::string& version,
                                    const std::string& build, const std::string& copyright) {
  ProductBannerT banner;
  banner.title = (name.empty() ? std::string(kDefaultProductName) : name) + " " +
                 (version.empty() ? std::string(kBannerDefaultProductVersion) : version);
  if (!build.empty()) {
    banner.text = build.compare(0, 9, "Unbranded") == 0 ? "Unbranded Build" : "Build " + build;
  }
  // The line feed is added whether or not there was a build line.
  banner.text += "\n";
  banner.text += copyright.empty() ? std::string(kBannerDefaultCopyright) : copyright;
  // Each text is cut to 1023 characters, one less than the banner buffer size.
  banner.title = banner.title.substr(0, kBannerBufferSize - 1);
  banner.text = banner.text.substr(0, kBannerBufferSize - 1);
  return banner;
}

ngi_ProgressInteractionC::ngi_ProgressInteractionC(ngi_InteractionManagerI* owner) : owner_(owner) {
  // Puts the range, position and handler into the reset state. The status text starts empty, so it
  // is left as it is.
  ResetProgress();
}

void ngi_ProgressInteractionC::ShowProductBanner(ngi_StringManagerI* string_manager) {
  // Each value is read on its own. Any that is missing arrives empty and takes its built-in
  // default in ComposeProductBanner.
  ShowBanner(string_manager, ComposeProductBanner(OwnVersionValue(VersionC::kProductName),
                                                  OwnVersionValue(VersionC::kProductVersion),
                                                  OwnVersionValue(VersionC::kBuildNumber),
                                                  OwnVersionValue(VersionC::kLegalCopyright)));
}

void ngi_ProgressInteractionC::ShowBanner(ngi_StringManagerI* string_manager,
                                          const ProductBannerT& banner) {
  // The title goes through SetHeadingTitle, so showing a banner also sets the tray tip when there
  // is an owner with a tray icon.
  const ngi_OutputStringC title(AsItStands(string_manager, banner.title).c_str());
  SetHeadingTitle(&title);
  const ngi_OutputStringC text(AsItStands(string_manager, banner.text).c_str());
  SetHeadingText(&text);
}

// Clears the range, position and cancel handler but keeps the other texts and both step lists. A
// status that has text becomes a single space, while an empty status stays empty.
void ngi_ProgressInteractionC::ResetProgress() {
  const std::lock_guard<std::mutex> hold(lock_);
  range_start_ = 0;
  range_end_ = 0;
  position_ = 0;
  cancel_handler_ = nullptr;
  if (status_text_.HasText()) status_text_.SetText(" ");
}

void ngi_ProgressInteractionC::RefreshProgress(bool) {
  // The redraw flag is ignored. Only the owner, if there is one, pumps its messages.
  if (owner_ != nullptr) owner_->PumpMessages();
}

void ngi_ProgressInteractionC::InvokeCancelHandler() {
  // The handler is copied under the lock and called after the lock is released. Because std::mutex
  // is not recursive, this lets the handler call back into this object without deadlock.
  const ngi_CancelHandlerT handler = GetCancelHandler();
  if (handler != nullptr) handler();
}

void ngi_ProgressInteractionC::SetTextField(ngi_OutputStringC* field,
                                            const ngi_OutputStringC* text) {
  const std::lock_guard<std::mutex> hold(lock_);
  field->SetFrom(text);
}

void ngi_ProgressInteractionC::SetPackageTitle(const ngi_OutputStringC* text) {
  SetTextField(&package_title_, text);
}

void ngi_ProgressInteractionC::SetHeadingTitle(const ngi_OutputStringC* text) {
  std::string tip;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    heading_title_.SetFrom(text);
    tip = std::string("Veldrane - ") + heading_title_.GetText();
  }
  // With no owner, or with a null text, no tip is set.
  if (owner_ == nullptr || text == nullptr) return;
  auto* tray =
      static_cast<ngi_TrayIconInteractionI*>(owner_->GetInteraction(InteractionIdTrayIcon));
  if (tray == nullptr) return;
  // The prefix takes 11 of the 63 characters, which leaves 52 for the title.
  tip.resize(std::min(tip.size(), kTrayTipLength));
  tray->SetTip(StringC::FromText(tip.c_str(), "system-8"), kTrayIconId);
  // The interaction is released after each tip, once for every time it was obtained.
  owner_->ReleaseInteraction(tray);
}

void ngi_ProgressInteractionC::SetHeadingText(const ngi_OutputStringC* text) {
  SetTextField(&heading_text_, text);
}

std::int32_t ngi_ProgressInteractionC::SetActivityState(std::int32_t state) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Returns the state that was in force before, so a caller can restore it.
  const std::int32_t previous = activity_state_;
  activity_state_ = state;
  return previous;
}

// Changing the range does not re-clamp the stored position. Only the position setters clamp.
void ngi_ProgressInteractionC::SetRangeStart(std::int64_t start) {
  const std::lock_guard<std::mutex> hold(lock_);
  range_start_ = start;
}

void ngi_ProgressInteractionC::SetRangeEnd(std::int64_t end) {
  const std::lock_guard<std::mutex> hold(lock_);
  range_end_ = end;
}

void ngi_ProgressInteractionC::SetPositionLocked(std::int64_t position) {
  // The end is applied first and the start second, so when start > end the start wins. For start
  // 10, end 5 and value 7, the value becomes 5 and then 10. The caller must hold the lock.
  if (range_end_ < position) position = range_end_;
  if (range_start_ > position) position = range_start_;
  position_ = position;
}

void ngi_ProgressInteractionC::SetPosition(std::int64_t position) {
  const std::lock_guard<std::mutex> hold(lock_);
  SetPositionLocked(position);
}

void ngi_ProgressInteractionC::ResetPosition() {
  const std::lock_guard<std::mutex> hold(lock_);
  // The range start is clamped like any other position, so with start > end the result is still
  // the start.
  SetPositionLocked(range_start_);
}

void ngi_ProgressInteractionC::AdvancePosition(std::int64_t delta) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Saturating, so that a delta past the end cannot wrap round below the start.
  std::int64_t target = 0;
  // Example: at 1000, a delta of INT64_MAX overflows, so the target becomes INT64_MAX and then
  // clamps to the end, 1000.
  if (__builtin_add_overflow(position_, delta, &target)) {
    target = delta > 0 ? INT64_MAX : INT64_MIN;
  }
  SetPositionLocked(target);
}

void ngi_ProgressInteractionC::SetStatusText(const ngi_OutputStringC* text) {
  SetTextField(&status_text_, text);
}

void ngi_ProgressInteractionC::SetLocationText(const ngi_OutputStringC* text) {
  SetTextField(&location_text_, text);
}

void ngi_ProgressInteractionC::SetAuxFlag(std::uint8_t flag) {
  const std::lock_guard<std::mutex> hold(lock_);
  aux_flag_ = flag;
}

void ngi_ProgressInteractionC::SetDisplayMode(std::int32_t mode) {
  const std::lock_guard<std::mutex> hold(lock_);
  display_mode_ = mode;
}

// Both values are stored under one lock, so a Snapshot never sees a time from one call paired with
// a position from another.
void ngi_ProgressInteractionC::SetRateBase(std::int64_t start_time, std::int64_t start_position) {
  const std::lock_guard<std::mutex> hold(lock_);
  rate_start_time_ = start_time;
  rate_start_position_ = start_position;
}

void ngi_ProgressInteractionC::SetCancelHandler(ngi_CancelHandlerT handler) {
  const std::lock_guard<std::mutex> hold(lock_);
  cancel_handler_ = handler;
}

ngi_CancelHandlerT ngi_ProgressInteractionC::GetCancelHandler() {
  const std::lock_guard<std::mutex> hold(lock_);
  return cancel_handler_;
}

void ngi_ProgressInteractionC::LockSteps(bool release) {
  const std::lock_guard<std::mutex> hold(lock_);
  // The counter nests: each lock adds one and each release takes one away. Step changes are
  // refused while the count is anything but zero.
  step_locks_ += release ? -1 : 1;
}

void ngi_ProgressInteractionC::SetByteMode(bool byte_mode) {
  const std::lock_guard<std::mutex> hold(lock_);
  byte_mode_ = byte_mode;
}

std::int32_t ngi_ProgressInteractionC::GetActivityState() {
  const std::lock_guard<std::mutex> hold(lock_);
  return activity_state_;
}

std::int64_t ngi_ProgressInteractionC::GetRangeStart() {
  const std::lock_guard<std::mutex> hold(lock_);
  return range_start_;
}

std::int64_t ngi_ProgressInteractionC::GetRangeEnd() {
  const std::lock_guard<std::mutex> hold(lock_);
  return range_end_;
}

std::int64_t ngi_ProgressInteractionC::GetPosition() {
  const std::lock_guard<std::mutex> hold(lock_);
  return position_;
}

std::uint8_t ngi_ProgressInteractionC::GetAuxFlag() {
  const std::lock_guard<std::mutex> hold(lock_);
  return aux_flag_;
}

bool ngi_ProgressInteractionC::GetByteMode() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return byte_mode_;
}

std::int32_t ngi_ProgressInteractionC::GetDisplayMode() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return display_mode_;
}

ngi_ProgressSnapshotT ngi_ProgressInteractionC::Snapshot() const {
  // Every text is copied into a std::string while the lock is held, so the copy stays valid after
  // other threads change the fields.
  const std::lock_guard<std::mutex> hold(lock_);
  ngi_ProgressSnapshotT snapshot;
  snapshot.package_title = package_title_.GetText();
  snapshot.heading_title = heading_title_.GetText();
  snapshot.heading_text = heading_text_.GetText();
  snapshot.status_text = status_text_.GetText();
  snapshot.location_text = location_text_.GetText();
  snapshot.activity_state = activity_state_;
  snapshot.range_start = range_start_;
  snapshot.range_end = range_end_;
  snapshot.position = position_;
  snapshot.status_flags = status_text_.GetFlags();
  snapshot.location_flags = location_text_.GetFlags();
  snapshot.rate_start_time = rate_start_time_;
  snapshot.rate_start_position = rate_start_position_;
  snapshot.byte_mode = byte_mode_;
  snapshot.display_mode = display_mode_;
  snapshot.cancel_handler = cancel_handler_;
  // Each list's steps, current index and finished flag are copied in the same pass, so current
  // always indexes the copied steps or is -1.
  for (int list = 0; list < 2; ++list) {
    for (const auto& step : lists_[list].steps) {
      snapshot.steps[list].push_back({step->GetText(), step->key, step->state});
    }
    snapshot.current_step[list] = lists_[list].current;
    snapshot.step_finished[list] = lists_[list].finished;
  }
  return snapshot;
}

ProgressStepListC* ngi_ProgressInteractionC::List(std::int32_t list) {
  // This does not lock. Every caller here uses the result only while holding lock_.
  return list == 0 || list == 1 ? &lists_[list] : nullptr;
}

void ngi_ProgressInteractionC::AddStep(std::int32_t list, const ngi_OutputStringC* text,
                                       std::int32_t key) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ProgressStepListC* steps = List(list);
    // An unknown list or locked steps returns without calling StepListChanged.
    if (steps == nullptr || step_locks_ != 0) return;
    // A step beyond the tenth is dropped silently, but StepListChanged is still called. A null
    // text adds a step with an empty text.
    if (static_cast<std::int32_t>(steps->steps.size()) < ProgressStepListC::kMaxSteps) {
      const ngi_OutputStringC empty;
      steps->steps.push_back(std::make_unique<ProgressStepC>(text != nullptr ? *text : empty, key));
    }
  }
  StepListChanged(list);
}

bool ngi_ProgressInteractionC::SelectStep(std::int32_t list, std::int32_t key) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (List(list) == nullptr || step_locks_ != 0) return false;
  }
  // Compared with the current index, not the current step's key: callers rely on the reset
  // this gives whenever the two differ.
  if (key != GetCurrentStep(list)) ResetProgress();
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ProgressStepListC* steps = List(list);
    // The lock was released around ResetProgress, so another thread may have locked the steps in
    // between and they are checked again.
    if (step_locks_ != 0) return false;
    bool found = false;
    // The first step with the key becomes current and its list unfinished. If no key matches, the
    // call fails without a notification, but the reset may already have happened.
    for (std::size_t index = 0; !found && index < steps->steps.size(); ++index) {
      if (steps->steps[index]->key == key) {
        steps->MakeCurrent(static_cast<std::int32_t>(index));
        steps->finished = false;
        found = true;
      }
    }
    if (!found) return false;
  }
  StepListChanged(list);
  return true;
}

void ngi_ProgressInteractionC::FinishCurrentStep(std::int32_t list) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ProgressStepListC* steps = List(list);
    if (steps == nullptr || step_locks_ != 0) return;
    // The finished flag is set only when a step is current. With none, it stays or becomes false.
    steps->finished = steps->current != -1;
  }
  StepListChanged(list);
}

void ngi_ProgressInteractionC::SetCurrentStepState(std::int32_t list, std::uint8_t state) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ProgressStepListC* steps = List(list);
    if (steps == nullptr || step_locks_ != 0) return;
    // With no current step, At gives null and nothing changes or is notified.
    ProgressStepC* step = steps->At(steps->current);
    if (step == nullptr) return;
    step->state = state;
  }
  StepListChanged(list);
}

void ngi_ProgressInteractionC::ClearSteps(std::int32_t list) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ProgressStepListC* steps = List(list);
    if (steps == nullptr || step_locks_ != 0) return;
    steps->steps.clear();
    steps->current = -1;
    steps->finished = false;
  }
  StepListChanged(list);
}

std::int32_t ngi_ProgressInteractionC::GetStepCount(std::int32_t list) {
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  return steps != nullptr ? static_cast<std::int32_t>(steps->steps.size()) : 0;
}

const ngi_OutputStringC* ngi_ProgressInteractionC::GetStepText(std::int32_t list,
                                                               std::int32_t index) {
  // Function-local static initialisation runs once even with several threads. The object is never
  // freed, so the pointer stays valid.
  static const ngi_OutputStringC* const kEmpty = new ngi_OutputStringC;
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  // The pointer to a stored step is handed out after the lock is released. It refers to the step
  // itself, which ClearSteps destroys.
  return step != nullptr ? step : kEmpty;
}

std::int32_t ngi_ProgressInteractionC::GetStepKey(std::int32_t list, std::int32_t index) {
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  // A missing list or index gives the key -1.
  return step != nullptr ? step->key : -1;
}

std::uint8_t ngi_ProgressInteractionC::GetStepState(std::int32_t list, std::int32_t index) {
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  ProgressStepC* step = steps != nullptr ? steps->At(index) : nullptr;
  // A missing list or index gives the state 0.
  return step != nullptr ? step->state : 0;
}

std::int32_t ngi_ProgressInteractionC::GetCurrentStep(std::int32_t list) {
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  return steps != nullptr ? steps->current : -1;
}

bool ngi_ProgressInteractionC::IsCurrentStepFinished(std::int32_t list) {
  const std::lock_guard<std::mutex> hold(lock_);
  ProgressStepListC* steps = List(list);
  return steps != nullptr && steps->finished;
}
