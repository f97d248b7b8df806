/*
 * Forwards log entries to a dynamically loaded logger library through whichever of its optional
 * exports it has. The constructor loads the library, binds the exports it finds and calls
 * initialize; the destructor calls finalize before unloading. Write and PreferredLogLevel check
 * for a loaded library and a bound export, then call into it under one recursive lock.
 */
#include "common/log/log_proxy_logger.h"

#include <cstdarg>

#include "common/log/log_entry.h"

namespace {

template <typename F>
F Bind(const DynLoadC& library, const char* name) {
  return reinterpret_cast<F>(library.GetProcAddress(name));
}

}  // namespace

log_LogDynamicProxyLoggerC::log_LogDynamicProxyLoggerC(const QVTStringC& library_name)
    : log_LoggerC(library_name),
      library_(std::make_unique<DynLoadC>(library_name.ToStringC(), false)) {
  // A library that fails to load keeps every export null, so Write does nothing and
  // PreferredLogLevel returns the flag text.
  if (!library_->IsLoaded()) return;
  initialize_ = Bind<KrlLogInitializeF>(*library_, "KrlLogInitialize");
  finalize_ = Bind<KrlLogFinalizeF>(*library_, "KrlLogFinalize");
  log_ = Bind<KrlLogF>(*library_, "KrlLog");
  preferred_level_ = Bind<KrlLogPreferedLogLevelF>(*library_, "KrlLogPreferedLogLevel");
  if (initialize_ != nullptr) initialize_();
}

log_LogDynamicProxyLoggerC::~log_LogDynamicProxyLoggerC() {
  if (library_->IsLoaded() && finalize_ != nullptr) finalize_();
  library_.reset();
}

bool log_LogDynamicProxyLoggerC::IsOpen() const { return library_->IsLoaded(); }

void log_LogDynamicProxyLoggerC::PreferredLogLevel(QVTStringC* result,
                                                   const QVTStringC& flag_text) {
  const char* preferred = nullptr;
  // A null answer from the library, like a missing export, leaves the configured text as the
  // result.
  if (library_->IsLoaded() && preferred_level_ != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(call_lock_);
    preferred = preferred_level_(flag_text.CStr());
  }
  *result = preferred != nullptr ? QVTStringC::FromText(preferred) : flag_text;
}

void log_LogDynamicProxyLoggerC::Write(log_LogEntryC* entry) {
  if (entry == nullptr || !library_->IsLoaded() || log_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(call_lock_);
  log_LogArgumentsRecordT arguments;
  entry->CopyArguments(&arguments);
  log_(entry->Module(), entry->Code(), entry->Severity(), entry->Text().CStr(), &entry->Context(),
       &arguments);
  // The va_list filled by CopyArguments must be ended after the call, whether or not the library
  // read it.
  va_end(arguments.arguments);
}
