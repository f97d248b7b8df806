// Test helpers: a consumer of tracer output that records what it is given, and one that does so
// for the process tracer on the channels it enables, for tests linked with kitcore_static. Safe to
// use from several threads.
#pragma once

#include <atomic>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore/trace_file.h"
#include "common/kitcore/tracer_process.h"
#include "common/kitcore_api/tracer.h"

// Records lines (formatted, with their channel and indent), counter changes and created channels.
// A recorder set to fail answers every line with an error status.
class TraceRecorderC : public TraceConsumerI {
 public:
  struct EntryT {
    std::string channel;
    std::int32_t indent;
    std::string text;
  };

  std::uint32_t WriteTraceLine(const char* channel, std::int32_t indent, const char* format,
                               const ArgListC& arguments) override {
    const StringC text =
        StringC::Format(StringC::FromText(format != nullptr ? format : "", kEncSystem8), arguments);
    UTF8StringBufC utf8(text);
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back({Text(channel), indent, std::string(utf8.Text(), utf8.Length())});
    return fail_ ? 0xE0000005u : 0u;
  }
  void CounterChanged(const char* channel, std::int32_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    counter_changes_.push_back(Text(channel));
  }
  void ChannelCreated(const char* channel) override {
    std::lock_guard<std::mutex> hold(mutex_);
    created_.push_back(Text(channel));
  }

  void SetFailing(bool fail) { fail_ = fail; }
  // The lines in order, whole; their formatted texts; the channel texts they came on.
  std::vector<EntryT> Entries() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> texts;
    for (const EntryT& entry : Entries()) texts.push_back(entry.text);
    return texts;
  }
  std::vector<std::string> Channels() const {
    std::vector<std::string> channels;
    for (const EntryT& entry : Entries()) channels.push_back(entry.channel);
    return channels;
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
    entries_.clear();
    counter_changes_.clear();
    created_.clear();
  }

 private:
  static std::string Text(const char* text) { return text != nullptr ? text : ""; }

  mutable std::mutex mutex_;
  std::atomic<bool> fail_{false};
  std::vector<EntryT> entries_;
  std::vector<std::string> counter_changes_;
  std::vector<std::string> created_;
};

// A recorder registered on the process tracer for its lifetime.
class TraceCaptureC : public TraceRecorderC {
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

  TracerC* Tracer() const { return tracer_; }
  bool Registered() const { return registered_; }

 private:
  TracerC* tracer_;
  bool registered_ = false;
};

// The process tracer's trace file while the object lives: a control file in the folder given
// enables the channels and names a file there whose lines show their channel. Lines closes the
// file and gives what it holds.
class TraceFileCaptureC {
 public:
  TraceFileCaptureC(const std::string& folder, std::initializer_list<const char*> channels)
      : trace_(folder + "/capture.trc") {
    const std::string control = folder + "/capture.trace";
    std::ofstream out(control, std::ios::binary);
    for (const char* channel : channels) out << "+" << channel << "\n";
    out << "filename = Z:" << trace_ << "\nshow_class = yes\n";
    out.close();
    ProcessTracerObject()->Initialize("capture", ("Z:" + control).c_str(), nullptr);
  }
  ~TraceFileCaptureC() { Close(); }
  TraceFileCaptureC(const TraceFileCaptureC&) = delete;
  TraceFileCaptureC& operator=(const TraceFileCaptureC&) = delete;

  std::vector<std::string> Lines() {
    Close();
    std::ifstream in(trace_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // The default pattern names a folder that the file consumer refuses, so nothing more is
  // written anywhere.
  void Close() { ProcessTracerObject()->FileConsumer()->SetFileName(kDefaultTraceFilePattern); }

  std::string trace_;
};
