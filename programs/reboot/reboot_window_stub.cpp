/*
 * Returns kOutcomeNothing at once, without opening any prompt window.
 */
#include "programs/reboot/reboot_main.h"

std::int32_t RunRebootPrompt() { return kOutcomeNothing; }
