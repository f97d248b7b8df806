// krk_DataSinkC: the base of the sinks that downloads write their data into. It keeps what the
// subclass is given at construction, a good-state flag and a 64-bit position; the subclass (the
// download writer) supplies the five writing operations.
#pragma once

#include <cstdint>

class krk_DataSinkC {
 public:
  // The observer (may be null) is notified by the subclass; the value and the data pointer are
  // kept for it. None of them is owned.
  krk_DataSinkC(void* observer, std::uint32_t value, void* data)
      : observer_(observer), value_(value), data_(data) {}
  virtual ~krk_DataSinkC() = default;
  krk_DataSinkC(const krk_DataSinkC&) = delete;
  krk_DataSinkC& operator=(const krk_DataSinkC&) = delete;

  // Makes the sink ready to take data; 1 when it is.
  virtual int Open() = 0;
  // Takes length bytes: the count taken, -1 on failure.
  virtual int Write(const void* data, std::uint32_t length) = 0;
  virtual int Close() = 0;
  // Marks the sink failed and reports the text (may be null).
  virtual void Fail(const char* text) = 0;
  // The name of what the data goes to.
  virtual const char* GetTargetName() = 0;

  virtual bool IsGood() { return good_; }
  virtual std::int64_t GetPosition() { return position_; }
  virtual void SetPosition(std::uint32_t low, std::uint32_t high) {
    position_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  }

 protected:
  void* observer() const { return observer_; }
  std::uint32_t value() const { return value_; }
  void* data() const { return data_; }
  void SetGood(bool good) { good_ = good; }

 private:
  void* observer_;
  std::uint32_t value_;
  void* data_;
  bool good_ = true;
  std::int64_t position_ = 0;
};
