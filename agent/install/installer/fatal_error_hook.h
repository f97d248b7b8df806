// The installer's reporter of fatal errors, which the user-interface set-up hands to the run: the
// errors the calling thread recorded are shown through the inform interaction of the run's
// interaction manager.
#pragma once

#include "common/kit/fatal_error.h"

class ngi_InteractionManagerI;

class InformFatalErrorReporterC final : public FatalErrorReporterI {
 public:
  // The manager (null: nothing is shown) is not owned and must outlive the reporter.
  explicit InformFatalErrorReporterC(ngi_InteractionManagerI* manager) : manager_(manager) {}

  // Takes the manager's inform interaction (nothing without one), has it report the thread's
  // recorded errors (no title) and gives it back.
  void OnFatalError() override;

 private:
  ngi_InteractionManagerI* manager_;
};
