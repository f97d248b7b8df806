/*
 * Implements the object-model context. The context owns a reference-counted container of global
 * attributes and hands out preference collections that share it. Each collection sends a name
 * through GlobalName: a name starting with "Global." goes to the shared container under the rest
 * of the name, and any other name goes to the preference store of whichever kit context is
 * current, looked up anew on every call. GetService returns process-wide registry and log-manager
 * views, a new user dialog, or objects borrowed from the current kit context. SetRunContext keeps
 * one process-wide context with its own reference.
 */
#include "agent/objectmodel/objects/context.h"

#include <cstdint>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/object_trace.h"
#include "agent/objectmodel/objects/user_dialog.h"
#include "common/appprefs/trace_output.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

constexpr char kGlobalPrefix[] = "Global.";
// Length without the terminating null: sizeof "Global." is 8, so 7 characters are compared and
// stripped.
constexpr std::int32_t kGlobalPrefixLength = sizeof kGlobalPrefix - 1;

// The global attribute's name: the rest of a name that begins with "Global." (any letter case);
// false for any other name, which is a preference.
bool GlobalName(const StringC& name, StringC* rest) {
  // The length test comes first so Left never asks for more than the name holds. For
  // "GlobalThird", Left(7) is "GlobalT", which is not "Global.", so that name is a preference.
  if (name.Length() < kGlobalPrefixLength ||
      !StringEqualsIgnoreCase(name.Left(kGlobalPrefixLength), FromAscii(kGlobalPrefix))) {
    return false;
  }
  *rest = name.Substring(kGlobalPrefixLength);
  return true;
}

// The preference store of the current kit context; null when there is none.
env_EnvironmentC* CurrentEnvironment() {
  KRContextC* context = GetCurrentContext();
  return context != nullptr ? context->GetEnvironment() : nullptr;
}

// The preference's parameter in the current store, made when missing; null without a store.
KrlEnvParamI* PreferenceParameter(const StringC& name) {
  env_EnvironmentC* environment = CurrentEnvironment();
  // Get makes the parameter when it is missing, which is why reading a preference through get_Item
  // creates it, empty.
  return environment != nullptr ? environment->Get(env_EnvOptsC(name)) : nullptr;
}

}  // namespace

KrlContextC::KrlContextC()
    : globals_(new AttributeContainerC()), dispatch_(this, this, IID_QVTKRContextI) {
  // This is the context's own reference. Each PreferencesC adds one more, so the container lives
  // until the last holder releases it.
  globals_->AddRef();
}

// Releases only the context's reference; collections still holding the container keep it alive.
KrlContextC::~KrlContextC() { globals_->Release(); }

void* KrlContextC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlContextC::get_Preferences(QVTAttributeCollectionI** preferences) {
  if (preferences == nullptr) return plat::E_INVALIDARG;
  // Every call makes a distinct collection, and all of them share globals_, so a global set
  // through one is seen through the others.
  auto* collection = new PreferencesC(globals_);
  collection->AddRef();
  *preferences = collection;
  return plat::S_OK;
}

plat::HRESULT KrlContextC::GetService(plat::REFGUID service, void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  if (service == IID_ComRegistryI || service == IID_ComNameRegistryI) {
    // QueryInterface adds the reference the caller then owns.
    return GetComRegistry()->QueryInterface(service, object);
  }
  if (service == IID_log_LogManagerI || service == IID_QVTKRLoggerI) {
    return GetLogManager()->QueryInterface(service, object);
  }
  if (service == IID_QVTKRUserDialogI) {
    // A new dialog on each call; the AddRef below is the caller's reference.
    auto* dialog = new KrlUserDialogC();
    dialog->AddRef();
    *object = static_cast<QVTKRUserDialogI*>(dialog);
    return plat::S_OK;
  }
  // Fetched at each call. The three objects below are borrowed and given without AddRef, so
  // callers must not Release them.
  KRContextC* kit_context = GetCurrentContext();
  if (service == kInteractionManagerService) {
    *object = kit_context->GetInteractionManager();
  } else if (service == kKitContextService) {
    *object = kit_context;
  } else if (service == kActionContextService) {
    *object = kit_context->GetActionContext();
  } else {
    return plat::E_NOINTERFACE;
  }
  return plat::S_OK;
}

