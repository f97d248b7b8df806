// What the installer's tests share: an interaction manager of the test's own that hands out
// recording interactions and counts what is borrowed and given back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/ui/interaction_base.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/string_manager.h"
#include "common/foundation/com_object.h"
#include "common/interact_api/interaction_manager.h"

namespace install_testing {

// The raw value of the preference in the current kit context's store; "<missing>" when the
// preference does not exist.
std::string RawPreference(const char* name);

// An inform that records the status and text of what it is asked to report.
class RecordingInformC : public ngi_InformInteractionC {
 public:
  RecordingInformC() : ngi_InformInteractionC(nullptr, nullptr) {}
  void Report(std::int32_t, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI*, std::uint32_t, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    reports.push_back({status, message != nullptr ? message->GetText() : ""});
  }
  struct ReportT {
    std::uint32_t status;
    std::string text;
    bool operator==(const ReportT&) const = default;
  };
  std::vector<ReportT> reports;
};

// A quiet progress display that counts how often its logo is shown afresh.
class RecordingProgressC : public ngi_ProgressInteractionC {
 public:
  using ngi_ProgressInteractionC::ngi_ProgressInteractionC;
  void RefreshLogo() override { ++logo_refreshes; }
  int logo_refreshes = 0;
};

// Hands out the log, progress and inform interactions and a string manager without catalogue.
class RecordingManagerC : public ngi_InteractionManagerI {
 public:
  RecordingManagerC() : progress(this) {}

  ngi_InteractionI* GetInteraction(std::int32_t id) override;
  void ReleaseInteraction(ngi_InteractionI* interaction) override;
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return nullptr; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override {
    ++string_manager_taken;
    return &strings;
  }
  void ReleaseStringManager() override { ++string_manager_returned; }
  void PumpMessages() override {}
  std::uint32_t GetInteractionLevel() override { return 0x1010; }
  void DispatchMessage(const plat::MSG*) override {}

  RecordingInformC inform;
  RecordingProgressC progress;
  ngi_LogInteractionC log;
  ngi_StringManagerC strings;
  // The ids in the order they were asked for, and the interface ids given back, in order.
  std::vector<std::int32_t> taken;
  std::vector<std::int32_t> returned;
  int string_manager_taken = 0;
  int string_manager_returned = 0;
};

// The common part of the tests' callout managers: counted references, and no event actions or
// deactivation. A test's manager says what processing a package and invoking actions do.
class CalloutManagerBaseC
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutManagerI, IID_QVTKRLCalloutManagerI>> {
 public:
  plat::HRESULT GetEventActions(const plat::WCHAR*, QVTKRLCalloutActionI**) override {
    return plat::E_NOTIMPL;
  }
  plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR*, QVTKRContextI*) override {
    return plat::E_NOTIMPL;
  }

 protected:
  ~CalloutManagerBaseC() override = default;
};

// The id of a process that has ended and been reaped (a shell's own); 0 when none could be run.
std::uint32_t EndedProcessId();

}  // namespace install_testing
