/*
 * Puts TLS between a socket and the stream's watcher, using one input buffer that holds plaintext
 * at the front and undecoded bytes behind it, and one output buffer for outgoing tokens and
 * records. Socket events reach OnStreamEvent, which calls ProcessInput to read and compact;
 * RunHandshake then alternates Step calls with DecryptRecords before dispatching to the watcher.
 * Read, IsReadable and GetSocket also process buffered records that no socket event will announce.
 * Flush must send the first token, and Write refuses until handshake_ is kComplete. Fail keeps the
 * first error, while kSslWouldBlock is only a transient note that HasError ignores.
 */
#include "common/netlib/ssl_stream.h"

#include <algorithm>
#include <cstring>

#include "common/netlib/net_library.h"
#include "common/netlib/schannel_context.h"

namespace {

// Starting size of both buffers: input_ doubles when it is full and output_ grows to fit what is
// appended.
constexpr std::size_t kInitialBuffer = 64 * 1024;

}  // namespace

SSLStreamC::SSLStreamC(StreamC* socket, StreamWatcherC* watcher)
    : StreamC(watcher),
      socket_(socket),
      context_(std::make_unique<SchannelContextC>()),
      input_(kInitialBuffer),
      output_(kInitialBuffer) {
  // Becoming the socket's watcher routes its events to OnStreamEvent.
  if (socket_ != nullptr) socket_->SetWatcher(this);
  AddToEventLoop(this);
  // A failed credential acquisition becomes the stream's error, so HasError stops Flush and the
  // handshake never starts.
  const plat::SECURITY_STATUS status = context_->AcquireCredentials();
  if (status != plat::SEC_E_OK) SetErrorField(static_cast<std::uint32_t>(status));
}

SSLStreamC::~SSLStreamC() {
  NotifyClosed();
  RemoveFromEventLoop(this);
  if (socket_ != nullptr) StreamC::Dispose(socket_);
}

bool SSLStreamC::HasError() const {
  const std::uint32_t error = const_cast<SSLStreamC*>(this)->GetError();
  // kSslWouldBlock only records a refused read or write, so it is not counted as a failure.
  return error != 0 && error != kSslWouldBlock;
}

void SSLStreamC::Fail(std::uint32_t code) {
  // Because HasError ignores kSslWouldBlock, a later real failure may still replace it.
  if (HasError()) return;  // the first failure stays
  SetError(code);
}

void SSLStreamC::AppendOutput(const void* data, std::size_t size) {
  // Reserves size bytes at out_end_ without advancing it; callers add what they actually filled.
  // The sent prefix is dropped only when the tail lacks room. Example: size 65536, out_pos_ 60000,
  // out_end_ 65000, need 16384: 5000 pending bytes move down, out_end_ becomes 5000 and no resize
  // is needed. Callers take output_.data() only after this call, since a resize may move the
  // buffer.
  if (out_pos_ > 0 && output_.size() - out_end_ < size) {
    std::memmove(output_.data(), output_.data() + out_pos_, OutputPending());
    out_end_ -= out_pos_;
    out_pos_ = 0;
  }
  if (output_.size() - out_end_ < size) output_.resize(out_end_ + size);
  if (data != nullptr) std::memcpy(output_.data() + out_end_, data, size);
}

bool SSLStreamC::SendOutput() {
  while (OutputPending() > 0 && socket_ != nullptr) {
    // Write takes an int32 length, so huge backlogs go in slices.
    const std::size_t pending = std::min<std::size_t>(OutputPending(), INT32_MAX);
    const std::int32_t n =
        socket_->Write(output_.data() + out_pos_, static_cast<std::int32_t>(pending));
    // A refusal leaves the unsent bytes between out_pos_ and out_end_ for the next call.
    if (n <= 0) return false;
    out_pos_ += static_cast<std::size_t>(n);
  }
  // Fully drained: the next append starts at the front again.
  out_pos_ = out_end_ = 0;
  return true;
}

void SSLStreamC::Flush() {
  if (HasError()) return;
  if (handshake_ == kNotStarted) {
    // The first token: the server name (none is an empty name, which no certificate matches).
    const std::size_t room = std::max<std::size_t>(context_->MaxToken(), 16 * 1024);
    AppendOutput(nullptr, room);
    plat::SecBuffer token{static_cast<std::uint32_t>(room), plat::SECBUFFER_TOKEN,
                          output_.data() + out_end_};
    plat::SecBufferDesc tokens{plat::SECBUFFER_VERSION, 1, &token};
    const std::int32_t result =
        context_->Step(server_name_ ? server_name_->c_str() : "", nullptr, &tokens);
    if (result < 0) {
      Fail(static_cast<std::uint32_t>(result));
      return;
    }
    // After Step, cbBuffer holds the length of the token actually written.
    out_end_ += token.cbBuffer;
    handshake_ = kInProgress;
  }
  SendOutput();
}

