#include "agent/download/client/base_url.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "agent/download/client/net_prefs.h"
#include "agent/driver_base/command_line_processor.h"
#include "common/foundation/text_conversions.h"
#include "common/foundation/utf_walk.h"
#include "common/kit/kit_trace.h"
#include "common/log/log_manager.h"
#include "common/log/url_passwords.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/url.h"

namespace {

namespace N = PreferenceNames;

constexpr std::int32_t kLogCategory = 'G';
constexpr std::int32_t kLogLevel = 1;

constexpr char kWillBeUsedText[] = "\1\1i\1Base URL \u201c%1$s\u201d will be used";
constexpr char kDiscardedText[] =
    "\1\1w\1Unable to access \u201c%1$s\u201d; server has been discarded from failover list";
constexpr char kAppendedText[] = "\1\1i\1Base URL \u201c%1$s\u201d appended to the list";
constexpr char kAdjustedText[] = "\1\1i\1Base URL adjusted to \u201c%1$s\u201d";

// Trace bits of the letter 'B' of the download client's trace flags.
constexpr int kTraceCurrentBase = 2;  // 0x4
constexpr int kTraceMarkBad = 3;      // 0x8
constexpr int kTraceAdd = 5;          // 0x20
constexpr int kTraceAdjust = 6;       // 0x40

env_EnvOptsC Opts(const PreferenceNameC& name) { return env_EnvOptsC(name.Get(), 0); }

env_EnvironmentI* Store() { return env_GetCurrentStore(); }

// The raw value of a single-valued preference; a missing one reads empty (and is not made).
StringC Raw(env_EnvironmentI* store, const PreferenceNameC& name) {
  if (store == nullptr) return StringC();
  return store->Find(Opts(name))->GetValue();
}
StringC Raw(const PreferenceNameC& name) { return Raw(Store(), name); }

void SetRaw(env_EnvironmentI* store, const PreferenceNameC& name, const StringC& value) {
  if (store != nullptr) store->Get(Opts(name))->SetValue(value);
}
void SetRaw(const PreferenceNameC& name, const StringC& value) { SetRaw(Store(), name, value); }

bool EndsWithSlash(const StringC& text) {
  return !text.IsEmpty() && text.CharAt(text.Length() - 1) == '/';
}

// Whether the parameter holds a value equal to the text.
bool Holds(KrlEnvParamI* parameter, const StringC& text) {
  if (parameter == nullptr || parameter->IsEmpty()) return false;
  parameter->MoveFirst();
  for (;;) {
    if (parameter->GetValue() == text) return true;
    if (parameter->IsAtLast()) return false;
    parameter->MoveNext();
  }
}

bool IsAsciiText(const char* text) {
  const std::size_t length = std::strlen(text);
  return utf_walk::AsciiPrefix(reinterpret_cast<const std::uint8_t*>(text), length) == length;
}

bool Trace(int bit) { return GetZudTrace()->IsSet('B', bit); }

// The text for a log or trace line: roots and package URLs may carry a password (the candidates
// keep it, since the retrieval needs it), which never goes into a line.
std::string ShownText(const StringC& text) { return HideUrlPasswordsInBytes(ToSystem8(text)); }
std::string ShownText(const char* text) {
  return text != nullptr ? HideUrlPasswordsInBytes(text) : std::string("(null)");
}

void TracePrintf(const char* format, const StringC& argument) {
  if (krk_TraceC* trace = GetKitTrace()) trace->Printf(format, ShownText(argument).c_str());
}

}  // namespace

std::int32_t zud_BaseUrlC::CountCandidateRoots() {
  env_EnvironmentI* store = Store();
  if (store == nullptr) return 0;
  return store->Find(N::BaseURL_Good)->GetCount();
}

StringC zud_BaseUrlC::GetCurrentRoot() { return ChooseRoot(nullptr); }

StringC zud_BaseUrlC::ChooseRoot(StringC* url) {
  env_EnvironmentI* store = Store();
  if (store == nullptr) {
    if (url != nullptr) *url = StringC();
    return StringC();
  }
  // A parameter stays where it is until its own name is removed, which nothing below does.
  KrlEnvParamI* current = store->Get(Opts(N::BaseURL_Root));
  StringC root = current->GetValue();
  if (!root.IsEmpty()) {
    if (url != nullptr) *url = root + Raw(store, N::BaseURL_Relative);
    return root;
  }
  // The first candidate, when there is one, is the value under the cursor after MoveFirst.
  KrlEnvParamI* good = store->Get(N::BaseURL_Good);
  good->MoveFirst();
  if (!good->IsEmpty()) {
    root = good->GetValue();
    good->RemoveCurrent();
  }
  current->SetValue(root);
  const StringC relative = Raw(store, N::BaseURL_Relative);
  const StringC joined = root + relative;
  if (!relative.IsEmpty()) SetRaw(store, N::BaseURL_Current, joined);
  LogEvent(kBaseUrlWillBeUsed, kWillBeUsedText, root);
  StringC chosen = current->GetValue();
  if (url != nullptr) *url = chosen.Impl() == root.Impl() ? joined : chosen + relative;
  return chosen;
}

