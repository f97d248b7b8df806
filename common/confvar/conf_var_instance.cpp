#include <atomic>
#include <memory>
#include <mutex>

#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"

namespace {

std::atomic<ConfVarSchemaC*> g_schema{nullptr};

// Owns the process's schema; at exit it is no longer handed out before its nodes go.
struct SchemaHolderT {
  std::unique_ptr<ConfVarSchemaC> schema;
  ~SchemaHolderT() { g_schema.store(nullptr); }
};

}  // namespace

ConfVarSchemaC& BuildConfVarSchema() {
  static SchemaHolderT holder;
  static std::once_flag once;
  std::call_once(once, [] {
    StartConfVarEngine();
    holder.schema = std::make_unique<ConfVarSchemaC>();
    g_schema.store(holder.schema.get());
  });
  return *holder.schema;
}

ConfVarSchemaC* GetConfVarSchema() { return g_schema.load(); }