void SSLStreamC::RunHandshake() {
  // The handshake steps and the records take turns until the buffered bytes are used up or a
  // record is incomplete.
  while (!HasError()) {
    if (handshake_ == kInProgress) {
      const std::size_t room = std::max<std::size_t>(context_->MaxToken(), 16 * 1024);
      AppendOutput(nullptr, room);
      // The second, empty buffer is where the package reports bytes it did not consume
      // (SECBUFFER_EXTRA).
      plat::SecBuffer in[2] = {{static_cast<std::uint32_t>(Unprocessed()), plat::SECBUFFER_TOKEN,
                                input_.data() + raw_pos_},
                               {0, plat::SECBUFFER_EMPTY, nullptr}};
      plat::SecBufferDesc in_desc{plat::SECBUFFER_VERSION, 2, in};
      plat::SecBuffer out{static_cast<std::uint32_t>(room), plat::SECBUFFER_TOKEN,
                          output_.data() + out_end_};
      plat::SecBufferDesc out_desc{plat::SECBUFFER_VERSION, 1, &out};
      const std::int32_t result = context_->Step(nullptr, &in_desc, &out_desc);
      if (result < 0) {
        // An incomplete record is not a failure: raw_pos_ stays put, and the same bytes are
        // offered again once more arrive.
        if (result != plat::SEC_E_INCOMPLETE_MESSAGE) Fail(static_cast<std::uint32_t>(result));
        return;
      }
      // Clamped so consumed cannot wrap. Example: 300 unprocessed and 120 extra gives consumed
      // 180, so raw_pos_ advances by 180 and the 120 bytes are taken by the next step or by
      // DecryptRecords.
      const std::size_t extra = in[1].BufferType == plat::SECBUFFER_EXTRA
                                    ? std::min<std::size_t>(in[1].cbBuffer, Unprocessed())
                                    : 0;
      const std::size_t consumed = Unprocessed() - extra;
      raw_pos_ += consumed;  // handshake bytes are never plaintext
      out_end_ += std::min<std::size_t>(out.cbBuffer, room);
      if (result == 0) {
        handshake_ = kComplete;
        // A write refused while the handshake ran does not outlive it.
        if (GetError() == kSslWouldBlock) SetErrorField(0);
      }
      // A step that neither consumed nor produced anything stops the loop rather than spinning.
      if (consumed == 0 && out.cbBuffer == 0 && result != 0) return;
      continue;
    }
    if (handshake_ != kComplete || Unprocessed() == 0 || end_of_input_) return;
    DecryptRecords();
    // DecryptRecords leaves kComplete only on a renegotiation, so the loop goes back to handshake
    // steps over the bytes that follow.
    if (handshake_ == kComplete) return;
  }
}

