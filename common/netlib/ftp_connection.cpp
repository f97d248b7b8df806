/*
 * Runs FTP over a buffered control stream and a socket for data. FTPC handles one reply at a time:
 * SendCommand moves it to kAwaitingReply, ReadReplies feeds lines to the reply reader, and OnReply
 * picks the next command from the last one and the reply's class. The login path runs from the
 * greeting through USER/PASS, a REST 0 probe and SITE UMASK 022 to TYPE. For a transfer the path
 * is SIZE or STAT, PASV, an optional REST at the resume offset, then RETR, LIST or STOR. A 1xx
 * reply hands control to FTPDataC until the data stream is detached, and the final reply returns
 * FTPC to the pool. FTPDataC passes control events on to the retrieval and fails a download that
 * ends short of the announced size.
 */
#include "common/netlib/ftp_connection.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/netlib/buffered_stream.h"
#include "common/netlib/client_socket.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/inet_address.h"

namespace {

// The password sent with the anonymous user name when no credential is given.
constexpr char kAnonymousPassword[] = "agent@veldrane.invalid";
constexpr std::uint32_t kAuthKindLogin = 1;
constexpr std::uint32_t kScopeLogin = 2;
constexpr std::uint32_t kScopeAnonymous = 3;
// Outside a transfer, FTPC wants replies, failures and the end from its control stream.
constexpr std::uint32_t kControlWants = kNetEventReadable | kNetEventError | kNetEventEnd;
// A data stream always wants the socket's connect status, its failures and its end.
constexpr std::uint32_t kSocketBaseWants = kNetEventStatus | kNetEventError | kNetEventEnd;

// The first digit of the reply code: 227 gives 2, 350 gives 3, 150 gives 1.
std::int32_t ClassOf(std::int32_t code) { return code / 100; }

// Only a basic credential carries the user and password FTP sends; any other kind counts as none.
const BasicCredentialC* AsBasic(const CredentialC* credential) {
  if (credential == nullptr || credential->GetType() != kCredBasic) return nullptr;
  return static_cast<const BasicCredentialC*>(credential);
}

}  // namespace

// ---- FTPC

FTPC::FTPC(BufferedStreamC* control, const URLRecordC* url, RequestOptionsC* options,
           const CredentialC* credential, std::string peer)
    : PersistC(url, nullptr, options, credential, nullptr),
      control_(control),
      peer_(std::move(peer)) {
  Key().SetProtocol(21);
  SetRequest(options, credential);
  if (control_ != nullptr) {
    // The first line read before any command is the server's greeting, under the same line limit
    // as every reply.
    control_->SetLineLimit(kFtpReplyLimit, kFtpNoReplyCode);  // the greeting's
    control_->SetWatcher(this);
  } else {
    // Without a control stream the connection is closed from the start, so IsReusable and
    // IsReading are false.
    state_ = kClosed;
  }
}

FTPC::~FTPC() {
  // QUIT is sent only from an idle ready state, before the streams are closed.
  if (state_ == kReady) SendCommand(kFtpQuit, nullptr);
  CloseStreams();
}

void FTPC::SetRequest(RequestOptionsC* options, const CredentialC* credential) {
  PersistC::Reinit(nullptr, options, credential, nullptr, nullptr);
  // Without a credential, an anonymous basic one scoped to this host and port takes its place.
  if (Credential() == nullptr) {
    BasicCredentialC anonymous("anonymous", kAnonymousPassword);
    const AuthScopeC scope("FTP", Key().Host(), Key().Port(), kScopeAnonymous);
    anonymous.SetScope(&scope);
    PersistC::Reinit(nullptr, options, &anonymous, nullptr, nullptr);
  }
}

void FTPC::Reinit(const char*, RequestOptionsC* options, const CredentialC* credential,
                  const CredentialC*, const char*) {
  SetRequest(options, credential);
}

