// Hands the driver's token, session and domain functions down to the preference engine's
// identity and folder steps (common/prefs/computed_names.h), which sit below the driver. Called
// once at start-up, before the preference layers are built.
#pragma once

void InstallIdentityServices();
