#include "common/kit/variables.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/env_variable_collectors.h"
#include "common/kit/kit_path_text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/secret_preferences.h"
#include "common/runtime/c_text.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"

namespace {

using kit_internal::IsEmptyText;
using kit_internal::PathOfText;

// Logged when the file service gives no short form of a path: the error's text and the path.
constexpr std::uint32_t kShortPathFailed = 0xE0070014;
constexpr char kShortPathFailedText[] =
    "\1\1i\1The system returned \u201c%1$s\u201d while attempting to convert the long path name "
    "\u201c%2$s\u201d to short.";

std::optional<std::string> CopyOf(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

const krk_VariableC* AsVariable(const void* value) {
  return static_cast<const krk_VariableC*>(value);
}

// The requester's environment as "NAME=value" entries; unset outside a worker run. Kept by the
// process object.
constinit ProcessServiceKeyT kRequesterEnvironmentKey{"requester environment"};

std::optional<std::vector<std::string>>& RequesterEnvironment() {
  return ProcessServicesC::Get<std::optional<std::vector<std::string>>>(kRequesterEnvironmentKey);
}

// The text GetRequesterEnvironmentVariable hands out, until its next call.
constinit ProcessServiceKeyT kVariableTextKey{"requester variable text"};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsNameCharacter(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The name of an environment entry: its text up to the first '=' after the first character (an
// entry such as "=C:=C:\dir" has a name that starts with '=').
std::string_view EntryName(std::string_view entry) {
  const std::size_t equals = entry.find('=', 1);
  return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

// Names compared byte-wise after ASCII lower-casing, a name that is the start of the other
// first: the variable list's order (krk_CompareTextNoCase).
int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view NameOf(const krk_VariableC& variable) {
  const char* name = variable.GetName();
  return name ? name : "";
}

// The environment a started program inherits: the requester's when it is set, else the
// process's own (in the system code page).
std::vector<std::string> InheritedEnvironment() {
  if (const auto& requester = RequesterEnvironment()) return *requester;
  std::vector<std::string> entries;
  char* block = plat::GetEnvironmentStringsA();
  for (const char* entry = block; entry && *entry; entry += std::strlen(entry) + 1) {
    entries.emplace_back(entry);
  }
  if (block) plat::FreeEnvironmentStringsA(block);
  return entries;
}

// The requester environment's entry of that name, or null.
const std::string* FindRequesterEntry(const char* name) {
  const auto& entries = RequesterEnvironment();
  if (!entries || !name) return nullptr;
  const std::size_t length = std::strlen(name);
  for (const std::string& entry : *entries) {
    if (entry.size() > length && entry[length] == '=' &&
        CompareTextNoCaseN(entry.c_str(), name, length) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Puts "NAME=value" into the process environment.
bool PutEntry(const std::string& entry) {
  const std::size_t equals = EntryName(entry).size();
  if (equals >= entry.size()) return false;
  return plat::SetEnvironmentVariableA(entry.substr(0, equals).c_str(),
                                       entry.c_str() + equals + 1) != 0;
}

// The value of the variable as the requester answers it, or null.
const char* AskRequester(svc_ClientProxyI* proxy, const char* name, std::string* value) {
  auto record = std::make_unique<ServiceRecordC>();
  record->Start(ServiceRecordCode::EnvironmentRequest);
  // A name cut to fit the record would ask for another variable.
  if (!record->SetTextAt(service_record::environment::kText, name ? name : "")) return nullptr;
  if (!proxy->Write(*record) || !proxy->Read(record.get())) return nullptr;
  if (!record->Is(ServiceRecordCode::EnvironmentReply)) return nullptr;
  std::string text;
  if (!record->TextAt(service_record::environment::kText, &text) || text.empty()) return nullptr;
  *value = std::move(text);
  return value->c_str();
}

// The newest error text recorded in the calling thread's error buffer since the mark; empty when
// none was.
std::string NewestErrorTextSince(std::uint32_t mark) {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr || buffer->GetCount() == 0) return {};
  ErrEntryI* entry = buffer->GetEntry(buffer->GetCount() - 1);
  return entry->GetSequence() >= mark ? ToSystem8(entry->GetText()) : std::string();
}

// Appends the value of the preference of that name and marks the preference to be saved in
// every layer; false when the current context's store has no such preference.
bool AppendPreference(const std::string& name, std::string* out) {
  env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
  if (store == nullptr) return false;
  const StringC key = StringC::FromText(name.c_str(), kEncSystem8);
  if (!store->Contains(key)) return false;
  out->append(ToSystem8(EnvPreferencesC(store).GetValueByName(key)));
  store->SetFlagsInAllLayers(env_EnvOptsC(key, 0), kEnvOptToBeSaved);
  return true;
}

// The value of a name that is not a preference: the list's variable, else the environment.
const char* LookupVariable(const krk_VariableListC* list, const std::string& name) {
  return list ? list->Lookup(name.c_str()) : GetRequesterEnvironmentVariable(name.c_str());
}

// Expands the reference whose name starts at text[at] (after "$(" and its '~', or after a bare
// '$'); returns the index after it.
std::size_t ExpandReference(const krk_VariableListC* list, const std::string& text, std::size_t at,
                            bool parenthesised, std::string* out) {
  bool short_form = false;
  if (parenthesised && at < text.size() && text[at] == '~') {
    short_form = true;
    ++at;
  }
  std::size_t end = at;
  while (end < text.size() && IsNameCharacter(text[end])) ++end;
  const std::string name = text.substr(at, end - at);
  if (parenthesised && end < text.size() && text[end] == ')') ++end;
  // A saved password reads as empty and its preference is not marked to be saved.
  if (IsWithheldFromOutsideText(name)) return end;
  if (short_form) {
    std::string value;
    if (!AppendPreference(name, &value)) {
      const char* variable = LookupVariable(list, name);
      if (variable == nullptr) return end;
      value = variable;
    }
    out->append(ShortPathOf(value.c_str(), ""));
  } else if (!AppendPreference(name, out)) {
    if (const char* value = LookupVariable(list, name)) out->append(value);
  }
  return end;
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
  std::string& value = ProcessServicesC::Get<std::string>(kVariableTextKey);
  if (HasRequester()) return AskRequester(GetCurrentContext()->GetClientProxy(), name, &value);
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

std::vector<std::string> krk_VariableListC::BuildEnvironmentBlock() const {
  std::vector<std::string> inherited = InheritedEnvironment();
  std::stable_sort(inherited.begin(), inherited.end(),
                   [](const std::string& a, const std::string& b) {
                     return CompareNames(EntryName(a), EntryName(b)) < 0;
                   });

  krk_VariableListC variables;
  for (krk_ListNodeC* node = Head(); node; node = node->Next()) {
    const krk_VariableC* variable = AsVariable(node->Value());
    auto copy = std::make_unique<krk_VariableC>(variable->GetName(), variable->GetValue(),
                                                variable->IsEnvironment(), variable->IsOverride());
    if (variables.Add(copy.get())->Value() == copy.get()) copy.release();
  }
  if (env_EnvironmentC* store = GetCurrentContext()->GetEnvironment()) {
    env_OptGetNames preferences(&variables, nullptr);
    store->ForEach(&preferences);
  }

  std::vector<std::string> block;
  std::size_t next = 0;  // the first inherited entry not passed yet
  for (krk_ListNodeC* node = variables.Head(); node; node = node->Next()) {
    const krk_VariableC& variable = *AsVariable(node->Value());
    if (!variable.IsEnvironment()) continue;
    const std::string_view name = NameOf(variable);
    // The first variable of a name decides (the list puts override variables first).
    if (!block.empty() && CompareNames(EntryName(block.back()), name) == 0) continue;
    while (next < inherited.size() && CompareNames(EntryName(inherited[next]), name) < 0) {
      block.push_back(std::move(inherited[next++]));
    }
    if (next < inherited.size() && CompareNames(EntryName(inherited[next]), name) == 0) {
      block.push_back(variable.IsOverride() ? variable.FormatAssignment()
                                            : std::move(inherited[next]));
      ++next;
    } else {
      block.push_back(variable.FormatAssignment());
    }
  }
  for (; next < inherited.size(); ++next) block.push_back(std::move(inherited[next]));
  return block;
}

bool IsWithheldFromOutsideText(std::string_view name) { return IsSecretPreference(name); }

std::unique_ptr<char[]> ExpandVariables(const krk_VariableListC* list, const char* text,
                                        bool normalise_separators, bool bare_names) {
  if (text == nullptr) return nullptr;
  std::string in = text;
  if (normalise_separators) std::replace(in.begin(), in.end(), '/', '\\');
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    const char next = i + 1 < in.size() ? in[i + 1] : '\0';
    if (c == '$') {
      if (next == '(') {
        i = ExpandReference(list, in, i + 2, true, &out);
      } else if (bare_names && IsAsciiLetter(next)) {
        i = ExpandReference(list, in, i + 1, false, &out);
      } else if (next == '$' || next == '%') {
        out.push_back(next);
        i += 2;
      } else {
        out.push_back(c);
        ++i;
      }
    } else if (c == '%') {
      if (i + 1 == in.size()) break;  // a '%' that ends the text is dropped
      if (next != '%' && next != '$' && next != ';') out.push_back(c);
      out.push_back(next);
      i += 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  // "/C:/dir", normalised to "\C:\dir", means "C:\dir".
  if (out.size() >= 3 && out[0] == '\\' && out[2] == ':') out.erase(0, 1);
  return DuplicateText(out.c_str());
}

std::string ShortPathOf(const char* path, const char* base) {
  if (IsEmptyText(path)) return {};
  ErrBufMarkC mark;
  const FileNameC name = PathOfText(path);
  std::unique_ptr<FileNameC> short_path = GetFileService()->GetShortPath(&name);
  if (!short_path) {
    const std::string reason = NewestErrorTextSince(mark.Mark());
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kShortPathFailed, kShortPathFailedText,
                                reason.c_str(), path);
    return {};
  }
  std::string text = ToSystem8(short_path->GetText());
  if (!IsEmptyText(base)) {
    const std::size_t length = std::strlen(base);
    if (text.size() >= length && CompareTextNoCaseN(text.c_str(), base, length) == 0) {
      text.erase(0, length);
    }
  }
  return text;
}

bool SetRequesterEnvironment(std::string_view block, bool take_temp_folder) {
  std::vector<std::string> entries;
  if (!block.empty() && !SplitEnvironmentBlock(block, &entries)) return false;
  RequesterEnvironment() = std::move(entries);
  if (!take_temp_folder) return true;
  const std::string* temp = FindRequesterEntry("TMP");
  if (temp == nullptr) temp = FindRequesterEntry("TEMP");
  if (temp != nullptr) PutEntry(*temp);
  return true;
}

bool PutRequesterVariable(const char* name) {
  const std::string* entry = FindRequesterEntry(name);
  return entry != nullptr && PutEntry(*entry);
}

