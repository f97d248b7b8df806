/*
 * Tests the reference-count base, the locked counter and pointer operations, the counted handle,
 * and the time conversions. A tracked object adds one to a caller's int when it is destroyed, so
 * each test can see exactly when the last Release freed it. The time tests check the epoch, a
 * value past the signed 32-bit range, and values the run time refuses.
 */
#include "common/foundation/refcount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/foundation/counted_ptr.h"

namespace {

// Counts its deletions so a test can see when Release deleted it.
class TrackedC : public RefCountC {
 public:
  explicit TrackedC(int* deleted) : deleted_(deleted) {}
  ~TrackedC() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(RefCountTest, NewObjectStartsAtZeroAndLastReleaseDeletes) {
  int deleted = 0;
  // The new object holds count 0, and the two AddRefs take it to 2 before any Release.
  auto* object = new TrackedC(&deleted);
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(object->RefCount(), 1);
  // The release that reaches 0 deletes the object, so afterwards only the local counter is read.
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, ConcurrentReleasesDeleteExactlyOnce) {
  int deleted = 0;
  auto* object = new TrackedC(&deleted);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  // 8 * 1000 = 8000 references are taken before the threads start, so only the last of the 8000
  // concurrent Releases finds 0.
  for (int i = 0; i < kThreads * kPerThread; ++i) object->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < kPerThread; ++i) object->Release();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, AtomicOperationsReturnNewValueAndOldPointer) {
  std::int32_t counter = 5;
  EXPECT_EQ(AtomicIncrement(&counter), 6);
  EXPECT_EQ(AtomicDecrement(&counter), 5);
  EXPECT_EQ(counter, 5);

  int a = 0, b = 0;
  int* slot = nullptr;
  EXPECT_EQ(AtomicExchangePointer(&slot, &a), nullptr);
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(AtomicExchangePointer(&slot, &b), &a);
  EXPECT_EQ(slot, &b);
}

TEST(CountedPtrTest, HandlesShareAndReleaseTheirReference) {
  int deleted = 0;
  auto* object = new TrackedC(&deleted);
  {
    CountedPtrM<TrackedC> first(object);
    EXPECT_EQ(object->RefCount(), 1);
    {
      CountedPtrM<TrackedC> second(first);
      EXPECT_EQ(object->RefCount(), 2);
      CountedPtrM<TrackedC> third;
      third = second;
      EXPECT_EQ(object->RefCount(), 3);
      third = third;  // self-assignment keeps the object alive
      EXPECT_EQ(object->RefCount(), 3);
      // Moving hands the reference over without an AddRef, so the count stays 3 and the moved-from
      // handle becomes empty.
      CountedPtrM<TrackedC> moved(std::move(third));
      EXPECT_EQ(object->RefCount(), 3);
      EXPECT_FALSE(third);
    }
    // Leaving the inner scope released second and moved, and third was already empty: 3 - 2 = 1.
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(TimeRecordTest, EpochInUtcIsThursdayFirstOfJanuary1970) {
  TimeRecord record{};
  ASSERT_EQ(UtcTimeToRecord(0, &record), &record);
  EXPECT_EQ(record.tm_year, 70);
  EXPECT_EQ(record.tm_mon, 0);
  EXPECT_EQ(record.tm_mday, 1);
  EXPECT_EQ(record.tm_hour, 0);
  EXPECT_EQ(record.tm_min, 0);
  EXPECT_EQ(record.tm_sec, 0);
  // tm_wday counts from Sunday as 0, so 4 is Thursday.
  EXPECT_EQ(record.tm_wday, 4);
  EXPECT_EQ(record.tm_yday, 0);
  EXPECT_EQ(RecordToUtcTime(record), 0);
}

TEST(TimeRecordTest, TimesAfter2038RoundTrip) {
  const std::int64_t t = 2208988800LL;  // 2040-01-01 00:00:00 UTC
  TimeRecord record{};
  ASSERT_NE(UtcTimeToRecord(t, &record), nullptr);
  // tm_year counts from 1900: 2040 - 1900 = 140. The value is above 2147483647, so this exercises
  // the 64-bit range.
  EXPECT_EQ(record.tm_year, 140);
  EXPECT_EQ(RecordToUtcTime(record), t);
}

TEST(TimeRecordTest, UnconvertibleValuesLeaveTheRecordUntouched) {
  // The test expects both -1 and one past the run time's largest value to be refused by both
  // conversions.
  for (std::int64_t bad : {std::int64_t{-1}, plat::crt::kMaxTime64 + 1}) {
    TimeRecord record{};
    record.tm_year = 12345;
    EXPECT_EQ(UtcTimeToRecord(bad, &record), nullptr) << bad;
    EXPECT_EQ(LocalTimeToRecord(bad, &record), nullptr) << bad;
    EXPECT_EQ(record.tm_year, 12345);
  }
}

}  // namespace