bool FTPC::IsReusable() {
  // Only a connection that is logging in or idle, with no reply bytes waiting unread, is reused.
  return (state_ == kLoggingIn || state_ == kReady) && control_ != nullptr &&
         !control_->IsReadable();
}

void FTPC::BeginUse() {
  // Each use starts according to state: login when not yet logged in, TYPE when ready (A when the
  // options ask for ascii, else I). While a reply is still awaited, only the inactivity watch is
  // started, and the next step follows from that reply.
  switch (state_) {
    case kLoggingIn:
      Login();
      return;
    case kReady: {
      const bool ascii = Options() != nullptr && Options()->ascii;
      SendCommand(kFtpType, ascii ? "A" : "I");
      return;
    }
    case kAwaitingReply:
      if (control_ != nullptr) control_->SetParameter(kNetParamInactivityWatch, "True");
      return;
    default:
      return;
  }
}

void FTPC::Login() {
  AuthoriserC* authoriser = nullptr;
  std::uint32_t error = 0;
  // With a login authoriser, a clone of the held credential is offered, and the answer replaces
  // it. Without one, the credential already held is used as it is.
  if (Options() != nullptr && Options()->FindAuthoriser(kAuthKindLogin, &authoriser)) {
    const AuthScopeC scope("FTP", Key().Host(), Key().Port(), kScopeLogin);
    std::unique_ptr<CredentialC> current =
        Credential() != nullptr ? Credential()->Clone() : nullptr;
    std::unique_ptr<CredentialC> answer =
        authoriser->GetCredential(kAuthKindLogin, scope, &error, std::move(current));
    // The held credential is replaced by the answer, also by none.
    PersistC::Reinit(nullptr, Options(), nullptr, nullptr, nullptr);
    if (answer) PersistC::Reinit(nullptr, Options(), answer.get(), nullptr, nullptr);
  }
  const BasicCredentialC* basic = AsBasic(Credential());
  if (basic == nullptr) {
    // No basic credential fails with the authoriser's error when it gave one, else
    // kFtpLoginRefused.
    FailRequest(error != 0 ? error : kFtpLoginRefused);
    return;
  }
  SendCommand(kFtpUser, basic->GetUser().c_str());
}

bool FTPC::SendCommand(std::int32_t index, const char* argument) {
  const char* name = FtpCommandName(index);
  // Commands go out only in kLoggingIn or kReady, so only one is ever awaiting its reply;
  // kAwaitingReply lasts until OnReply sets a new state.
  if (control_ == nullptr || (state_ != kLoggingIn && state_ != kReady) || name == nullptr) {
    FailRequest(kFtpNotReady);
    return false;
  }
  last_command_ = index;
  control_->SetLineLimit(kFtpReplyLimit, kFtpNoReplyCode);
  // The command name, the argument if any, then CRLF; Flush pushes it out at once.
  const bool written = argument != nullptr ? control_->Printf("%s %s\r\n", name, argument)
                                           : control_->Printf("%s\r\n", name);
  control_->Flush();
  state_ = kAwaitingReply;
  control_->SetParameter(kNetParamInactivityWatch, "True");
  // A write that was not taken whole fails the request after the state has already moved on.
  if (!written) FailRequest(kFtpServerClosed);
  return written;
}

void FTPC::SetDataConnection(FTPDataC* data) {
  // Detaching the data stream mid-transfer leaves the connection waiting for the transfer's final
  // reply.
  if (data == nullptr && state_ == kTransferRunning) state_ = kAwaitingReply;
  data_ = data;
}

void FTPC::FailRequest(std::uint32_t code) {
  state_ = kFailed;
  // A watcher that wants errors hears the code; otherwise the connection disposes itself, which
  // Dispose defers while inside its own callback.
  if (GetWatcher() != nullptr && (GetWantedEvents() & kNetEventError) != 0) {
    SetError(code);
  } else {
    StreamC::Dispose(this);
  }
}

