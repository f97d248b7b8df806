#include "agent/install/testing/install_test_util.h"

namespace install_testing {

ngi_InteractionI* RecordingManagerC::GetInteraction(std::int32_t id) {
  taken.push_back(id);
  switch (id) {
    case InteractionIdInform:
      return &inform;
    case InteractionIdProgress:
      return &progress;
    case InteractionIdLog:
      return &log;
    default:
      return nullptr;
  }
}

void RecordingManagerC::ReleaseInteraction(ngi_InteractionI* interaction) {
  if (interaction != nullptr) returned.push_back(interaction->GetInterfaceId());
}

}  // namespace install_testing
