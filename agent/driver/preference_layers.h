// The agent's preference layering at start-up, and the saving of the user's preferences when
// the run ends.
//
// BuildPreferenceLayers fills the store of the current kit context from every source, each later
// source overriding the earlier ones within the limits of the "Fixed"/"Fxd" locks:
//   1. the built-in and computed defaults;
//   2. the preliminary values of the agent's machine key (no lock test, no companions): where
//      the network preference file is, the network settings, the saved server credentials and
//      the logging settings;
//   3. the network preference file named by GlobalConfigSource as it stands now;
//   4. the machine keys of the components Root, Common and SecurityAgent, each followed by its
//      machine policy key;
//   5. the agent's machine key, whose main preference values are then written back into it
//      (created when missing), so that it shows the values the agent runs with;
//   6. the agent's machine policy key;
//   7. the user keys of Root and Common, each followed by its user policy key;
//   8. the agent's user key;
//   9. (no values) a second builder over the agent's user key becomes the context's saver of
//      the user's preferences: code that wants a preference kept in the user's hive registers
//      its name with the saver's AddSaveName;
//  10. the agent's user policy key;
//  11. the command line;
// and finally the facts the driver computes itself, which override every layer: ProgramPath,
// UserAccountName, MultiUserSupport, CanModifyPrivate, CanModifyPublic and MachineName, and
// UserId and MachineId where no layer set them (from UserName and MachineName).
//
// Both functions run on the thread that runs the agent, before (and after) other threads use the
// store. Nothing is reported: a missing key, value or file leaves the store as it was for that
// layer.
#pragma once

#include "agent/driver_base/user_opt_processor_builder.h"
#include "common/prefs/computed_names.h"

// The layering over the current context's store; the command-line record is applied last
// (null: none). The defaults' identity and folder steps, and the layers of the user's hive, run
// with the services of the run (for a plain run env_PlainRunIdentityServices, for a worker run
// WorkerRunIdentityServices): in a worker run they are read as the requester. A saver left in the
// context by an earlier layering is deleted unsaved and replaced.
void BuildPreferenceLayers(const zud_UserOptionsProcessorI* command_line,
                           const env_IdentityServicesC& services);

// The services of a worker run: the identity functions of the thread's token, impersonation of
// the requester through the current context's client proxy, the requester's environment.
env_IdentityServicesC WorkerRunIdentityServices();

// When the current context holds a saver of the user's preferences: saves the context's store
// through it, deletes it and clears it from the context. Nothing otherwise.
void FlushContextPreferences();
