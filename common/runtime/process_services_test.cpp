/*
 * Checks the order in which services end, the separation of nested process objects, and the
 * keeping of the first stored service. The services used here write their own destruction to a
 * journal.
 */
#include "common/runtime/process_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constinit ProcessServiceKeyT kFirstKey{"first"};
constinit ProcessServiceKeyT kSecondKey{"second"};
constinit ProcessServiceKeyT kThirdKey{"third"};

// Writes its name to the journal when destroyed, and what it finds of the first service then.
class JournalEntryC {
 public:
  JournalEntryC(std::vector<std::string>* journal, std::string name)
      : journal_(journal), name_(std::move(name)) {}
  // Looks up the first key in whichever object is current at destruction. An entry already popped
  // by EndServices is no longer found, even while its own object is still ending.
  ~JournalEntryC() {
    ProcessServicesC* current = ProcessServicesC::Current();
    const bool first_there = current != nullptr && current->Find(kFirstKey) != nullptr;
    journal_->push_back(name_ + (first_there ? "+first" : ""));
  }

 private:
  std::vector<std::string>* journal_;
  std::string name_;
};

JournalEntryC& Entry(const ProcessServiceKeyT& key, std::vector<std::string>* journal) {
  return ProcessServicesC::Get<JournalEntryC>(
      key, [&] { return std::make_unique<ProcessServiceM<JournalEntryC>>(journal, key.name); });
}

// Destruction runs third, first, second. Third still finds first. First has already been popped
// when its own destructor runs. Second comes after it.
TEST(ProcessServicesTest, DestroysServicesInReverseOrderOfFirstUse) {
  std::vector<std::string> journal;
  {
    ProcessServicesC services;
    Entry(kSecondKey, &journal);
    Entry(kFirstKey, &journal);
    Entry(kThirdKey, &journal);
    Entry(kSecondKey, &journal);  // already made: no second object
    EXPECT_TRUE(journal.empty());
  }
  // Each destructor still finds the services made before it.
  EXPECT_EQ(journal, (std::vector<std::string>{"third+first", "first", "second"}));
}

TEST(ProcessServicesTest, InnerObjectHasFreshServicesAndGivesBackTheOuterOne) {
  std::vector<std::string> journal;
  ProcessServicesC* outer = ProcessServicesC::Current();
  ASSERT_NE(outer, nullptr);  // the test program's own
  {
    ProcessServicesC services;
    JournalEntryC* outer_entry = nullptr;
    {
      ProcessServicesC inner;
      EXPECT_EQ(ProcessServicesC::Current(), &inner);
      JournalEntryC* inner_entry = &Entry(kThirdKey, &journal);
      EXPECT_EQ(inner.Find(kThirdKey) != nullptr, true);
      EXPECT_EQ(services.Find(kThirdKey), nullptr);
      (void)inner_entry;
    }
    // Inner is still current while its services end, and it has no first service, so the entry
    // writes plain "third".
    EXPECT_EQ(journal, (std::vector<std::string>{"third"}));
    EXPECT_EQ(ProcessServicesC::Current(), &services);
    // Makes a new third entry in services. Both calls get it, and it is written when services ends
    // at the block's close.
    outer_entry = &Entry(kThirdKey, &journal);
    EXPECT_EQ(&Entry(kThirdKey, &journal), outer_entry);
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"third", "third"}));
  EXPECT_EQ(ProcessServicesC::Current(), outer);
}

TEST(ProcessServicesTest, KeepsTheFirstStoredServiceOfAKey) {
  std::vector<std::string> journal;
  // services is declared after journal, so its destructor, which writes "a", runs while the
  // journal still exists.
  ProcessServicesC services;
  ProcessServiceI* kept =
      services.Store(kFirstKey, std::make_unique<ProcessServiceM<JournalEntryC>>(&journal, "a"));
  // The key is taken, so "a" is kept and "b" is destroyed at once. "b" sees "a" under the first
  // key, hence "b+first".
  ProcessServiceI* again =
      services.Store(kFirstKey, std::make_unique<ProcessServiceM<JournalEntryC>>(&journal, "b"));
  EXPECT_EQ(again, kept);
  EXPECT_EQ(journal, (std::vector<std::string>{"b+first"}));
  EXPECT_FALSE(services.Ending());
}

}  // namespace
