// A scanner plug-in of the tests. Built with an index it exports VldSecurityPlugin, which keeps
// the context it was given (SecanTestPluginContext), reports its call to the analysis as
// Clear(0x5EC00000 | index) (the tests' analysis records such calls instead of clearing) and
// returns SECAN_TEST_PLUGIN_STATUS. Built with SECAN_TEST_PLUGIN_NO_EXPORT it has no such
// export.
#include <cstdint>

#include "agent/security/secan/security_analysis.h"

#ifndef SECAN_TEST_MODULE_INDEX
#error SECAN_TEST_MODULE_INDEX names the module
#endif
#ifndef SECAN_TEST_PLUGIN_STATUS
#define SECAN_TEST_PLUGIN_STATUS 0
#endif

namespace {

KrlContextC* g_context = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) KrlContextC* SecanTestPluginContext() {
  return g_context;
}

#ifndef SECAN_TEST_PLUGIN_NO_EXPORT

extern "C" __attribute__((visibility("default"))) std::int32_t VldSecurityPlugin(
    KrlContextC* context, VldSecurityAnalysisI* analysis) {
  g_context = context;
  analysis->Clear(0x5EC00000u | SECAN_TEST_MODULE_INDEX);
  return static_cast<std::int32_t>(SECAN_TEST_PLUGIN_STATUS);
}

#endif
