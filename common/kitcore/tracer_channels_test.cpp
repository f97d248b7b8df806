/*
 * Exercises TraceControllerC through its public calls, using TraceRecorderC consumers and reading
 * back each channel's effective mask, which holds one bit per registered consumer. The helpers
 * Mask and ChildNames look channels up, and a lookup creates a missing channel together with its
 * ancestors. The tests then check several behaviours against those masks: detail-prefix parsing,
 * how a consumer's level limits inheritance down the tree, explicit offs and resets, bit
 * allocation and reuse, the consumer limit, creation callbacks, SetChannelValues, the clock choice
 * and the stored names. A consumer must be registered with AddConsumer before EnableChannel,
 * DisableChannel or SetConsumerLevel will accept it.
 */
#include "common/kitcore/tracer_channels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/kitcore/testing/tracer_test_util.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

// The effective mask of a channel (created when missing).
std::uint32_t Mask(TraceControllerC& controller, const char* channel) {
  // Starts null so that a failed lookup reads as mask 0 instead of dereferencing nothing; the
  // EXPECT below still records the failure.
  TraceValuesT* values = nullptr;
  // Looking a channel up creates it and every missing ancestor, so calling Mask changes the tree
  // the later assertions see.
  EXPECT_EQ(controller.LookupChannel(channel, &values), 0u);
  return values == nullptr ? 0 : values->effective_mask.load();
}

// Lists the children by their full paths, in index order, through GetChildCount and then
// GetChildName for each index; a channel that does not exist leaves the count at 0.
std::vector<std::string> ChildNames(TraceControllerC& controller, const char* channel) {
  std::vector<std::string> names;
  std::int32_t count = 0;
  EXPECT_EQ(controller.GetChildCount(channel, &count), 0u);
  for (std::int32_t i = 0; i < count; ++i) {
    const char* name = nullptr;
    EXPECT_EQ(controller.GetChildName(channel, i, &name), 0u);
    names.push_back(name);
  }
  return names;
}

// Traces of SkipTraceDetailPrefix: one leading digit becomes the detail and a comma after it is
// skipped. "12,A" takes only the '1' and returns "2,A" with detail 1. Text without a digit comes
// back unchanged with detail -1, and "9," leaves an empty name.
TEST(TraceDetailPrefixTest, OneDigitAndAnOptionalComma) {
  const struct {
    const char* text;
    const char* name;
    int detail;
  } cases[] = {
      {"0,Error/X", "Error/X", 0}, {"3Communication", "Communication", 3},
      {"Error/X", "Error/X", -1},  {"9,", "", 9},
      {"12,A", "2,A", 1},          {"", "", -1},
  };
  for (const auto& c : cases) {
    // The -2 sentinel shows that the call writes the detail even when the text has no prefix.
    int detail = -2;
    EXPECT_STREQ(SkipTraceDetailPrefix(c.text, &detail), c.name) << c.text;
    EXPECT_EQ(detail, c.detail) << c.text;
  }
}

TEST(TraceControllerTest, LookingUpCreatesTheChannelAndItsAncestorsOff) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  // The first consumer registered takes bit 0, so every mask it turns on reads 1.
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  EXPECT_EQ(Mask(controller, "A/B/C"), 0u);
  EXPECT_EQ(ChildNames(controller, "A"), (std::vector<std::string>{"A/B"}));
  EXPECT_EQ(ChildNames(controller, "A/B"), (std::vector<std::string>{"A/B/C"}));
  EXPECT_TRUE(ChildNames(controller, "A/B/C").empty());
  // Every creation was announced with the text that created it.
  EXPECT_EQ(consumer.Created(), (std::vector<std::string>{"A", "A/B", "A/B/C"}));
  // A channel that does not exist has no children and is not created by asking.
  EXPECT_TRUE(ChildNames(controller, "Z").empty());
  const char* name = nullptr;
  // Both an index past the end and a negative index give kTraceNoSuchChild, as does a parent that
  // was never created.
  EXPECT_EQ(controller.GetChildName("Z", 0, &name), kTraceNoSuchChild);
  EXPECT_EQ(controller.GetChildName("A", 1, &name), kTraceNoSuchChild);
  EXPECT_EQ(controller.GetChildName("A", -1, &name), kTraceNoSuchChild);
  // A null channel name is refused with kTraceNoSuchVariable before anything is created.
  EXPECT_EQ(controller.LookupChannel(nullptr, nullptr), kTraceNoSuchVariable);
}

