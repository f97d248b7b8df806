#include "common/netlib/url_get.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/netlib/credentials.h"
#include "common/netlib/file_stream.h"
#include "common/netlib/ftp_connection.h"
#include "common/netlib/ftp_reply.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/proxy_choice.h"
#include "common/netlib/url_record.h"
#include "common/runtime/c_text.h"

namespace {

constexpr int kTraceProxy = 10;

bool IsRedirectStatus(std::uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

bool IsChallengeStatus(std::uint32_t status) { return status == 401 || status == 407; }

bool SchemeIs(const URLRecordC& url, const char* scheme) {
  return url.Scheme() != nullptr && CompareTextNoCaseN(url.Scheme(), scheme, SIZE_MAX) == 0;
}

std::unique_ptr<URLRecordC> CopyOf(const URLRecordC& url) {
  auto copy = std::make_unique<URLRecordC>();
  copy->CopyFrom(url);
  return copy;
}

}  // namespace

std::unique_ptr<URLRecordC> ResolveRedirect(const URLRecordC& current, const char* location) {
  if (location == nullptr) return nullptr;
  const std::unique_ptr<char[]> base = current.ToText(true);
  return std::make_unique<URLRecordC>(location, base.get());
}

bool IsRedirectAllowed(const URLRecordC& current, const URLRecordC& target) {
  const bool http = SchemeIs(target, "http");
  const bool https = SchemeIs(target, "https");
  if ((!http && !https) || target.Host() == nullptr || *target.Host() == '\0') return false;
  return !(http && current.GetDefaultPort() == 443);
}

// ---- URLProxyC

URLProxyC::URLProxyC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
                     const char* text)
    : StreamC(watcher),
      requested_(url != nullptr ? CopyOf(*url) : std::make_unique<URLRecordC>()),
      current_(CopyOf(*requested_)),
      options_(options) {
  if (text != nullptr) text_ = text;
}

URLProxyC::~URLProxyC() { RemoveFromEventLoop(this); }

PersistC* URLProxyC::RequestConnection(URLRecordC* url, const char* text, RequestOptionsC* options,
                                       const CredentialC* credential,
                                       const CredentialC* proxy_credential, std::string* target,
                                       std::uint32_t* error) {
  URLRecordC* proxy = ProxyForURL(*url);
  if (proxy != nullptr && url->GetDefaultPort() == 80) {
    *target = ProxyRequestTarget(*url);
  } else {
    *target = url->Path() != nullptr ? url->Path() : "";
  }
  if (IsNetTraceOn(kTraceProxy)) {
    NetTracePrint("%.12T: Connection to \"%s:%d\" %s a proxy\n",
                  url->Host() != nullptr ? url->Host() : "", static_cast<int>(url->Port()),
                  proxy != nullptr ? "requires" : "does not need");
  }
  *error = 0;
  PersistC* connection = PersistHashTblC::Instance().GetConnection(
      url, proxy, text, options, credential, proxy_credential, error);
  if (connection == nullptr) {
    if (*error == 0) *error = kNetUnknownError;
    return nullptr;
  }
  if (*error != 0 || target->empty()) {
    if (*error == 0) *error = kUrlUnsupportedScheme;
    StreamC::Dispose(connection);
    return nullptr;
  }
  return connection;
}

StreamC* URLProxyC::OpenConnection(std::uint32_t* error) {
  const std::uint16_t default_port = current_->GetDefaultPort();
  if (default_port != 80 && default_port != 443) {
    *error = kUrlUnsupportedScheme;
    return nullptr;
  }
  std::string target;
  *error = 0;
  PersistC* connection = RequestConnection(current_.get(), PassThroughText(), options_,
                                           credential_.get(), proxy_credential_.get(), &target,
                                           error);
  if (connection == nullptr) return nullptr;
  std::string host = current_->Host() != nullptr ? current_->Host() : "";
  if (current_->Port() != 0 && current_->Port() != default_port) {
    host += ":" + std::to_string(current_->Port());
  }
  StreamC* method = CreateMethod(connection, host.c_str(), target.c_str(), error);
  if (method == nullptr) return nullptr;
  if (*error != 0) {
    StreamC::Dispose(method);
    return nullptr;
  }
  return method;
}

void URLProxyC::Reopen() {
  reopen_ = true;
  // The loop keeps running until the next step has made the new request, even while no
  // connection is in use.
  SetActive(true);
}

void URLProxyC::SetMethod(StreamC* method) {
  if (method_ != nullptr) StreamC::Dispose(method_);
  method_ = method;
  last_status_ = 0;
  redirect_.reset();
  if (method_ != nullptr) {
    method_->SetWatcher(this);
    OnMethodOpened();
  }
}

