#include "common/confvar/conf_var_schema.h"

// The members are built in declaration order before the body runs, so the list is taken once
// every node exists.
ConfVarSchemaC::ConfVarSchemaC() : nodes_(ListNodes()) {}
