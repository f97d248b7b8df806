#include "common/prefs/kit_context.h"

#include "common/prefs/env_environment.h"
#include "common/svc_api/client_proxy.h"

namespace {

// The top of the stack, null when it is empty.
KRContextC* g_stack_head = nullptr;

}  // namespace

env_EnvironmentI* env_GetCurrentStore() { return GetCurrentContext()->GetEnvironment(); }

KRContextC::KRContextC() : environment_(std::make_unique<env_EnvironmentC>()), link_(g_stack_head) {
  g_stack_head = this;
}

KRContextC::KRContextC(const KRContextC* below)
    : interaction_manager_(below->interaction_manager_),
      fatal_error_reporter_(below->fatal_error_reporter_),
      run_flags_(below->run_flags_),
      environment_(env_EnvironmentC::FromBase(below->environment_.get())),
      save_builder_(below->save_builder_),
      link_(g_stack_head),
      client_proxy_(below->client_proxy_),
      action_context_(below->action_context_) {
  g_stack_head = this;
}

KRContextC::~KRContextC() { g_stack_head = link_; }

env_EnvBuilderI* KRContextC::GetSaveBuilder() const { return save_builder_; }

KRContextC* KRContextC::SetSaveBuilder(env_EnvBuilderI* builder) {
  save_builder_ = builder;
  return this;
}

ngi_InteractionManagerI* KRContextC::GetInteractionManager() const { return interaction_manager_; }

env_EnvironmentC* KRContextC::GetEnvironment() const { return environment_.get(); }

std::uint32_t KRContextC::GetRunFlags() const { return run_flags_; }

svc_ClientProxyI* KRContextC::GetClientProxy() const { return client_proxy_; }

void* KRContextC::GetActionContext() const { return action_context_; }

void KRContextC::SetInteractionManager(ngi_InteractionManagerI* manager) {
  interaction_manager_ = manager;
}

FatalErrorReporterI* KRContextC::GetFatalErrorReporter() const { return fatal_error_reporter_; }

void KRContextC::SetFatalErrorReporter(FatalErrorReporterI* reporter) {
  fatal_error_reporter_ = reporter;
}

KRContextC* KRContextC::SetEnvironment(env_EnvironmentC* base) {
  // The store is the base of the store of every context pushed above this one, and may be the
  // base (or a base's base) of the given store: deleting it then would leave those layers
  // resting on freed memory, so the context keeps it.
  if (g_stack_head != this) return this;
  for (env_EnvironmentI* layer = base; layer; layer = layer->GetBase()) {
    if (layer == environment_.get()) return this;
  }
  environment_ = env_EnvironmentC::FromBase(base);
  return this;
}

void KRContextC::SetRunFlags(std::uint32_t flags) { run_flags_ = flags; }

void KRContextC::SetClientProxy(svc_ClientProxyI* proxy) { client_proxy_ = proxy; }

void KRContextC::SetActionContext(void* object) { action_context_ = object; }

KRContextC* KRContextC::PushCopy() { return new KRContextC(GetCurrentContext()); }

void KRContextC::Pop() { delete GetCurrentContext(); }

KRContextC* GetCurrentContext() {
  if (!g_stack_head) new KRContextC();  // links itself on top
  return g_stack_head;
}

bool HasRequester() { return GetCurrentContext()->GetClientProxy() != nullptr; }

RequesterIdentityC::RequesterIdentityC()
    : proxy_(GetCurrentContext()->GetClientProxy()),
      impersonating_(proxy_ != nullptr && proxy_->ImpersonateClient()) {}

RequesterIdentityC::~RequesterIdentityC() {
  if (impersonating_) proxy_->Revert();
}