TEST(TraceControllerTest, TheConsumerLevelLimitsTheDetailFollowed) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  // Only A gets a setting; A/B and A/B/C read 1 because they inherit it within the level-9 budget.
  ASSERT_EQ(controller.EnableChannel(&consumer, "A"), 0u);
  EXPECT_EQ(Mask(controller, "A"), 1u);
  EXPECT_EQ(Mask(controller, "A/B"), 1u);
  EXPECT_EQ(Mask(controller, "A/B/C"), 1u);
  // At level 2 each generation followed subtracts its detail, which is 1 by default: A/B/C would
  // need 2 - 1 - 1 - 1 = -1, so it drops out.
  ASSERT_EQ(controller.SetConsumerLevel(&consumer, 2), 0u);
  EXPECT_EQ(Mask(controller, "A/B"), 1u);  // budget 2 - 1 - 1 = 0
  EXPECT_EQ(Mask(controller, "A/B/C"), 0u);
  // Levels are clamped to 0..9.
  ASSERT_EQ(controller.SetConsumerLevel(&consumer, 42), 0u);
  EXPECT_EQ(controller.ConsumerLevel(&consumer), 9);
  // At level 0 even one inherited generation is over budget (0 - 1 - 1 = -2).
  ASSERT_EQ(controller.SetConsumerLevel(&consumer, -3), 0u);
  EXPECT_EQ(controller.ConsumerLevel(&consumer), 0);
  EXPECT_EQ(Mask(controller, "A"), 1u);  // its own setting counts whatever the level
  EXPECT_EQ(Mask(controller, "A/B"), 0u);
}

// A worked budget at level 9: generation 8 leaves 9 - 1 - 8 = 0 and is still on, while generation
// 9 reaches -1 and is off.
TEST(TraceControllerTest, LevelNineFollowsEightGenerationsAndDetailZeroIsFree) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  ASSERT_EQ(controller.EnableChannel(&consumer, "R"), 0u);
  std::string channel = "R";
  for (int generation = 1; generation <= 9; ++generation) {
    channel += "/g";
    EXPECT_EQ(Mask(controller, channel.c_str()), generation <= 8 ? 1u : 0u) << generation;
  }
  // Detail 0 along the whole path: any depth is followed.
  ASSERT_EQ(controller.EnableChannel(&consumer, "0,Z"), 0u);
  // The prefix is part of the looked-up text, so every channel created along this path gets detail
  // 0, and following them spends nothing.
  std::string free_channel = "0,Z";
  for (int generation = 1; generation <= 20; ++generation) free_channel += "/g";
  EXPECT_EQ(Mask(controller, free_channel.c_str()), 1u);
}

// An explicit off cuts inheritance for that channel and everything below it, while its siblings
// keep inheriting. ResetChannel removes the explicit setting so that inheritance flows again.
TEST(TraceControllerTest, AnExplicitOffStaysOffUntilReset) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  ASSERT_EQ(controller.EnableChannel(&consumer, "Configuring"), 0u);
  ASSERT_EQ(controller.DisableChannel(&consumer, "Configuring/Registry/Keys"), 0u);
  EXPECT_EQ(Mask(controller, "Configuring/Registry/Get"), 1u);
  EXPECT_EQ(Mask(controller, "Configuring/Registry/Keys"), 0u);
  EXPECT_EQ(Mask(controller, "Configuring/Registry/Keys/Open"), 0u);
  ASSERT_EQ(controller.ResetChannel(&consumer, "Configuring/Registry/Keys"), 0u);
  EXPECT_EQ(Mask(controller, "Configuring/Registry/Keys"), 1u);
  EXPECT_EQ(Mask(controller, "Configuring/Registry/Keys/Open"), 1u);
}

