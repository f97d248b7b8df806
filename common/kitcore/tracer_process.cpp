#include "common/kitcore/tracer_process.h"

#include <cstdarg>

#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore/trace_file_time.h"
#include "common/runtime/process_services.h"
#include "common/runtime/spin_lock.h"
#include "platform/fs.h"
#include "platform/module.h"

namespace {

using Guard = SpinLockGuardM<RecursiveSpinLockC>;

// A timer start of 0 means "stopped", so a running timer never starts at 0.
std::int64_t TimerStartOf(std::int64_t now) { return now == 0 ? 1 : now; }

}  // namespace

// ---- TracerC -----------------------------------------------------------------------------------

TracerC::TracerC() : default_consumer_(std::make_unique<TraceConsumerFileC>(this)) {
  AddConsumer(default_consumer_.get(), nullptr, kMaxTraceLevel);
}

TracerC::~TracerC() { RemoveConsumer(default_consumer_.get()); }

std::int32_t TracerC::Initialize(const char* program_name, const char* control_file,
                                 const char* extra_name) {
  Guard hold(Lock());
  StoreNames(program_name, extra_name);
  if (control_file != nullptr && default_consumer_->LoadControlFile(control_file) == 0) {
    std::int32_t level = kMaxTraceLevel;
    default_consumer_->GetMaxDetail(&level);
    SetConsumerLevel(default_consumer_.get(), level);
  }
  return 0;
}

std::int32_t TracerC::Shutdown() { return 0; }

TraceDefaultConsumerI* TracerC::GetDefaultConsumer() { return default_consumer_.get(); }

void TracerC::DoNothing() {}

std::uint32_t TracerC::IsEnabled(const char* channel, TraceValuesT** handle) {
  if (handle != nullptr && *handle != nullptr) {
    return (*handle)->effective_mask.load(std::memory_order_relaxed);
  }
  Guard hold(Lock());
  TraceValuesT* values = ResolveHandle(channel, handle);
  return values == nullptr ? 0 : values->effective_mask.load(std::memory_order_relaxed);
}

bool TracerC::Write(const char* channel, TraceValuesT** handle, const char* format,
                    const ArgListC& arguments) {
  if (handle == nullptr) return false;
  // A resolved channel that nobody takes costs no lock.
  if (*handle != nullptr && (*handle)->effective_mask.load(std::memory_order_relaxed) == 0) {
    return false;
  }
  RefreshThreadDecimalSeparator();
  Guard hold(Lock());
  TraceValuesT* values = ResolveHandle(channel, handle);
  if (values == nullptr) return false;
  const std::uint32_t mask = values->effective_mask.load(std::memory_order_relaxed);
  if (mask == 0) return false;
  DispatchLine(mask, channel, IndentDepth(), format, arguments);
  return true;
}

bool TracerC::Write(const char* channel, TraceValuesT** handle, const char* format, ...) {
  if (handle == nullptr) return false;
  // Build the arguments only for a line that some consumer takes.
  if (IsEnabled(channel, handle) == 0) return false;
  ArgListC arguments;
  va_list values;
  va_start(values, format);
  MakeArgList(&arguments, FromSystem8(format != nullptr ? format : ""), values);
  va_end(values);
  return Write(channel, handle, format, arguments);
}

bool TracerC::Enter(const char* channel, TraceValuesT** handle) {
  if (IsEnabled(channel, handle) == 0) return false;
  indent_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void TracerC::Leave() { indent_.fetch_sub(1, std::memory_order_relaxed); }

void TracerC::AddToCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) {
  RefreshThreadDecimalSeparator();
  Guard hold(Lock());
  TraceValuesT* values = ResolveHandle(channel, handle);
  if (values == nullptr) return;
  values->counter.fetch_add(delta, std::memory_order_relaxed);
  // Under the lock, so that the consumers' lines do not mix with other lines.
  NotifyCounterChanged(channel, IndentDepth());
}

void TracerC::SubtractFromCounter(const char* channel, TraceValuesT** handle, std::int32_t delta) {
  // Negated in unsigned arithmetic, so that the smallest int32 does not overflow.
  AddToCounter(channel, handle, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(delta)));
}

bool TracerC::StartTimer(const char* channel, TraceValuesT** handle) {
  Guard hold(Lock());
  TraceValuesT* values = ResolveHandle(channel, handle);
  if (values == nullptr) return false;
  std::int64_t now = 0;
  GetTime(&now);
  values->timer_start.store(TimerStartOf(now), std::memory_order_relaxed);
  return true;
}

