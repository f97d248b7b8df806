#include "agent/objectmodel/callouts/agent_classes.h"

#include "agent/download/client/bandwidth_limit.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/objects/context.h"

namespace {

ComFactoryC* MakeContextFactory() { return new KrlContextFactoryC(); }
ComFactoryC* MakeCalloutManagerFactory() { return new KrlCalloutManagerFactoryC(); }
ComFactoryC* MakeBandwidthLimitFactory() { return new ZudBandwidthLimitFactoryC(); }

ComClassEntryT g_context_class{CLSID_KrlContext, nullptr, 0, &MakeContextFactory};
ComClassEntryT g_callout_manager_class{CLSID_KrlCalloutManager, nullptr, 0,
                                       &MakeCalloutManagerFactory};
ComClassEntryT g_bandwidth_limit_class{CLSID_ZudBandwidthLimit, nullptr, 0,
                                       &MakeBandwidthLimitFactory};

// The task class comes first and the callout registry, multi-action, event, task callout, user
// dialog, peer-to-peer request action and bandwidth limit classes follow the callout manager, in
// that order, as each of them is built.
ComClassEntryT* const g_agent_classes[] = {
    &g_context_class,
    &g_callout_manager_class,
    &g_bandwidth_limit_class,
    nullptr,
};

}  // namespace

ComClassEntryT* const* GetAgentClassList() { return g_agent_classes; }
