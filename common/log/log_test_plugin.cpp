// A logger library for the log tests, loaded by its Windows name (log_test_plugin.dll). It keeps
// a journal of the calls it receives, which the test reads through TestPluginJournal after
// loading the library itself (so that the journal outlives the log's own reference).
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/log/log_plugin.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex journal_lock;
std::string journal;
std::string preferred_level;  // empty: answer null
std::string argument_kinds;   // 's' a text, 'd' an int, per argument
std::string answered_level;   // the text handed out last
// Called with the text of every entry after it is recorded, outside the journal's lock.
void (*entry_callback)(const char* text) = nullptr;

void Append(const std::string& line) {
  journal.append(line);
  journal.push_back('\n');
}

}  // namespace

// Empties the journal; the level to answer (null: none) and the kinds of the arguments to read.
TEST_PLUGIN_EXPORT void TestPluginReset(const char* level, const char* kinds) {
  std::lock_guard<std::mutex> lock(journal_lock);
  journal.clear();
  preferred_level = level != nullptr ? level : "";
  argument_kinds = kinds != nullptr ? kinds : "";
}

// A function to call with the text of every entry (null: none).
TEST_PLUGIN_EXPORT void TestPluginSetCallback(void (*callback)(const char* text)) {
  std::lock_guard<std::mutex> lock(journal_lock);
  entry_callback = callback;
}

// The journal: one line per call.
TEST_PLUGIN_EXPORT const char* TestPluginJournal() {
  std::lock_guard<std::mutex> lock(journal_lock);
  static std::string copy;
  copy = journal;
  return copy.c_str();
}

TEST_PLUGIN_EXPORT std::int32_t KrlLogInitialize() {
  std::lock_guard<std::mutex> lock(journal_lock);
  Append("initialize");
  return 0;
}

TEST_PLUGIN_EXPORT std::int32_t KrlLogFinalize() {
  std::lock_guard<std::mutex> lock(journal_lock);
  Append("finalize");
  return 0;
}

TEST_PLUGIN_EXPORT const char* KrlLogPreferedLogLevel(const char* flag_text) {
  std::lock_guard<std::mutex> lock(journal_lock);
  Append(std::string("level ") + (flag_text != nullptr ? flag_text : "<null>"));
  if (preferred_level.empty()) return nullptr;
  answered_level = preferred_level;
  return answered_level.c_str();
}

TEST_PLUGIN_EXPORT std::int32_t KrlLog(std::int32_t module, std::int32_t code,
                                       std::int32_t severity, const char* text,
                                       const log_LogContextRecordT* context,
                                       log_LogArgumentsRecordT* arguments) {
  std::unique_lock<std::mutex> lock(journal_lock);
  std::string line = "log " + std::to_string(module) + " " + std::to_string(code) + " " +
                     std::to_string(severity) + " " + static_cast<char>(context->category) +
                     std::to_string(context->level) + " flags=" + std::to_string(context->flags) +
                     " pid=" + std::to_string(context->process_id) +
                     " time=" + (context->time != nullptr ? "yes" : "no") +
                     " format=" + arguments->format + " args=";
  for (char kind : argument_kinds) {
    if (kind == 's') line += va_arg(arguments->arguments, const char*);
    if (kind == 'd') line += std::to_string(va_arg(arguments->arguments, int));
    line += "|";
  }
  line += " text=";
  line += text;
  Append(line);
  void (*callback)(const char*) = entry_callback;
  lock.unlock();
  if (callback != nullptr) callback(text);
  return 0;
}
