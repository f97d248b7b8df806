/*
 * Builds the process's one kit trace on demand and keeps it in the application context, reading
 * its target file and its flag text from agent settings. A setting comes from the agent registry
 * key first and from the application preferences second. The constructor opens the file before
 * parsing the flags so that a parse failure can be written into it, and each write formats, writes
 * and flushes at once. A shared creation lock stops two threads from both installing a trace.
 */
#include "common/kit/kit_trace.h"

#include <mutex>

#include "common/appprefs/app_settings.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/registry_helpers.h"
#include "common/runtime/app_context.h"
#include "platform/crt.h"

namespace {

constexpr char kEnvironmentSection[] = "Environment";
// The name that stands for a standard stream, which the kit's file opening does not open.
constexpr char kStandardStreamName[] = "-";

std::mutex& CreationLock() {
  // Allocated and never freed, so the lock outlives static destruction and stays usable at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

const char* GetEnvironmentWithFallback(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  const char* root = nullptr;
  const char* key = nullptr;
  GetAgentRegistryLocation(&root, &key);
  if (const char* value = ReadRegistryValueText(root, key, name, "SZ", nullptr)) return value;
  // For the name "Trace" this looks up "KRTRACE" in the section Environment.
  return GetAppPreference(AsciiUpper(std::string("kR") + name).c_str(), kEnvironmentSection);
}

krk_TraceC::krk_TraceC() : IndentedTraceC(0) {
  if (const char* name = GetEnvironmentWithFallback("TraceFile")) file_name_ = name;
  if (!file_name_.empty() && file_name_ != kStandardStreamName) {
    file_ = plat::crt::OpenPrivateFile(file_name_.c_str(), "w");
  }
  const char* flag_text = GetEnvironmentWithFallback("Trace");
  // Copied because the returned text lasts only until the next lookup on this thread.
  if (flag_text) flag_text_ = flag_text;
  if (!Parse(flag_text ? flag_text_.c_str() : nullptr, true)) {
    Printf("Error initializing trace flags \"%s\"\n", flag_text ? flag_text_.c_str() : "<NULL>");
  }
}

krk_TraceC::~krk_TraceC() {
  if (file_) std::fclose(file_);
}

void krk_TraceC::WriteV(const char* format, va_list arguments) {
  if (file_ == nullptr || format == nullptr) return;
  const StringC format_text = StringC::FromText(format, kEncSystem8);
  ArgListC list;
  MakeArgList(&list, format_text, arguments);
  Sys8StringBufC text(StringC::Format(format_text, list));
  std::fputs(text.Text(), file_);
  std::fflush(file_);
}

void krk_TraceC::Printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteV(format, arguments);
  va_end(arguments);
}

krk_TraceC* GetKitTrace() {
  AppContextC* context = GetAppContext();
  if (context == nullptr) return nullptr;
  // Checking and storing under the lock means concurrent first calls make just one trace between
  // them.
  std::lock_guard guard(CreationLock());
  IndentedTraceC* trace = context->GetTrace();
  if (trace == nullptr) {
    auto* kit = new krk_TraceC();  // the context keeps it for the life of the process
    context->SetTrace(kit);
    return kit;
  }
  return dynamic_cast<krk_TraceC*>(trace);
}

bool InitKitTrace(AppContextC* context) {
  if (context != nullptr && context->GetTrace() == nullptr) {
    std::lock_guard guard(CreationLock());
    // Checked again under the lock, because another thread may have set a trace after the unlocked
    // check.
    if (context->GetTrace() == nullptr) context->SetTrace(new krk_TraceC());
  }
  return true;
}
