// A logger library for the log tests, loaded by its Windows name (log_test_plugin.dll). It keeps
// a journal of the calls it receives, which the test reads through TestPluginJournal after
// loading the library itself (so that the journal outlives the log's own reference).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log/log_plugin.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A text of fixed room. The library keeps only such texts, which need no code to make or to
// destroy, since the tests load and unload it while they run. What does not fit is dropped and
// the text marked as cut, which TestPluginJournal shows.
template <std::size_t kRoom>
struct FixedTextT {
  char chars[kRoom];
  std::size_t size;
  bool cut;

  void Clear() {
    size = 0;
    cut = false;
    chars[0] = '\0';
  }
  void Append(std::string_view text) {
    const std::size_t taken = text.size() < kRoom - 1 - size ? text.size() : kRoom - 1 - size;
    std::memcpy(chars + size, text.data(), taken);
    size += taken;
    chars[size] = '\0';
    if (taken < text.size()) cut = true;
  }
  void Assign(std::string_view text) {
    Clear();
    Append(text);
  }
  bool Empty() const { return size == 0; }
  const char* Text() const { return chars; }
};

constexpr std::size_t kJournalRoom = 1 << 20;
constexpr std::size_t kWordRoom = 256;
constexpr char kCutLine[] = "<journal full>\n";

std::mutex journal_lock;
FixedTextT<kJournalRoom> journal;
FixedTextT<kJournalRoom + sizeof(kCutLine)> journal_copy;  // handed out by TestPluginJournal
FixedTextT<kWordRoom> preferred_level;                     // empty: answer null
FixedTextT<kWordRoom> argument_kinds;                      // 's' a text, 'd' an int, per argument
FixedTextT<kWordRoom> answered_level;                      // the text handed out last
// Called with the text of every entry after it is recorded, outside the journal's lock.
void (*entry_callback)(const char* text) = nullptr;

void Append(const std::string& line) {
  journal.Append(line);
  journal.Append("\n");
}

}  // namespace

// Empties the journal; the level to answer (null: none) and the kinds of the arguments to read.
TEST_PLUGIN_EXPORT void TestPluginReset(const char* level, const char* kinds) {
  std::lock_guard<std::mutex> lock(journal_lock);
  journal.Clear();
  preferred_level.Assign(level != nullptr ? level : "");
  argument_kinds.Assign(kinds != nullptr ? kinds : "");
}

// A function to call with the text of every entry (null: none).
TEST_PLUGIN_EXPORT void TestPluginSetCallback(void (*callback)(const char* text)) {
  std::lock_guard<std::mutex> lock(journal_lock);
  entry_callback = callback;
}

// The journal: one line per call.
TEST_PLUGIN_EXPORT const char* TestPluginJournal() {
  std::lock_guard<std::mutex> lock(journal_lock);
  journal_copy.Assign(std::string_view(journal.Text(), journal.size));
  if (journal.cut) journal_copy.Append(kCutLine);
  return journal_copy.Text();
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
  if (preferred_level.Empty()) return nullptr;
  answered_level.Assign(preferred_level.Text());
  return answered_level.Text();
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
  for (const char kind : std::string_view(argument_kinds.Text())) {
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
