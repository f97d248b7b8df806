/*
 * Tests the data-sink base through a minimal subclass that appends written bytes and exposes the
 * protected accessors. One test checks a new sink's state, its kept arguments and Fail clearing
 * the good flag; the other checks how SetPosition joins two 32-bit halves.
 */
#include "common/kit/data_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The least a subclass supplies; it records what it was handed.
class RecordingSinkC : public krk_DataSinkC {
 public:
  RecordingSinkC(void* observer, std::uint32_t value, void* data)
      : krk_DataSinkC(observer, value, data) {}
  int Open() override { return 1; }
  int Write(const void* data, std::uint32_t length) override {
    bytes_.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  int Close() override { return 1; }
  void Fail(const char*) override { SetGood(false); }
  const char* GetTargetName() override { return "target"; }

  // Public wrappers so the tests can read the protected accessors.
  void* Observer() const { return observer(); }
  std::uint32_t Value() const { return value(); }
  void* Data() const { return data(); }

 private:
  std::string bytes_;
};

TEST(DataSinkTest, NewSinkIsGoodAtPositionZeroAndKeepsItsArguments) {
  int observer = 0;
  int data = 0;
  RecordingSinkC sink(&observer, 0xCAFEu, &data);
  EXPECT_TRUE(sink.IsGood());
  EXPECT_EQ(sink.GetPosition(), 0);
  EXPECT_EQ(sink.Observer(), &observer);
  EXPECT_EQ(sink.Value(), 0xCAFEu);
  EXPECT_EQ(sink.Data(), &data);
  // Fail is the only path shown that clears the good flag, through SetGood(false).
  sink.Fail(nullptr);
  EXPECT_FALSE(sink.IsGood());
}

TEST(DataSinkTest, SetPositionJoinsTheTwoHalves) {
  const struct {
    std::uint32_t low;
    std::uint32_t high;
    std::int64_t expected;
  } cases[] = {
      {5, 1, 0x100000005LL},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFLL},
      {0, 0x7FFFFFFFu, 0x7FFFFFFF00000000LL},
      {0, 0, 0},
  };
  // One sink is reused, so each case must overwrite the previous position completely.
  RecordingSinkC sink(nullptr, 0, nullptr);
  for (const auto& c : cases) {
    sink.SetPosition(c.low, c.high);
    EXPECT_EQ(sink.GetPosition(), c.expected) << c.low << " " << c.high;
  }
}

}  // namespace
