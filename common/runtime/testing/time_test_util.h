// Test helpers of the date and time types: a time zone for the test, and the errors a test
// raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/crt.h"

namespace time_testing {

// Puts the process's time zone setting back when the test ends.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = plat::crt::TimeZoneSettingForTesting(); }
  void TearDown() override { plat::crt::SetTimeZoneForTesting(saved_ ? saved_->c_str() : nullptr); }
  // Makes the zone the process's local zone; false when the tz database lacks it.
  static bool UseZone(const char* name) {
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / name)) {
      return false;
    }
    plat::crt::SetTimeZoneForTesting(name);
    return true;
  }

 private:
  std::optional<std::string> saved_;
};

// The errors recorded on the calling thread from its construction on; they are dropped again at
// its end.
class RecordedErrors {
 public:
  RecordedErrors() : buffer_(GetThreadErrorBuffer(2)), mark_(buffer_->GetMark()) {}
  ~RecordedErrors() { buffer_->Recover(mark_); }
  RecordedErrors(const RecordedErrors&) = delete;
  RecordedErrors& operator=(const RecordedErrors&) = delete;

  std::vector<std::uint32_t> Codes() const {
    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; i < buffer_->GetCount(); ++i) {
      ErrEntryI* entry = buffer_->GetEntry(i);
      if (entry->GetSequence() >= mark_) codes.push_back(entry->GetCode());
    }
    return codes;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < buffer_->GetCount(); ++i) {
      ErrEntryI* entry = buffer_->GetEntry(i);
      if (entry->GetSequence() >= mark_)
        texts.push_back(foundation_testing::Sys8(entry->GetText()));
    }
    return texts;
  }
  std::vector<std::int32_t> Severities() const {
    std::vector<std::int32_t> severities;
    for (std::uint32_t i = 0; i < buffer_->GetCount(); ++i) {
      ErrEntryI* entry = buffer_->GetEntry(i);
      if (entry->GetSequence() >= mark_) severities.push_back(entry->GetSeverity());
    }
    return severities;
  }

 private:
  ErrBufI* buffer_;
  std::uint32_t mark_;
};

}  // namespace time_testing
