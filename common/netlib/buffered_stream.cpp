#include "common/netlib/buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"

namespace {

bool IsRawModeText(const char* value) {
  return value != nullptr && CompareTextNoCaseN(value, "True", SIZE_MAX) == 0;
}

}  // namespace

BufferedStreamC::BufferedStreamC(StreamC* inner, std::int32_t size, StreamWatcherC* watcher)
    : StreamC(watcher),
      inner_(inner),
      read_buffer_(2 * static_cast<std::size_t>(std::max(size, 1))),
      write_buffer_(2 * static_cast<std::size_t>(std::max(size, 1))) {
  if (inner_ != nullptr) inner_->SetWatcher(this);
  AddToEventLoop(this);
}

BufferedStreamC::~BufferedStreamC() {
  NotifyClosed();
  RemoveFromEventLoop(this);
  if (inner_ != nullptr) StreamC::Dispose(inner_);
}

std::int32_t BufferedStreamC::TakeDroppedLines() {
  const std::int32_t count = dropped_lines_;
  dropped_lines_ = 0;
  return count;
}

void BufferedStreamC::CompactRead() {
  if (read_pos_ == 0) return;
  const std::size_t pending = Pending();
  std::memmove(read_buffer_.data(), read_buffer_.data() + read_pos_, pending);
  deliver_end_ -= read_pos_;
  read_pos_ = 0;
  fill_end_ = pending;
}

void BufferedStreamC::SetLineLimit(std::size_t limit, std::uint32_t error) {
  line_limit_ = limit;
  line_limit_error_ = error;
  line_bytes_ = 0;
  over_limit_ = false;
}

bool BufferedStreamC::CountLineBytes(std::size_t bytes) {
  line_bytes_ += bytes;
  if (line_limit_ != 0 && line_bytes_ > line_limit_) over_limit_ = true;
  return over_limit_;
}

bool BufferedStreamC::FailOverLimit() {
  if (!over_limit_) return false;
  if (GetError() != line_limit_error_) SetError(line_limit_error_);
  return true;
}

void BufferedStreamC::UpdateDeliverable(std::size_t from, bool may_drop) {
  if (skipping_) {
    // Everything from the read position on is the tail of the over-long line.
    const char* start = read_buffer_.data() + read_pos_;
    const void* line_end = std::memchr(start, '\n', Pending());
    if (line_end == nullptr) {
      CountLineBytes(Pending());
      read_pos_ = fill_end_ = deliver_end_ = 0;
      return;
    }
    CountLineBytes(static_cast<const char*>(line_end) - start + 1);
    read_pos_ += static_cast<const char*>(line_end) - start + 1;
    skipping_ = false;
    from = read_pos_;
  }
  if (raw_) {
    deliver_end_ = fill_end_;
    return;
  }
  from = std::max(from, read_pos_);
  if (from < fill_end_) {
    const char* start = read_buffer_.data() + from;
    const void* line_end = std::memchr(start, '\n', fill_end_ - from);
    if (line_end != nullptr) {
      deliver_end_ = from + (static_cast<const char*>(line_end) - start) + 1;
      return;
    }
  }
  if (end_of_data_) {
    deliver_end_ = fill_end_;
    return;
  }
  if (may_drop && Pending() >= read_buffer_.size() / 2) {
    // An over-long line: drop what there is and the rest up to its '\n'.
    ++dropped_lines_;
    CountLineBytes(Pending());
    skipping_ = true;
    read_pos_ = fill_end_ = deliver_end_ = 0;
    return;
  }
  deliver_end_ = read_pos_;
}

void BufferedStreamC::SetEndOfData() {
  end_of_data_ = true;
  if (skipping_) {
    // The data ended inside an over-long line: nothing of it is delivered.
    read_pos_ = fill_end_ = deliver_end_ = 0;
    return;
  }
  if (!HasDeliverable()) deliver_end_ = fill_end_;
}