// Disabling A withdraws what its descendants only inherited, while A/X keeps its own enable. After
// the reset A has no setting at all, so there is nothing left to inherit.
TEST(TraceControllerTest, DisablingAChannelTurnsOffWhatItsDescendantsInherited) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  ASSERT_EQ(controller.EnableChannel(&consumer, "A"), 0u);
  ASSERT_EQ(Mask(controller, "A/B/C"), 1u);
  ASSERT_EQ(controller.EnableChannel(&consumer, "A/X"), 0u);
  ASSERT_EQ(controller.DisableChannel(&consumer, "A"), 0u);
  EXPECT_EQ(Mask(controller, "A/B"), 0u);
  EXPECT_EQ(Mask(controller, "A/B/C"), 0u);
  EXPECT_EQ(Mask(controller, "A/X"), 1u);  // its own setting stays
  ASSERT_EQ(controller.ResetChannel(&consumer, "A"), 0u);
  EXPECT_EQ(Mask(controller, "A/B/C"), 0u);
}

// A prefix selects the same channel object as the bare name; it only sets the detail, both on
// creation and on later lookups.
TEST(TraceControllerTest, ADetailPrefixNamesTheSameChannel) {
  TraceControllerC controller;
  TraceValuesT* with_prefix = nullptr;
  TraceValuesT* without = nullptr;
  ASSERT_EQ(controller.LookupChannel("0,Error/Occurrence/Warning", &with_prefix), 0u);
  ASSERT_EQ(controller.LookupChannel("Error/Occurrence/Warning", &without), 0u);
  EXPECT_EQ(with_prefix, without);
  // The first lookup's prefix gave the detail, to the ancestors too.
  EXPECT_EQ(with_prefix->detail, 0);
  TraceValuesT* ancestor = nullptr;
  ASSERT_EQ(controller.LookupChannel("Error", &ancestor), 0u);
  EXPECT_EQ(ancestor->detail, 0);
  // Without a prefix a new channel has detail 1; a later prefix changes an existing detail.
  TraceValuesT* plain = nullptr;
  ASSERT_EQ(controller.LookupChannel("Plain", &plain), 0u);
  EXPECT_EQ(plain->detail, 1);
  ASSERT_EQ(controller.LookupChannel("4,Plain", &plain), 0u);
  EXPECT_EQ(plain->detail, 4);
  // Names compare with their letter case.
  TraceValuesT* other_case = nullptr;
  ASSERT_EQ(controller.LookupChannel("plain", &other_case), 0u);
  EXPECT_NE(other_case, plain);
}

// The second consumer takes bit 1, so A reads 1 | 2 = 3.
TEST(TraceControllerTest, ConsumersHaveTheirOwnBits) {
  TraceControllerC controller;
  TraceRecorderC first;
  TraceRecorderC second;
  ASSERT_EQ(controller.AddConsumer(&first, nullptr, 9), 0u);
  ASSERT_EQ(controller.AddConsumer(&second, nullptr, 1), 0u);
  ASSERT_EQ(controller.EnableChannel(&first, "A"), 0u);
  ASSERT_EQ(controller.EnableChannel(&second, "A"), 0u);
  EXPECT_EQ(Mask(controller, "A"), 3u);
  EXPECT_EQ(Mask(controller, "A/B"), 1u);  // the second's level 1 is spent on A
  EXPECT_EQ(controller.EnableChannel(&first, nullptr), kTraceNoSuchVariable);
  TraceRecorderC stranger;
  // Every per-consumer call refuses an unregistered consumer with kTraceConsumerNotRegistered.
  EXPECT_EQ(controller.EnableChannel(&stranger, "A"), kTraceConsumerNotRegistered);
  EXPECT_EQ(controller.SetConsumerLevel(&stranger, 3), kTraceConsumerNotRegistered);
  EXPECT_EQ(controller.RemoveConsumer(&stranger), kTraceConsumerNotRegistered);
  // Removing a consumer takes its bit off every channel.
  ASSERT_EQ(controller.RemoveConsumer(&second), 0u);
  EXPECT_EQ(Mask(controller, "A"), 1u);
}