void SSLStreamC::DecryptRecords() {
  while (!HasError() && handshake_ == kComplete && Unprocessed() > 0 && !end_of_input_) {
    // Decrypts in place with the usual stream layout: one data buffer over the bytes, and three
    // empty ones for the header, plaintext and extra bytes the package reports.
    plat::SecBuffer buffers[4] = {
        {static_cast<std::uint32_t>(Unprocessed()), plat::SECBUFFER_DATA, input_.data() + raw_pos_},
        {0, plat::SECBUFFER_EMPTY, nullptr},
        {0, plat::SECBUFFER_EMPTY, nullptr},
        {0, plat::SECBUFFER_EMPTY, nullptr}};
    plat::SecBufferDesc message{plat::SECBUFFER_VERSION, 4, buffers};
    const plat::SECURITY_STATUS status = context_->Decrypt(&message);
    if (status < 0) {
      if (status != plat::SEC_E_INCOMPLETE_MESSAGE) Fail(static_cast<std::uint32_t>(status));
      return;
    }
    const char* const begin = input_.data() + raw_pos_;
    const char* const end = input_.data() + fill_end_;
    const plat::SecBuffer* data = nullptr;
    const plat::SecBuffer* extra = nullptr;
    for (const plat::SecBuffer& each : buffers) {
      const auto* at = static_cast<const char*>(each.pvBuffer);
      // Only buffers lying wholly within the unprocessed span are used, so the memmove and
      // raw_pos_ stay inside input_.
      const bool inside = at != nullptr && at >= begin && at + each.cbBuffer <= end;
      if (!inside) continue;
      if (each.BufferType == plat::SECBUFFER_DATA && data == nullptr) data = &each;
      if (each.BufferType == plat::SECBUFFER_EXTRA && extra == nullptr) extra = &each;
    }
    // The plaintext moves down to join what is there (over the record's header); the bytes after
    // the record stay in place.
    if (data != nullptr && data->cbBuffer > 0) {
      // plain_end_ never exceeds raw_pos_, so the plaintext stays contiguous. Example: plain_end_
      // 100, record at 100 with a 5-byte header and 50 data bytes: the data moves from 105 to 100,
      // plain_end_ becomes 150, and the record's trailer is left as spent bytes.
      std::memmove(input_.data() + plain_end_, data->pvBuffer, data->cbBuffer);
      plain_end_ += data->cbBuffer;
    }
    // Without extra bytes, the whole unprocessed span was one record.
    raw_pos_ =
        extra != nullptr && extra->cbBuffer > 0
            ? static_cast<std::size_t>(static_cast<const char*>(extra->pvBuffer) - input_.data())
            : fill_end_;
    if (status == plat::SEC_I_RENEGOTIATE) {
      // raw_pos_ now points at the server's handshake message, which RunHandshake feeds to Step.
      handshake_ = kInProgress;
      return;
    }
    if (status == plat::SEC_I_CONTEXT_EXPIRED) {
      // The server closed the session: nothing after its close is data.
      end_of_input_ = true;
      raw_pos_ = fill_end_;
      return;
    }
  }
}

void SSLStreamC::ProcessInput(bool read_socket) {
  // Compaction would shift unread plaintext under read_pos_, so nothing is done until the reader
  // has taken it all.
  if (Plaintext() > 0 || HasError()) return;
  // No plaintext is left: the unprocessed bytes move to the start.
  if (raw_pos_ > 0) {
    const std::size_t left = Unprocessed();
    std::memmove(input_.data(), input_.data() + raw_pos_, left);
    read_pos_ = plain_end_ = raw_pos_ = 0;
    fill_end_ = left;
  }
  if (read_socket && !end_of_input_ && socket_ != nullptr) {
    if (fill_end_ == input_.size()) input_.resize(2 * input_.size());
    const std::size_t room = std::min<std::size_t>(input_.size() - fill_end_, INT32_MAX);
    const std::int32_t n =
        socket_->Read(input_.data() + fill_end_, static_cast<std::int32_t>(room));
    // A refused or failed read leaves what is buffered for a later call.
    if (n < 0) return;
    if (n == 0) {
      if (handshake_ == kComplete) {
        end_of_input_ = true;
      } else {
        // A socket that ends before the handshake completes is a failure, not an end of data.
        Fail(kSslClosedInHandshake);
      }
      return;
    }
    fill_end_ += static_cast<std::size_t>(n);
  }
  RunHandshake();
}

std::int32_t SSLStreamC::Read(void* buffer, std::int32_t size) {
  if (!IsReadable()) {
    if (!HasError()) SetErrorField(kSslWouldBlock);
    return -1;
  }
  // Clears the one-shot flag that GetSocket or IsReadable set, so each readable offer allows one
  // read.
  readable_ = false;
  if (Plaintext() == 0) {
    if (end_of_input_) {
      // end_read_ keeps GetSocket from offering the end a second time.
      end_read_ = true;
      Dispatch(kNetEventEnd, 0);
      return 0;
    }
    return -1;
  }
  if (GetError() == kSslWouldBlock) SetErrorField(0);
  if (size <= 0) return 0;
  const std::size_t count = std::min(Plaintext(), static_cast<std::size_t>(size));
  std::memcpy(buffer, input_.data() + read_pos_, count);
  read_pos_ += count;
  ++reads_;
  // Records that came along with the last one are decrypted now: no socket event would say so.
  if (Plaintext() == 0 && Unprocessed() > 0) ProcessInput(false);
  return static_cast<std::int32_t>(count);
}

