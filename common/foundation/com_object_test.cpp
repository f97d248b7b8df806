/*
 * Checks ComObjectT through small test classes: counting with deletion at the last Release,
 * QueryInterface over listed ids, aliases and IUnknown with exactly one reference per success,
 * refusals that take none and write null, the QueryOther hook, the process live count under the
 * live option, and the options for the null-out result and ownership. Each object is made with new
 * and reports deletion through an int its destructor bumps, so a test's final Release must reach 0
 * for deleted to read 1.
 */
#include "common/foundation/com_object.h"

#include <gtest/gtest.h>

#include "common/foundation/object_count.h"

namespace {

// The interface ids of the tests: one family, told apart by the first field.
constexpr plat::IID TestIid(std::uint32_t n) {
  // Only the first field depends on n, so each n gives a distinct id.
  return {0x6D1A0000 + n, 0x1111, 0x4111, {0x81, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
}
inline constexpr plat::IID kIidFirst = TestIid(1);
inline constexpr plat::IID kIidFirstAlias = TestIid(2);
inline constexpr plat::IID kIidSecond = TestIid(3);
inline constexpr plat::IID kIidOther = TestIid(4);
inline constexpr plat::IID kIidUnlisted = TestIid(5);

class FirstI : public plat::IUnknown {
 public:
  virtual int First() = 0;

 protected:
  ~FirstI() = default;
};

class SecondI : public plat::IUnknown {
 public:
  virtual int Second() = 0;

 protected:
  ~SecondI() = default;
};

// An interface outside the list, handed out by QueryOther.
class OtherI : public plat::IUnknown {
 public:
  virtual int Other() = 0;

 protected:
  ~OtherI() = default;
};

// Reads the live count without a getter: one step up and one down leave it unchanged, and the step
// down's result is taken as the count.
std::int32_t LiveObjectsNow() {
  IncrementObjectCount();
  return DecrementObjectCount();
}

// OtherI brings a second set of IUnknown methods that ComObjectT does not override, so the class
// overrides all three here and forwards them, letting one implementation serve every base.
template <typename Options>
class SampleC final : public ComObjectT<Options, ComIfT<FirstI, kIidFirst, kIidFirstAlias>,
                                        ComIfT<SecondI, kIidSecond>>,
                      public OtherI {
 public:
  explicit SampleC(int* deleted) : deleted_(deleted) {}

  using Base =
      ComObjectT<Options, ComIfT<FirstI, kIidFirst, kIidFirstAlias>, ComIfT<SecondI, kIidSecond>>;
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    return Base::QueryInterface(iid, object);
  }
  plat::ULONG AddRef() override { return Base::AddRef(); }
  plat::ULONG Release() override { return Base::Release(); }

  int First() override { return 1; }
  int Second() override { return 2; }
  int Other() override { return 3; }
  bool other_on = false;

 private:
  ~SampleC() override { ++*deleted_; }
  // Answers kIidOther only while other_on is set, so one class can show both a refused and an
  // answered unlisted id.
  void* QueryOther(plat::REFIID iid) override {
    return other_on && iid == kIidOther ? static_cast<OtherI*>(this) : nullptr;
  }

  int* deleted_;
};

// The common case: the listed interfaces only, no extra base.
class PlainC final : public ComObjectT<ComOwnCountT, ComIfT<FirstI, kIidFirst>> {
 public:
  int First() override { return 1; }
};

using OwnSample = SampleC<ComOwnCountT>;
using LiveSample = SampleC<ComLiveCountT>;

TEST(ComObjectTest, CountsReferencesAndTheLastReleaseDeletes) {
  int deleted = 0;
  auto* object = new OwnSample(&deleted);
  // Taken after construction: a new object has count 0, and with the own-count option AddRef and
  // Release never move the process count.
  const std::int32_t live = LiveObjectsNow();
  EXPECT_EQ(object->AddRef(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(LiveObjectsNow(), live) << "the own count leaves the live count alone";
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

TEST(ComObjectTest, EachListedIdGivesItsInterfaceWithOneMoreReference) {
  int deleted = 0;
  auto* object = new OwnSample(&deleted);
  object->AddRef();
  struct CaseT {
    const plat::IID* iid;
    void* expected;
  } const cases[] = {
      {&plat::IID_IUnknown, static_cast<FirstI*>(object)},
      {&kIidFirst, static_cast<FirstI*>(object)},
      {&kIidFirstAlias, static_cast<FirstI*>(object)},
      {&kIidSecond, static_cast<SecondI*>(object)},
  };
  // The two interface bases sit at different addresses, so comparing pointers shows which
  // interface each id gave.
  ASSERT_NE(static_cast<void*>(static_cast<FirstI*>(object)),
            static_cast<void*>(static_cast<SecondI*>(object)));
  for (const CaseT& c : cases) {
    void* got = nullptr;
    EXPECT_EQ(object->QueryInterface(*c.iid, &got), plat::S_OK);
    EXPECT_EQ(got, c.expected);
    // Back to 1, the reference the test took at the start.
    EXPECT_EQ(object->Release(), 1u) << "QueryInterface took exactly one reference";
  }
  // IUnknown asked through the second interface is the same object identity.
  void* unknown_via_second = nullptr;
  ASSERT_EQ(static_cast<SecondI*>(object)->QueryInterface(plat::IID_IUnknown, &unknown_via_second),
            plat::S_OK);
  // IUnknown gives the first listed interface whichever base is asked.
  EXPECT_EQ(unknown_via_second, static_cast<void*>(static_cast<FirstI*>(object)));
  static_cast<plat::IUnknown*>(unknown_via_second)->Release();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

TEST(ComObjectTest, AnUnlistedIdGivesNoInterfaceAndNoReference) {
  int deleted = 0;
  auto* object = new OwnSample(&deleted);
  object->AddRef();
  for (const plat::IID* iid : {&kIidUnlisted, &kIidOther, &plat::IID_IDispatch}) {
    // A non-null start value shows that a refusal writes null rather than leaving the pointer
    // alone.
    void* got = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(*iid, &got), plat::E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
  }
  // With the default options a null out pointer gives E_INVALIDARG and takes no reference.
  EXPECT_EQ(object->QueryInterface(kIidFirst, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(object->Release(), 0u) << "a refused QueryInterface took no reference";
  EXPECT_EQ(deleted, 1);
}

TEST(ComObjectTest, QueryOtherAnswersWhatTheListDoesNot) {
  int deleted = 0;
  auto* object = new OwnSample(&deleted);
  object->AddRef();
  object->other_on = true;
  void* got = nullptr;
  ASSERT_EQ(object->QueryInterface(kIidOther, &got), plat::S_OK);
  EXPECT_EQ(got, static_cast<void*>(static_cast<OtherI*>(object)));
  EXPECT_EQ(static_cast<OtherI*>(got)->Other(), 3);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

TEST(ComObjectTest, TheLiveOptionMovesTheProcessCountUpAndDown) {
  int deleted = 0;
  const std::int32_t start = LiveObjectsNow();
  auto* object = new LiveSample(&deleted);
  EXPECT_EQ(LiveObjectsNow(), start);
  object->AddRef();
  void* got = nullptr;
  ASSERT_EQ(object->QueryInterface(kIidSecond, &got), plat::S_OK);
  // Two: the explicit AddRef and the one QueryInterface took.
  EXPECT_EQ(LiveObjectsNow(), start + 2);
  object->Release();
  EXPECT_EQ(LiveObjectsNow(), start + 1);
  object->Release();
  EXPECT_EQ(LiveObjectsNow(), start);
  EXPECT_EQ(deleted, 1);
}

TEST(ComObjectTest, OptionsChooseTheNullOutAnswerAndOwnership) {
  using NotOwned = ComOptionsT<false, plat::E_POINTER, false>;
  class KeptC final : public ComObjectT<NotOwned, ComIfT<FirstI, kIidFirst>> {
   public:
    int First() override { return 1; }
  };
  KeptC kept;  // lives on the stack: its last Release must not delete it
  EXPECT_EQ(kept.QueryInterface(kIidFirst, nullptr), plat::E_POINTER);
  kept.AddRef();
  // Release still reports 0, but with kOwnedByReferences false the object is not deleted, so First
  // can still be called.
  EXPECT_EQ(kept.Release(), 0u);
  EXPECT_EQ(kept.First(), 1);

  auto* plain = new PlainC();
  void* got = nullptr;
  // PlainC starts at count 0, so this query takes its first reference and the single Release below
  // deletes it.
  ASSERT_EQ(plain->QueryInterface(plat::IID_IUnknown, &got), plat::S_OK);
  EXPECT_EQ(got, static_cast<void*>(static_cast<FirstI*>(plain)));
  EXPECT_EQ(plain->Release(), 0u);
}

}  // namespace