void FTPC::CloseStreams() {
  state_ = kClosed;
  // The pointers are cleared before Dispose or ForgetControl, so any call that comes back in finds
  // no streams.
  if (control_ != nullptr) {
    BufferedStreamC* control = control_;
    control_ = nullptr;
    StreamC::Dispose(control);
  }
  if (data_ != nullptr) {
    FTPDataC* data = data_;
    data_ = nullptr;
    data->ForgetControl();
  }
}

void FTPC::SetActive(bool on) {
  StreamC::SetActive(on);
  // The control stream is made active or inactive along with the connection.
  if (control_ != nullptr) control_->SetActive(on);
}

void FTPC::OnDispose() {
  // A release put off while a reply was awaited is done first; then the connection leaves the pool
  // before QUIT and the close.
  if (release_) {
    release_ = false;
    PersistHashTblC::Instance().ReleaseConnection(this);
  }
  PersistHashTblC::Instance().RemoveConnection(this);
  if (state_ == kReady) SendCommand(kFtpQuit, nullptr);
  CloseStreams();
}

void FTPC::TransferComplete() {
  // While a final reply is awaited, the release waits; OnReply calls this again once that reply
  // arrives.
  if (release_ && state_ != kAwaitingReply) {
    release_ = false;
    PersistHashTblC::Instance().ReleaseConnection(this);
  }
}

void FTPC::OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) {
  // Only an error from the data stream matters here. FTPC stops reporting to its watcher, usually
  // that data stream, and closes.
  if (data_ != nullptr && stream == data_) {
    if (event == kNetEventError) {
      // The data socket failed: the transfer is over, and so is this connection.
      TransferComplete();
      data_ = nullptr;
      SetWatcher(nullptr);
      CloseStreams();
    }
    return;
  }
  if (stream != control_) return;
  switch (event) {
    case kNetEventReadable:
      ReadReplies();
      return;
    case kNetEventError:
      FailRequest(code);
      return;
    case kNetEventEnd:
      if (state_ == kReady || state_ == kClosed) {
        CloseStreams();  // an idle connection closed by the server
      } else {
        // An end while logging in or awaiting a reply is a failure.
        FailRequest(kFtpServerClosed);
      }
      return;
    default:
      return;
  }
}

std::uint32_t FTPC::GetWantedEvents(EventStreamC*) {
  // During a transfer, replies are not read; they stay buffered until the data stream lets go, and
  // only failure and end are heard.
  if (state_ == kTransferRunning) return kNetEventError | kNetEventEnd;
  return kControlWants;
}

bool FTPC::IsReading() const {
  return state_ != kFailed && state_ != kClosed && state_ != kTransferRunning &&
         control_ != nullptr;
}

void FTPC::ReadReplies() {
  // Guards against re-entry: OnReply sends commands and dispatches events that can lead back here.
  if (in_read_) return;
  in_read_ = true;
  // The buffered stream drops a line longer than it holds; such a line still counts, so that
  // an over-long final line fails the reply instead of leaving it waiting.
  while (IsReading()) {
    if (control_->TakeDroppedLines() > 0) {
      if (!OnLine("", true)) break;
      continue;
    }
    if (!control_->IsReadable()) break;
    char line[kFtpLineCapacity];
    bool over_long = false;
    bool dropped_before = false;
    const std::int32_t n =
        ReadHeadLine(control_, control_, line, kFtpLineCapacity, &over_long, &dropped_before);
    if (dropped_before && !OnLine("", true)) break;
    // 0 is the server closing while replies are still expected; a negative count just ends this
    // pass.
    if (n <= 0) {
      if (n == 0 && IsReading()) FailRequest(kFtpServerClosed);
      break;
    }
    if (!IsReading() || !OnLine(line, over_long)) break;
  }
  // A line dropped during the last read still counts after the loop.
  if (IsReading() && control_->TakeDroppedLines() > 0) OnLine("", true);
  in_read_ = false;
}

