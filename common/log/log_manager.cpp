#include "common/log/log_manager.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_entry.h"
#include "common/log/log_file_logger.h"
#include "common/log/log_logger.h"
#include "common/log/log_proxy_logger.h"
#include "common/log/object_dispatch.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/c_text.h"
#include "common/runtime/message_text.h"

namespace {

// Blanks, TABs, CRs and LFs around a module name.
constexpr char kModuleSpace[] = " \t\r\n";

bool SameNameNoCase(const QVTStringC& a, const QVTStringC& b) {
  return a.Length() == b.Length() &&
         CompareTextNoCaseN(a.CStr(), b.CStr(), static_cast<std::size_t>(a.Length())) == 0;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kModuleSpace);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kModuleSpace);
  return text.substr(first, last - first + 1);
}

// The flags of "LogFlags": 1 (the process id) when empty, else the leading decimal number of
// the text (strtoul base 10: blanks before it and a sign are taken, text after the digits is
// ignored, text without digits gives 0), cut to 32 bits.
std::uint32_t ParseLogFlags(const StringC& text) {
  if (text.IsEmpty()) return kLogFlagProcessId;
  const std::string value = ToSystem8(text);
  return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

// The process's manager, whether the process still holds the reference it took when it made it,
// and the lock under which both change.
std::mutex singleton_lock;
log_LogManagerC* singleton = nullptr;
bool singleton_referenced = false;

}  // namespace

// ---- log_LogInstanceC ---------------------------------------------------------------------------

log_LogInstanceC::log_LogInstanceC(log_LoggerC* logger, const QVTStringC& level_text)
    : logger_(logger) {
  QVTStringC flag_text = level_text;
  if (logger_ != nullptr) logger_->PreferredLogLevel(&flag_text, level_text);
  filter_.Parse(flag_text.CStr(), true);
}

log_LogInstanceC::~log_LogInstanceC() { delete logger_; }

bool log_LogInstanceC::Accepts(const log_LogEntryC& entry) const {
  return Accepts(entry.Category(), entry.Level());
}

bool log_LogInstanceC::Accepts(std::int32_t category, std::int32_t level) const {
  if (category < 'A' || category > 'z' || level < 0 || level > 31) return false;
  return filter_.IsSet(static_cast<char>(category), level);
}

void log_LogInstanceC::Write(log_LogEntryC* entry) {
  if (logger_ != nullptr) logger_->Write(entry);
}

void log_LogInstanceC::WriteHeld(log_LogEntryC* entry) {
  if (logger_ != nullptr) logger_->WriteHeld(entry);
}

void log_LogInstanceC::Flush() {
  if (logger_ != nullptr) logger_->Flush();
}

bool log_LogInstanceC::IsOpen() const { return logger_ != nullptr && logger_->IsOpen(); }

const QVTStringC& log_LogInstanceC::Name() const {
  return logger_ != nullptr ? logger_->Name() : name_;
}

// ---- log_LogManagerC ----------------------------------------------------------------------------

log_LogManagerC::log_LogManagerC()
    : catalog_(new ErrCatalogC(GetCatalogPath())),
      dispatch_(new ObjectDispatchC(static_cast<QVTKRLoggerI*>(this),
                                    static_cast<QVTKRLoggerI*>(this), IID_QVTKRLoggerI)) {
  Configure();
}

log_LogManagerC::~log_LogManagerC() {
  RemoveAllInstances();
  delete catalog_;
  delete dispatch_;
  // The process forgets a manager that is going away.
  std::lock_guard<std::mutex> lock(singleton_lock);
  if (singleton == this) {
    singleton = nullptr;
    singleton_referenced = false;
  }
}

StringC log_LogManagerC::GetCatalogPath() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  StringC path = preferences.GetValueByName(PreferenceNames::LogMsgCatPath);
  if (!path.IsEmpty()) return path;
  path = preferences.GetValueByName(PreferenceNames::ProgramPath);
  if (!path.IsEmpty()) path.Append(StringC::FromText("\\", kEncAscii));
  path.Append(StringC::FromText("system\\krlog.cat", kEncAscii));
  return path;
}