bool SSLStreamC::IsReadable() {
  // Checked first so that no buffered work or socket read is done when the answer is already
  // known.
  if (end_of_input_ || readable_ || Plaintext() > 0) return true;
  if (HasError() || handshake_ == kNotStarted) return false;
  if (Unprocessed() > 0) {
    ProcessInput(false);
    if (Plaintext() > 0 || end_of_input_) return true;
  }
  if (socket_ == nullptr || !socket_->IsReadable()) return false;
  ProcessInput(true);
  // The socket is read only when it reports readable; plaintext then counts only once the
  // handshake is complete.
  return handshake_ == kComplete && (Plaintext() > 0 || end_of_input_);
}

std::int32_t SSLStreamC::EncryptChunk(const char* data, std::uint32_t length) {
  const plat::SecPkgContext_StreamSizes& sizes = context_->Sizes();
  const std::size_t whole = std::size_t{sizes.cbHeader} + length + sizes.cbTrailer;
  AppendOutput(nullptr, whole);
  char* at = output_.data() + out_end_;
  // Plaintext is copied between the header and trailer space and encrypted there in place.
  std::memcpy(at + sizes.cbHeader, data, length);
  plat::SecBuffer buffers[4] = {
      {sizes.cbHeader, plat::SECBUFFER_STREAM_HEADER, at},
      {length, plat::SECBUFFER_DATA, at + sizes.cbHeader},
      {sizes.cbTrailer, plat::SECBUFFER_STREAM_TRAILER, at + sizes.cbHeader + length},
      {0, plat::SECBUFFER_EMPTY, nullptr}};
  plat::SecBufferDesc message{plat::SECBUFFER_VERSION, 4, buffers};
  const plat::SECURITY_STATUS status = context_->Encrypt(&message);
  if (status < 0) {
    Fail(static_cast<std::uint32_t>(status));
    return -1;
  }
  // The package may report a shorter header or trailer than the maximum; out_end_ advances by what
  // was reported, but never past the space reserved.
  out_end_ += std::min<std::size_t>(
      whole, std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer);
  ++records_;
  return static_cast<std::int32_t>(length);
}

std::int32_t SSLStreamC::Write(const void* data, std::int32_t length) {
  if (HasError() || length < 0) return -1;
  if (handshake_ != kComplete) {
    SetErrorField(kSslWouldBlock);
    return -1;
  }
  if (GetError() == kSslWouldBlock) SetErrorField(0);
  // A zero maximum would otherwise make every chunk empty and loop forever.
  const std::uint32_t most = std::max<std::uint32_t>(context_->Sizes().cbMaximumMessage, 1);
  const auto* bytes = static_cast<const char*>(data);
  std::int32_t taken = 0;
  while (taken < length) {
    // Example: 100000 bytes with a maximum of 16384 make six full chunks and one of 1696, which is
    // seven records.
    const auto chunk = std::min<std::uint32_t>(most, static_cast<std::uint32_t>(length - taken));
    const std::int32_t n = EncryptChunk(bytes + taken, chunk);
    // A failure after some records returns the bytes already taken; the error is already set by
    // Fail.
    if (n < 0) return taken > 0 ? taken : -1;
    taken += n;
  }
  // Records are only queued here; Flush, IsWritable or a writable event sends them.
  writable_ = false;
  ++writes_;
  return taken;
}

bool SSLStreamC::IsWritable() {
  if (HasError()) return false;
  if (handshake_ != kComplete) {
    // Before the first token a writable socket starts the handshake, but the stream itself stays
    // unwritable.
    if (handshake_ == kNotStarted && socket_ != nullptr && socket_->IsWritable()) Flush();
    return false;
  }
  if (writable_ || OutputPending() == 0) return true;
  if (socket_ == nullptr || !socket_->IsWritable()) return false;
  return SendOutput();
}

