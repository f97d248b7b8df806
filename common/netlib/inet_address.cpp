/*
 * Resolves a host text to an IPv4 address and a canonical name without waiting on the thread. An
 * InetAddressC first looks in a process-wide name cache, which is a hash table keyed by host text
 * with ASCII case ignored and guarded by a mutex. On a miss it starts a WinAsyncGetHostC, which
 * makes a hidden window and issues a Winsock asynchronous request. While pending, the address sits
 * in the event loop, and its GetSocket pumps the window's messages. The window procedure hands
 * each answer to OnAsyncMessage, which ends the task through SetError. The address, as the task's
 * watcher, then reads the HOSTENT, caches it and tells its own watcher.
 */
#include "common/netlib/inet_address.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/foundation/hash_tbl.h"
#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/ui.h"

namespace {

constexpr int kTraceLookups = 9;

// Only A to Z are folded, so non-ASCII bytes hash unchanged; "Host" and "host" must share a bucket
// because KeysEqual ignores case.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  // A null name never matches; SIZE_MAX lets the comparison run to the terminator.
  return b != nullptr && CompareTextNoCaseN(a.c_str(), b, SIZE_MAX) == 0;
}

bool IsDottedText(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  return std::strspn(text, ".0123456789") == std::strlen(text);
}

// One answer of the name cache: what a copy of the address keeps.
class CacheEntryC : public HashElementC {
 public:
  std::string host;
  std::int32_t family = 0;
  // Network order; kInaddrNone while no answer gave one.
  std::uint32_t address = plat::kInaddrNone;
  // Empty while the name is unknown or equal to the host text.
  std::optional<std::string> canonical;
  bool canonical_is_host = false;
  bool dotted = false;
  // The lookup state, as GetLookupState numbers it.
  std::int32_t state = 2;
  // The clock second the answer was stamped; it ages against kNameCacheSeconds.
  std::uint32_t seconds = 0;
};

// The name cache: entries keyed by their host text, ASCII case ignored; the table owns them.
class InetAddrHashTblC : public HashTblC {
 public:
  InetAddrHashTblC() : HashTblC(&KeyOf, true) {}

  // h = rotl5(h) + c for each byte taken as signed, modulo the bucket count.
  std::uint32_t BucketIndex(std::uint32_t bucket_count, const void* key) const override {
    std::uint32_t h = 0;
    for (const char* c = static_cast<const char*>(key); *c != '\0'; ++c) {
      // Example for key "Ab": h = 97, then rotl5(97) + 98 = 3202, and with 16 buckets 3202 % 16 =
      // 2. Bytes of 0x80 and above are sign-extended, so they add a wrapped negative value.
      h = ((h << 5) | (h >> 27)) + static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                       static_cast<signed char>(AsciiLower(*c))));
    }
    return h % bucket_count;
  }
  bool KeysEqual(const void* a, const void* b) const override {
    // A null key equals nothing, not even another null.
    return a != nullptr && b != nullptr &&
           CompareTextNoCaseN(static_cast<const char*>(a), static_cast<const char*>(b), SIZE_MAX) ==
               0;
  }

 private:
  static const void* KeyOf(const HashElementC* element) {
    // The key points into the entry's own string, so it stays valid as long as the entry is in the
    // table.
    return static_cast<const CacheEntryC*>(element)->host.c_str();
  }
};

// The process-wide name cache, made on first use and kept until the process ends; lookups may
// come from more than one thread, so it is locked.
struct NameCacheT {
  std::mutex lock;
  InetAddrHashTblC table;
};

NameCacheT& NameCache() {
  // Made on the heap and never deleted, so no lookup at process exit meets a destroyed cache;
  // initialization of the local static runs once even when several threads call.
  static NameCacheT* cache = new NameCacheT;
  return *cache;
}