void log_LogManagerC::Configure() {
  EnvPreferencesC preferences;
  const QVTStringC level =
      QVTStringC::FromStringC(preferences.GetValueByName(PreferenceNames::LogLevel));
  const std::string modules = ToSystem8(preferences.GetValueByName(PreferenceNames::LogModules));
  flags_ = ParseLogFlags(preferences.GetValueByName(PreferenceNames::LogFlags));

  std::size_t start = 0;
  for (;;) {
    const std::size_t end = modules.find(';', start);
    const std::string module =
        Trimmed(modules.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // An empty name would not load as a library either.
    if (!module.empty()) {
      const QVTStringC name = QVTStringC::FromText(module.c_str());
      log_LoggerC* logger = nullptr;
      if (SameNameNoCase(name, QVTStringC::FromText(kLogDefaultModuleName))) {
        logger = new log_LogFileLoggerC();
      } else {
        logger = new log_LogDynamicProxyLoggerC(name);
      }
      auto* instance = new log_LogInstanceC(logger, level);
      if (!AddInstance(instance)) delete instance;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

bool log_LogManagerC::AddInstance(log_LogInstanceC* instance) {
  if (instance == nullptr || !instance->IsOpen()) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  instances_.Rewind();
  while (auto* existing = static_cast<log_LogInstanceC*>(instances_.Next())) {
    if (SameNameNoCase(existing->Name(), instance->Name())) return false;
  }
  return instances_.Insert(instance, nullptr, false);
}

void log_LogManagerC::RemoveInstance(log_LogInstanceC* instance) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  instances_.Remove(instance);
}

void log_LogManagerC::RemoveAllInstances() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  while (auto* instance = static_cast<log_LogInstanceC*>(instances_.PopFront())) delete instance;
}

std::int32_t log_LogManagerC::InstanceCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::int32_t count = 0;
  instances_.Rewind();
  while (instances_.Next() != nullptr) ++count;
  return count;
}

const log_LogInstanceC* log_LogManagerC::InstanceAt(std::int32_t index) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  instances_.Rewind();
  for (std::int32_t i = 0;; ++i) {
    auto* instance = static_cast<const log_LogInstanceC*>(instances_.Next());
    if (instance == nullptr || i == index) return instance;
  }
}

void* log_LogManagerC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(dispatch_) : nullptr;
}

plat::HRESULT log_LogManagerC::LogText(plat::BSTR text) {
  const QVTStringC narrow = QVTStringC::FromWideText(text);
  return LogMessage(kLogCategoryGeneral, 0, kLogTextMessage, kLogTextDefaultText, narrow.CStr());
}

plat::HRESULT log_LogManagerC::GetMessageText(std::uint32_t id, plat::BSTR* text) {
  if (text == nullptr) return plat::E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (catalog_ == nullptr) return plat::E_FAIL;
  StringC message;
  std::int32_t severity = 0;
  catalog_->GetMessage(&message, &severity, id, "", nullptr);
  *text = BSTRHolderC(message, true).Get();
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::LogMessage(std::int32_t category, std::int32_t level,
                                          std::uint32_t id, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogMessageVa(category, level, static_cast<std::int32_t>((id >> 16) & 0xFFF),
               static_cast<std::int32_t>(id & 0xFFFF), format, arguments);
  va_end(arguments);
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::LogMessageParts(std::int32_t category, std::int32_t level,
                                               std::int32_t module, std::int32_t code,
                                               const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogMessageVa(category, level, module, code, format, arguments);
  va_end(arguments);
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::LogMessageVa(std::int32_t category, std::int32_t level,
                                            std::int32_t module, std::int32_t code,
                                            const char* format, va_list arguments) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (catalog_ == nullptr) return plat::E_FAIL;
  // The filters depend on the category and level alone, so the loggers that take the line are
  // known before it is made; a line nobody takes costs no formatting. The instances are taken
  // from the list first: a logger library that logs from inside its call walks the list again,
  // which moves the list's cursor.
  constexpr std::size_t kInlineInstances = 8;
  log_LogInstanceC* inline_instances[kInlineInstances];
  std::vector<log_LogInstanceC*> more_instances;
  std::size_t count = 0;
  instances_.Rewind();
  while (auto* instance = static_cast<log_LogInstanceC*>(instances_.Next())) {
    if (!instance->Accepts(category, level)) continue;
    if (count < kInlineInstances) {
      inline_instances[count] = instance;
    } else {
      more_instances.push_back(instance);
    }
    ++count;
  }
  if (count == 0) return plat::S_OK;
  log_LogEntryC entry(this, category, level, flags_, module, code, format, arguments);
  entry.Format();
  const bool hold = batch_depth_ > 0 && batch_thread_ == std::this_thread::get_id();
  for (std::size_t i = 0; i < count; ++i) {
    log_LogInstanceC* instance =
        i < kInlineInstances ? inline_instances[i] : more_instances[i - kInlineInstances];
    if (hold) {
      instance->WriteHeld(&entry);
      lines_held_ = true;
    } else {
      instance->Write(&entry);
    }
  }
  // A line written now goes out after the lines that wait, also in the loggers that did not
  // take it.
  if (batch_depth_ > 0 && !hold) FlushLines();
  return plat::S_OK;
}

bool log_LogManagerC::BeginLineBatch() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const std::thread::id self = std::this_thread::get_id();
  if (batch_depth_ > 0 && batch_thread_ != self) return false;
  batch_thread_ = self;
  ++batch_depth_;
  return true;
}

void log_LogManagerC::EndLineBatch() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (batch_depth_ == 0 || batch_thread_ != std::this_thread::get_id()) return;
  if (--batch_depth_ == 0) {
    batch_thread_ = std::thread::id();
    FlushLines();
  }
}

