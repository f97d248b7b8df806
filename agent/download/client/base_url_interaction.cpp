#include "agent/download/client/base_url_interaction.h"

#include "agent/download/client/base_url.h"

zud_BaseUrlInteractionC::zud_BaseUrlInteractionC(ngi_InformInteractionI* forward, bool hide)
    : ngi_InformInteractionC(nullptr, nullptr), forward_(forward), hide_(hide) {}

void zud_BaseUrlInteractionC::Report(std::int32_t kind, std::uint32_t status,
                                     const ngi_OutputStringI* message,
                                     const ngi_OutputStringI* caption, std::uint32_t flags,
                                     const char* link, const HelpTopicC* help,
                                     const ngi_OutputStringI* link_caption) {
  if (hide_ && zud_BaseUrlC().CountCandidateRoots() > 0) return;
  if (forward_ != nullptr) {
    forward_->Report(kind, status, message, caption, flags, link, help, link_caption);
  }
}
