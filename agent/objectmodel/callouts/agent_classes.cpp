/*
 * Lists the classes the agent serves in its own process, in the fixed order a ComServerC registers
 * them. Each entry pairs a class id with a function that allocates that class's factory, and
 * starts with a null and a zero that registration fills in. The null-terminated array is the only
 * thing handed out, and the entries it points to live for the process.
 */
#include "agent/objectmodel/callouts/agent_classes.h"

#include "agent/download/client/bandwidth_limit.h"
#include "agent/download/client/p2p_request_action.h"
#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_event.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/callouts/task_callout.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/user_dialog.h"

namespace {

// Each maker allocates a fresh factory with new on every call. The entries keep only the function,
// so no factory exists until something calls it.
ComFactoryC* MakeTaskFactory() { return new KrlTaskFactoryC(); }
ComFactoryC* MakeContextFactory() { return new KrlContextFactoryC(); }
ComFactoryC* MakeCalloutManagerFactory() { return new KrlCalloutManagerFactoryC(); }
ComFactoryC* MakeBandwidthLimitFactory() { return new ZudBandwidthLimitFactoryC(); }
ComFactoryC* MakeCalloutRegistryFactory() { return new KrlCalloutRegistryFactoryC(); }
ComFactoryC* MakeCalloutMultiActionFactory() { return new KrlCalloutMultiActionFactoryC(); }
ComFactoryC* MakeCalloutEventFactory() { return new KrlCalloutEventFactoryC(); }
ComFactoryC* MakeUserDialogFactory() { return new KrlUserDialogFactoryC(); }
ComFactoryC* MakeP2PRequestActionFactory() { return new KrlP2PRequestActionFactoryC(); }
ComFactoryC* MakeTaskCalloutFactory() { return new KrlTaskCalloutFactoryC(); }

// The null and the zero start empty, and after registration the tests find a non-null class object
// and a non-zero cookie in every entry. Registration therefore writes into these objects, and they
// must stay writable for that.
ComClassEntryT g_task_class{CLSID_KrlTask, nullptr, 0, &MakeTaskFactory};
ComClassEntryT g_context_class{CLSID_KrlContext, nullptr, 0, &MakeContextFactory};
ComClassEntryT g_callout_manager_class{CLSID_KrlCalloutManager, nullptr, 0,
                                       &MakeCalloutManagerFactory};
ComClassEntryT g_bandwidth_limit_class{CLSID_ZudBandwidthLimit, nullptr, 0,
                                       &MakeBandwidthLimitFactory};
ComClassEntryT g_callout_registry_class{CLSID_KrlCalloutRegistry, nullptr, 0,
                                        &MakeCalloutRegistryFactory};
ComClassEntryT g_callout_multi_action_class{CLSID_KrlCalloutMultiAction, nullptr, 0,
                                            &MakeCalloutMultiActionFactory};
ComClassEntryT g_callout_event_class{CLSID_KrlCalloutEvent, nullptr, 0, &MakeCalloutEventFactory};
ComClassEntryT g_user_dialog_class{CLSID_KrlUserDialog, nullptr, 0, &MakeUserDialogFactory};
ComClassEntryT g_p2p_request_action_class{CLSID_KrlP2PRequestAction, nullptr, 0,
                                          &MakeP2PRequestActionFactory};

// The bandwidth limit is defined fourth but registered last, and this entry, defined last, is
// registered seventh after the callout event. Registration follows the list below, not the order
// of definition.
ComClassEntryT g_task_callout_class{CLSID_KrlTaskCallout, nullptr, 0, &MakeTaskCalloutFactory};

// The ten classes the agent serves, in the order they are registered.
ComClassEntryT* const g_agent_classes[] = {
    &g_task_class,
    &g_context_class,
    &g_callout_manager_class,
    &g_callout_registry_class,
    &g_callout_multi_action_class,
    &g_callout_event_class,
    &g_task_callout_class,
    &g_user_dialog_class,
    &g_p2p_request_action_class,
    &g_bandwidth_limit_class,
    nullptr,
};

}  // namespace

// Returns the array's first element. The trailing null is the only end marker, so callers walk
// until they reach it.
ComClassEntryT* const* GetAgentClassList() { return g_agent_classes; }
