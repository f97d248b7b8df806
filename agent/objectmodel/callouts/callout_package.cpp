/*
 * Keeps a callout record's state: named text properties in an environment of its own, read and
 * written through a preference view that leaves "$(" references unexpanded, plus a user value and
 * a bounds-checked list of codebases.
 */
#include "agent/objectmodel/callouts/callout_package.h"

#include "agent/objectmodel/callouts/callout_registry.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"

namespace {

// The properties are a preference store used as a plain map: names without regard to case, no
// expansion of "$(" references, no "Fixed" companions.
EnvPreferencesC Properties(env_EnvironmentC* store) {
  EnvPreferencesC preferences(store);
  preferences.SetExpandVariables(false);
  return preferences;
}

}  // namespace

CalloutPackageC::CalloutPackageC()
    : properties_(std::make_unique<env_EnvironmentC>()), registry_(new KrlCalloutRegistryC()) {
  properties_->SetLockCheck(false);
  // The record holds one reference to its registry, which the destructor gives back.
  registry_->AddRef();
  (void)SetProperty(FromSystem8("MAPFILE"), FromSystem8(kDefaultCalloutMapFile));
}

CalloutPackageC::~CalloutPackageC() { registry_->Release(); }

plat::HRESULT CalloutPackageC::GetProperty(const StringC& name, StringC* value) {
  if (value == nullptr) return plat::E_POINTER;
  // The view is rebuilt for each call over the same store, so values set earlier are still there.
  EnvPreferencesC properties = Properties(properties_.get());
  *value = properties.ExistsByName(name) ? properties.GetValueByName(name, false) : StringC();
  // An unset name reads as empty, the same as one set to an empty text.
  return plat::S_OK;
}

plat::HRESULT CalloutPackageC::SetProperty(const StringC& name, const StringC& value) {
  Properties(properties_.get()).SetValueByName(name, value, true);
  return plat::S_OK;
}

plat::HRESULT CalloutPackageC::GetUserValue(std::int32_t* value) {
  if (value == nullptr) return plat::E_POINTER;
  *value = user_value_;
  return plat::S_OK;
}

plat::HRESULT CalloutPackageC::SetUserValue(std::int32_t value) {
  user_value_ = value;
  return plat::S_OK;
}

void CalloutPackageC::SetCodebaseCount(std::int32_t count) {
  // A count of 0 or less clears the list; any count drops every earlier codebase.
  codebases_.assign(count > 0 ? static_cast<std::size_t>(count) : 0, StringC());
}

void CalloutPackageC::SetCodebase(const StringC& text, std::int32_t index) {
  // With a count of 2, an index of 2 or -1 is ignored.
  if (index < 0 || index >= CodebaseCount()) return;
  codebases_[static_cast<std::size_t>(index)] = text;
}

StringC CalloutPackageC::Codebase(std::int32_t index) const {
  if (index < 0 || index >= CodebaseCount()) return StringC();
  return codebases_[static_cast<std::size_t>(index)];
}
