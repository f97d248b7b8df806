#include "agent/download/client/block_digester.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/files/digester.h"

namespace block_digester_test {
namespace {

// A digester that keeps the bytes it is given, in order, and the thread that gave them.
class RecordingDigesterC : public DigesterI {
 public:
  std::int32_t algorithm() const override { return 0; }
  bool Equals(const DigesterI*) const override { return false; }
  void Reset() override { bytes.clear(); }
  void Update(const void* data, std::size_t length) override {
    bytes.append(static_cast<const char*>(data), length);
    ++updates;
  }
  void Finish() override {}
  const char* hex() const override { return ""; }
  const std::uint8_t* digest() const override { return nullptr; }
  std::uint32_t DigestLength() const override { return 0; }
  void SetDigest(const std::uint8_t*) override {}

  std::string bytes;
  int updates = 0;
};

constexpr std::size_t kCapacity = 4096;

// Fills the block with bytes that name the block and their place in it.
void Fill(std::vector<char>& block, int number, std::size_t size) {
  block.clear();
  for (std::size_t i = 0; i < size; ++i) block.push_back(static_cast<char>(number * 7 + i));
}

TEST(BlockDigesterTest, BlocksReachTheDigesterWholeAndInOrder) {
  RecordingDigesterC recorder;
  std::string expected;
  {
    zud_BlockDigesterC digester(&recorder, kCapacity);
    std::vector<char> block;
    block.reserve(kCapacity);
    // More blocks than wait at one time, of differing lengths.
    const int kBlocks = static_cast<int>(3 * kDigestQueueBlocks + 1);
    for (int n = 0; n < kBlocks; ++n) {
      Fill(block, n, kCapacity - static_cast<std::size_t>(n));
      expected.append(block.data(), block.size());
      digester.Hand(block);
      // An empty buffer comes back, with its room.
      EXPECT_TRUE(block.empty());
      EXPECT_GE(block.capacity(), kCapacity);
    }
    digester.Drain();
    EXPECT_EQ(kBlocks, recorder.updates);
    EXPECT_TRUE(recorder.bytes == expected);

    // Handed over after a drain, and left for the destructor.
    for (int n = 0; n < 3; ++n) {
      Fill(block, 100 + n, 10);
      expected.append(block.data(), block.size());
      digester.Hand(block);
    }
  }
  EXPECT_TRUE(recorder.bytes == expected);
}

}  // namespace
}  // namespace block_digester_test
