// KRContextC: the kit context, through which every subsystem reaches the run's preference store,
// interaction manager, fatal-error reporter, run-flag word, user-preference saver, the client proxy
// of a worker run and the object of the running callout action.
//
// Contexts form one process-wide stack (intrusive links); its top is the current context
// (GetCurrentContext). Contexts are made only by GetCurrentContext (the default context) and by
// pushing, always on the heap, and are destroyed in the reverse order of their making: the
// destructor sets the stack head to the destroyed context's link whatever the head was.
//
// Each context owns its preference store. The default context starts with an empty outermost
// store; a pushed context's store is a layer over the store of the context below it
// (env_EnvironmentC::FromBase), so what nested work changes there goes with the context. The
// current context's store is the preference engine's current store (env_GetCurrentStore).
//
// The stack is changed only on the thread that runs the agent; other threads may read the
// current context while nothing is pushed or popped.
#pragma once

#include <cstdint>
#include <memory>

class env_EnvironmentC;
class env_EnvBuilderI;
class FatalErrorReporterI;
class ngi_InteractionManagerI;
class svc_ClientProxyI;

class KRContextC {
 public:
  // Bits of the run-flag word. The context only stores the word; the driver and the installer
  // give the bits their meaning.
  static constexpr std::uint32_t kRunFlagNone = 0x0;
  static constexpr std::uint32_t kRunFlagStage = 0x1;
  static constexpr std::uint32_t kRunFlagInstall = 0x2;
  static constexpr std::uint32_t kRunFlagRunInstalled = 0x4;
  static constexpr std::uint32_t kRunFlag08 = 0x8;
  static constexpr std::uint32_t kRunFlagBasePackage = 0x10;
  static constexpr std::uint32_t kRunFlagTransformMet = 0x20;
  static constexpr std::uint32_t kRunFlagBaseNameRule = 0x40;
  // Every bit except 0x10 and 0x20.
  static constexpr std::uint32_t kRunFlagsDefault = 0xFFFFFFCF;

  KRContextC(const KRContextC&) = delete;
  KRContextC& operator=(const KRContextC&) = delete;

  // Unlinks the context from the stack (head := link) and deletes its preference store. The
  // interaction manager, fatal-error reporter, save builder, client proxy and action context are
  // not owned and are left alone.
  virtual ~KRContextC();
  // The builder through which the preferences registered for saving are written back at the end
  // of the run (the user's registry layer); null when none is set. Not owned.
  virtual env_EnvBuilderI* GetSaveBuilder() const;
  // Stores the builder (null clears it); returns the context.
  virtual KRContextC* SetSaveBuilder(env_EnvBuilderI* builder);
  virtual ngi_InteractionManagerI* GetInteractionManager() const;
  // The preference store of this nesting level, owned by the context; never null.
  virtual env_EnvironmentC* GetEnvironment() const;
  virtual std::uint32_t GetRunFlags() const;
  // Null outside a worker run.
  virtual svc_ClientProxyI* GetClientProxy() const;
  virtual void* GetActionContext() const;
  virtual void SetInteractionManager(ngi_InteractionManagerI* manager);
  // What ReportFatalError tells of each fatal error (null: nothing); not owned.
  virtual FatalErrorReporterI* GetFatalErrorReporter() const;
  virtual void SetFatalErrorReporter(FatalErrorReporterI* reporter);
  // Deletes the context's store and makes a new one layered over the given store, which the
  // context does not own and which must outlive the layer (a null store gives an empty
  // outermost store). The store is kept, and nothing changes, when another store still rests on
  // it: when the context is not the current one (contexts pushed above it are layered over its
  // store), or when the given store is the context's own store or a layer over it. Returns the
  // context.
  virtual KRContextC* SetEnvironment(env_EnvironmentC* base);
  virtual void SetRunFlags(std::uint32_t flags);
  virtual void SetClientProxy(svc_ClientProxyI* proxy);
  virtual void SetActionContext(void* object);
  // Makes a new context copied from the current context (whichever context this is called on):
  // the same interaction manager, fatal-error reporter, run flags, save builder, client proxy and
  // action context, and a new store layered over the current context's store. The new context
  // becomes current and is returned.
  virtual KRContextC* PushCopy();
  // Destroys the current context (whichever context this is called on), which makes the one
  // below it current.
  virtual void Pop();

  bool HasInteractionManager() const { return interaction_manager_ != nullptr; }

 private:
  friend KRContextC* GetCurrentContext();

  // A context with the defaults and an empty store, linked on top of the stack.
  KRContextC();
  // A copy of the other context with a store layered over the other's, linked on top.
  explicit KRContextC(const KRContextC* below);

  ngi_InteractionManagerI* interaction_manager_ = nullptr;
  FatalErrorReporterI* fatal_error_reporter_ = nullptr;
  std::uint32_t run_flags_ = kRunFlagsDefault;
  std::unique_ptr<env_EnvironmentC> environment_;
  env_EnvBuilderI* save_builder_ = nullptr;
  KRContextC* link_ = nullptr;
  svc_ClientProxyI* client_proxy_ = nullptr;
  void* action_context_ = nullptr;
};

// The top of the context stack; when the stack is empty, a default context is made first (run
// flags 0xFFFFFFCF, an empty preference store, nothing else set). Never null.
KRContextC* GetCurrentContext();

// True when the current context holds a client proxy: the program runs as a worker on behalf of
// a requester.
bool HasRequester();

// While it lives, the calling thread acts as the requester of a worker run (the current context's
// client proxy impersonates it); outside a worker run it does nothing. What was impersonated is
// reverted however the scope is left.
class RequesterIdentityC {
 public:
  RequesterIdentityC();
  ~RequesterIdentityC();
  RequesterIdentityC(const RequesterIdentityC&) = delete;
  RequesterIdentityC& operator=(const RequesterIdentityC&) = delete;

  // True while the thread acts as the requester.
  bool Impersonating() const { return impersonating_; }
  // False in a worker run whose requester could not be impersonated.
  bool ActsAsRequester() const { return proxy_ == nullptr || impersonating_; }

 private:
  svc_ClientProxyI* proxy_;
  bool impersonating_;
};