std::intptr_t SSLStreamC::GetSocket(std::uint32_t wanted) {
  std::intptr_t answer = kNetNoSocket;
  // Nothing is offered after an error, or while the handshake runs with no plaintext left from
  // before it.
  if (HasError() || (handshake_ != kComplete && Plaintext() == 0)) return answer;
  if ((wanted & kNetEventReadable) != 0) {
    if (Plaintext() == 0 && Unprocessed() > 0) ProcessInput(false);
    // The server's close may have come with its last record: no socket event follows it (the
    // socket is no longer watched for reading), so the end is offered here, once, to a reader
    // that reads one piece per event.
    if (Plaintext() > 0 || (end_of_input_ && !end_read_ && handshake_ == kComplete)) {
      readable_ = true;
      const std::uint32_t before = reads_;
      Dispatch(kNetEventReadable, 0);
      // reads_ shows whether the watcher actually read; only then is the loop told to come back at
      // once.
      if (reads_ != before) answer = kNetReadyNow;
    }
  }
  // Writable is offered only when every queued record has gone and nothing has failed.
  if ((wanted & kNetEventWritable) != 0 && handshake_ == kComplete && OutputPending() == 0 &&
      !HasError()) {
    writable_ = true;
    const std::uint32_t before = writes_;
    Dispatch(kNetEventWritable, 0);
    if (writes_ != before) answer = kNetReadyNow;
  }
  return answer;
}

std::int32_t SSLStreamC::GetParameterCount(std::int32_t type) {
  // The server name is answered by the stream; every other parameter goes to the socket.
  if (type == kNetParamServerName) return server_name_ ? 1 : 0;
  return socket_ != nullptr ? socket_->GetParameterCount(type) : 0;
}

const void* SSLStreamC::GetParameter(std::int32_t type, std::int32_t index) {
  if (type == kNetParamServerName) {
    return server_name_ && index == 0 ? server_name_->c_str() : nullptr;
  }
  return socket_ != nullptr ? socket_->GetParameter(type, index) : nullptr;
}

bool SSLStreamC::SetParameter(std::int32_t type, const char* value) {
  if (type == kNetParamServerName) {
    if (value != nullptr) {
      // The name is copied; clearing it makes Flush send an empty name, which no certificate
      // matches.
      server_name_ = std::make_unique<std::string>(value);
    } else {
      server_name_.reset();
    }
    return true;
  }
  return socket_ != nullptr && socket_->SetParameter(type, value);
}

std::int64_t SSLStreamC::GetSize() { return socket_ != nullptr ? socket_->GetSize() : -1; }

bool SSLStreamC::SetSize(std::int64_t size) { return socket_ != nullptr && socket_->SetSize(size); }

void SSLStreamC::SetActive(bool on) {
  EventStreamC::SetActive(on);
  // The socket follows the stream's activity state.
  if (socket_ != nullptr) socket_->SetActive(on);
}

void SSLStreamC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  switch (event) {
    case kNetEventReadable:
      ProcessInput(true);
      // Plaintext that came before a new handshake is handed out while the handshake waits.
      if (!HasError() && (Plaintext() > 0 || (handshake_ == kComplete && end_of_input_))) {
        // Only plaintext or the end is worth an event; handshake bytes alone produce none.
        Dispatch(kNetEventReadable, code);
      }
      return;
    case kNetEventWritable:
      // Flush starts the handshake on the first writable event and otherwise sends what is queued.
      Flush();
      if (handshake_ == kComplete && !HasError() && OutputPending() == 0) {
        Dispatch(kNetEventWritable, code);
      }
      return;
    case kNetEventStatus:
      return;
    case kNetEventEnd:
      // The reader meets the end through Read, once the plaintext is used up.
      if (handshake_ == kComplete) {
        // Only marks the end; the reader meets it in Read once the plaintext is used up.
        end_of_input_ = true;
      } else {
        Fail(kSslClosedInHandshake);
      }
      return;
    case kNetEventError:
      if (!HasError()) SetErrorField(code);
      Dispatch(event, code);
      return;
    default:
      Dispatch(event, code);
  }
}

std::uint32_t SSLStreamC::GetWantedEvents(EventStreamC*) {
  std::uint32_t wanted = EventStreamC::GetWantedEvents();
  // After a failure only error and status events are wanted.
  if (HasError()) return wanted & (kNetEventError | kNetEventStatus);
  if (end_of_input_) {
    wanted &= ~kNetEventReadable;
  } else if (Plaintext() == 0 || handshake_ != kComplete) {
    // The socket is watched for reading only while plaintext is needed; buffered plaintext is
    // offered through GetSocket instead.
    wanted |= kNetEventReadable;
  } else {
    wanted &= ~kNetEventReadable;
  }
  // Writable is wanted to send the first token or to drain queued output.
  if (OutputPending() > 0 || handshake_ == kNotStarted) {
    wanted |= kNetEventWritable;
  } else {
    wanted &= ~kNetEventWritable;
  }
  // Exceptions are never watched, while error and end always are.
  return (wanted & ~kNetEventException) | kNetEventError | kNetEventEnd;
}