void log_LogManagerC::FlushLines() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!lines_held_) return;
  lines_held_ = false;
  instances_.Rewind();
  while (auto* instance = static_cast<log_LogInstanceC*>(instances_.Next())) instance->Flush();
}

bool log_LogManagerC::Takes(std::int32_t category, std::int32_t level) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (catalog_ == nullptr) return false;
  instances_.Rewind();
  while (auto* instance = static_cast<log_LogInstanceC*>(instances_.Next())) {
    if (instance->Accepts(category, level)) return true;
  }
  return false;
}

bool log_LogManagerC::GetCatalogMessage(std::uint32_t id, const char* default_text,
                                        StringC* message, std::int32_t* severity,
                                        StringC* default_string) {
  if (default_text == nullptr) default_text = "";
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (catalog_ == nullptr) return false;
  CatalogMessageT& known = catalog_messages_[id];
  if (known.message.IsEmpty() || known.default_text != default_text) {
    known.severity = kDefaultMessageSeverity;
    known.message = StringC();
    catalog_->GetMessage(&known.message, &known.severity, id, default_text, nullptr);
    known.default_text = default_text;
    known.default_string = StringC::FromText(
        default_text, HasMessageMarker(default_text) ? kEncUtf8 : kEncSystem8);
  }
  *message = known.message;
  *severity = known.severity;
  if (default_string != nullptr) *default_string = known.default_string;
  return true;
}

plat::HRESULT log_LogManagerC::Close() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  delete catalog_;
  catalog_ = nullptr;
  catalog_messages_.clear();
  return plat::S_OK;
}

// ---- The process's manager
// ------------------------------------------------------------------------

log_LogManagerI* GetLogManager() {
  std::lock_guard<std::mutex> lock(singleton_lock);
  if (singleton == nullptr) {
    singleton = new log_LogManagerC();
    singleton->AddRef();
    singleton_referenced = true;
  }
  return singleton;
}

bool LogTakes(std::int32_t category, std::int32_t level) {
  // The process's manager is always a log_LogManagerC.
  return static_cast<log_LogManagerC*>(GetLogManager())->Takes(category, level);
}

namespace {

// The process's manager when it has one; none is made.
log_LogManagerC* ExistingLogManager() {
  std::lock_guard<std::mutex> lock(singleton_lock);
  return singleton;
}

}  // namespace

// The batch keeps no reference: the manager it began with may be released meanwhile (its loggers
// then write what they held as they close), and ending a batch on a later manager, which has
// none of this thread's, does nothing.
LogLineBatchC::LogLineBatchC()
    // The process's manager is always a log_LogManagerC.
    : begun_(static_cast<log_LogManagerC*>(GetLogManager())->BeginLineBatch()) {}

LogLineBatchC::~LogLineBatchC() {
  if (!begun_) return;
  if (log_LogManagerC* manager = ExistingLogManager()) manager->EndLineBatch();
}

void LogLineBatchC::Flush() {
  if (log_LogManagerC* manager = ExistingLogManager()) manager->FlushLines();
}

void ReleaseLogManager(bool all) {
  log_LogManagerC* manager = nullptr;
  bool referenced = false;
  {
    std::lock_guard<std::mutex> lock(singleton_lock);
    manager = singleton;
    referenced = singleton_referenced;
    singleton_referenced = false;
  }
  if (manager == nullptr) return;
  // The manager's destructor forgets it when the count reaches 0. The process drops its own
  // reference only once, so that it never drops one that another holder took.
  if (!all) {
    if (referenced) manager->Release();
    return;
  }
  while (manager->Release() != 0) {
  }
}