std::int32_t BufferedStreamC::FillFromInner() {
  if (FailOverLimit()) return -1;
  if (fill_end_ == read_buffer_.size()) CompactRead();
  const std::size_t room = read_buffer_.size() - fill_end_;
  if (room == 0) return 0;  // never in practice: a full buffer is deliverable or dropped
  const std::int32_t n =
      inner_->Read(read_buffer_.data() + fill_end_,
                   static_cast<std::int32_t>(std::min<std::size_t>(room, INT32_MAX)));
  if (n < 0) return -1;
  if (n == 0) {
    SetEndOfData();
    return 0;
  }
  const std::size_t previous = fill_end_;
  fill_end_ += static_cast<std::size_t>(n);
  UpdateDeliverable(previous);
  if (FailOverLimit()) return -1;
  return n;
}

std::int32_t BufferedStreamC::Read(void* buffer, std::int32_t size) {
  readable_ = false;
  if (FailOverLimit()) return -1;
  if (end_of_data_ && Pending() == 0) {
    Dispatch(kNetEventEnd, 0);
    return 0;
  }
  if (size <= 0) return 0;
  const auto wanted = static_cast<std::size_t>(size);
  if (raw_ && Pending() == 0) {
    const std::int32_t n = inner_->Read(buffer, size);
    if (n == 0) end_of_data_ = true;
    if (n > 0) ++reads_;
    return n;
  }
  if (read_buffer_.size() < 2 * wanted) {
    std::vector<char> larger(2 * wanted);
    std::memcpy(larger.data(), read_buffer_.data() + read_pos_, Pending());
    deliver_end_ -= read_pos_;
    fill_end_ -= read_pos_;
    read_pos_ = 0;
    read_buffer_.swap(larger);
  }
  // A line that was left whole when the previous one was handed out is dropped now if over-long.
  if (!raw_ && !HasDeliverable()) UpdateDeliverable(read_pos_);
  if (!HasDeliverable() && read_buffer_.size() - read_pos_ < wanted) CompactRead();
  while (!HasDeliverable() && Pending() < wanted && !end_of_data_) {
    if (FillFromInner() < 0) return -1;
  }
  const std::size_t count = std::min(deliver_end_ - read_pos_, wanted);
  if (!raw_ && CountLineBytes(count)) {
    FailOverLimit();
    return -1;
  }
  std::memcpy(buffer, read_buffer_.data() + read_pos_, count);
  read_pos_ += count;
  if (read_pos_ == fill_end_) {
    read_pos_ = fill_end_ = deliver_end_ = 0;
  } else {
    UpdateDeliverable(read_pos_, false);
  }
  if (count > 0) ++reads_;
  return static_cast<std::int32_t>(count);
}

bool BufferedStreamC::IsReadable() {
  if (end_of_data_ || readable_ || HasDeliverable() || Pending() >= read_buffer_.size() / 2) {
    return true;
  }
  if (!inner_->IsReadable()) return false;
  if (raw_) return true;
  if (read_buffer_.size() - read_pos_ < read_buffer_.size() / 2) CompactRead();
  const std::int32_t n = FillFromInner();
  if (n < 0) return false;
  if (n == 0) return true;
  if (HasDeliverable()) readable_ = true;
  return readable_;
}

std::int32_t BufferedStreamC::Write(const void* data, std::int32_t length) {
  if (length < 0) return -1;
  const auto n = static_cast<std::size_t>(length);
  if (write_buffer_.size() < 2 * n) {
    std::vector<char> larger(2 * n);
    std::memcpy(larger.data(), write_buffer_.data() + write_flush_, WritePending());
    write_fill_ -= write_flush_;
    write_flush_ = 0;
    write_buffer_.swap(larger);
  }
  if (WritePending() + n > write_buffer_.size()) {
    Flush();
    if (WritePending() + n > write_buffer_.size()) return -1;
  }
  if (write_buffer_.size() - write_fill_ < n) {
    const std::size_t pending = WritePending();
    std::memmove(write_buffer_.data(), write_buffer_.data() + write_flush_, pending);
    write_flush_ = 0;
    write_fill_ = pending;
  }
  std::memcpy(write_buffer_.data() + write_fill_, data, n);
  write_fill_ += n;
  writable_ = false;
  ++writes_;
  return length;
}