std::intptr_t URLProxyC::GetSocket(std::uint32_t) {
  if (!reopen_) return kNetNoSocket;
  reopen_ = false;
  SetActive(false);
  SetMethod(nullptr);
  std::uint32_t error = 0;
  StreamC* method = OpenConnection(&error);
  SetMethod(method);
  if (method == nullptr) SetError(error != 0 ? error : kNetUnknownError);
  return kNetReadyNow;
}

std::int32_t URLProxyC::GetParameterCount(std::int32_t type) {
  return method_ != nullptr ? method_->GetParameterCount(type) : 0;
}

const void* URLProxyC::GetParameter(std::int32_t type, std::int32_t index) {
  return method_ != nullptr ? method_->GetParameter(type, index) : nullptr;
}

std::int32_t URLProxyC::Read(void* buffer, std::int32_t size) {
  if (method_ == nullptr) return -1;
  const std::int32_t n = method_->Read(buffer, size);
  if (n > 0) delivered_ = true;
  return n;
}

std::int32_t URLProxyC::Write(const void* data, std::int32_t length) {
  return method_ != nullptr ? method_->Write(data, length) : -1;
}

bool URLProxyC::IsReadable() { return method_ != nullptr && method_->IsReadable(); }

bool URLProxyC::IsWritable() { return method_ != nullptr && method_->IsWritable(); }

void URLProxyC::OnDispose() {
  SetMethod(nullptr);
}

void URLProxyC::OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) {
  if (stream != method_) return;
  switch (event) {
    case kNetEventStatus:
      last_status_ = code;
      if (!IsRedirectStatus(code) && !IsChallengeStatus(code)) Dispatch(event, code);
      return;
    case kNetEventError:
      // A connection that the server had already closed gets one new request, as long as the
      // client has none of the body yet: after that a new answer would follow what it has.
      if (code == kHttpConnectionEnded && !retried_ && !delivered_) {
        Reopen();
        retried_ = true;
        return;
      }
      Dispatch(event, code);
      return;
    case kNetEventEnd:
      SetParameter(kNetParamInactivityWatch, "False");
      FollowUp();
      if (!reopen_) Dispatch(event, code);
      return;
    case kNetEventInformation:
      if (code == kHttpParamLocation && IsRedirectStatus(last_status_)) {
        if (redirect_ != nullptr) return;  // one target per answer
        redirect_ = ResolveRedirect(
            *current_, static_cast<const char*>(method_->GetParameter(kHttpParamLocation, 0)));
        if (redirect_ == nullptr) return;
        Dispatch(kNetEventInformation, kUrlInfoRedirect);
        return;
      }
      Dispatch(event, code);
      return;
    default:
      Dispatch(event, code);
  }
}

std::uint32_t URLProxyC::GetWantedEvents(EventStreamC*) {
  return GetWantedEvents() | kNetEventStatus | kNetEventError | kNetEventEnd |
         kNetEventInformation;
}

void URLProxyC::FollowUp() {
  if (IsRedirectStatus(last_status_)) {
    if (!TakeRedirect()) SetError(kHttpStatusBase | last_status_);
    return;
  }
  if (!IsChallengeStatus(last_status_)) return;
  if (options_ == nullptr) {
    SetError(kHttpStatusBase | last_status_);
    return;
  }
  if (Authenticate(last_status_ == 407)) {
    Reopen();
    retried_ = false;
  }
}

bool URLProxyC::TakeRedirect() {
  if (redirect_ == nullptr || ++redirects_ > kUrlMaxRedirects) return false;
  if (!IsRedirectAllowed(*current_, *redirect_)) return false;
  current_ = std::move(redirect_);
  credential_type_ = 0;
  credential_.reset();
  Reopen();
  retried_ = false;
  return true;
}

const char* URLProxyC::FindChallenge(bool proxy, int type) {
  if (method_ == nullptr) return nullptr;
  const std::int32_t kind = proxy ? kHttpParamProxyAuthenticate : kHttpParamWwwAuthenticate;
  const std::int32_t count = method_->GetParameterCount(kind);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto* value = static_cast<const char*>(method_->GetParameter(kind, i));
    if (value != nullptr && CredentialTypeOf(value) == type) return value;
  }
  return nullptr;
}

