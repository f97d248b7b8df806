/*
 * Serves local files to the network loop as streams. FileC opens a path through the run time's
 * descriptors; when the options hold a share authoriser, it opens the path while acting as the
 * requester. It then joins the loop, and from GetSocket it dispatches the wanted readable or
 * writable event and tells the loop not to wait. InputFileC adds an HTTP-like retrieval on top:
 * its first Read runs Start, which compares the file's modification time with a client date given
 * through SetParameter. Later reads step through the options' range list with NextRange. OnDispose
 * commits and closes the descriptor, and the destructor sends the closing notice.
 */
#include "common/netlib/file_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/md5_file.h"
#include "common/foundation/encoding_names.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/net_library.h"
#include "common/runtime/timestamp.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/fs_descriptors.h"

namespace {

namespace crt = plat::crt;

// Used whenever a creation mode is given, so a FileC is either read-only or write-only; IsReadable
// and IsWritable tell the two apart by _O_WRONLY alone.
constexpr int kCreateWriteOnly = crt::_O_CREAT | crt::_O_WRONLY;

// Whole seconds since 1970: the date's clock units divided by units per second, minus the epoch
// offset in seconds. Integer division drops any fraction.
std::int64_t UnixSecondsOf(const DateTimeC& date) {
  return date.Value().Count() / kTimeUnitsPerSecond - kUnixEpochSeconds;
}

}  // namespace

// ---- SeekableStreamC

std::int64_t SeekableStreamC::GetSize() {
  // The current position is saved first so that the seek to the end can be undone. Example: at 100
  // in a 5000-byte file, the answer is 5000 and the position is back at 100.
  const std::int64_t here = Seek(0, 1);
  if (here < 0) return -1;
  const std::int64_t end = Seek(0, 2);
  Seek(here, 0);
  return end;
}

// ---- FileC

FileC::FileC(const char* path, std::optional<int> creation_mode, bool truncate,
             RequestOptionsC* options, StreamWatcherC* watcher)
    : SeekableStreamC(watcher),
      flags_(crt::_O_BINARY | crt::_O_SEQUENTIAL | (creation_mode ? kCreateWriteOnly : 0) |
             (truncate ? crt::_O_TRUNC : 0)),
      options_(options) {
  if (path != nullptr) {
    // Without a creation mode the mode is 0, which only an open that creates would use.
    const int mode = creation_mode.value_or(0) & 0xDFF;
    // With a network-share authoriser the file is opened as the requester whom the credential
    // stands for. A file the requester may not open stays closed, and so does every file when
    // the requester cannot be acted as: opening it with the service's own rights would hand the
    // requester what is not theirs.
    AuthoriserC* authoriser = nullptr;
    // The share credential is asked for with a scope of empty strings and port 0 under the share
    // kind.
    if (options_ != nullptr && options_->FindAuthoriser(kCredNtlmShare, &authoriser) &&
        authoriser != nullptr) {
      std::uint32_t error = 0;
      const AuthScopeC scope("", "", 0, kCredNtlmShare);
      std::unique_ptr<CredentialC> credential =
          authoriser->GetCredential(kCredNtlmShare, scope, &error, nullptr);
      // With no credential back, the authoriser's error becomes the status, so a refusal that
      // gives a reason keeps that reason.
      std::uint32_t status = credential == nullptr ? error : 0;
      if (credential != nullptr) {
        // The last error is cleared first, so the error read after a failed BeginAccess is the one
        // BeginAccess left, not an older one.
        plat::SetLastError(plat::ERROR_SUCCESS);
        if (credential->BeginAccess()) {
          // The open runs between BeginAccess and EndAccess, so it has the requester's rights;
          // EndAccess follows whether or not the open worked.
          fd_ = OpenFileDescriptor(path, flags_, mode);
          if (fd_ == -1) status = ErrnoToStatus();
          credential->EndAccess();
        } else {
          status = NetErrorStatus(static_cast<int>(plat::GetLastError()));
        }
      }
      // A refusal that gave no reason of its own is a denial.
      if (fd_ == -1 && status == 0) status = NetErrorStatus(plat::ERROR_ACCESS_DENIED);
      if (fd_ == -1) SetErrorField(status);
      // Even a stream that failed to open joins the loop, and the return skips the plain open
      // below.
      AddToEventLoop(this);
      return;
    }
    fd_ = OpenFileDescriptor(path, flags_, mode);
    if (fd_ == -1) SetErrorField(ErrnoToStatus());
  } else {
    // A null path leaves no descriptor, and the error comes from ErrnoToStatus as it stands.
    SetErrorField(ErrnoToStatus());
  }
  AddToEventLoop(this);
}

