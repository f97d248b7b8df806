/*
 * Sends informs and questions on to a target interaction manager when the routing settings pick
 * them, and otherwise hands them to the logging base classes. Report routes when the flags hold
 * the routing bit or, with errors routed, when the kind is an error; questions route on the
 * offered bit alone. A routed call borrows the target's interaction, calls it, gives it back with
 * ReleaseInteraction and, if hide_after is set, hides the target's main window. A null target, or
 * a null interaction from it, falls back to the base class.
 */
#include "agent/ui/routed_interactions.h"

void ngi_RoutedInformInteractionC::Report(std::int32_t kind, std::uint32_t status,
                                          const ngi_OutputStringI* message,
                                          const ngi_OutputStringI* caption, std::uint32_t flags,
                                          const char* link, const HelpTopicC* help,
                                          const ngi_OutputStringI* link_caption) {
  // With errors set, an error kind is routed even when the flags lack the bit; with errors unset,
  // only the bit decides.
  const bool routed = (flags & routing_.bit) != 0 || (routing_.errors && kind == InformKindError);
  auto* inform =
      target_ != nullptr && routed
          ? static_cast<ngi_InformInteractionI*>(target_->GetInteraction(InteractionIdInform))
          : nullptr;
  // Reached both when routing refuses and when the target has no inform interaction to lend;
  // either way the base class logs it.
  if (inform == nullptr) {
    ngi_InformInteractionC::Report(kind, status, message, caption, flags, link, help, link_caption);
    return;
  }
  inform->Report(kind, status, message, caption, flags, link, help, link_caption);
  target_->ReleaseInteraction(inform);
  // The window is hidden only after a routed report, and only with hide_after set.
  if (routing_.hide_after) target_->ShowMainWindow(false);
}

ngi_QueryInteractionI* ngi_RoutedQueryInteractionC::RoutedQuery(std::uint32_t offered) const {
  // Unlike Report, the errors setting plays no part here: a question without the bit always goes
  // to the base class.
  if (target_ == nullptr || (offered & routing_.bit) == 0) return nullptr;
  return static_cast<ngi_QueryInteractionI*>(target_->GetInteraction(InteractionIdQuery));
}

void ngi_RoutedQueryInteractionC::Done(ngi_QueryInteractionI* query) const {
  target_->ReleaseInteraction(query);
  if (routing_.hide_after) target_->ShowMainWindow(false);
}

bool ngi_RoutedQueryInteractionC::AsksAPerson(std::uint32_t offered) {
  ngi_QueryInteractionI* query = RoutedQuery(offered);
  if (query == nullptr) return false;
  const bool person = query->AsksAPerson(offered);
  // Released directly rather than through Done, so this probe never hides the main window.
  target_->ReleaseInteraction(query);
  return person;
}

std::int32_t ngi_RoutedQueryInteractionC::AskMessage(std::uint32_t offered,
                                                     std::int32_t default_answer,
                                                     const ngi_OutputStringI* message,
                                                     const ngi_OutputStringI* caption,
                                                     const char* link, const HelpTopicC* help,
                                                     const ngi_OutputStringI* link_caption) {
  ngi_QueryInteractionI* query = RoutedQuery(offered);
  if (query == nullptr) {
    return ngi_QueryInteractionC::AskMessage(offered, default_answer, message, caption, link, help,
                                             link_caption);
  }
  const std::int32_t answer =
      query->AskMessage(offered, default_answer, message, caption, link, help, link_caption);
  Done(query);
  return answer;
}

std::int32_t ngi_RoutedQueryInteractionC::AskTable(
    std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
    const ngi_OutputStringI* message, const ngi_OutputStringI* caption, const char* link,
    const HelpTopicC* help, const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
    ngi_TableClickHandlerT right_click, void* handler_context) {
  ngi_QueryInteractionI* query = RoutedQuery(offered);
  if (query == nullptr) {
    return ngi_QueryInteractionC::AskTable(offered, default_answer, table, message, caption, link,
                                           help, link_caption, click, right_click, handler_context);
  }
  const std::int32_t answer =
      query->AskTable(offered, default_answer, table, message, caption, link, help, link_caption,
                      click, right_click, handler_context);
  Done(query);
  return answer;
}