bool URLProxyC::Authenticate(bool proxy) {
  if (proxy && phase_ == 0) {
    phase_ = 1;
  } else if (!proxy && phase_ == 1) {
    phase_ = 2;
    credential_type_ = 0;
  }
  std::uint32_t error = kUrlNoCredential;
  if (credential_type_ == kCredNegotiate || credential_type_ == kCredNtlm) {
    const int next = credential_type_ + 1;
    if (const char* challenge = FindChallenge(proxy, next); challenge != nullptr) {
      error = kHttpStatusBase | last_status_;
      if (TryCredential(proxy, next, challenge, &error)) return true;
    }
  }
  // The strongest scheme the answer offers first.
  for (const int type : {kCredNegotiate, kCredNtlm, kCredBasic}) {
    if (error != kUrlNoCredential) break;
    credential_type_ = type;
    if (const char* challenge = FindChallenge(proxy, type); challenge != nullptr) {
      if (TryCredential(proxy, type, challenge, &error)) return true;
    }
  }
  if (error == kUrlNoCredential) credential_type_ = 0;
  SetError(error);
  return false;
}

bool URLProxyC::TryCredential(bool proxy, int type, const char* challenge, std::uint32_t* error) {
  URLRecordC* target = proxy ? ProxyForURL(*current_) : current_.get();
  if (target == nullptr) {
    *error = kUrlChallengeWithoutProxy;
    return false;
  }
  AuthoriserC* authoriser = nullptr;
  if (!options_->FindAuthoriser(static_cast<std::uint32_t>(type), &authoriser) ||
      authoriser == nullptr) {
    *error = kUrlNoCredential;
    return false;
  }
  const AuthScopeC scope(challenge, target->Host() != nullptr ? target->Host() : "",
                         PortOfURL(*target), proxy ? kScopeProxy : kScopeServer);
  std::unique_ptr<CredentialC>& slot = proxy ? proxy_credential_ : credential_;
  std::uint32_t refused = 0;
  slot = authoriser->GetCredential(static_cast<std::uint32_t>(type), scope, &refused,
                                   std::move(slot));
  if (slot != nullptr) return true;
  *error = refused != 0 ? refused : kHttpStatusBase | last_status_;
  return false;
}

// ---- URLGetC

URLGetC::URLGetC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
                 const char* text)
    : URLProxyC(url, watcher, options, text) {
  NetIfC* host = GetNetHost();
  rate_ = static_cast<std::uint32_t>(host != nullptr ? host->GetMaxTransferRate() : -1);
  if (options != nullptr && options->ranges != nullptr && options->ranges->Count() > 0) {
    std::int64_t length = 0;
    options->ranges->GetRange(0, &start_offset_, &length);
  }
  std::uint32_t error = 0;
  StreamC* method = OpenConnection(&error);
  SetMethod(method);
  if (method == nullptr || error != 0) {
    SetMethod(nullptr);
    SetErrorField(error != 0 ? error : kNetUnknownError);
    return;
  }
  AddToEventLoop(this);
  SetParameter(kNetParamInactivityWatch, "True");
  last_tick_ = GetCachedClock();
}

StreamC* URLGetC::OpenConnection(std::uint32_t* error) {
  *error = 0;
  const URLRecordC& url = CurrentURL();
  if (!url.IsSupportedScheme()) {
    *error = kUrlUnsupportedScheme;
    return nullptr;
  }
  const std::uint16_t default_port = url.GetDefaultPort();
  if (default_port == 80 || default_port == 443) return URLProxyC::OpenConnection(error);
  const bool local = default_port == 0 && (url.Host() == nullptr || *url.Host() == '\0');
  if (local) {
    // A file URL without host: the local file, answering as an HTTP transfer would.
    const std::unique_ptr<char[]> path = url.GetFilePath();
    auto* file = new InputFileC(path != nullptr ? path.get() : "", Options(), this);
    *error = file->GetError();
    if (*error != 0) {
      StreamC::Dispose(file);
      return nullptr;
    }
    return file;
  }
  if (default_port != 0 && default_port != 21) {
    *error = kUrlUnsupportedScheme;
    return nullptr;
  }
  // FTP, and a file URL naming a host, which is fetched from that host by FTP.
  URLRecordC ftp;
  ftp.CopyFrom(url);
  if (default_port == 0) {
    ftp.SetScheme("ftp");
    if (ftp.Port() == 0) ftp.SetPort(21);
  }
  // A path that would put a control character into a command fails before any connection.
  if (!DecodeFtpPath(ftp.Path() != nullptr ? ftp.Path() : "")) {
    *error = kFtpBadPath;
    return nullptr;
  }
  std::unique_ptr<CredentialC>& credential = ServerCredential();
  if (credential == nullptr && ftp.User() != nullptr && ftp.Password() != nullptr) {
    credential = std::make_unique<BasicCredentialC>(ftp.User(), ftp.Password());
    const AuthScopeC scope("FTP", ftp.Host(), PortOfURL(ftp), kScopeFtpDefault);
    credential->SetScope(&scope);
  }
  std::string target;
  PersistC* connection = RequestConnection(&ftp, PassThroughText(), Options(), credential.get(),
                                           nullptr, &target, error);
  if (connection == nullptr) return nullptr;
  auto* get = new FTPGetC(static_cast<FTPC*>(connection), target.c_str(), this);
  *error = get->GetError();
  if (*error != 0) {
    StreamC::Dispose(get);
    return nullptr;
  }
  return get;
}