// The asynchronous answers' window procedure: the message of the answers goes to the object in
// window word 0.
plat::LRESULT AsyncWindowProcedure(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                   plat::LPARAM lparam) {
  if (message == kNetAsyncAnswerMessage) {
    // Window word 0 is set only after CreateWindowExA returns, so a message arriving before then
    // finds null and goes to the default procedure.
    auto* target = reinterpret_cast<WinAsyncNotifyC*>(plat::GetWindowLongPtrA(window, 0));
    if (target != nullptr) {
      const std::intptr_t handled =
          target->OnAsyncMessage(reinterpret_cast<plat::HANDLE>(wparam), lparam);
      // Zero means the answer was for some other or cancelled request, and the default procedure
      // takes it.
      if (handled != 0) return handled;
    }
  }
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

void ClearNameCache() {
  NameCacheT& cache = NameCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  // Takes the lock so that clearing cannot interleave with a lookup reading or inserting.
  cache.table.Clear(true);
}

// ---- WinAsyncNotifyC ---------------------------------------------------------------------------

WinAsyncNotifyC::~WinAsyncNotifyC() { DestroyAsyncWindow(); }

bool WinAsyncNotifyC::EnsureWindow() {
  if (window_ != nullptr) return true;
  const plat::HINSTANCE instance = plat::GetModuleHandleA(nullptr);
  plat::WNDCLASSA window_class{};
  window_class.lpfnWndProc = &AsyncWindowProcedure;
  window_class.cbWndExtra = sizeof(plat::LONG_PTR);  // window word 0: the object
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<plat::HBRUSH>(std::intptr_t{6});
  window_class.lpszClassName = kNetAsyncWindowClass;
  // Registered by the first window of the process; later ones find it.
  if (plat::RegisterClassA(&window_class) == 0 &&
      plat::GetLastError() != plat::ERROR_CLASS_ALREADY_EXISTS) {
    // The thread's last error is left for the caller; Issue reports it.
    return false;
  }
  // A zero-size window with no parent, used only as the target of answers.
  window_ = plat::CreateWindowExA(0, kNetAsyncWindowClass, "a", plat::WS_CLIPCHILDREN, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
  if (window_ == nullptr) return false;
  // The back pointer that AsyncWindowProcedure reads.
  plat::SetWindowLongPtrA(window_, 0, reinterpret_cast<plat::LONG_PTR>(this));
  return true;
}

void WinAsyncNotifyC::DestroyAsyncWindow() {
  if (window_ == nullptr) return;
  plat::DestroyWindow(window_);
  // Cleared so that a second call does nothing and PumpMessages stops.
  window_ = nullptr;
}

bool WinAsyncNotifyC::PumpMessages() {
  bool handled = false;
  plat::MSG message;
  // The window goes when its request ends, possibly inside a dispatch: check it before each take,
  // since a null window would take the thread's other messages.
  while (window_ != nullptr && plat::PeekMessageA(&message, window_, 0, 0, plat::PM_REMOVE)) {
    plat::DispatchMessageA(&message);
    handled = true;
  }
  return handled;
}

// ---- WinAsyncTaskC -----------------------------------------------------------------------------

WinAsyncTaskC::WinAsyncTaskC() : EventStreamC(nullptr) { SetActive(false); }

void WinAsyncTaskC::OnDispose() { Cancel(); }

bool WinAsyncTaskC::Cancel() {
  if (request_ == nullptr) return false;
  const bool cancelled = plat::WSACancelAsyncRequest(request_) == 0;
  // Cleared even when the cancel fails, so IsPending turns false and a late answer for the old
  // handle no longer matches request_.
  request_ = nullptr;
  DestroyAsyncWindow();
  return cancelled;
}

// ---- WinAsyncGetHostC --------------------------------------------------------------------------

WinAsyncGetHostC::WinAsyncGetHostC(int buffer_size)
    : buffer_(new (std::nothrow) char[static_cast<std::size_t>(std::max(buffer_size, 0))]()),
      buffer_size_(buffer_ ? std::max(buffer_size, 0) : 0) {}

WinAsyncGetHostC::~WinAsyncGetHostC() { Cancel(); }

void WinAsyncGetHostC::StartByName(const char* name) {
  // A null name is sent as an empty text.
  argument_ = name != nullptr ? name : "";
  by_name_ = true;
  Issue();
}

void WinAsyncGetHostC::StartByAddress(const char* address, int length, int type) {
  // The bytes are copied so the caller's buffer need not outlive the request. A negative length
  // copies nothing, but the length itself is stored as given.
  argument_.assign(address, address + std::max(length, 0));
  address_length_ = length;
  address_type_ = type;
  by_name_ = false;
  Issue();
}

void WinAsyncGetHostC::Issue() {
  // Cleared before each issue so that GetAnswer cannot return an earlier answer.
  answered_ = false;
  if (!EnsureWindow()) {
    SetError(NetErrorStatus(static_cast<int>(plat::GetLastError())));
    return;
  }
  char* buffer = buffer_.get();
  request_ =
      by_name_ ? plat::WSAAsyncGetHostByName(GetWindow(), kNetAsyncAnswerMessage, argument_.c_str(),
                                             buffer, buffer_size_)
               : plat::WSAAsyncGetHostByAddr(GetWindow(), kNetAsyncAnswerMessage, argument_.data(),
                                             address_length_, address_type_, buffer, buffer_size_);
  if (request_ == nullptr) {
    const int error = plat::WSAGetLastError();
    // A failed issue leaves no window, so there is nothing left to pump.
    DestroyAsyncWindow();
    SetError(NetErrorStatus(error));
  }
}

std::intptr_t WinAsyncGetHostC::OnAsyncMessage(plat::HANDLE request, plat::LPARAM result) {
  // A message whose handle is not the current request, which includes any message after a cancel,
  // is refused with 0.
  if (request == nullptr || request != request_) return 0;
  const int error = plat::WSAGETASYNCERROR(result);
  const int needed = plat::WSAGETASYNCBUFLEN(result);
  // Asked again only into a larger buffer, so that a wrong size cannot ask for ever.
  if (error == plat::WSAENOBUFS && needed > buffer_size_) {
    // Cleared before Issue so that a failed reissue leaves nothing pending; the existing window is
    // reused.
    request_ = nullptr;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[static_cast<std::size_t>(needed)]());
    if (!larger) {
      End(kNetNoMemory);
      return 1;
    }
    buffer_ = std::move(larger);
    buffer_size_ = needed;
    Issue();
    return 1;
  }
  request_ = nullptr;
  // Set before End, because End reports through SetError, and only during that report can
  // GetAnswer return the buffer.
  answered_ = error == 0;
  End(error == 0 ? 0 : NetErrorStatus(error));
  return 1;
}

void WinAsyncGetHostC::End(std::uint32_t status) {
  // Window first, then the report, then the buffer: the answer lives exactly as long as the
  // report.
  DestroyAsyncWindow();
  SetError(status);
  answered_ = false;
  buffer_.reset();
  buffer_size_ = 0;
}

const plat::HOSTENT* WinAsyncGetHostC::GetAnswer() const {
  // Also refuses a buffer smaller than a HOSTENT, such as the one left after End frees it.
  if (!answered_ || IsPending() || !buffer_ ||
      static_cast<std::size_t>(buffer_size_) < sizeof(plat::HOSTENT)) {
    return nullptr;
  }
  return reinterpret_cast<const plat::HOSTENT*>(buffer_.get());
}

// ---- InetAddressC ------------------------------------------------------------------------------

InetAddressC::InetAddressC(const char* text) : EventStreamC(nullptr) {
  dotted_ = IsDottedText(text);
  // Pending for any non-empty text; nothing to look up otherwise.
  state_ = text != nullptr && *text != '\0' ? 0 : 2;
  SetActive(false);
  // Made before the cache check, and dropped again on a cache hit.
  task_ = std::make_unique<WinAsyncGetHostC>();
  if (text == nullptr || *text == '\0') return;
  if (TryNameCache(text)) return;
  host_ = text;
  // Only the IPv4 family is ever asked for.
  family_ = plat::kAfInet;
  StartLookup();
}

InetAddressC::~InetAddressC() {
  // Leaves the event loop before the members go.
  SetActive(false);
  // Detached so that a late report from the task cannot reach this object.
  if (task_) task_->SetWatcher(nullptr);
}

bool InetAddressC::TryNameCache(const char* text) {
  // A miss keeps this stamp, and the later cache insert uses it.
  seconds_ = GetClockSeconds();
  NameCacheT& cache = NameCache();
  std::unique_lock<std::mutex> guard(cache.lock);
  auto* entry = static_cast<CacheEntryC*>(cache.table.Find(text));
  if (entry == nullptr) return false;
  // Example: an entry stamped at 1000 is fresh up to 4599 and is removed at 4600.
  if (static_cast<std::int32_t>(seconds_) >=
      static_cast<std::int32_t>(entry->seconds + kNameCacheSeconds)) {
    cache.table.Remove(entry);  // too old: deleted
    return false;
  }
  family_ = entry->family;
  address_ = entry->address;
  dotted_ = entry->dotted;
  // Takes the entry's stamp, so a later insert by this object keeps the entry's age instead of
  // renewing it.
  seconds_ = entry->seconds;
  host_ = entry->host;
  canonical_ = entry->canonical;
  canonical_is_host_ = entry->canonical_is_host;
  // Unlocked before tracing, because GetHostName may insert into the cache, and this mutex cannot
  // be taken twice by one thread.
  guard.unlock();
  // No task is left: state 1 keeps GetSocket from asking for one.
  task_.reset();
  state_ = 1;
  if (IsNetTraceOn(kTraceLookups)) {
    NetTracePrint("%.12T: DNS cache %s of \"%s\" is \"%s\"\n", LookupKind(), text,
                  dotted_ ? GetHostName() : GetDottedText().c_str());
  }
  return true;
}

void InetAddressC::StartLookup() {
  if (IsNetTraceOn(kTraceLookups)) {
    NetTracePrint("%.12T: DNS %s \"%s\"\n", LookupKind(), host_->c_str());
  }
  // A dotted text has its address at once; the lookup that follows asks only for its name.
  if (dotted_) address_ = plat::inet_addr(host_->c_str());
  // The inactivity watch bounds the lookup.
  SetParameter(kNetParamInactivityWatch, "True");
  if (task_ == nullptr) {
    // Reached when no task exists; the lookup fails at once.
    SetError(kNetNoLookupTask);
    state_ = 2;
    return;
  }
  task_->SetWatcher(this);
  if (dotted_) {
    // The four address bytes, in network order, taken from address_.
    task_->StartByAddress(reinterpret_cast<const char*>(&address_), 4, family_);
  } else {
    task_->StartByName(host_->c_str());
  }
  // Joins the loop only when a request is actually out.
  if (task_->IsPending()) SetActive(true);
}

std::uint32_t InetAddressC::GetAddress() {
  // Waits only while the address is unknown and still pending, so a dotted text returns at once
  // even with its name lookup outstanding.
  if (address_ == plat::kInaddrNone && state_ == 0) WaitForLookup();
  return address_;
}

std::string InetAddressC::GetDottedText() {
  const std::uint32_t address = GetAddress();
  if (address == plat::kInaddrNone) return "unknown";
  if (address == 0) return "unspecified";
  return plat::inet_ntoa(plat::IN_ADDR{address});
}

void InetAddressC::WaitForLookup() {
  // It can also return with the state still pending, once the loop's done flag is set.
  while (state_ == 0 && !IsEventLoopDone()) {
    if (GetEventLoopStreamCount() == 0) break;  // not in the loop: nothing could answer
    RunEventLoopStep();
  }
}

const char* InetAddressC::GetHostName() {
  WaitForLookup();
  if (canonical_is_host_) return GetHostText();
  if (canonical_) return canonical_->c_str();
  if (state_ != 1) return GetHostText();
  // Restamped because the answer is cached again below.
  seconds_ = GetClockSeconds();
  const std::string dotted = GetDottedText();
  if (IsNetTraceOn(kTraceLookups)) NetTracePrint("%.12T: DNS reverse lookup %s\n", dotted.c_str());
  const plat::HOSTENT* host =
      plat::gethostbyaddr(reinterpret_cast<const char*>(&address_), 4, family_);
  if (host != nullptr && host->h_name != nullptr) {
    canonical_ = std::string(host->h_name);
    if (IsNetTraceOn(kTraceLookups)) {
      NetTracePrint("%.12T: DNS reverse lookup returns \"%s\"\n", canonical_->c_str());
    }
  } else {
    // A failed reverse lookup caches the dotted text as the name, so the next call with this
    // object or this cache entry does not ask again.
    canonical_ = dotted;
    if (IsNetTraceOn(kTraceLookups)) NetTracePrint("%.12T: DNS reverse lookup failed\n");
  }
  InsertIntoCache();
  return canonical_->c_str();
}

// Readable is wanted only while pending; afterwards the loop has nothing to wait for.
std::uint32_t InetAddressC::GetWantedEvents() { return state_ == 0 ? kNetEventReadable : 0; }

std::intptr_t InetAddressC::GetSocket(std::uint32_t) {
  if (task_ == nullptr) {
    SetErrorField(kNetNoLookupTask);
    return kNetNoSocket;
  }
  if (state_ != 0) return kNetNoSocket;
  // A time-out cancels the request, fails the lookup and leaves the loop. kNetReadyNow lets the
  // loop go on to Dispatch.
  if (IsTimedOut()) {
    task_->Cancel();
    state_ = 2;
    SetErrorField(kNetLookupTimeout);
    SetActive(false);
    return kNetReadyNow;
  }
  // Ready only when at least one queued answer was handed to the window procedure.
  return task_->PumpMessages() ? kNetReadyNow : kNetNoSocket;
}

void InetAddressC::SetActive(bool on) {
  // The active flag is checked first, so the address is never added to or removed from the loop
  // twice.
  if (on && !IsActive()) AddToEventLoop(this);
  if (!on && IsActive()) RemoveFromEventLoop(this);
  EventStreamC::SetActive(on);
}

// The task reports its end only as kNetEventError, so that is all that is asked of it.
std::uint32_t InetAddressC::GetWantedEvents(EventStreamC*) { return kNetEventError; }

void InetAddressC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  if (task_ == nullptr) {
    SetError(kNetNoLookupTask);
    return;
  }
  if (event != kNetEventError) return;
  SetActive(false);
  SetErrorField(code);
  if (code != 0) {
    state_ = 2;
  } else {
    state_ = 1;
    const plat::HOSTENT* answer = task_->GetAnswer();
    // An answer without a name or a first address leaves the state done, the address unchanged and
    // nothing cached.
    if (answer != nullptr && answer->h_name != nullptr && answer->h_addr_list != nullptr &&
        answer->h_addr_list[0] != nullptr) {
      // If the answer's name is the host text with case ignored, the name is not stored, and
      // GetHostName returns the host text.
      canonical_is_host_ = host_ && EqualsIgnoreCase(*host_, answer->h_name);
      if (canonical_is_host_) {
        canonical_.reset();
      } else {
        canonical_ = std::string(answer->h_name);
      }
      // Only the first address of the answer is kept.
      std::memcpy(&address_, answer->h_addr_list[0], 4);
      InsertIntoCache();
      if (IsNetTraceOn(kTraceLookups)) {
        NetTracePrint("%.12T: DNS %s returns %s\n", LookupKind(), GetDottedText().c_str());
      }
    }
  }
  if (StreamWatcherC* watcher = GetWatcher()) {
    // The watcher sees readable on success; otherwise it gets the error event with the stored
    // status.
    watcher->OnStreamEvent(this, state_ == 1 ? kNetEventReadable : kNetEventError, GetError());
  }
}

void InetAddressC::InsertIntoCache() {
  // Without a host text there is no key to cache under.
  if (!host_) return;
  auto* entry = new CacheEntryC;
  entry->host = *host_;
  entry->family = family_;
  entry->address = address_;
  entry->canonical = canonical_;
  entry->canonical_is_host = canonical_is_host_;
  entry->dotted = dotted_;
  entry->state = state_;
  entry->seconds = seconds_;
  NameCacheT& cache = NameCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.table.Insert(entry);  // an equal entry is replaced (and deleted)
}
