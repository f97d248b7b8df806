// The agent's class list: the classes the agent serves in its own process, in the order the
// class server registers them (see agent/objectmodel/objects/class_server.h). The program's entry
// builds its ComServerC over it.
#pragma once

#include "agent/objectmodel/objects/class_server.h"

// The null-terminated list. Its entries live for the process and record what the registration
// made of them.
ComClassEntryT* const* GetAgentClassList();