void URLGetC::OnMethodOpened() {
  last_refill_ = 0;
  if (start_offset_ != 0) {
    Method()->SetParameter(kHttpParamContentRange, reinterpret_cast<const char*>(&start_offset_));
  }
}

StreamC* URLGetC::CreateMethod(PersistC* connection, const char* host, const char* target,
                               std::uint32_t* error) {
  auto* get = new HTTPGetC(static_cast<HTTPC*>(connection), host, target, this);
  *error = get->GetError();
  return get;
}

std::intptr_t URLGetC::GetSocket(std::uint32_t wanted) {
  const std::intptr_t answer = URLProxyC::GetSocket(wanted);
  const std::uint32_t now = GetCachedClock();
  if (last_tick_ < now) {
    last_tick_ = now;
    Dispatch(kNetEventInformation, kUrlInfoTick);
    Stamp();
  }
  Refill();
  return answer;
}

void URLGetC::Refill() {
  NetIfC* host = GetNetHost();
  rate_ = static_cast<std::uint32_t>(host != nullptr ? host->GetMaxTransferRate() : -1);
  if (rate_ == 0) {
    if (GetError() == 0) SetError(kUrlTransferForbidden);
    return;
  }
  if (rate_ >= 0xFFFFFFFFu / window_) return;  // no limit
  const std::uint32_t now = GetCachedClock();
  if (last_refill_ == 0) {
    // The first second's worth is there at once.
    consumed_ = (window_ - 1) * rate_;
    last_refill_ = now;
  } else if (last_refill_ < now) {
    const std::uint32_t elapsed = std::min(now - last_refill_, window_);
    // Bursts are held to about a quarter second above the rate.
    consumed_ = std::max(consumed_, window_ * rate_ - rate_ / 4);
    consumed_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(window_ - elapsed) *
                                           consumed_ / window_);
    last_refill_ = now;
  }
}

std::uint32_t URLGetC::Allowance() const {
  if (rate_ == 0) return 0;
  if (rate_ >= 0xFFFFFFFFu / window_) return 0xFFFFFFFFu;
  const std::uint32_t full = window_ * rate_;
  return consumed_ < full ? full - consumed_ : 0;
}

bool URLGetC::SetParameter(std::int32_t type, const char* value) {
  if (type == kHttpParamContentRange) {
    start_offset_ = value != nullptr ? *reinterpret_cast<const std::int64_t*>(value) : 0;
  }
  if (type == kNetParamInactivityWatch) EventStreamC::SetParameter(type, value);
  return Method() != nullptr && Method()->SetParameter(type, value);
}

std::int32_t URLGetC::Read(void* buffer, std::int32_t size) {
  std::uint32_t n = std::max<std::uint32_t>(Allowance(), 100);
  const std::int32_t timeout = GetInactivityTimeout();
  if (timeout > 0 && rate_ != 0 && rate_ / 2 < n / static_cast<std::uint32_t>(timeout)) {
    n = std::max<std::uint32_t>(static_cast<std::uint32_t>(timeout) * (rate_ / 2), 100);
  }
  if (size > 0 && static_cast<std::uint32_t>(size) > n) size = static_cast<std::int32_t>(n);
  const std::int32_t got = URLProxyC::Read(buffer, size);
  if (got > 0) consumed_ += static_cast<std::uint32_t>(got);
  return got;
}

std::int32_t URLGetC::Write(const void*, std::int32_t) {
  SetError(kUrlWriteRefused);
  return -1;
}

std::int64_t URLGetC::GetSize() { return Method() != nullptr ? Method()->GetSize() : -1; }

std::uint32_t URLGetC::GetWantedEvents(EventStreamC* stream) {
  std::uint32_t wanted = URLProxyC::GetWantedEvents(stream);
  if ((wanted & kNetEventReadable) != 0 && Allowance() == 0) {
    wanted = (wanted & ~kNetEventReadable) | kUrlReadPaused;
  }
  return wanted;
}
