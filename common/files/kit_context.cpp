/*
 * Keeps a global stack of contexts. Constructing a context pushes it, and destroying one sets the
 * top back to the context it linked to, so contexts must be destroyed in reverse order of
 * construction. GetCurrentContext makes a default context whenever the stack is empty.
 * HasRequester reads the client proxy of whatever is on top.
 */
#include "common/files/kit_context.h"

namespace {

// The top of the stack, null when it is empty.
KRContextC* g_stack_head = nullptr;

}  // namespace

KRContextC::KRContextC() : link_(g_stack_head) { g_stack_head = this; }

KRContextC::~KRContextC() { g_stack_head = link_; }

env_EnvBuilderI* KRContextC::GetSaveBuilder() const { return save_builder_; }

KRContextC* KRContextC::SetSaveBuilder(env_EnvBuilderI* builder) {
  save_builder_ = builder;
  return this;
}

ngi_InteractionManagerI* KRContextC::GetInteractionManager() const { return interaction_manager_; }

env_EnvironmentC* KRContextC::GetEnvironment() const { return environment_; }

std::uint32_t KRContextC::GetRunFlags() const { return run_flags_; }

svc_ClientProxyI* KRContextC::GetClientProxy() const { return client_proxy_; }

void* KRContextC::GetActionContext() const { return action_context_; }

void KRContextC::SetInteractionManager(ngi_InteractionManagerI* manager) {
  interaction_manager_ = manager;
}

void KRContextC::SetRunFlags(std::uint32_t flags) { run_flags_ = flags; }

void KRContextC::SetClientProxy(svc_ClientProxyI* proxy) { client_proxy_ = proxy; }

void KRContextC::SetActionContext(void* object) { action_context_ = object; }

// On an empty stack this first makes a default context and then deletes it, so the stack is left
// empty.
void KRContextC::Pop() { delete GetCurrentContext(); }

KRContextC* GetCurrentContext() {
  if (!g_stack_head) new KRContextC();  // links itself on top
  return g_stack_head;
}

bool HasRequester() { return GetCurrentContext()->GetClientProxy() != nullptr; }