bool FTPC::OnLine(const char* line, bool over_long) {
  // A STAT reply while a data stream exists is a listing, and its lines are searched for the file
  // size.
  const bool listing = data_ != nullptr && last_command_ == kFtpStat;
  const auto result = reader_.Feed(std::string_view(line), over_long, listing);
  if (result == FtpReplyReaderC::kListing) {
    if (const auto size = ParseListingSize(line)) data_->SetSize(*size);
    return true;
  }
  if (result == FtpReplyReaderC::kContinues) return true;
  // A complete reply ends the inactivity watch until the next command starts it again.
  control_->SetParameter(kNetParamInactivityWatch, "False");
  if (result == FtpReplyReaderC::kNoCode) {
    FailRequest(kFtpNoReplyCode);
    return false;
  }
  const std::int32_t code = reader_.Code();
  // Replies of 300 and above keep their text for the caller; 257 replies may replace it with the
  // quoted name below.
  if (code >= 300) reply_text_ = reader_.Text();
  return OnReply(code);
}

void FTPC::SendTransferCommand() {
  if (data_->IsUpload()) {
    SendCommand(kFtpStor, data_->Path().c_str());
  } else if (!data_->HasPath() || data_->Path().empty() || data_->Path().back() == '/') {
    SendCommand(kFtpList, data_->HasPath() ? data_->Path().c_str() : nullptr);
  } else {
    SendCommand(kFtpRetr, data_->Path().c_str());
  }
}