StringC zud_BaseUrlC::PeekCurrentRoot() {
  env_EnvironmentI* store = Store();
  if (store == nullptr) return StringC();
  StringC root = Raw(store, N::BaseURL_Root);
  if (root.IsEmpty()) {
    KrlEnvParamI* good = store->Find(N::BaseURL_Good);
    if (good != nullptr && !good->IsEmpty()) {
      good->MoveFirst();
      root = good->GetValue();
    }
  }
  return root.IsEmpty() ? root : EnvPreferencesC(store).ExpandText(root);
}

StringC zud_BaseUrlC::GetRelative() { return Raw(N::BaseURL_Relative); }

const char* zud_BaseUrlC::GetCurrentBase(const UrlTargetC* target) {
  static std::string* buffer = new std::string;  // the caller copies it before the next call
  const char* name = target != nullptr ? target->GetName() : nullptr;
  if (Trace(kTraceCurrentBase)) {
    if (krk_TraceC* trace = GetKitTrace()) {
      const char* second = target != nullptr ? target->GetSecond() : nullptr;
      trace->Printf("zud_BaseUrlC::GetCurrentBase(%s,%s)\n", ShownText(name).c_str(),
                    ShownText(second).c_str());
    }
  }
  StringC text;
  (void)ChooseRoot(&text);
  if ((text.IsEmpty() || EndsWithSlash(text)) && name != nullptr) {
    if (IsAsciiText(name)) {
      // ASCII bytes are the same characters in every system code page: no need to convert the
      // name to append it.
      *buffer = ToSystem8(text);
      buffer->append(name);
      return buffer->c_str();
    }
    text += FromSystem8(name);
  }
  *buffer = ToSystem8(text);
  return buffer->c_str();
}

void zud_BaseUrlC::MarkCurrentAsBad() {
  const bool trace = Trace(kTraceMarkBad);
  if (trace) TracePrintf("zud_BaseUrlC::MarkCurrentAsBad() --> %s", StringC());
  env_EnvironmentI* store = Store();
  if (store != nullptr && store->Contains(N::BaseURL_Root.Get())) {
    const StringC root = store->Get(Opts(N::BaseURL_Root))->GetValue();
    // An empty root is "no candidate left": there is nothing to discard or to warn about.
    if (!root.IsEmpty()) {
      store->Get(N::BaseURL_Bad)->AddValue(root, false);
      if (trace) TracePrintf("%s", root);
      LogEvent(kBaseUrlDiscarded, kDiscardedText, root);
    }
    store->Remove(N::BaseURL_Root.Get());
    store->Remove(N::BaseURL_Current.Get());
  }
  if (trace) TracePrintf("\n", StringC());
}

void zud_BaseUrlC::AddBaseUrl(const URLRecordC& url) {
  std::unique_ptr<char[]> text = url.ToText(true);
  AddBase(text ? text.get() : "");
}

void zud_BaseUrlC::AddBase(const char* url) { AddBase(FromSystem8(url)); }

void zud_BaseUrlC::AddBase(const StringC& url) {
  const bool trace = Trace(kTraceAdd);
  if (trace) TracePrintf("zud_BaseUrlC::AddBase(%s) ", url);
  StringC root;
  RewriteWithDownloadRoot(root, url);
  if (!root.IsEmpty()) {
    AddRoot(root);
    const StringC relative = url.Substring(root.Length());
    EnvPreferencesC prefs;
    prefs.SetValueByName(N::BaseURL_Relative, relative);
    prefs.SetValueByName(N::BaseURL_Current, prefs.GetValueByName(N::BaseURL_Root) + relative);
  }
  if (trace) TracePrintf("\n", StringC());
}

bool zud_BaseUrlC::AddRoot(const StringC& root) { return AddRoot(root, AddLines()); }

zud_BaseUrlC::AddLinesT zud_BaseUrlC::AddLines() {
  return AddLinesT{Trace(kTraceAdd), LogTakes(kLogCategory, kLogLevel)};
}

