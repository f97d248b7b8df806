// Helpers of the tracer tests: a consumer that records what it is given, and small file helpers.
#pragma once

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore/tracer.h"

namespace tracer_test {

// Records lines (formatted, with their channel and indent), counter changes and created channels.
// A consumer set to fail answers every line with an error status.
class RecordingConsumerC : public TraceConsumerI {
 public:
  struct LineT {
    std::string channel;
    std::int32_t indent;
    std::string text;
  };

  std::uint32_t WriteTraceLine(const char* channel, std::int32_t indent, const char* format,
                               const ArgListC& arguments) override {
    const StringC text = StringC::Format(StringC::FromText(format, kEncSystem8), arguments);
    UTF8StringBufC utf8(text);
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back({channel, indent, std::string(utf8.Text(), utf8.Length())});
    return fail_ ? 0xE0000005u : 0u;
  }
  void CounterChanged(const char* channel, std::int32_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    counter_changes_.push_back(channel);
  }
  void ChannelCreated(const char* channel) override {
    std::lock_guard<std::mutex> hold(mutex_);
    created_.push_back(channel);
  }

  void SetFailing(bool fail) { fail_ = fail; }
  std::vector<LineT> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LineT& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  std::vector<std::string> CounterChanges() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return counter_changes_;
  }
  std::vector<std::string> Created() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return created_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> fail_{false};
  std::vector<LineT> lines_;
  std::vector<std::string> counter_changes_;
  std::vector<std::string> created_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The lines of a text, each without its CR LF.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace tracer_test
