#include "agent/objectmodel/callouts/agent_classes.h"

#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/task_callout.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/task.h"

namespace {

ComFactoryC* MakeTaskFactory() { return new KrlTaskFactoryC(); }
ComFactoryC* MakeContextFactory() { return new KrlContextFactoryC(); }
ComFactoryC* MakeCalloutManagerFactory() { return new KrlCalloutManagerFactoryC(); }
ComFactoryC* MakeTaskCalloutFactory() { return new KrlTaskCalloutFactoryC(); }

ComClassEntryT g_task_class{CLSID_KrlTask, nullptr, 0, &MakeTaskFactory};
ComClassEntryT g_context_class{CLSID_KrlContext, nullptr, 0, &MakeContextFactory};
ComClassEntryT g_callout_manager_class{CLSID_KrlCalloutManager, nullptr, 0,
                                       &MakeCalloutManagerFactory};
ComClassEntryT g_task_callout_class{CLSID_KrlTaskCallout, nullptr, 0, &MakeTaskCalloutFactory};

// The callout registry, multi-action and event classes come between the callout manager and the
// task callout, and the user dialog, peer-to-peer request action and bandwidth limit classes
// follow the task callout, in that order, as each of them is built.
ComClassEntryT* const g_agent_classes[] = {
    &g_task_class, &g_context_class, &g_callout_manager_class, &g_task_callout_class, nullptr,
};

}  // namespace

ComClassEntryT* const* GetAgentClassList() { return g_agent_classes; }