bool zud_BaseUrlC::AddRoot(const StringC& root, AddLinesT lines) {
  const bool trace = lines.trace;
  if (trace) TracePrintf("zud_BaseUrlC::AddRoot(%s) ", root);
  env_EnvironmentI* store = Store();
  if (root.IsEmpty() || store == nullptr) return false;
  // The candidates' list keeps unique values: adding one already listed adds nothing. Whatever
  // the answer, the candidates' list exists afterwards, and the discarded one too unless the
  // root was a candidate or in use already.
  KrlEnvParamI* good = store->Get(N::BaseURL_Good);
  if (Raw(store, N::BaseURL_Root) == root) return false;
  if (Holds(store->Find(N::BaseURL_Bad), root) || !good->AddValue(root, false)) return false;
  (void)store->Get(N::BaseURL_Bad);
  if (trace) TracePrintf("\n\tBaseAdded --> %s", root);
  if (lines.log) WriteLogEvent(kBaseUrlAppended, kAppendedText, root);
  return true;
}

void zud_BaseUrlC::AdjustBasesRelative(const char* text) {
  const StringC adjustment = FromSystem8(text);
  const bool trace = Trace(kTraceAdjust);
  if (trace) {
    TracePrintf("zud_BaseUrlC::AdjustBasesRelative(%s) ", adjustment);
    TracePrintf("\n\tAdjusting --> %s ", adjustment);
  }
  if (IsURLText(text)) {
    ClearFailover();
    AddBase(adjustment);
  } else {
    StringC relative;
    bool changed = false;
    if (adjustment.IsEmpty() || adjustment.CharAt(0) != '/') {
      std::unique_ptr<char[]> resolved =
          ResolveRelativeUrl(text, ToSystem8(GetRelative()).c_str(), true);
      if (resolved) {
        relative = FromSystem8(resolved.get());
        changed = true;
      }
    } else {
      relative = adjustment.Substring(1);
      changed = true;
    }
    if (changed) {
      SetRaw(N::BaseURL_Relative, relative);
      SetRaw(N::BaseURL_Current, Raw(N::BaseURL_Root) + relative);
    }
  }
  LogEvent(kBaseUrlAdjusted, kAdjustedText, adjustment);
  if (trace) TracePrintf("\n", StringC());
}

void zud_BaseUrlC::SetLocationPreferences() {
  StringC root = GetCurrentRoot();
  const StringC install = root + GetRelative();
  EnvPreferencesC prefs;
  prefs.SetValueByName(N::InstallURL, install);
  const std::int32_t last_slash = install.FindLastChar('/');
  prefs.SetValueByName(N::BaseURL, last_slash >= 0 ? install.Left(last_slash + 1) : StringC());
  prefs.SetValueByName(N::CurrentRootURL, root);
  if (!root.IsEmpty() && !EndsWithSlash(root)) root.AppendChar('/');
  const std::int32_t n = std::min(install.Length(), root.Length()) - 1;
  // FindChar searches from the position after its second argument.
  const std::int32_t slash = install.FindChar('/', n);
  prefs.SetValueByName(N::AllPkgBaseURL, slash >= 0 ? install.Left(slash + 1) : StringC());
}

void zud_BaseUrlC::ClearFailover() {
  env_EnvironmentI* store = Store();
  if (store == nullptr) return;
  for (const PreferenceNameC* name :
       {&N::BaseURL_Root, &N::BaseURL_Current, &N::BaseURL_Relative}) {
    store->Remove(name->Get());
  }
  store->Remove(static_cast<const env_EnvOptsC&>(N::BaseURL_Good).GetName());
  store->Remove(static_cast<const env_EnvOptsC&>(N::BaseURL_Bad).GetName());
}

void zud_BaseUrlC::RemoveValue(KrlEnvParamI* parameter, const StringC& text) {
  if (parameter == nullptr) return;
  parameter->MoveFirst();
  if (Holds(parameter, text)) parameter->RemoveCurrent();
}

void zud_BaseUrlC::LogEvent(std::uint32_t id, const char* default_text, const StringC& argument) {
  // The argument's text is made only for a line that some logger writes.
  if (LogTakes(kLogCategory, kLogLevel)) WriteLogEvent(id, default_text, argument);
}

void zud_BaseUrlC::WriteLogEvent(std::uint32_t id, const char* default_text,
                                 const StringC& argument) {
  GetLogManager()->LogMessageParts(
      kLogCategory, kLogLevel, static_cast<std::int32_t>((id >> 16) & 0xFFF),
      static_cast<std::int32_t>(id & 0xFFFF), default_text, ShownText(argument).c_str());
}

const char* GetInstallUrl() {
  static std::string* buffer = new std::string;  // the caller copies it before the next call
  *buffer = ToSystem8(Raw(N::InstallURL));
  return buffer->c_str();
}
