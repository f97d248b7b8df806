#include <mutex>

#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"
#include "common/runtime/process_services.h"

namespace {

// The process object owns the schema; while its nodes go, it is no longer handed out.
constinit ProcessServiceKeyT kSchemaKey{"configuration schema"};
// Makes the start-up reads and the build one step: nobody sees a schema built before them.
std::mutex g_build_lock;

}  // namespace

ConfVarSchemaC& BuildConfVarSchema() {
  ProcessServicesC& services = ProcessServicesC::CurrentOrStanding();
  if (ConfVarSchemaC* schema = services.FindValue<ConfVarSchemaC>(kSchemaKey)) return *schema;
  std::lock_guard<std::mutex> hold(g_build_lock);
  if (ConfVarSchemaC* schema = services.FindValue<ConfVarSchemaC>(kSchemaKey)) return *schema;
  StartConfVarEngine();
  return ProcessServicesC::Get<ConfVarSchemaC>(kSchemaKey);
}

ConfVarSchemaC* GetConfVarSchema() {
  return ProcessServicesC::CurrentOrStanding().FindValue<ConfVarSchemaC>(kSchemaKey);
}
