// The tool's log call: category "G", level 0, through the process log manager.
#pragma once

#include "common/log/log_manager.h"
#include "programs/reboot/reboot_messages.h"

template <class... ArgsT>
void LogReboot(const reboot_messages::MessageT& message, ArgsT... arguments) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, message.id, message.text, arguments...);
}

inline const char* TrueFalse(bool value) { return value ? "true" : "false"; }