void BufferedStreamC::Flush() {
  if (WritePending() == 0 || inner_ == nullptr) return;
  const std::int32_t n =
      inner_->Write(write_buffer_.data() + write_flush_, static_cast<std::int32_t>(WritePending()));
  if (n < 0) return;
  write_flush_ += static_cast<std::size_t>(n);
  if (write_flush_ == write_fill_) write_flush_ = write_fill_ = 0;
}

bool BufferedStreamC::IsWritable() {
  if (writable_ || WritePending() <= write_buffer_.size() / 2) return true;
  if (!inner_->IsWritable()) return false;
  Flush();
  return WritePending() <= write_buffer_.size() / 2;
}

std::int64_t BufferedStreamC::GetSize() { return inner_ != nullptr ? inner_->GetSize() : -1; }

bool BufferedStreamC::SetSize(std::int64_t size) {
  return inner_ != nullptr && inner_->SetSize(size);
}

std::intptr_t BufferedStreamC::GetSocket(std::uint32_t wanted) {
  std::intptr_t answer = kNetNoSocket;
  if ((wanted & kNetEventReadable) != 0 && HasDeliverable()) {
    readable_ = true;
    const std::uint32_t before = reads_;
    Dispatch(kNetEventReadable, 0);
    if (reads_ != before) answer = kNetReadyNow;
  }
  if ((wanted & kNetEventWritable) != 0 && WritePending() <= write_buffer_.size() / 2) {
    writable_ = true;
    const std::uint32_t before = writes_;
    Dispatch(kNetEventWritable, 0);
    if (writes_ != before) answer = kNetReadyNow;
  }
  return answer;
}

std::int32_t BufferedStreamC::GetParameterCount(std::int32_t type) {
  return inner_ != nullptr ? inner_->GetParameterCount(type) : 0;
}

const void* BufferedStreamC::GetParameter(std::int32_t type, std::int32_t index) {
  return inner_ != nullptr ? inner_->GetParameter(type, index) : nullptr;
}

bool BufferedStreamC::SetParameter(std::int32_t type, const char* value) {
  if (type == kNetParamRawMode) {
    raw_ = IsRawModeText(value);
    UpdateDeliverable(read_pos_, false);
  }
  return inner_ != nullptr && inner_->SetParameter(type, value);
}

void BufferedStreamC::SetActive(bool on) {
  EventStreamC::SetActive(on);
  if (inner_ != nullptr) inner_->SetActive(on);
}

void BufferedStreamC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  switch (event) {
    case kNetEventReadable:
      // A fill that only dropped an over-long line still tells the client, who may be waiting
      // for exactly that line (TakeDroppedLines).
      if (IsReadable() || dropped_lines_ > 0) Dispatch(kNetEventReadable, code);
      return;
    case kNetEventWritable:
      Flush();
      if (IsWritable()) Dispatch(kNetEventWritable, code);
      return;
    case kNetEventEnd:
      // The client meets the end through Read, once the buffer is empty.
      SetEndOfData();
      return;
    default:
      Dispatch(event, code);
  }
}

std::uint32_t BufferedStreamC::GetWantedEvents(EventStreamC*) {
  std::uint32_t wanted = EventStreamC::GetWantedEvents();
  if (HasDeliverable()) wanted &= ~kNetEventReadable;
  if (WritePending() > 0) {
    wanted |= kNetEventWritable;
  } else {
    wanted &= ~kNetEventWritable;
  }
  return wanted & ~(kNetEventException | kNetEventEnd);
}