FileC::~FileC() {
  // The closing notice goes out while the watcher can still hear it. The descriptor is closed here
  // only if OnDispose has not already closed it and set fd_ to -1.
  NotifyClosed();
  RemoveFromEventLoop(this);
  if (fd_ != -1) crt::_close(fd_);
}

std::int32_t FileC::Read(void* buffer, std::int32_t size) {
  if (fd_ == -1) return 0;  // a file that did not open has its error already
  // When readable events are wanted, a read goes through only after IsReadable or GetSocket has
  // marked the stream readable, and each read uses up that mark. A watcher that wants no readable
  // events reads straight away.
  if ((GetWantedEvents() & kNetEventReadable) != 0 && !readable_ && !IsReadable()) return 0;
  readable_ = false;
  const int n = crt::_read(fd_, buffer, size > 0 ? static_cast<unsigned>(size) : 0);
  if (n < 0) {
    SetError(ErrnoToStatus());
    return -1;
  }
  // A 0 from the run time is the end of the file, and a negative size asks for 0 bytes, which also
  // ends up here. The end event is dispatched before 0 is returned.
  if (n == 0) Dispatch(kNetEventEnd, 0);
  return n;
}

std::int32_t FileC::Write(const void* data, std::int32_t length) {
  if ((GetWantedEvents() & kNetEventWritable) != 0 && !writable_ && !IsWritable()) return 0;
  writable_ = false;
  const int n = crt::_write(fd_, data, length > 0 ? static_cast<unsigned>(length) : 0);
  // Fewer bytes than asked is an error even when some were written. Example: 3 asked and 1 written
  // sets the error and answers 1; -1 from the run time answers -1.
  if (n < length) {
    SetError(ErrnoToStatus());
    return n < 0 ? -1 : n;
  }
  return n;
}

bool FileC::IsReadable() {
  // A true answer also marks the stream readable, which lets the next Read through.
  if (fd_ == -1 || (flags_ & crt::_O_WRONLY) != 0) return false;
  readable_ = true;
  return true;
}

bool FileC::IsWritable() {
  if (fd_ == -1 || (flags_ & crt::_O_WRONLY) == 0) return false;
  writable_ = true;
  return true;
}

std::int64_t FileC::Seek(std::int64_t offset, std::int32_t origin) {
  if (fd_ == -1) return -1;
  // Origins 0, 1 and 2 go straight to the 64-bit seek, so offsets past 4 GiB work.
  return crt::_lseeki64(fd_, offset, origin);
}

std::intptr_t FileC::GetSocket(std::uint32_t wanted) {
  // The first wanted event the file can serve is dispatched inside the loop step, readable before
  // writable. kNetReadyNow keeps the loop from waiting, and a file that did not open answers
  // kNetNoSocket.
  if ((wanted & kNetEventReadable) != 0 && IsReadable()) {
    Dispatch(kNetEventReadable, 0);
    return kNetReadyNow;
  }
  if ((wanted & kNetEventWritable) != 0 && IsWritable()) {
    Dispatch(kNetEventWritable, 0);
    return kNetReadyNow;
  }
  return kNetNoSocket;
}

void FileC::OnDispose() {
  if (fd_ == -1) return;
  // Only a file opened for writing is committed. A failed commit or close becomes the error, and
  // fd_ is cleared so the destructor does not close it again.
  if ((flags_ & crt::_O_WRONLY) != 0 && crt::_commit(fd_) != 0) SetError(ErrnoToStatus());
  if (crt::_close(fd_) != 0) SetError(ErrnoToStatus());
  fd_ = -1;
}

// ---- InputFileC

InputFileC::InputFileC(const char* path, RequestOptionsC* options, StreamWatcherC* watcher)
    : FileC(path, std::nullopt, false, options, watcher) {
  // Without a path the size stays -1 and the modification time 0.
  if (path == nullptr) return;
  const FileNameC name(StringC::FromText(path, kEncSystem8));
  FileServiceI* service = GetFileService();
  size_ = service->GetSize(&name, nullptr);
  modified_ = service->GetModifiedTime(&name);
}

