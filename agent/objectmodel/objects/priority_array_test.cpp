#include "agent/objectmodel/objects/priority_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/com_object.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using objects_testing::LiveObjectCount;

// {5E0C2A71-3B7D-4F18-8A26-91C4D0E7B3A5}
inline constexpr plat::IID IID_TestTaskI = {
    0x5E0C2A71, 0x3B7D, 0x4F18, {0x8A, 0x26, 0x91, 0xC4, 0xD0, 0xE7, 0xB3, 0xA5}};

// The part of a task that its array uses.
class TestTaskI : public plat::IUnknown {
 public:
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  virtual plat::HRESULT get_Priority(std::uint32_t* priority) = 0;

 protected:
  ~TestTaskI() = default;
};

class TestTaskC final : public ComObjectT<ComLiveCountT, ComIfT<TestTaskI, IID_TestTaskI>> {
 public:
  TestTaskC(const char* name, std::uint32_t priority) : name_(S(name)), priority_(priority) {}
  plat::HRESULT get_Name(plat::BSTR* name) override {
    *name = BSTRHolderC(name_, true).Get();
    return plat::S_OK;
  }
  plat::HRESULT get_Priority(std::uint32_t* priority) override {
    *priority = priority_;
    return plat::S_OK;
  }

 private:
  StringC name_;
  std::uint32_t priority_;
};

using TaskArrayC = KrlTaskArrayT<TestTaskI>;

// A component of the priority, referenced by the caller.
KrlComponentC* NewComponent(std::uint32_t priority) {
  auto* component = new KrlComponentC();
  component->AddRef();
  component->put_Priority(priority);
  return component;
}

TEST(PriorityArrayTest, HigherPrioritiesFirstAndEqualOnesInInsertionOrder) {
  const std::int32_t before = LiveObjectCount();
  {
    // 100 + an offset of -150: a large unsigned priority, which goes to the front.
    const std::uint32_t negative_offset = static_cast<std::uint32_t>(100 - 150);
    const std::vector<std::uint32_t> priorities = {100, 200, 100, 300, negative_offset, 0, 200};
    std::vector<KrlComponentC*> components;
    for (const std::uint32_t priority : priorities) components.push_back(NewComponent(priority));
    KrlComponentArrayC array;
    array.Insert(nullptr);  // ignored
    for (KrlComponentC* component : components) array.Insert(component);
    const std::vector<std::size_t> expected = {4, 3, 1, 6, 0, 2, 5};  // indices in `components`
    ASSERT_EQ(array.Count(), expected.size());
    for (std::uint32_t i = 0; i < array.Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(array.At(i), static_cast<QVTKRLComponentI*>(components[expected[i]]));
      EXPECT_EQ(array.IndexOf(components[expected[i]]), static_cast<std::int32_t>(i));
    }
    // The array holds a reference to each: dropping the test's own leaves them alive.
    const std::int32_t held = LiveObjectCount();
    for (KrlComponentC* component : components) component->Release();
    EXPECT_EQ(LiveObjectCount(), held - static_cast<std::int32_t>(priorities.size()));
    for (std::uint32_t i = 0; i < array.Count(); ++i) {
      std::uint32_t priority = 0;
      EXPECT_EQ(array.At(i)->get_Priority(&priority), plat::S_OK);
    }
  }
  // Destroying the array released each exactly once: all gone, and the count is back.
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(PriorityArrayTest, RemovingTakesOutTheFirstOccurrenceAndReleasesIt) {
  const std::int32_t before = LiveObjectCount();
  KrlComponentC* inside = NewComponent(100);
  KrlComponentC* outside = NewComponent(100);
  {
    KrlComponentArrayC array;
    array.Insert(inside);
    array.Insert(inside);
    EXPECT_FALSE(array.Remove(outside));
    EXPECT_EQ(array.Count(), 2u);
    EXPECT_TRUE(array.Remove(inside));
    EXPECT_EQ(array.Count(), 1u);
    EXPECT_EQ(array.IndexOf(outside), -1);
    EXPECT_FALSE(array.Remove(nullptr));
    // Each object's count: the test's reference, plus one for the array's remaining element.
    inside->AddRef();
    EXPECT_EQ(inside->Release(), 2u);
    outside->AddRef();
    EXPECT_EQ(outside->Release(), 1u);
  }
  inside->Release();
  outside->Release();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(PriorityArrayTest, TasksAreFoundByTheirExactName) {
  const std::int32_t before = LiveObjectCount();
  {
    TaskArrayC array;
    const struct {
      const char* name;
      std::uint32_t priority;
    } tasks[] = {{"Install", 100}, {"Prepare", 200}, {"Install", 50}, {"Caf\u00e9", 100}};
    std::vector<TestTaskC*> made;
    for (const auto& t : tasks) {
      auto* task = new TestTaskC(t.name, t.priority);
      task->AddRef();
      array.Insert(task);
      made.push_back(task);
      task->Release();
    }
    const struct {
      const char* name;
      TestTaskC* found;
    } cases[] = {
        {"Install", made[0]},  // the first in array order of the two
        {"install", nullptr}, {"INSTALL", nullptr},   {"Prepare", made[1]},
        {"Prepar", nullptr},  {"Caf\u00e9", made[3]}, {"", nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      TestTaskI* found = array.FindByName(QVTStringC::FromStringC(S(c.name)));
      EXPECT_EQ(found, static_cast<TestTaskI*>(c.found));
      if (found != nullptr) {
        // Handed out with a reference of its own: the array's and this one.
        found->AddRef();
        EXPECT_EQ(found->Release(), 2u);
        found->Release();
      }
    }
    array.Remove(made[0]);
    TestTaskI* second = array.FindByName(QVTStringC::FromText("Install"));
    EXPECT_EQ(second, static_cast<TestTaskI*>(made[2]));
    if (second != nullptr) second->Release();
    array.Remove(made[0]);  // no longer there: nothing happens
    EXPECT_EQ(array.Count(), 3u);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

}  // namespace