// ---- KrlContextC::PreferencesC

KrlContextC::PreferencesC::PreferencesC(AttributeContainerC* globals)
    : globals_(globals),
      dispatch_(this, static_cast<QVTAttributeCollectionI*>(this), IID_QVTAttributeCollectionI) {
  // The collection's own reference, which lets it outlive the context that made it.
  globals_->AddRef();
}

KrlContextC::PreferencesC::~PreferencesC() { globals_->Release(); }

void* KrlContextC::PreferencesC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlContextC::PreferencesC::get_Item(plat::BSTR name, plat::BSTR* value) {
  const StringC key = StringC::FromWideText(name);
  StringC text;
  StringC global;
  if (GlobalName(key, &global)) {
    // A missing attribute or a failed read gives empty text rather than an error, so whatever
    // GetValue left in text is not returned.
    if (globals_->GetValue(global, &text) != plat::S_OK) text = StringC();
  } else if (KrlEnvParamI* parameter = PreferenceParameter(key)) {
    // With no current store, text stays empty and S_OK is still returned.
    text = parameter->GetValue();
  }
  *value = BSTRHolderC(text, true).Get();
  return plat::S_OK;
}

plat::HRESULT KrlContextC::PreferencesC::Unsupported(std::int32_t* value) {
  return UnsupportedCollectionOperation(value);
}

plat::HRESULT KrlContextC::PreferencesC::get_Count(std::int32_t* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  std::int32_t globals = 0;
  globals_->GetCount(&globals);
  env_EnvironmentC* environment = CurrentEnvironment();
  *count = globals + (environment != nullptr ? environment->GetCount() : 0);
  return plat::S_OK;
}

plat::HRESULT KrlContextC::PreferencesC::Add(plat::BSTR name, plat::BSTR value) {
  const StringC key = StringC::FromWideText(name);
  const StringC text = StringC::FromWideText(value);
  StringC global;
  if (GlobalName(key, &global)) {
    globals_->SetValue(global, text);
  } else if (KrlEnvParamI* parameter = PreferenceParameter(key)) {
    // With no current store the value is dropped silently and S_OK is still returned.
    parameter->SetValue(text);
  }
  return plat::S_OK;
}

plat::HRESULT KrlContextC::PreferencesC::AttributeExists(plat::BSTR name, std::int32_t* exists) {
  if (exists == nullptr) return plat::E_INVALIDARG;
  const StringC key = StringC::FromWideText(name);
  StringC global;
  bool found = false;
  if (GlobalName(key, &global)) {
    globals_->HasAttribute(global, &found);
  } else if (env_EnvironmentC* environment = CurrentEnvironment()) {
    // Contains only looks, unlike PreferenceParameter, so asking about a preference never creates
    // it.
    found = environment->Contains(key);
  }
  *exists = found ? 1 : 0;
  if (IsObjectTraceOn('X', 4)) {
    // Prints the address of the out parameter, not a value, next to the result.
    TracePrintf("KrlContextC::ExistsAttribute(%s, %ld) = %ld\n", Sys8StringBufC(key).Text(),
                static_cast<long>(reinterpret_cast<std::intptr_t>(exists)),
                static_cast<long>(*exists));
  }
  return plat::S_OK;
}

// The new context has count 0; whoever asked the factory takes the first reference.
plat::IUnknown* KrlContextFactoryC::Create() { return new KrlContextC(); }

namespace {

QVTKRContextI* g_run_context = nullptr;

}  // namespace

QVTKRContextI* GetRunContext() { return g_run_context; }

void SetRunContext(QVTKRContextI* context) {
  // AddRef on the new context before releasing the old, so setting the same context again never
  // drops its count to zero in between.
  if (context != nullptr) context->AddRef();
  QVTKRContextI* old = g_run_context;
  g_run_context = context;
  if (old != nullptr) old->Release();
}
