// The network preference layer: the preference file that the preference GlobalConfigSource
// names, read with the rules of the preference-file builder (pref_file_builder.h) under a class
// of its own, so that the layering says which role the file plays.
#pragma once

#include "common/foundation/string_handle.h"
#include "common/prefs/pref_file_builder.h"

class env_EnvNetworkBuilderC : public env_EnvPrefFileBuilderC {
 public:
  // The path of the network preference file; empty: the first Build takes it from
  // GlobalConfigSource.
  explicit env_EnvNetworkBuilderC(const StringC& file_name);
  ~env_EnvNetworkBuilderC() override;
};