bool FTPC::OnReply(std::int32_t code) {
  // The answer says whether to keep reading replies: false once a transfer starts or the
  // connection closes or fails.
  const std::int32_t klass = ClassOf(code);
  switch (last_command_) {
    case kFtpNone:
      state_ = kLoggingIn;
      // The greeting: 220 starts the login; 230 means logged in already, so the REST 0 probe
      // follows.
      if (code == 220) {
        BeginUse();
      } else if (code == 230) {
        SendCommand(kFtpRest, "0");
        restart_position_ = 0;
      } else {
        FailRequest(kFtpBadGreeting);
      }
      break;
    case kFtpUser:
      state_ = kLoggingIn;
      // Class 3 asks for the password. A 2xx falls through as logged in, and any other class falls
      // through to the failure path.
      if (klass == 3) {
        const BasicCredentialC* basic = AsBasic(Credential());
        if (basic == nullptr) {
          FailRequest(kFtpLoginRefused);
        } else {
          SendCommand(kFtpPass, basic->GetPassword().c_str());
        }
        break;
      }
      [[fallthrough]];
    case kFtpPass: {
      state_ = kLoggingIn;
      // A successful login records the user in the pooling key, then probes restart support with
      // REST 0.
      if (klass == 2) {
        if (const BasicCredentialC* basic = AsBasic(Credential()))
          Key().SetUser(basic->GetUser().c_str());
        restart_position_ = 0;
        SendCommand(kFtpRest, "0");
        break;
      }
      // Only an authoriser can give another credential; the same one would be refused again.
      AuthoriserC* authoriser = nullptr;
      if (Options() != nullptr && Options()->FindAuthoriser(kAuthKindLogin, &authoriser)) {
        Login();
      } else {
        FailRequest(kFtpLoginRefused);
      }
      break;
    }
    case kFtpRest:
      state_ = kReady;
      // Only a class 3 answer keeps restarts on for later transfers. When a data stream exists and
      // the position is non-zero, this was the resume REST: the resume is announced only if
      // accepted, and RETR follows either way. Example: REST 1000 answered 350 announces the
      // resume; answered 502, RETR starts from 0 and EndedShort counts from 0.
      if (klass != 3) restart_supported_ = false;
      if (data_ != nullptr && restart_position_ != 0) {
        if (klass == 3) Dispatch(kNetEventInformation, kFtpParamResume);
        if (data_ != nullptr && state_ == kReady) SendCommand(kFtpRetr, data_->Path().c_str());
      } else {
        // After the REST 0 probe comes SITE UMASK 022, and its reply of any class leads to
        // BeginUse.
        SendCommand(kFtpSite, "UMASK 022");
      }
      break;
    case kFtpSite:
      state_ = kReady;
      BeginUse();
      break;
    case kFtpType:
      state_ = kReady;
      // After TYPE: no data stream gives PWD, an upload goes straight to PASV, and a download asks
      // SIZE first.
      if (klass != 2) {
        FailRequest(kFtpBadReply);
      } else if (data_ == nullptr) {
        SendCommand(kFtpPwd, nullptr);
      } else if (data_->IsUpload()) {
        SendCommand(kFtpPasv, nullptr);
      } else {
        SendCommand(kFtpSize, data_->Path().c_str());
      }
      break;
    case kFtpSize:
      state_ = kReady;
      // A 2xx with a number sets the size, which dispatches an event that may change state, hence
      // the check before PASV. Otherwise STAT, whose listing lines may give the size, is followed
      // by PASV whatever STAT answers.
      if (const auto size = klass == 2 ? ParseFtpSize(reader_.Text()) : std::nullopt;
          size && data_ != nullptr) {
        data_->SetSize(*size);
        if (state_ == kReady) SendCommand(kFtpPasv, nullptr);
      } else if (data_ != nullptr) {
        SendCommand(kFtpStat, data_->Path().c_str());
      }
      break;
    case kFtpStat:
      state_ = kReady;
      SendCommand(kFtpPasv, nullptr);
      break;
    case kFtpPasv: {
      state_ = kReady;
      // Only a 227 whose text yields a port counts.
      const auto port = code == 227 ? ParsePasvPort(reader_.Text()) : std::nullopt;
      if (!port) {
        FailRequest(kFtpBadReply);
        break;
      }
      if (data_ == nullptr) break;
      // The control connection's peer, never the address the reply names.
      data_->SetDataAddress(peer_.c_str(), *port);
      std::uint32_t error = 0;
      if (!data_->OpenDataSocket(&error)) {
        FailRequest(error != 0 ? error : kFtpBadReply);
        break;
      }
      // Opening the socket can dispatch events that detach the data stream or fail the connection,
      // so both are checked again.
      if (data_ == nullptr || state_ != kReady) break;
      // A resume is tried only for a file download, on a server that took the REST probe, with a
      // non-zero offset.
      if (!data_->IsUpload() && data_->HasPath() && !data_->Path().empty() &&
          data_->Path().back() != '/' && restart_supported_ && data_->ResumeOffset() != 0) {
        restart_position_ = data_->ResumeOffset();
        SendCommand(kFtpRest, std::to_string(restart_position_).c_str());
      } else {
        SendTransferCommand();
      }
      break;
    }
    case kFtpList:
    case kFtpRetr:
    case kFtpStor:
      // Data flows after a 1xx. The false stops reply reading, and the final reply is read after
      // the transfer.
      if (klass == 1) {
        if (data_ != nullptr) data_->SetTransferStarted();
        state_ = kTransferRunning;
        return false;
      }
      state_ = kReady;
      // A final reply of class 3 to 5 while the data stream is still attached fails the transfer;
      // otherwise the transfer is over and a pending release is done.
      if (data_ != nullptr && klass > 2) {
        FailRequest(kFtpTransferRefused);
      } else {
        TransferComplete();
      }
      break;
    case kFtpCwd:
      state_ = kReady;
      if (klass == 2) SendCommand(kFtpPwd, nullptr);
      break;
    case kFtpMkd:
    case kFtpPwd:
      // A 257 with a quoted name makes that name the reply text, and for PWD the current
      // directory.
      if (code == 257) {
        if (auto name = ParseQuotedName(reader_.Text())) {
          reply_text_ = *name;
          if (last_command_ == kFtpPwd) current_directory_ = *name;
        }
      }
      state_ = kReady;
      break;
    case kFtpAbor:
    case kFtpDele:
    case kFtpRmd:
    case kFtpSyst:
      state_ = kReady;
      break;
    case kFtpQuit:
      CloseStreams();
      return false;
    default:
      // A reply to any other command fails it.
      FailRequest(kFtpBadReply);
      break;
  }
  return state_ != kFailed && state_ != kClosed;
}

