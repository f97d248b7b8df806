// The TLS client stream: it turns a connected socket (possibly a tunnel through a proxy) into a
// TLS stream. The handshake is driven by tokens inside the loop: the first token goes out when
// the stream is first flushed, the server's answers are taken as the socket becomes readable
// (SEC_E_INCOMPLETE_MESSAGE waits for the rest of a record), and the server's certificate is
// checked for the server name (parameter kNetParamServerName) when the handshake completes.
// Afterwards what is written is encrypted into records of at most the maximum message size, and
// what arrives is decrypted record by record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/event_stream.h"

class SchannelContextC;

// Parameter type: the server name the certificate must carry (and the name sent in the
// handshake).
inline constexpr std::int32_t kNetParamServerName = 17;

// Status codes of the stream.
inline constexpr std::uint32_t kSslWouldBlock = 0xE0502733;         // no plaintext to read now
inline constexpr std::uint32_t kSslClosedInHandshake = 0xE0500021;  // the server left early

class SSLStreamC : public StreamC, public StreamWatcherC {
 public:
  enum HandshakeE : std::int32_t { kNotStarted = 0, kInProgress = 1, kComplete = 2 };

  // Owns the socket and becomes its watcher; acquires the outbound credentials (a failure is
  // the stream's error).
  SSLStreamC(StreamC* socket, StreamWatcherC* watcher);
  ~SSLStreamC() override;

  // kSslWouldBlock and -1 when no plaintext can be had; 0 and kNetEventEnd at the end.
  std::int32_t Read(void* buffer, std::int32_t size) override;
  // Encrypts in records of at most the maximum message size: the bytes taken, or -1.
  std::int32_t Write(const void* data, std::int32_t length) override;
  // Starts the handshake when it has not started; sends what waits to be sent.
  void Flush() override;
  bool IsReadable() override;
  bool IsWritable() override;
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  std::int32_t GetParameterCount(std::int32_t type) override;
  const void* GetParameter(std::int32_t type, std::int32_t index) override;
  bool SetParameter(std::int32_t type, const char* value) override;
  std::int64_t GetSize() override;
  bool SetSize(std::int64_t size) override;
  void SetActive(bool on) override;

  // StreamWatcherC of the socket.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  std::int32_t GetHandshakeState() const { return handshake_; }
  StreamC* GetSocketStream() const { return socket_; }
  // Records written since the stream was made (each a whole record handed to the socket's
  // buffer).
  std::uint32_t RecordsWritten() const { return records_; }

 private:
  std::size_t Plaintext() const { return plain_end_ - read_pos_; }
  std::size_t Unprocessed() const { return fill_end_ - raw_pos_; }
  std::size_t OutputPending() const { return out_end_ - out_pos_; }
  bool HasError() const;
  void Fail(std::uint32_t code);
  // Reads from the socket (when asked) and processes what is buffered.
  void ProcessInput(bool read_socket);
  void RunHandshake();
  void DecryptRecords();
  void AppendOutput(const void* data, std::size_t size);
  // Sends what waits: true when everything went.
  bool SendOutput();
  std::int32_t EncryptChunk(const char* data, std::uint32_t length);

  StreamC* socket_;
  std::unique_ptr<SchannelContextC> context_;
  bool end_of_input_ = false;
  bool end_read_ = false;  // a Read met the end and reported it
  // Input: [read_pos_, plain_end_) plaintext, [raw_pos_, fill_end_) bytes not yet processed; what
  // lies between is spent (record headers and trailers, handshake messages). Decrypted records
  // join the plaintext, while the bytes after them stay where they are until room is needed.
  std::vector<char> input_;
  std::size_t read_pos_ = 0;
  std::size_t plain_end_ = 0;
  std::size_t raw_pos_ = 0;
  std::size_t fill_end_ = 0;
  std::vector<char> output_;
  std::size_t out_pos_ = 0;
  std::size_t out_end_ = 0;
  std::int32_t handshake_ = kNotStarted;
  std::unique_ptr<std::string> server_name_;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
  std::uint32_t records_ = 0;
};
