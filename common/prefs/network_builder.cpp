/*
 * The network builder adds nothing to the preference-file builder except its own class.
 */
#include "common/prefs/network_builder.h"

env_EnvNetworkBuilderC::env_EnvNetworkBuilderC(const StringC& file_name)
    : env_EnvPrefFileBuilderC(file_name) {}

env_EnvNetworkBuilderC::~env_EnvNetworkBuilderC() = default;
