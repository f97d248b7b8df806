// Test helper: a stream that passes every call to the stream it holds, for tests to derive from
// and override the calls that are to misbehave.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "common/files/file_stream.h"

namespace files_testing {

class ForwardingStreamC : public IOStreamC {
 public:
  explicit ForwardingStreamC(std::unique_ptr<IOStreamC> inner) : inner_(std::move(inner)) {}

  std::uint32_t Close() override { return inner_->Close(); }
  std::int32_t Read(void* buffer, std::uint32_t count) override {
    return inner_->Read(buffer, count);
  }
  std::int64_t GetLength() override { return inner_->GetLength(); }
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    return inner_->Write(data, count);
  }
  std::uint32_t Flush() override { return inner_->Flush(); }
  std::uint32_t SetLength(std::int64_t length) override { return inner_->SetLength(length); }
  bool CanRead() const override { return inner_->CanRead(); }
  bool CanSeek() const override { return inner_->CanSeek(); }
  bool CanWrite() const override { return inner_->CanWrite(); }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    return inner_->Seek(offset, origin);
  }

 private:
  std::unique_ptr<IOStreamC> inner_;
};

}  // namespace files_testing
