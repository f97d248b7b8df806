#include "common/kit/variables.h"

#include <cstring>
#include <vector>

#include "common/prefs/kit_context.h"
#include "common/runtime/c_text.h"
#include "platform/env.h"

namespace {

std::optional<std::string> CopyOf(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

const krk_VariableC* AsVariable(const void* value) {
  return static_cast<const krk_VariableC*>(value);
}

}  // namespace

krk_TagC::krk_TagC(const char* name, const char* value)
    : name_(CopyOf(name)), value_(CopyOf(value)) {}

krk_TagC::~krk_TagC() = default;

void krk_TagC::SetName(const char* name) { name_ = CopyOf(name); }

void krk_TagC::SetValue(const char* value) { value_ = CopyOf(value); }

const char* krk_TagC::GetName() const { return name_ ? name_->c_str() : nullptr; }

const char* krk_TagC::GetValue() const { return value_ ? value_->c_str() : nullptr; }

krk_VariableC::krk_VariableC(const char* name, const char* value, bool environment, bool override)
    : krk_TagC(name, value), environment_(environment || override), override_(override) {}

std::string krk_VariableC::FormatAssignment() const {
  const char* name = GetName();
  const char* value = GetValue();
  std::string result = name ? name : "";
  result.push_back('=');
  if (value) result.append(value);
  return result;
}

int krk_VariableC::MatchAssignment(const char* text) const {
  if (!text) return 1;
  const char* name = GetName();
  if (!name) name = "";
  std::size_t length = std::strlen(name);
  if (int difference = CompareTextNoCaseN(text, name, length)) return difference;
  return text[length] == '=' ? 0 : static_cast<unsigned char>(text[length]);
}

krk_VariableListC::krk_VariableListC() : krk_ListC(true, true) {}

krk_VariableListC::~krk_VariableListC() {
  for (krk_ListNodeC* node = Head(); node; node = node->Next()) {
    delete static_cast<krk_VariableC*>(node->Value());
  }
}

int krk_VariableListC::Compare(const void* a, const void* b) const {
  const krk_VariableC* x = AsVariable(a);
  const krk_VariableC* y = AsVariable(b);
  int names = krk_CompareTextNoCase(x->GetName(), y->GetName());
  if (names != 0) return names;
  if (x->IsOverride() == y->IsOverride()) {
    return static_cast<int>(x->IsEnvironment()) - static_cast<int>(y->IsEnvironment());
  }
  return static_cast<int>(y->IsOverride()) - static_cast<int>(x->IsOverride());
}

const char* krk_VariableListC::Lookup(const char* name) const {
  for (krk_ListNodeC* node = Head(); node; node = node->Next()) {
    const krk_VariableC* variable = AsVariable(node->Value());
    if (krk_CompareTextNoCase(variable->GetName(), name) != 0) continue;
    if (!variable->IsEnvironment() || variable->IsOverride()) return variable->GetValue();
    const char* inherited = GetRequesterEnvironmentVariable(name);
    return inherited ? inherited : variable->GetValue();
  }
  return GetRequesterEnvironmentVariable(name);
}

const char* krk_VariableListC::SetOwnerText(const char* text) {
  owner_text_ = CopyOf(text);
  return GetOwnerText();
}

const char* GetRequesterEnvironmentVariable(const char* name) {
  static std::string value;
  if (HasRequester()) return nullptr;
  if (!name) return nullptr;
  std::vector<char> buffer(256);
  for (;;) {
    plat::DWORD length =
        plat::GetEnvironmentVariableA(name, buffer.data(), static_cast<plat::DWORD>(buffer.size()));
    if (length == 0 && plat::GetLastError() != plat::ERROR_SUCCESS) return nullptr;
    if (length < buffer.size()) {
      value.assign(buffer.data(), length);
      return value.c_str();
    }
    buffer.resize(length);
  }
}
