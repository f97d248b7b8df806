// The buffered stream sits between a protocol layer and a raw stream (a socket, a TLS stream):
// it keeps a read and a write buffer, hands out incoming bytes line by line (status lines,
// headers, FTP replies) or as they come (bodies), and feeds its client from the buffer without
// waiting on the socket.
//
// In line mode only whole lines are deliverable. A line that fills half the read buffer without
// its '\n' is over-long: it is read to its end and dropped, never handed out in pieces (its tail
// would otherwise read as a line of its own), and counted (TakeDroppedLines) so the protocol
// layer can tell that a line went missing. At the end of the data what is left is deliverable.
//
// A line is bounded, a run of lines is not: a server could send header lines or reply lines for
// ever. The protocol layer gives the lines of one answer a limit (SetLineLimit): the bytes of the
// lines handed out and dropped from then on count against it, and past it the stream fails with
// the protocol's code for a malformed answer.
#pragma once

#include <cstdint>
#include <vector>

#include "common/netlib/event_stream.h"

// Parameter type: "True" (any case) switches to raw mode, anything else to line mode.
inline constexpr std::int32_t kNetParamRawMode = 11;

class BufferedStreamC : public StreamC, public StreamWatcherC {
 public:
  // Owns the inner stream and becomes its watcher; both buffers hold 2 x size bytes.
  BufferedStreamC(StreamC* inner, std::int32_t size, StreamWatcherC* watcher);
  ~BufferedStreamC() override;

  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  void Flush() override;
  bool IsReadable() override;
  bool IsWritable() override;
  bool IsSeekable() override { return false; }
  std::int64_t GetSize() override;
  bool SetSize(std::int64_t size) override;
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  std::int32_t GetParameterCount(std::int32_t type) override;
  const void* GetParameter(std::int32_t type, std::int32_t index) override;
  bool SetParameter(std::int32_t type, const char* value) override;
  void SetActive(bool on) override;

  // StreamWatcherC of the inner stream.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  StreamC* GetInner() const { return inner_; }
  bool IsRawMode() const { return raw_; }
  // The over-long lines dropped since the last call.
  std::int32_t TakeDroppedLines();
  // From now on the bytes of the lines handed out or dropped in line mode count anew; once they
  // exceed `limit` (0: no limit) the stream fails with `error` and every later read fails.
  void SetLineLimit(std::size_t limit, std::uint32_t error);

 private:
  std::size_t Pending() const { return fill_end_ - read_pos_; }
  bool HasDeliverable() const { return deliver_end_ > read_pos_; }
  std::size_t WritePending() const { return write_fill_ - write_flush_; }
  // Moves the pending bytes to the start of the read buffer.
  void CompactRead();
  // Recomputes the deliverable end after the fill end or the read position moved; `from` is where
  // new bytes begin (no '\n' lies between the read position and it). Only with may_drop is an
  // over-long line dropped: after a line was handed out the client may still switch to raw mode,
  // and the bytes after that line are then its body, not a line.
  void UpdateDeliverable(std::size_t from, bool may_drop = true);
  // The inner stream's bytes into the free end: its result (the fill end advanced, or the end of
  // the data noted).
  std::int32_t FillFromInner();
  void SetEndOfData();
  // Counts bytes of lines against the line limit; whether the limit is now exceeded.
  bool CountLineBytes(std::size_t bytes);
  // Fails the stream once the line limit was exceeded: true when it has.
  bool FailOverLimit();

  StreamC* inner_;
  std::vector<char> read_buffer_;
  std::size_t read_pos_ = 0;
  std::size_t fill_end_ = 0;
  std::size_t deliver_end_ = 0;
  bool end_of_data_ = false;
  bool raw_ = false;
  bool skipping_ = false;  // inside an over-long line: bytes are dropped up to its '\n'
  std::int32_t dropped_lines_ = 0;
  std::size_t line_limit_ = 0;
  std::uint32_t line_limit_error_ = 0;
  std::size_t line_bytes_ = 0;
  bool over_limit_ = false;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
  std::vector<char> write_buffer_;
  std::size_t write_flush_ = 0;
  std::size_t write_fill_ = 0;
};