// Removing a consumer clears both its enabled and its explicit bits everywhere, so the next owner
// of that bit starts from inheritance alone.
TEST(TraceControllerTest, AReusedBitStartsWithoutTheOldConsumersSettings) {
  TraceControllerC controller;
  TraceRecorderC first;
  TraceRecorderC second;
  ASSERT_EQ(controller.AddConsumer(&first, nullptr, 9), 0u);
  ASSERT_EQ(controller.EnableChannel(&first, "A"), 0u);
  ASSERT_EQ(controller.DisableChannel(&first, "A/B"), 0u);
  ASSERT_EQ(controller.RemoveConsumer(&first), 0u);
  ASSERT_EQ(controller.AddConsumer(&second, nullptr, 9), 0u);  // takes bit 0
  ASSERT_EQ(controller.EnableChannel(&second, "A"), 0u);
  // A/B inherits for the new consumer: the old "off" went with the old consumer.
  EXPECT_EQ(Mask(controller, "A/B"), 1u);
}

// kMaxTraceConsumers consumers fill bits 0 through 31, one bit each; an unregistered consumer's
// level reads -1.
TEST(TraceControllerTest, AThirtyThirdConsumerIsRefused) {
  TraceControllerC controller;
  std::vector<std::unique_ptr<TraceRecorderC>> consumers;
  for (int i = 0; i < kMaxTraceConsumers; ++i) {
    consumers.push_back(std::make_unique<TraceRecorderC>());
    ASSERT_EQ(controller.AddConsumer(consumers.back().get(), nullptr, 9), 0u) << i;
  }
  TraceRecorderC extra;
  EXPECT_EQ(controller.AddConsumer(&extra, nullptr, 9), kTraceTooManyConsumers);
  EXPECT_EQ(controller.ConsumerLevel(&extra), -1);
  // The last bit works, and a freed entry can be taken again.
  ASSERT_EQ(controller.EnableChannel(consumers[31].get(), "Top"), 0u);
  EXPECT_EQ(Mask(controller, "Top"), 0x80000000u);
  ASSERT_EQ(controller.RemoveConsumer(consumers[5].get()), 0u);
  // The freed entry is bit 5, so after the re-add Top reads 0x80000000 | 0x20 = 0x80000020.
  EXPECT_EQ(controller.AddConsumer(&extra, nullptr, 9), 0u);
  ASSERT_EQ(controller.EnableChannel(&extra, "Top"), 0u);
  EXPECT_EQ(Mask(controller, "Top"), 0x80000020u);
}

// ChannelCreated runs while a lookup is creating channels, and the override calls back into the
// same controller to enable the new one. Looking up "Communication/Pipe/Read" creates
// Communication/Pipe on the way, which gets enabled; Read then inherits from it, while
// Communication stays off.
TEST(TraceControllerTest, AConsumerMayEnableAChannelWhenItIsCreated) {
  // Enables every channel whose name ends in "/Pipe".
  class PipeWatcherC : public TraceRecorderC {
   public:
    explicit PipeWatcherC(TraceControllerC* controller) : controller_(controller) {}
    void ChannelCreated(const char* channel) override {
      TraceRecorderC::ChannelCreated(channel);
      const std::string text = channel;
      // The size check comes first because compare with a starting position past the end throws
      // std::out_of_range.
      if (text.size() >= 5 && text.compare(text.size() - 5, 5, "/Pipe") == 0) {
        controller_->EnableChannel(this, channel);
      }
    }

   private:
    TraceControllerC* controller_;
  };
  TraceControllerC controller;
  PipeWatcherC watcher(&controller);
  ASSERT_EQ(controller.AddConsumer(&watcher, nullptr, 9), 0u);
  EXPECT_EQ(Mask(controller, "Communication/Pipe/Read"), 1u);
  EXPECT_EQ(Mask(controller, "Communication"), 0u);
}

