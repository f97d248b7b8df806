/*
 * Wraps the current kit context's interaction manager for one dispatch step. The constructor takes
 * the string manager and the inform interaction, Progress takes the progress interaction on its
 * first call, and the destructor gives back whatever was taken. Ask takes a query interaction for
 * each call and gives it back before returning. When the context has no manager, every pointer
 * stays null, so Show and ReportThreadError do nothing and Ask returns its default.
 */
#include "agent/driver/current_interactions.h"

#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/prefs/kit_context.h"

CurrentInteractionsC::CurrentInteractionsC()
    : manager_(GetCurrentContext()->GetInteractionManager()) {
  // Without a manager, strings_ and inform_ keep their null defaults, and the other methods test
  // for those.
  if (manager_ == nullptr) return;
  strings_ = manager_->GetStringManager();
  inform_ = static_cast<ngi_InformInteractionI*>(manager_->GetInteraction(InteractionIdInform));
}

CurrentInteractionsC::~CurrentInteractionsC() {
  if (manager_ == nullptr) return;
  // Only what was taken is given back: progress_ is still null if Progress was never called.
  if (progress_ != nullptr) manager_->ReleaseInteraction(progress_);
  if (inform_ != nullptr) manager_->ReleaseInteraction(inform_);
  manager_->ReleaseStringManager();
}

ngi_ProgressInteractionI* CurrentInteractionsC::Progress() {
  // If the manager returns null, progress_ stays null and the next call asks again.
  if (progress_ == nullptr && manager_ != nullptr) {
    progress_ =
        static_cast<ngi_ProgressInteractionI*>(manager_->GetInteraction(InteractionIdProgress));
  }
  return progress_;
}

std::string CurrentInteractionsC::Format(std::uint32_t id, const char* default_text) const {
  ngi_OutputStringC text;
  FormatMessageToSink(strings_, &text, 0, id, default_text);
  // The text is copied into the returned string before the sink goes out of scope.
  return text.GetText();
}

void CurrentInteractionsC::Show(const std::string& message, const std::string& title,
                                std::uint32_t flags) const {
  if (inform_ == nullptr) return;
  const ngi_OutputStringC body(message.c_str());
  const ngi_OutputStringC caption(title.c_str());
  inform_->Report(0, 0, &body, &caption, flags, nullptr, nullptr, nullptr);
}

void CurrentInteractionsC::ReportThreadError(const std::string& title) const {
  if (inform_ == nullptr) return;
  // An empty title is passed as a null caption rather than an empty one.
  if (title.empty()) {
    inform_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
    return;
  }
  const ngi_OutputStringC caption(title.c_str());
  inform_->ReportThreadError(&caption, 0, nullptr, nullptr, nullptr);
}

std::int32_t CurrentInteractionsC::Ask(std::uint32_t flags, std::int32_t default_answer,
                                       const std::string& message, const std::string& title) const {
  if (manager_ == nullptr) return default_answer;
  // Unlike inform and progress, the query interaction is not kept: it is taken for each question
  // and given back once the answer is read.
  ngi_InteractionI* interaction = manager_->GetInteraction(InteractionIdQuery);
  if (interaction == nullptr) return default_answer;
  const ngi_OutputStringC body(message.c_str());
  const ngi_OutputStringC caption(title.c_str());
  const std::int32_t answer =
      static_cast<ngi_QueryInteractionI*>(interaction)
          ->AskMessage(flags, default_answer, &body, &caption, nullptr, nullptr, nullptr);
  manager_->ReleaseInteraction(interaction);
  return answer;
}