void TracerC::StopTimer(const char* channel, TraceValuesT** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  RefreshThreadDecimalSeparator();
  Guard hold(Lock());
  TraceValuesT* values = *handle;
  // Taking the start stops the timer, so a second StopTimer adds nothing.
  const std::int64_t start = values->timer_start.exchange(0, std::memory_order_relaxed);
  if (start == 0) return;
  std::int64_t now = 0;
  GetTime(&now);
  values->timer_total.fetch_add(now - start, std::memory_order_relaxed);
  NotifyCounterChanged(channel, IndentDepth());
}

bool TracerC::GetCounterValues(const char* channel, TraceValuesT** handle, std::int32_t* counter,
                               std::int64_t* timer_total, std::int64_t* frequency) {
  TraceValuesT* values = nullptr;
  {
    Guard hold(Lock());
    values = ResolveHandle(channel, handle);
  }
  if (counter != nullptr) {
    *counter = values != nullptr ? values->counter.load(std::memory_order_relaxed) : 0;
  }
  if (timer_total != nullptr) {
    *timer_total = values != nullptr ? values->timer_total.load(std::memory_order_relaxed) : 0;
  }
  if (frequency != nullptr) GetTimeFrequency(frequency);
  return true;
}

// ---- Start-up ----------------------------------------------------------------------------------

std::string TraceProgramNameOf(const std::string& module_path) {
  const std::size_t separator = module_path.find_last_of("\\/:");
  std::string name =
      separator == std::string::npos ? module_path : module_path.substr(separator + 1);
  if (name.size() >= 4) {
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (ending == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

std::string TraceControlFileOf(const std::string& module_path) {
  std::string name = module_path;
  if (name.size() >= 3) {
    std::string ending = name.substr(name.size() - 3);
    for (char& c : ending) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (ending == "exe") name.resize(name.size() - 3);
  }
  return name + "trace";
}

void InitProcessTracer(TracerI* tracer) {
  char path[plat::MAX_PATH + 1] = {};
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, plat::MAX_PATH);
  // A path cut short is as good as none.
  if (length == 0 || length >= plat::MAX_PATH) return;
  const std::string module_path(path, length);
  tracer->Initialize(TraceProgramNameOf(module_path).c_str(),
                     TraceControlFileOf(module_path).c_str(), nullptr);
}

namespace {

SpinLockC g_creation_lock;
std::atomic<TracerC*> g_process_tracer{nullptr};
// Set while this thread makes the tracer: whatever it calls on the way gets no tracer instead of
// waiting for itself.
thread_local bool t_creating_tracer = false;

// Closes the process tracer's file when the process object ends, so that its last lines reach the
// disk; a line traced later still opens it again.
struct TraceFileCloserT {
  ~TraceFileCloserT();
};

constinit ProcessServiceKeyT kTraceFileCloserKey{"trace file closer"};
// The process object that holds a closer, so that asking for the tracer costs no lookup.
constinit std::atomic<ProcessServicesC*> g_closer_owner{nullptr};

TraceFileCloserT::~TraceFileCloserT() {
  g_closer_owner.store(nullptr, std::memory_order_release);
  if (TracerC* tracer = g_process_tracer.load(std::memory_order_acquire)) {
    tracer->FileConsumer()->Close();
  }
}

// The tracer outlives process objects; each process object that reaches it closes its file when
// it ends.
void HoldTraceFileCloser() {
  ProcessServicesC* services = ProcessServicesC::Current();
  if (services == nullptr || services == g_closer_owner.load(std::memory_order_acquire)) return;
  if (services->Ending()) return;
  ProcessServicesC::Get<TraceFileCloserT>(kTraceFileCloserKey);
  g_closer_owner.store(services, std::memory_order_release);
}

}  // namespace

TracerC* ProcessTracerObject() {
  if (TracerC* tracer = g_process_tracer.load(std::memory_order_acquire)) {
    HoldTraceFileCloser();
    return tracer;
  }
  if (t_creating_tracer) return nullptr;
  g_creation_lock.Lock();
  TracerC* tracer = g_process_tracer.load(std::memory_order_acquire);
  const bool created = tracer == nullptr;
  if (created) {
    t_creating_tracer = true;
    // Never destroyed: threads and static objects may trace until the process ends.
    tracer = new TracerC();
    t_creating_tracer = false;
    g_process_tracer.store(tracer, std::memory_order_release);
  }
  g_creation_lock.Unlock();
  if (created) InitProcessTracer(tracer);
  HoldTraceFileCloser();
  return tracer;
}

extern "C" void* GetProcessTracer(std::int32_t version) {
  TracerC* tracer = ProcessTracerObject();
  if (tracer == nullptr) return nullptr;
  if (version == 1) return static_cast<TracerV1I*>(tracer);
  return static_cast<TracerI*>(tracer);
}
