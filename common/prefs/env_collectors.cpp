/*
 * Implements the operation that clears the to-be-saved mark on each parameter a store walk hands
 * it.
 */
#include "common/prefs/env_collectors.h"

// A null parameter is skipped. The result is always true, so ForEach visits every entry.
bool env_OptResetPersistent::Apply(const StringC& /*name*/, KrlEnvParamI* parameter) {
  if (parameter) parameter->GetOptions()->SetFlags(kEnvOptToBeSaved, false);
  return true;
}
