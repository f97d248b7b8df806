// An inform interaction in front of another that keeps download errors from the user while the
// base-URL failover still has other roots to try: the retriever's reports reach the user only
// for the last root, or always when hiding is off.
#pragma once

#include <cstdint>

#include "agent/ui/interaction_base.h"

class zud_BaseUrlInteractionC : public ngi_InformInteractionC {
 public:
  // forward: the interaction that shows the reports (not owned; null drops them all).
  zud_BaseUrlInteractionC(ngi_InformInteractionI* forward, bool hide);

  // Dropped while hiding and candidate roots remain; otherwise passed on unchanged.
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t flags, const char* link,
              const HelpTopicC* help, const ngi_OutputStringI* link_caption) override;

 private:
  ngi_InformInteractionI* forward_;
  bool hide_;
};