// ---- FTPDataC

FTPDataC::FTPDataC(ClientSocketC* socket, const char* path, bool upload, FTPC* control,
                   StreamWatcherC* watcher)
    : StreamC(watcher), socket_(socket), control_(control), upload_(upload) {
  if (path != nullptr) SetPath(path);
  // The data stream becomes the socket's watcher, so socket events reach OnStreamEvent.
  if (socket_ != nullptr) socket_->SetWatcher(this);
}

FTPDataC::~FTPDataC() {
  if (socket_ != nullptr) StreamC::Dispose(socket_);
}

void FTPDataC::SetDataAddress(const char* dotted, std::uint16_t port) {
  address_ = dotted != nullptr ? dotted : "";
  port_ = port;
}

bool FTPDataC::OpenDataSocket(std::uint32_t* error) {
  if (address_.empty()) return false;
  // A socket from an earlier PASV is let go first.
  if (socket_ != nullptr) {
    StreamC::Dispose(socket_);
    socket_ = nullptr;
  }
  // opening_ makes OnStreamEvent ignore errors the socket dispatches during construction; they are
  // read back through GetError below instead.
  opening_ = true;
  InetAddressC destination(address_.c_str());
  auto* socket = new ClientSocketC(&destination, port_, this, nullptr, 0);
  opening_ = false;
  const std::uint32_t failure = socket->GetError();
  if (failure != 0) {
    if (error != nullptr) *error = failure;
    StreamC::Dispose(socket);
    return false;
  }
  socket_ = socket;
  socket_->SetParameter(kNetParamInactivityWatch, "True");
  return true;
}

std::int32_t FTPDataC::Read(void* buffer, std::int32_t size) {
  if (upload_) {
    SetErrorField(kFtpReadRefused);
    return -1;
  }
  // Reads fail before the 1xx reply has set transfer_started_; received_ counts bytes for
  // EndedShort.
  if (socket_ == nullptr || !transfer_started_) return -1;
  const std::int32_t n = socket_->Read(buffer, size);
  if (n > 0) received_ += static_cast<std::uint64_t>(n);
  return n;
}

bool FTPDataC::EndedShort() const {
  if (upload_ || size_ < 0) return false;
  const auto size = static_cast<std::uint64_t>(size_);
  // Example: size 10000, resumed from 4000: short when fewer than 6000 bytes arrived. An unknown
  // size (-1) or an upload is never short, and a resume past the size expects 0 bytes.
  return received_ < (size > resumed_from_ ? size - resumed_from_ : 0);
}

std::int32_t FTPDataC::Write(const void* data, std::int32_t length) {
  if (!upload_) {
    SetErrorField(kHttpWriteRefused);
    return -1;
  }
  if (socket_ == nullptr) return -1;
  return socket_->Write(data, length);
}

bool FTPDataC::IsReadable() {
  return !upload_ && transfer_started_ && socket_ != nullptr && socket_->IsReadable();
}

bool FTPDataC::IsWritable() { return upload_ && socket_ != nullptr && socket_->IsWritable(); }

bool FTPDataC::SetSize(std::int64_t size) {
  size_ = size;
  Dispatch(kNetEventInformation, kFtpParamSizeKnown);
  return true;
}

bool FTPDataC::SetParameter(std::int32_t kind, const char* value) {
  if (kind != kFtpParamResume || value == nullptr) return false;
  std::int64_t offset = 0;
  // The value is the bytes of an int64, not text; 0 or a negative offset means no resume.
  std::memcpy(&offset, value, sizeof offset);
  resume_ = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
  return true;
}

