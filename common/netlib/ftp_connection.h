// FTPC: one persistent FTP control connection, driven entirely by the replies it reads: it logs
// in, sets the transfer type, learns the file size (SIZE, or a STAT listing), asks for a passive
// data connection, restarts at an offset and sends the transfer command. FTPDataC is the stream
// of one transfer over its own data socket; FTPGetC is its download form, the stream a retrieval
// reads.
//
// The data socket always goes to the control connection's peer with the port of the 227 reply:
// the address the server names is not used, so a server cannot point the client at another host
// (FTP bounce). Data that arrives before the transfer command's 1xx reply is left unread. Sizes
// and offsets are 64-bit. A refused login without an authoriser to ask fails instead of being
// tried again with the same credential.
#pragma once

#include <cstdint>
#include <string>

#include "common/netlib/ftp_reply.h"
#include "common/netlib/persist.h"

class BufferedStreamC;
class ClientSocketC;
class FTPDataC;

inline constexpr std::uint32_t kFtpReadRefused = 0xE0500008;  // a read from an upload

// Parameter kinds of the FTP streams.
inline constexpr std::int32_t kFtpParamAuthScheme = 7;  // "FTP"
inline constexpr std::int32_t kFtpParamSizeKnown = 4;   // event 64: the size is known
inline constexpr std::int32_t kFtpParamResume = 13;     // event 64: resumes; parameter: offset

class FTPC : public PersistC, public StreamWatcherC {
 public:
  enum StateE : std::int32_t {
    kAwaitingReply = 0,
    kLoggingIn = 1,
    kReady = 2,
    kTransferRunning = 3,
    kFailed = 4,
    kClosed = 5,
  };

  // Owns the control stream and becomes its watcher; without one the connection is closed. The
  // key's protocol is 21. peer: the dotted address the control stream is connected to.
  FTPC(BufferedStreamC* control, const URLRecordC* url, RequestOptionsC* options,
       const CredentialC* credential, std::string peer);
  ~FTPC() override;

  // New options and credential; without a credential, "anonymous" with a fixed password.
  void SetRequest(RequestOptionsC* options, const CredentialC* credential);

  // PersistC
  void Reinit(const char* referrer, RequestOptionsC* options, const CredentialC* credential,
              const CredentialC* proxy_credential, const char* connection_value) override;
  bool IsReusable() override;
  void BeginUse() override;

  // Writes "COMMAND argument\r\n" and awaits the reply; refused (kFtpNotReady) unless logging in
  // or ready.
  bool SendCommand(std::int32_t index, const char* argument);
  void SetDataConnection(FTPDataC* data);
  void FailRequest(std::uint32_t code);
  void CloseStreams();
  // A data connection was closed before the transfer's final reply: hand the connection back
  // when it comes.
  void SetReleaseWhenDone() { release_ = true; }

  // StreamC
  void SetActive(bool on) override;
  void OnDispose() override;
  std::int32_t Read(void*, std::int32_t) override { return -1; }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  bool IsReadable() override { return false; }
  bool IsWritable() override { return false; }
  std::int64_t GetSize() override { return -1; }

  // StreamWatcherC of the control stream (and of the data connection's errors).
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  std::int32_t GetState() const { return state_; }
  std::int32_t LastReplyCode() const { return reader_.Code(); }
  const std::string& ReplyText() const { return reply_text_; }
  const std::string& CurrentDirectory() const { return current_directory_; }
  bool IsRestartSupported() const { return restart_supported_; }

 private:
  // Reads and acts on reply lines while there are some and the last one asks for more.
  void ReadReplies();
  bool IsReading() const;
  // One reply line (over_long: its bytes are gone); false when reading must stop.
  bool OnLine(const char* line, bool over_long);
  // Acts on a complete reply; false when reading must stop.
  bool OnReply(std::int32_t code);
  void Login();
  void TransferComplete();
  void SendTransferCommand();

  BufferedStreamC* control_;
  std::string peer_;
  std::int32_t state_ = kAwaitingReply;
  std::int32_t last_command_ = kFtpNone;
  FtpReplyReaderC reader_;
  std::string reply_text_;
  std::string current_directory_;
  FTPDataC* data_ = nullptr;
  bool release_ = false;
  std::uint64_t restart_position_ = 0;
  bool restart_supported_ = true;
  bool in_read_ = false;
};

class FTPDataC : public StreamC, public StreamWatcherC {
 public:
  // Copies the path; size unknown, data port 20; becomes the socket's watcher when one is given.
  FTPDataC(ClientSocketC* socket, const char* path, bool upload, FTPC* control,
           StreamWatcherC* watcher);
  ~FTPDataC() override;

  void SetDataAddress(const char* dotted, std::uint16_t port);
  // Connects a new data socket to the data address; false with the socket's error.
  bool OpenDataSocket(std::uint32_t* error);
  // The control connection read the transfer command's 1xx reply: data may be read now.
  void SetTransferStarted() { transfer_started_ = true; }
  // The control connection goes away.
  void ForgetControl() { control_ = nullptr; }

  bool IsUpload() const { return upload_; }
  bool HasPath() const { return has_path_; }
  const std::string& Path() const { return path_; }
  std::uint64_t ResumeOffset() const { return resume_; }
  bool IsConnected() const { return connected_; }
  bool IsTransferStarted() const { return transfer_started_; }
  FTPC* Control() const { return control_; }

  // StreamC
  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;
  std::int64_t GetSize() override { return size_; }
  // Event 64 with kind 4.
  bool SetSize(std::int64_t size) override;
  // Kind 13: the value points at a 64-bit resume offset.
  bool SetParameter(std::int32_t kind, const char* value) override;
  const void* GetParameter(std::int32_t kind, std::int32_t index) override;
  void OnDispose() override;

  // StreamWatcherC of the data socket (and, for a download, of the control connection).
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

 protected:
  void SetPath(std::string path) {
    path_ = std::move(path);
    has_path_ = true;
  }
  bool release_when_done_ = false;

 private:
  // Whether a download's data ended before the size the server gave (from the resume offset on,
  // when the server took it).
  bool EndedShort() const;

  ClientSocketC* socket_ = nullptr;
  FTPC* control_;
  std::string path_;
  bool has_path_ = false;
  std::string address_;
  std::uint16_t port_ = 20;
  bool upload_;
  bool connected_ = false;
  std::int64_t size_ = -1;
  std::uint64_t resume_ = 0;
  std::uint64_t resumed_from_ = 0;  // the resume offset once the server took it
  std::uint64_t received_ = 0;      // bytes of the download read
  bool transfer_started_ = false;
  bool opening_ = false;
};

class FTPGetC : public FTPDataC {
 public:
  // A download of the URL path (leading '/' dropped, %XX decoded); registers with the control
  // connection as its data connection and watcher. A path with a control character is refused:
  // GetError() answers kFtpBadPath and the control connection is not touched.
  FTPGetC(FTPC* control, const char* path, StreamWatcherC* watcher);
};
