// The user-mode instance's work after the upgrade: the program that started the upgrade is
// started again with its arguments, and the schedule agent reschedules the user's work.
#pragma once

#include <string>
#include <vector>

// The schedule agent's command line that reschedules the user's work.
inline constexpr char kUserRescheduleCommand[] =
    "timeragent.exe -o Catchup=Always -o IgnoreSelfUpdateState=TRUE -o Reschedule=TRUE "
    "-o ScheduleType=User";

// The command line that starts element 2 of the arguments (as left by the mode detection) again
// with elements 3 and up, each one word of its own (quoted, so that blanks, quotes and trailing
// backslashes inside an element survive); empty when there are no restart arguments (fewer than
// four elements).
std::string BuildUserRestartCommandLine(const std::vector<std::string>& arguments);

// Logs "Initiate TOLV migration ...", starts the user restart (when there is one) as a normal
// process and the user reschedule through the shell, neither waited for (at the requester when
// the context has one), and logs "TOLV migration complete". A start that fails is not reported.
void RescheduleUserAgent(const std::vector<std::string>& arguments);
