// Test support of the network library's tests: a host interface that records its trace lines
// (the format only) and answers settings and its time-out from what the test gives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/appprefs/trace_flags.h"
#include "common/netlib/net_library.h"

namespace netlib_testing {

class RecordingHostC : public NetIfC {
 public:
  explicit RecordingHostC(const char* trace_flags = nullptr, bool* deleted = nullptr)
      : deleted_(deleted) {
    trace_.Parse(trace_flags, true);
  }
  ~RecordingHostC() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }

  TraceC* GetTrace() override { return &trace_; }
  void TracePrint(const char* format, va_list arguments) override {
    // The host's time stamp is not printf's: it is written as "T".
    std::string printable = format;
    for (std::size_t at; (at = printable.find("%.12T")) != std::string::npos;) {
      printable.replace(at, 5, "T");
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, printable.c_str(), arguments);
    lines_.push_back(text);
  }
  const char* GetSetting(const char* name) override {
    auto it = settings_.find(name);
    return it != settings_.end() ? it->second.c_str() : nullptr;
  }
  std::int32_t GetInactivityTimeout() override { return timeout_; }

  void SetSetting(const std::string& name, const std::string& value) { settings_[name] = value; }
  void SetTimeout(std::int32_t seconds) { timeout_ = seconds; }
  // The trace lines so far, the time stamp as "T".
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  TraceC trace_;
  bool* deleted_;
  std::map<std::string, std::string> settings_;
  std::int32_t timeout_ = 30;
  std::vector<std::string> lines_;
};

}  // namespace netlib_testing
