// The standard-handle descriptors of ProcessC.
#include <vector>

#include "common/files/file_reports.h"
#include "common/process/last_error.h"
#include "common/process/process.h"

namespace {

// What one turn of the wait takes from a capture pipe: as much as the pipe holds, so that a child
// writing fast is not held back by one small read per turn.
constexpr std::uint32_t kCaptureBlock = 64 * 1024;

}  // namespace

ProcessC::StdIODescC::StdIODescC(plat::HANDLE own_handle)
    : own_handle_(own_handle),
      child_handle_(own_handle),
      null_device_(StringC::FromText("NUL:", kEncAscii)) {}

ProcessC::StdIODescC::~StdIODescC() {
  if (IsValidHandle(opened_file_)) plat::CloseHandle(opened_file_);
}

void ProcessC::StdIODescC::ReleaseOpenedFile() {
  if (IsValidHandle(opened_file_)) plat::CloseHandle(opened_file_);
  opened_file_ = plat::INVALID_HANDLE_VALUE;
  // The child had the file; a later start must not get the closed handle's number.
  child_handle_ = own_handle_;
}

std::uint32_t ProcessC::StdIODescC::SetHandle(plat::HANDLE handle) {
  ReleaseOpenedFile();
  capture_pipe_.reset();
  child_handle_ = IsValidHandle(handle) ? handle : own_handle_;
  return 0;
}

std::uint32_t ProcessC::StdIODescC::RedirectToFile(const FileNameC* path) {
  if (path == nullptr) return 0;
  StringC text = path->GetResolvedText();
  const StringC two_backslashes = StringC::FromText("\\\\", kEncAscii);
  if (path->IsRooted() && !text.StartsWith(two_backslashes)) {
    text = StringC::FromText("\\\\?\\", kEncAscii) + text;
  }
  plat::SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = 1;
  WideStringBufC wide(text);
  plat::HANDLE file = plat::CreateFileW(wide.Text(), FileAccess(), 0, &attributes,
                                        FileDisposition(), plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return LastErrorStatus();
  const std::uint32_t status = SetHandle(file);
  if (status != 0) {
    plat::CloseHandle(file);
    return status;
  }
  opened_file_ = file;
  return 0;
}

ProcessC::StdInDescC::StdInDescC() : StdIODescC(plat::GetStdHandle(plat::STD_INPUT_HANDLE)) {}

ProcessC::StdOutDescC::StdOutDescC(plat::DWORD which) : StdIODescC(plat::GetStdHandle(which)) {}

std::uint32_t ProcessC::StdOutDescC::AfterStart() {
  if (capture_pipe_) {
    capture_pipe_->CloseWriteEnd();
    child_handle_ = own_handle_;
  } else {
    ReleaseOpenedFile();
  }
  return 0;
}

plat::HANDLE ProcessC::StdOutDescC::GetReadHandle() {
  return capture_pipe_ ? capture_pipe_->read_handle() : plat::INVALID_HANDLE_VALUE;
}

std::uint32_t ProcessC::StdOutDescC::CaptureTo(OutputStreamC* sink) {
  auto pipe = std::make_unique<CommPipeC>(false, true);
  // A pipe that could not be made captures nothing: its failure, not a silent success.
  if (!IsValidHandle(pipe->write_handle())) {
    const std::uint32_t status = files_internal::NewestErrorCode();
    return status != 0 ? status : kStatusFailed;
  }
  const std::uint32_t status = SetHandle(pipe->write_handle());
  if (status != 0) return status;
  capture_pipe_ = std::move(pipe);
  sink_ = sink;
  return 0;
}

std::uint32_t ProcessC::StdOutDescC::ReadCaptured(std::uint32_t* got) {
  if (got != nullptr) *got = 0;
  std::vector<std::uint8_t> block(kCaptureBlock);
  plat::DWORD read = 0;
  if (!plat::ReadFile(GetReadHandle(), block.data(), kCaptureBlock, &read, nullptr)) {
    return LastErrorStatus();
  }
  if (read > 0 && sink_ != nullptr) sink_->Write(block.data(), read);
  if (got != nullptr) *got = read;
  return 0;
}
