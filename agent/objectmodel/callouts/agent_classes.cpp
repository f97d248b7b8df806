#include "agent/objectmodel/callouts/agent_classes.h"

#include "agent/download/client/p2p_request_action.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/user_dialog.h"

namespace {

ComFactoryC* MakeContextFactory() { return new KrlContextFactoryC(); }
ComFactoryC* MakeCalloutManagerFactory() { return new KrlCalloutManagerFactoryC(); }
ComFactoryC* MakeUserDialogFactory() { return new KrlUserDialogFactoryC(); }
ComFactoryC* MakeP2PRequestActionFactory() { return new KrlP2PRequestActionFactoryC(); }

ComClassEntryT g_context_class{CLSID_KrlContext, nullptr, 0, &MakeContextFactory};
ComClassEntryT g_callout_manager_class{CLSID_KrlCalloutManager, nullptr, 0,
                                       &MakeCalloutManagerFactory};
ComClassEntryT g_user_dialog_class{CLSID_KrlUserDialog, nullptr, 0, &MakeUserDialogFactory};
ComClassEntryT g_p2p_request_action_class{CLSID_KrlP2PRequestAction, nullptr, 0,
                                          &MakeP2PRequestActionFactory};

// The task class comes first and the callout registry, multi-action, event, task callout, user
// dialog, peer-to-peer request action and bandwidth limit classes follow the callout manager, in
// that order, as each of them is built.
ComClassEntryT* const g_agent_classes[] = {
    &g_context_class, &g_callout_manager_class, &g_user_dialog_class, &g_p2p_request_action_class,
    nullptr,
};

}  // namespace

ComClassEntryT* const* GetAgentClassList() { return g_agent_classes; }
