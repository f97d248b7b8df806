// The log manager: the agent's single entry point for its operational log.
//
// Code anywhere in the agent logs a message by id, with a category letter ('A' to 'z'), a level
// (0 to 31) and printf-style arguments described by the message's default text. The manager
// builds one log entry (log_entry.h), formats it from its own message catalogue and hands it to
// every configured logger whose level filter accepts it: the log file writer (log_file_logger.h)
// or logger libraries (log_proxy_logger.h), as the preferences "LogModules" and "LogLevel" say.
//
// The manager is a component-model object: reference-counted (every AddRef and Release also
// moves the process-wide object count) with a dispatch view for scripts. The process has one,
// made by GetLogManager on first use.
//
// Logging may come from any thread: entries are formatted and written one at a time, so lines
// never mix.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/appprefs/trace_flags.h"
#include "common/files/circular_list.h"
#include "common/foundation/com_object.h"
#include "common/runtime/com_string.h"
#include "common/runtime/message_catalog.h"
#include "platform/com.h"

class log_LogEntryC;
class log_LoggerC;

// {A76EA971-97F9-11D3-9C0A-004005E12D13}: the scriptable logging interface, described by the
// object model's type library.
inline constexpr plat::IID IID_QVTKRLoggerI = {
    0xA76EA971, 0x97F9, 0x11D3, {0x9C, 0x0A, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {5A1DF1F1-97D0-11D3-9C09-004005E12D13}: the log manager's own interface.
inline constexpr plat::IID IID_log_LogManagerI = {
    0x5A1DF1F1, 0x97D0, 0x11D3, {0x9C, 0x09, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {ACB1F432-CB2D-411C-9F64-D06D90A620D1}, version 1.0: the object model's type library.
inline constexpr plat::GUID kObjectModelTypeLibraryId = {
    0xACB1F432, 0xCB2D, 0x411C, {0x9F, 0x64, 0xD0, 0x6D, 0x90, 0xA6, 0x20, 0xD1}};
inline constexpr plat::WORD kObjectModelTypeLibraryMajor = 1;
inline constexpr plat::WORD kObjectModelTypeLibraryMinor = 0;

// The message of LogText and its default text.
inline constexpr std::uint32_t kLogTextMessage = 0xE0010001;
inline constexpr char kLogTextDefaultText[] = "\1\1i\1%1$s";
// The category letter of the agent's general records.
inline constexpr std::int32_t kLogCategoryGeneral = 'G';

// Bits of the log's flags ("LogFlags"); other bits have no effect.
inline constexpr std::uint32_t kLogFlagProcessId = 0x1;
inline constexpr std::uint32_t kLogFlagCpuTimes = 0x2;

// The module name of the log file writer in "LogModules".
inline constexpr char kLogDefaultModuleName[] = "default";

// The scriptable view of the log.
class QVTKRLoggerI : public plat::IUnknown {
 public:
  // Logs the text as message kLogTextMessage, category 'G', level 0.
  virtual plat::HRESULT LogText(plat::BSTR text) = 0;
  // The catalogue's text of the message as a new BSTR, which the caller frees.
  virtual plat::HRESULT GetMessageText(std::uint32_t id, plat::BSTR* text) = 0;

 protected:
  ~QVTKRLoggerI() = default;
};

class log_LogManagerI : public QVTKRLoggerI {
 public:
  // Logs message id (set (id >> 16) & 0xFFF, number id & 0xFFFF) with its default text, in the
  // variant-list form of the message catalogues, and the values its conversions declare.
  virtual plat::HRESULT LogMessage(std::int32_t category, std::int32_t level, std::uint32_t id,
                                   const char* format, ...) = 0;
  virtual plat::HRESULT LogMessageParts(std::int32_t category, std::int32_t level,
                                        std::int32_t module, std::int32_t code, const char* format,
                                        ...) = 0;
  virtual plat::HRESULT LogMessageVa(std::int32_t category, std::int32_t level, std::int32_t module,
                                     std::int32_t code, const char* format, va_list arguments) = 0;
  // Drops the message catalogue; nothing is logged from then on.
  virtual plat::HRESULT Close() = 0;

 protected:
  ~log_LogManagerI() = default;
};

// One configured logger with its level filter.
class log_LogInstanceC {
 public:
  // Takes the logger (null: an instance that only has a name); the filter is the logger's
  // preferred level for the flag text, parsed with TraceC::Parse.
  log_LogInstanceC(log_LoggerC* logger, const QVTStringC& level_text);
  virtual ~log_LogInstanceC();
  log_LogInstanceC(const log_LogInstanceC&) = delete;
  log_LogInstanceC& operator=(const log_LogInstanceC&) = delete;

  // True when the category is 'A' to 'z', the level 0 to 31 (whole values) and the filter has
  // the level's bit set in the category's word.
  bool Accepts(const log_LogEntryC& entry) const;
  // The same test on a category and level alone, before any entry is made.
  bool Accepts(std::int32_t category, std::int32_t level) const;
  void Write(log_LogEntryC* entry);
  // The logger may keep the line back until the next Write or Flush (log_LoggerC::WriteHeld).
  void WriteHeld(log_LogEntryC* entry);
  // The lines the logger kept back are written.
  void Flush();
  // The logger exists and is open.
  bool IsOpen() const;
  // The logger's name, or the instance's own without a logger.
  const QVTStringC& Name() const;
  const TraceC& Filter() const { return filter_; }

 private:
  log_LoggerC* logger_;
  TraceC filter_;
  QVTStringC name_;
};

class ObjectDispatchC;

class log_LogManagerC
    : public ComObjectT<ComLiveCountT,
                        ComIfT<log_LogManagerI, IID_log_LogManagerI, IID_QVTKRLoggerI>> {
 public:
  // Count 0; opens the catalogue (GetCatalogPath) and configures the loggers from the
  // preferences "LogLevel", "LogModules" and "LogFlags".
  log_LogManagerC();
  virtual ~log_LogManagerC();
  log_LogManagerC(const log_LogManagerC&) = delete;
  log_LogManagerC& operator=(const log_LogManagerC&) = delete;

  // IUnknown: IUnknown, log_LogManagerI and QVTKRLoggerI give the object, IDispatch its
  // dispatch view (QueryOther). AddRef and Release also move the process-wide object count.
  // QVTKRLoggerI.
  plat::HRESULT LogText(plat::BSTR text) override;
  plat::HRESULT GetMessageText(std::uint32_t id, plat::BSTR* text) override;
  // log_LogManagerI. LogMessage and LogMessageParts return 0 whatever happens.
  plat::HRESULT LogMessage(std::int32_t category, std::int32_t level, std::uint32_t id,
                           const char* format, ...) override;
  plat::HRESULT LogMessageParts(std::int32_t category, std::int32_t level, std::int32_t module,
                                std::int32_t code, const char* format, ...) override;
  // 0, or E_FAIL after Close. Logger failures are not reported. A line that no logger takes
  // is neither formatted nor given a time.
  plat::HRESULT LogMessageVa(std::int32_t category, std::int32_t level, std::int32_t module,
                             std::int32_t code, const char* format, va_list arguments) override;
  plat::HRESULT Close() override;

  // Whether a line of the category and level would be written by some logger now: false after
  // Close or when every logger's filter leaves it out. Callers use it to skip work that only
  // makes a line's arguments.
  bool Takes(std::int32_t category, std::int32_t level);

  // A batch of lines: from BeginLineBatch to the matching EndLineBatch, the lines that the
  // calling thread logs may be kept back by the loggers and written together, at the latest when
  // the batch ends, when a batch line would pass kLogHeldBytesLimit bytes, or when a line comes
  // from another thread (all in their order). Batches of one thread nest; while one thread has a
  // batch, another thread's BeginLineBatch starts none and returns false (its lines are written
  // at once), else true. Logging code that is about to call code outside the agent flushes or
  // ends its batch first, so that a crash there finds the lines that led to it in the log.
  bool BeginLineBatch();
  // Ends a batch that BeginLineBatch started (returned true for); the outermost one writes the
  // lines kept back.
  void EndLineBatch();
  // The lines kept back so far are written.
  void FlushLines();

  // Appends the instance unless it is not open or an instance of the same name (compared
  // ignoring case) is there; false when refused (the caller still owns it).
  bool AddInstance(log_LogInstanceC* instance);
  // Removes the instance from the list (the caller owns it again).
  void RemoveInstance(log_LogInstanceC* instance);
  // Removes and deletes every instance.
  void RemoveAllInstances();
  // The catalogue, or null after Close.
  ErrCatalogC* GetCatalog() const { return catalog_; }
  // The catalogue's text of the message with the default text (null counts as empty) and its
  // severity, as ErrCatalogC::GetMessage gives them; the answer for an id is kept while the
  // catalogue is open and its default text stays the same. False after Close.
  // With default_string, also the default text as a StringC (UTF-8 when it has the message
  // marker, else the system code page).
  bool GetCatalogMessage(std::uint32_t id, const char* default_text, StringC* message,
                         std::int32_t* severity, StringC* default_string = nullptr);
  std::uint32_t GetFlags() const { return flags_; }
  // The names of the instances in list order, for inspection.
  std::int32_t InstanceCount();
  const log_LogInstanceC* InstanceAt(std::int32_t index);

  // "LogMsgCatPath", else "ProgramPath" + "\" (nothing when empty) + "system\krlog.cat", from the
  // current context's preference store.
  static StringC GetCatalogPath();

 private:
  void Configure();
  void* QueryOther(plat::REFIID iid) override;

  // A catalogue's answer for a message id, with the default text it was given.
  struct CatalogMessageT {
    std::string default_text;
    StringC message;
    std::int32_t severity = 0;
    StringC default_string;
  };

  CircularListC instances_;
  ErrCatalogC* catalog_ = nullptr;
  std::unordered_map<std::uint32_t, CatalogMessageT> catalog_messages_;
  std::uint32_t flags_ = kLogFlagProcessId;
  ObjectDispatchC* dispatch_;

  // Serialises logging, Close and the instance list (whose walk moves its cursor). Recursive, so
  // that a logger library may log through the manager from inside its own call.
  std::recursive_mutex lock_;
  // The thread whose batch is open, and how deep its batches are nested (0: none).
  std::thread::id batch_thread_;
  std::int32_t batch_depth_ = 0;
  // Some logger was given a line to hold since the last flush.
  bool lines_held_ = false;
};

// A batch of the process log manager's lines (log_LogManagerC::BeginLineBatch) for the scope's
// lifetime; Flush writes the lines kept back so far.
class LogLineBatchC {
 public:
  LogLineBatchC();
  ~LogLineBatchC();
  LogLineBatchC(const LogLineBatchC&) = delete;
  LogLineBatchC& operator=(const LogLineBatchC&) = delete;

  void Flush();

 private:
  bool begun_;
};

// The process log manager: the first call creates it and gives the process one reference to
// it; later calls return the same object without adding a reference (callers do not release
// it).
log_LogManagerI* GetLogManager();
// Nothing without a manager; otherwise drops the process's reference (all false) or every
// reference (all true). The process forgets the manager when its count reaches 0, also when the
// last reference is dropped later by another holder, so one manager at a time writes the log.
void ReleaseLogManager(bool all);
// Whether the process log manager (made on first use) would write a line of the category and
// level: log_LogManagerC::Takes.
bool LogTakes(std::int32_t category, std::int32_t level);
