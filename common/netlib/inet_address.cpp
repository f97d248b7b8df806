#include "common/netlib/inet_address.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"
#include "platform/sync.h"

namespace {

constexpr int kTraceLookups = 9;

// Every object of the thread that has a request pending, by its request's handle.
std::unordered_map<plat::HANDLE, WinAsyncNotifyC*>& ThreadRequests() {
  thread_local std::unordered_map<plat::HANDLE, WinAsyncNotifyC*> requests;
  return requests;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  return b != nullptr && CompareTextNoCaseN(a.c_str(), b, SIZE_MAX) == 0;
}

bool IsDottedText(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  return std::strspn(text, ".0123456789") == std::strlen(text);
}

// One answer of the name cache: what a copy of the address keeps.
struct CacheEntryT {
  std::string host;
  std::int32_t family;
  std::uint32_t address;
  std::optional<std::string> canonical;
  bool canonical_is_host;
  bool dotted;
  std::int32_t state;
  std::uint32_t seconds;
};

// The process-wide name cache, keyed by host text without regard to ASCII case.
struct NameCacheT {
  std::mutex lock;
  std::unordered_map<std::string, CacheEntryT> entries;
};

NameCacheT& NameCache() {
  static NameCacheT* cache = new NameCacheT;
  return *cache;
}

}  // namespace

void ClearNameCache() {
  NameCacheT& cache = NameCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.entries.clear();
}

// ---- WinAsyncNotifyC ---------------------------------------------------------------------------

WinAsyncNotifyC::~WinAsyncNotifyC() { Track(nullptr); }

void WinAsyncNotifyC::Track(plat::HANDLE request) {
  if (request_ != nullptr) ThreadRequests().erase(request_);
  request_ = request;
  if (request_ != nullptr) ThreadRequests()[request_] = this;
}

bool WinAsyncNotifyC::PumpMessages() {
  bool handled = false;
  plat::MSG message;
  const plat::HWND thread_only = reinterpret_cast<plat::HWND>(static_cast<std::intptr_t>(-1));
  while (plat::PeekMessageA(&message, thread_only, kNetAsyncAnswerMessage, kNetAsyncAnswerMessage,
                            plat::PM_REMOVE)) {
    const auto request = reinterpret_cast<plat::HANDLE>(message.wParam);
    auto it = ThreadRequests().find(request);
    if (it == ThreadRequests().end()) continue;  // cancelled or ended before its answer came
    it->second->OnAsyncMessage(request, message.lParam);
    handled = true;
  }
  return handled;
}

// ---- WinAsyncTaskC -----------------------------------------------------------------------------

WinAsyncTaskC::WinAsyncTaskC() : EventStreamC(nullptr) { SetActive(false); }

void WinAsyncTaskC::OnDispose() { Cancel(); }

bool WinAsyncTaskC::Cancel() {
  plat::HANDLE request = Pending();
  if (request == nullptr) return false;
  const bool cancelled = plat::WSACancelAsyncRequest(request) == 0;
  Track(nullptr);
  return cancelled;
}

// ---- WinAsyncGetHostC --------------------------------------------------------------------------

WinAsyncGetHostC::WinAsyncGetHostC(int buffer_size)
    : buffer_(static_cast<std::size_t>(buffer_size > 0 ? buffer_size : 0), 0) {}

WinAsyncGetHostC::~WinAsyncGetHostC() { Cancel(); }

void WinAsyncGetHostC::StartByName(const char* name) {
  argument_ = name != nullptr ? name : "";
  by_name_ = true;
  Issue();
}

void WinAsyncGetHostC::StartByAddress(const char* address, int length, int type) {
  argument_.assign(address, address + (length > 0 ? length : 0));
  address_length_ = length;
  address_type_ = type;
  by_name_ = false;
  Issue();
}

void WinAsyncGetHostC::Issue() {
  answered_ = false;
  const int size = static_cast<int>(buffer_.size());
  plat::HANDLE request =
      by_name_ ? plat::WSAAsyncGetHostByName(nullptr, kNetAsyncAnswerMessage, argument_.c_str(),
                                             buffer_.data(), size)
               : plat::WSAAsyncGetHostByAddr(nullptr, kNetAsyncAnswerMessage, argument_.data(),
                                             address_length_, address_type_, buffer_.data(), size);
  if (request == nullptr) {
    SetError(NetErrorStatus(plat::WSAGetLastError()));
    return;
  }
  Track(request);
}

std::intptr_t WinAsyncGetHostC::OnAsyncMessage(plat::HANDLE request, plat::LPARAM result) {
  if (request == nullptr || request != Pending()) return 0;
  const int error = plat::WSAGETASYNCERROR(result);
  Track(nullptr);
  if (error == plat::WSAENOBUFS) {
    buffer_.assign(plat::WSAGETASYNCBUFLEN(result), 0);
    Issue();
    return 1;
  }
  answered_ = error == 0;
  SetError(error == 0 ? 0 : NetErrorStatus(error));
  buffer_.clear();
  buffer_.shrink_to_fit();
  answered_ = false;
  return 1;
}