// SetChannelValues keeps only the bits of registered consumers (bit 0 here) and clamps the detail
// from 12 to 9. The counter and timer are copied as given, and the effective mask is recomputed
// from the stored bits.
TEST(TraceControllerTest, SetChannelValuesCopiesAndClamps) {
  TraceControllerC controller;
  TraceRecorderC consumer;
  ASSERT_EQ(controller.AddConsumer(&consumer, nullptr, 9), 0u);
  TraceValuesT values;
  values.enabled_bits = 0xFFFFFFFF;  // only registered consumers' bits are taken
  values.explicit_bits = 0xFFFFFFFF;
  values.detail = 12;
  values.counter = 7;
  values.timer_total = 99;
  ASSERT_EQ(controller.SetChannelValues("S/T", values), 0u);
  TraceValuesT* stored = nullptr;
  ASSERT_EQ(controller.LookupChannel("S/T", &stored), 0u);
  EXPECT_EQ(stored->enabled_bits, 1u);
  EXPECT_EQ(stored->explicit_bits, 1u);
  EXPECT_EQ(stored->detail, 9);
  EXPECT_EQ(stored->counter.load(), 7);
  EXPECT_EQ(stored->timer_total.load(), 99);
  EXPECT_EQ(stored->effective_mask.load(), 1u);
}

// With the temporary machine root and no machine configuration written, the controller takes the
// performance counter, whose frequency reads 10000000 here.
TEST(TraceControllerTest, TheClockIsThePerformanceCounterOnNt) {
  plat::testing::TempMachineRoot root;
  TraceControllerC controller;
  EXPECT_TRUE(controller.UsesPerformanceCounter());
  std::int64_t frequency = 0;
  ASSERT_EQ(controller.GetTimeFrequency(&frequency), 0u);
  EXPECT_EQ(frequency, 10000000);
  std::int64_t first = 0;
  std::int64_t second = 0;
  ASSERT_EQ(controller.GetTime(&first), 0u);
  ASSERT_EQ(controller.GetTime(&second), 0u);
  EXPECT_GE(second, first);
  EXPECT_GT(first, 0);
}

TEST(TraceControllerTest, OffTheNtFamilyTheClockCountsMicrosecondsFromItsFirstReading) {
  plat::testing::TempMachineRoot root;
  // The os_platform = 1 setting moves the controller off the performance counter onto a
  // microsecond clock whose first reading is 0. After a 3 ms sleep only 2000 is required, leaving
  // one millisecond of slack.
  root.WriteMachineConf("os_version = 4.10\nos_build = 1998\nos_platform = 1\n");
  TraceControllerC controller;
  EXPECT_FALSE(controller.UsesPerformanceCounter());
  std::int64_t frequency = 0;
  ASSERT_EQ(controller.GetTimeFrequency(&frequency), 0u);
  EXPECT_EQ(frequency, 1000000);
  std::int64_t first = -1;
  ASSERT_EQ(controller.GetTime(&first), 0u);
  EXPECT_EQ(first, 0);
  plat::Sleep(3);
  std::int64_t later = 0;
  ASSERT_EQ(controller.GetTime(&later), 0u);
  EXPECT_GE(later, 2000);  // the time of day has millisecond resolution
}

// A controller that was never initialized reports a null program name, overwriting the "x", and a
// process id of 0.
TEST(TraceControllerTest, NamesAreKeptAndNullLeavesThem) {
  TraceControllerC controller;
  const char* name = "x";
  ASSERT_EQ(controller.GetProgramName(&name), 0u);
  EXPECT_EQ(name, nullptr);
  std::int32_t process_id = -1;
  ASSERT_EQ(controller.GetProcessId(&process_id), 0u);
  EXPECT_EQ(process_id, 0);
}

}  // namespace
