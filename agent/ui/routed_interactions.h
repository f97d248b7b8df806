// Informs and questions that a front manager sends on to the manager behind it (the windowed
// one) when their routing bit is set, and logs otherwise. The quiet manager routes on 0x80 and
// hides the main window afterwards; the combined manager routes on 0x40, and every error.
#pragma once

#include <cstdint>

#include "agent/ui/interaction_base.h"
#include "common/interact_api/interaction_manager.h"

// How a front manager routes: the bit, whether errors go regardless of it, and whether the
// target's main window is hidden after a routed question or inform.
struct ngi_RoutingT {
  std::uint32_t bit;
  bool errors;
  bool hide_after;
};
inline constexpr ngi_RoutingT kQuietRouting{QueryRouteQuiet, false, true};
inline constexpr ngi_RoutingT kCombinedRouting{QueryRouteCombined, true, false};

class ngi_RoutedInformInteractionC : public ngi_InformInteractionC {
 public:
  // target: the manager behind (may be null: everything is logged).
  ngi_RoutedInformInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                               ngi_InteractionManagerI* target, ngi_RoutingT routing)
      : ngi_InformInteractionC(string_manager, log), target_(target), routing_(routing) {}
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t flags, const char* link,
              const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;

 private:
  ngi_InteractionManagerI* target_;
  ngi_RoutingT routing_;
};

// AskMessage and AskTable are routed; the other questions are always logged.
class ngi_RoutedQueryInteractionC : public ngi_QueryInteractionC {
 public:
  ngi_RoutedQueryInteractionC(ngi_StringManagerI* string_manager, ngi_LogInteractionI* log,
                              ngi_InteractionManagerI* target, ngi_RoutingT routing)
      : ngi_QueryInteractionC(string_manager, log), target_(target), routing_(routing) {}
  // Only a routed question reaches the manager behind, which may put it to a person.
  bool AsksAPerson(std::uint32_t offered) override;
  std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                          const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                          const char* link, const HelpTopicC* help,
                          const ngi_OutputStringI* link_caption) override;
  std::int32_t AskTable(std::uint32_t offered, std::int32_t default_answer, QueryTableC* table,
                        const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                        const char* link, const HelpTopicC* help,
                        const ngi_OutputStringI* link_caption, ngi_TableClickHandlerT click,
                        ngi_TableClickHandlerT right_click, void* handler_context) override;

 private:
  // The target's query interaction when the question is routed, else null.
  ngi_QueryInteractionI* RoutedQuery(std::uint32_t offered) const;
  // Gives the query back and hides the main window where the routing says so.
  void Done(ngi_QueryInteractionI* query) const;

  ngi_InteractionManagerI* target_;
  ngi_RoutingT routing_;
};