const plat::HOSTENT* WinAsyncGetHostC::GetAnswer() const {
  if (!answered_ || IsPending() || buffer_.size() < sizeof(plat::HOSTENT)) return nullptr;
  return reinterpret_cast<const plat::HOSTENT*>(buffer_.data());
}

// ---- InetAddressC ------------------------------------------------------------------------------

InetAddressC::InetAddressC(const char* text) : EventStreamC(nullptr) {
  dotted_ = IsDottedText(text);
  state_ = text != nullptr && *text != '\0' ? 0 : 2;
  SetActive(false);
  task_ = std::make_unique<WinAsyncGetHostC>();
  if (text == nullptr || *text == '\0') return;
  if (TryNameCache(text)) return;
  host_ = text;
  family_ = plat::kAfInet;
  StartLookup();
}

InetAddressC::~InetAddressC() {
  SetActive(false);
  if (task_) task_->SetWatcher(nullptr);
}

bool InetAddressC::TryNameCache(const char* text) {
  seconds_ = GetClockSeconds();
  NameCacheT& cache = NameCache();
  std::unique_lock<std::mutex> guard(cache.lock);
  auto it = cache.entries.find(LowerCase(text));
  if (it == cache.entries.end()) return false;
  const CacheEntryT& entry = it->second;
  if (static_cast<std::int64_t>(seconds_) >=
      static_cast<std::int64_t>(entry.seconds) + static_cast<std::int64_t>(kNameCacheSeconds)) {
    cache.entries.erase(it);
    return false;
  }
  family_ = entry.family;
  address_ = entry.address;
  dotted_ = entry.dotted;
  seconds_ = entry.seconds;
  host_ = entry.host;
  canonical_ = entry.canonical;
  canonical_is_host_ = entry.canonical_is_host;
  guard.unlock();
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
  if (dotted_) address_ = plat::inet_addr(host_->c_str());
  // The inactivity watch bounds the lookup.
  SetParameter(kNetParamInactivityWatch, "True");
  if (task_ == nullptr) {
    SetError(kNetNoLookupTask);
    state_ = 2;
    return;
  }
  task_->SetWatcher(this);
  if (dotted_) {
    task_->StartByAddress(reinterpret_cast<const char*>(&address_), 4, family_);
  } else {
    task_->StartByName(host_->c_str());
  }
  if (task_->IsPending()) SetActive(true);
}

std::uint32_t InetAddressC::GetAddress() {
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
    canonical_ = dotted;
    if (IsNetTraceOn(kTraceLookups)) NetTracePrint("%.12T: DNS reverse lookup failed\n");
  }
  InsertIntoCache();
  return canonical_->c_str();
}

std::uint32_t InetAddressC::GetWantedEvents() { return state_ == 0 ? kNetEventReadable : 0; }

std::intptr_t InetAddressC::GetSocket(std::uint32_t) {
  if (task_ == nullptr) {
    SetErrorField(kNetNoLookupTask);
    return kNetNoSocket;
  }
  if (state_ != 0) return kNetNoSocket;
  if (IsTimedOut()) {
    task_->Cancel();
    state_ = 2;
    SetErrorField(kNetLookupTimeout);
    SetActive(false);
    return kNetReadyNow;
  }
  return task_->PumpMessages() ? kNetReadyNow : kNetNoSocket;
}

void InetAddressC::SetActive(bool on) {
  if (on && !IsActive()) AddToEventLoop(this);
  if (!on && IsActive()) RemoveFromEventLoop(this);
  EventStreamC::SetActive(on);
}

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
    if (answer != nullptr && answer->h_name != nullptr && answer->h_addr_list != nullptr &&
        answer->h_addr_list[0] != nullptr) {
      canonical_is_host_ = host_ && EqualsIgnoreCase(*host_, answer->h_name);
      if (canonical_is_host_) {
        canonical_.reset();
      } else {
        canonical_ = std::string(answer->h_name);
      }
      std::memcpy(&address_, answer->h_addr_list[0], 4);
      InsertIntoCache();
      if (IsNetTraceOn(kTraceLookups)) {
        NetTracePrint("%.12T: DNS %s returns %s\n", LookupKind(), GetDottedText().c_str());
      }
    }
  }
  if (StreamWatcherC* watcher = GetWatcher()) {
    watcher->OnStreamEvent(this, state_ == 1 ? kNetEventReadable : kNetEventError, GetError());
  }
}

void InetAddressC::InsertIntoCache() {
  if (!host_) return;
  CacheEntryT entry{*host_,  family_, address_, canonical_, canonical_is_host_,
                    dotted_, state_,  seconds_};
  NameCacheT& cache = NameCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.entries.insert_or_assign(LowerCase(*host_), std::move(entry));
}