const void* FTPDataC::GetParameter(std::int32_t kind, std::int32_t index) {
  if (index != 0) return nullptr;
  if (kind == kFtpParamAuthScheme) return "FTP";
  if (kind == kFtpParamResume) return &resume_;
  return nullptr;
}

void FTPDataC::OnDispose() {
  // Hands the control connection back: detached from this stream and released to the pool now, or
  // after the final reply when one is still awaited.
  FTPC* control = control_;
  control_ = nullptr;
  if (control == nullptr) return;
  control->SetDataConnection(nullptr);
  if (control->GetWatcher() == this) control->SetWatcher(nullptr);
  if (control->GetState() != FTPC::kAwaitingReply) {
    PersistHashTblC::Instance().ReleaseConnection(control);
  } else {
    control->SetReleaseWhenDone();
  }
}

void FTPDataC::OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) {
  if (control_ != nullptr && stream == static_cast<EventStreamC*>(control_)) {
    // The data starts at the resume offset once the server took it (REST answered 350).
    if (event == kNetEventInformation && code == kFtpParamResume) resumed_from_ = resume_;
    // The control connection's events (its failures, resume) reach the retrieval as they are.
    Dispatch(event, code);
    return;
  }
  switch (event) {
    case kNetEventStatus:
      connected_ = true;
      break;
    case kNetEventReadable:
      if (upload_) return;
      break;
    case kNetEventWritable:
      if (!upload_) return;
      break;
    case kNetEventError:
      // Errors during OpenDataSocket's construction are left to GetError.
      if (opening_) return;
      // A socket error fails FTPC as well, which closes the connection, before the error reaches
      // the retrieval.
      if (control_ != nullptr) control_->OnStreamEvent(this, event, code);
      break;
    case kNetEventEnd:
      connected_ = false;
      if (EndedShort()) {
        // The data connection closed before the size the server gave: no whole file, whatever
        // the final reply says. The transfer fails as a data socket's error does.
        SetErrorField(kHttpConnectionEnded);
        if (control_ != nullptr) {
          control_->OnStreamEvent(this, kNetEventError, kHttpConnectionEnded);
        }
        Dispatch(kNetEventError, kHttpConnectionEnded);
        return;
      }
      break;
    default:
      break;
  }
  Dispatch(event, code);
}

std::uint32_t FTPDataC::GetWantedEvents(EventStreamC* stream) {
  // The socket reports its connection while it is being made, before socket_ is set.
  if (control_ != nullptr && stream == static_cast<EventStreamC*>(control_)) {
    return kNetEventError | kNetEventInformation;
  }
  // Before the connection is made, only the base events are wanted; afterwards the watcher's own
  // wants are added.
  if (!connected_) return kSocketBaseWants;
  std::uint32_t wanted = EventStreamC::GetWantedEvents() | kSocketBaseWants;
  // Nothing of the data (nor its end) before the transfer command's 1xx reply.
  if (!transfer_started_) wanted &= ~(kNetEventReadable | kNetEventWritable | kNetEventEnd);
  return wanted;
}

// ---- FTPGetC

FTPGetC::FTPGetC(FTPC* control, const char* path, StreamWatcherC* watcher)
    : FTPDataC(nullptr, nullptr, false, control, watcher) {
  release_when_done_ = true;
  // An undecodable path fails with kFtpBadPath and lets go of the control connection without
  // attaching to it.
  const auto decoded = DecodeFtpPath(path != nullptr ? path : "");
  if (!decoded) {
    SetErrorField(kFtpBadPath);
    ForgetControl();
    return;
  }
  SetPath(*decoded);
  if (control != nullptr) {
    // As both FTPC's data stream and its watcher, this stream passes the control connection's
    // resume and failure events on to the retrieval.
    control->SetDataConnection(this);
    control->SetWatcher(this);
  }
}