bool InputFileC::Start() {
  started_ = true;
  std::optional<DateTimeC> client;
  // The client's text is parsed once and then dropped. Afterwards date_text_ holds the file's own
  // date for GetParameter, or nothing when the time is unknown.
  if (date_text_) client = ParseHttpDate(date_text_->c_str());
  date_text_.reset();
  if (modified_ > 0) {
    const DateTimeC date = DateTimeC::FromUnixSeconds(modified_);
    date_text_ = FormatHttpDate(&date);
    // Example: a file stamped 1600000000 and a client date of the same second gives 304; a client
    // date one second earlier gives 200. A text that does not parse gives no client date, and so
    // 200.
    not_modified_ = client && UnixSecondsOf(*client) >= modified_;
  }
  // A 304 reports only the date and the end, and the false makes Read return 0 with no data.
  if (not_modified_) {
    Dispatch(kNetEventStatus, 304);
    Dispatch(kNetEventInformation, kHttpParamLastModified);
    Dispatch(kNetEventEnd, 0);
    return false;
  }
  Dispatch(kNetEventStatus, 200);
  Dispatch(kNetEventInformation, kHttpParamLastModified);
  Dispatch(kNetEventInformation, kHttpParamContentLength);
  if (start_offset_ != 0) Dispatch(kNetEventInformation, kHttpParamContentRange);
  return true;
}

bool InputFileC::NextRange() {
  const RangeListI* ranges = Options() != nullptr ? Options()->ranges : nullptr;
  // Empty ranges are passed over: a read of nothing would look like the end of the file.
  while (delivered_ == range_length_) {
    if (next_range_ >= ranges->Count()) {
      Dispatch(kNetEventEnd, 0);
      return false;
    }
    std::int64_t start = 0;
    std::int64_t length = 0;
    ranges->GetRange(next_range_++, &start, &length);
    // A negative start or length, or a seek that lands elsewhere, sets kNetUnknownError and stops
    // the reads with 0.
    if (start < 0 || length < 0 || Seek(start, 0) != start) {
      SetError(kNetUnknownError);
      return false;
    }
    delivered_ = 0;
    range_length_ = length;
    current_ = {start, length};
    if (length > 0) Dispatch(kNetEventInformation, kHttpParamContentRange);
  }
  return true;
}

std::int32_t InputFileC::Read(void* buffer, std::int32_t size) {
  // Start runs before the first byte, also when the watcher reads before any event.
  if (!started_ && !Start()) return 0;
  if (not_modified_) return 0;
  const RangeListI* ranges = Options() != nullptr ? Options()->ranges : nullptr;
  if (ranges != nullptr && ranges->Count() > 0) {
    if (!NextRange()) return 0;
    // A read never crosses the end of the current range. Example: a 65536-byte read in the range
    // (10, 20) asks for only 20 bytes, and the next read moves on to the following range.
    size = static_cast<std::int32_t>(std::min<std::int64_t>(size, range_length_ - delivered_));
  }
  const std::int32_t n = FileC::Read(buffer, size);
  // Only positive counts add to delivered_, so an error or the end leaves the range unfinished.
  if (n > 0) delivered_ += n;
  return n;
}

std::int32_t InputFileC::Write(const void*, std::int32_t) {
  SetError(kHttpWriteRefused);
  return -1;
}

bool InputFileC::SetParameter(std::int32_t kind, const char* value) {
  if (kind == kHttpParamContentRange && value != nullptr) {
    std::int64_t offset = 0;
    // The value is not text: its first 8 bytes are copied as a 64-bit offset, and a negative
    // offset becomes 0. Example: offset 100 in a 10000-byte file gives current_ = (100, 9900); an
    // offset at or past the size gives length 0.
    std::memcpy(&offset, value, sizeof offset);
    start_offset_ = std::max<std::int64_t>(offset, 0);
    Seek(start_offset_, 0);
    current_ = {start_offset_, size_ > start_offset_ ? size_ - start_offset_ : 0};
  } else if (kind == kHttpParamLastModified) {
    if (value != nullptr) {
      // The date is kept as text until Start parses it, and a null value forgets an earlier date.
      date_text_ = value;
    } else {
      date_text_.reset();
    }
  }
  return true;
}

std::int32_t InputFileC::GetParameterCount(std::int32_t kind) {
  if (kind == kHttpParamContentRange) return 1;
  // Counts once Start has formatted the file's date, and also while a client date is waiting to be
  // parsed.
  if (kind == kHttpParamLastModified) return date_text_ ? 1 : 0;
  return 0;
}

const void* InputFileC::GetParameter(std::int32_t kind, std::int32_t index) {
  if (index != 0) return nullptr;
  // current_ is handed out by address and changes with each range, so a watcher must read it when
  // the event arrives.
  if (kind == kHttpParamContentRange) return &current_;
  if (kind == kHttpParamLastModified) return date_text_ ? date_text_->c_str() : nullptr;
  return nullptr;
}
