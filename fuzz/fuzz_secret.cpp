/*
 * Captures every log and trace line the code writes into one shared, mutex-guarded list, and
 * checks those lines and any other text for a planted password. StartCapture runs once per
 * process: it adds a log instance whose logger and a trace consumer both append to the list. Plant
 * stores a fresh random password and drops the lines captured before it. CheckOutput then takes
 * the lines written since and aborts if any holds the password.
 */
#include "fuzz/fuzz_secret.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore/tracer_process.h"
#include "common/kitcore_api/tracer.h"
#include "common/log/log_entry.h"
#include "common/log/log_logger.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"

namespace fuzz {
namespace {

std::string Utf8(const StringC& text) {
  const UTF8StringBufC utf8(text);
  return std::string(utf8.Text(), utf8.Length());
}

// Every line captured, log and trace alike.
struct CapturedT {
  std::mutex mutex;
  std::vector<std::string> lines;

  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(std::move(line));
  }
  // Swapping under the lock empties the list in one step, so a line added during a check lands in
  // the next batch rather than being lost.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

CapturedT& Captured() {
  // The list is never freed, so a line written late in the process still finds it.
  static CapturedT* captured = new CapturedT();
  return *captured;
}

class CaptureLoggerC : public log_LoggerC {
 public:
  CaptureLoggerC() : log_LoggerC(QVTStringC::FromText("fuzz-secret-watch")) {}
  void Write(log_LogEntryC* entry) override { Captured().Add(Utf8(entry->FormattedText())); }
  bool IsOpen() const override { return true; }
};

// Takes every channel, each enabled as it is made.
class CaptureTraceC : public TraceConsumerI {
 public:
  std::uint32_t WriteTraceLine(const char*, std::int32_t, const char* format,
                               const ArgListC& arguments) override {
    Captured().Add(Utf8(StringC::Format(
        StringC::FromText(format != nullptr ? format : "", kEncSystem8), arguments)));
    return 0;
  }
  void CounterChanged(const char*, std::int32_t) override {}
  // Enabling each channel as it is created captures channels made after the consumer was added,
  // not only those that already existed.
  void ChannelCreated(const char* channel) override {
    ProcessTracerObject()->EnableChannel(this, channel);
  }
};

void StartCapture() {
  static const bool started = [] {
    auto* manager = static_cast<log_LogManagerC*>(GetLogManager());
    auto* instance = new log_LogInstanceC(new CaptureLoggerC(), QVTStringC::FromText("A-z"));
    if (!manager->AddInstance(instance)) {
      std::fprintf(stderr, "fuzz: the log takes no capture\n");
      std::abort();
    }
    // Static, so the consumer outlives its registration with the tracer.
    static CaptureTraceC consumer;
    if (ProcessTracerObject()->AddConsumer(&consumer, nullptr, kMaxTraceLevel) != 0) {
      std::fprintf(stderr, "fuzz: the tracer takes no capture\n");
      std::abort();
    }
    return true;
  }();
  static_cast<void>(started);
}

}  // namespace

SecretWatchC::SecretWatchC() { StartCapture(); }

void SecretWatchC::Plant(env_EnvironmentI* store) {
  static std::mt19937_64 random{std::random_device{}()};
  char text[40];
  // For example, random() giving 0x1f makes "Pw000000000000001f": 18 characters plus the NUL,
  // which fits in 40.
  std::snprintf(text, sizeof text, "Pw%016llx", static_cast<unsigned long long>(random()));
  password_ = text;
  store->Get(env_EnvOptsC(PreferenceNames::ServerAuthentication, 0))
      ->SetValue(StringC::FromText(text, kEncAscii));
  // Dropping what was captured so far, including any lines from setting the value, leaves only
  // output written after the plant to be checked.
  Captured().Take();
}

void SecretWatchC::CheckText(const char* what, std::string_view text) const {
  // An empty password means nothing has been planted yet, so there is nothing to find.
  if (password_.empty() || text.find(password_) == std::string_view::npos) return;
  std::fprintf(stderr, "fuzz: the planted password is in %s: %.*s\n", what,
               static_cast<int>(text.size() > 400 ? 400 : text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

void SecretWatchC::CheckOutput() {
  for (const std::string& line : Captured().Take()) CheckText("a log or trace line", line);
}

}  // namespace fuzz
