// Test helper: a consumer of the process tracer that keeps the lines of the channels it enables,
// for tests linked with kitcore_static. Safe to use from several threads.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore/tracer.h"
#include "common/kitcore/tracer_process.h"

class TraceCaptureC : public TraceConsumerI {
 public:
  // Registers on the process tracer with the level and enables the channels for itself.
  explicit TraceCaptureC(std::initializer_list<const char*> channels,
                         std::int32_t level = kMaxTraceLevel)
      : tracer_(ProcessTracerObject()) {
    registered_ = tracer_->AddConsumer(this, nullptr, level) == 0;
    for (const char* channel : channels) tracer_->EnableChannel(this, channel);
  }
  ~TraceCaptureC() {
    if (registered_) tracer_->RemoveConsumer(this);
  }
  TraceCaptureC(const TraceCaptureC&) = delete;
  TraceCaptureC& operator=(const TraceCaptureC&) = delete;

  std::uint32_t WriteTraceLine(const char* channel, std::int32_t, const char* format,
                               const ArgListC& arguments) override {
    const StringC text =
        StringC::Format(StringC::FromText(format != nullptr ? format : "", kEncSystem8), arguments);
    UTF8StringBufC utf8(text);
    std::lock_guard<std::mutex> hold(mutex_);
    channels_.push_back(channel != nullptr ? channel : "");
    lines_.emplace_back(utf8.Text(), utf8.Length());
    return 0;
  }
  void CounterChanged(const char* channel, std::int32_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    counter_changes_.push_back(channel != nullptr ? channel : "");
  }
  void ChannelCreated(const char* channel) override {
    std::lock_guard<std::mutex> hold(mutex_);
    created_.push_back(channel != nullptr ? channel : "");
  }

  TracerC* Tracer() const { return tracer_; }
  bool Registered() const { return registered_; }
  // The formatted lines and the channel texts they came on, in order.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<std::string> Channels() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return channels_;
  }
  std::vector<std::string> CounterChanges() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return counter_changes_;
  }
  std::vector<std::string> Created() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return created_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
    channels_.clear();
    counter_changes_.clear();
    created_.clear();
  }

 private:
  TracerC* tracer_;
  bool registered_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> channels_;
  std::vector<std::string> counter_changes_;
  std::vector<std::string> created_;
};
