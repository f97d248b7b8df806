/*
 * Tests the action base through a derived action whose Execute puts its own cancel handler on the
 * progress interaction. The fixture installs manager_ as the current kit context's interaction
 * manager. It also holds a context and an action with one reference each and notes the live object
 * count. The tests check that the cancel handler comes back after a run and that reading a missing
 * attribute makes it. They also cover Add replacing a value, which interfaces the action and its
 * collection answer, and the lifetime of an action that holds its own reference.
 */
#include "agent/objectmodel/objects/ui_action.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/ui/quiet_manager.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;

void FirstHandler() {}
void SecondHandler() {}

// An action whose run puts a cancel handler of its own on the progress interaction, as a real
// action's run may.
class HandlerChangingActionC final : public KrlUIActionC {
 public:
  HandlerChangingActionC() : KrlUIActionC(false) {}
  plat::HRESULT Execute(QVTKRLComponentI* /*component*/, std::int32_t* stop) override {
    // Execute must run between Initialize and Terminate, since ProgressInteraction is null outside
    // them.
    ProgressInteraction()->SetCancelHandler(&SecondHandler);
    *stop = 0;
    return plat::S_OK;
  }
};

class UIActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed first, so every Initialize in a test reaches manager_ through context_.
    GetCurrentContext()->SetInteractionManager(&manager_);
    context_->AddRef();
    action_->AddRef();
    // Taken after the fixture's own objects exist, so the later comparison counts only what a test
    // makes and leaks.
    objects_before_ = LiveObjectCount();
  }
  void TearDown() override {
    action_->Release();
    context_->Release();
    // Undoes SetUp in reverse order.
    GetCurrentContext()->SetInteractionManager(nullptr);
    ReleaseLogManager(true);
  }

  ngi_ProgressInteractionI* Progress() {
    // The tests compare handlers through this, so they rely on it giving the same interaction that
    // the action borrowed.
    return static_cast<ngi_ProgressInteractionI*>(manager_.GetInteraction(InteractionIdProgress));
  }

  QVTAttributeCollectionI* Attributes() {
    QVTAttributeCollectionI* attributes = nullptr;
    EXPECT_EQ(action_->get_Attributes(&attributes), plat::S_OK);
    return attributes;
  }

  log_testing::LogTestEnvironment environment_;
  ngq_InteractionManagerC manager_{nullptr};
  KrlContextC* context_ = new KrlContextC();
  HandlerChangingActionC* action_ = new HandlerChangingActionC();
  std::int32_t objects_before_ = 0;
};

TEST_F(UIActionTest, TerminatePutsBackTheCancelHandlerThatInitializeFound) {
  // This is the handler Initialize is to find and Terminate is to restore.
  Progress()->SetCancelHandler(&FirstHandler);
  EXPECT_EQ(action_->Initialize(nullptr, context_), plat::S_OK);
  std::int32_t stop = 1;
  EXPECT_EQ(action_->Execute(nullptr, &stop), plat::S_OK);
  EXPECT_EQ(Progress()->GetCancelHandler(), &SecondHandler);
  EXPECT_EQ(action_->Terminate(), plat::S_OK);
  EXPECT_EQ(Progress()->GetCancelHandler(), &FirstHandler);
  // A second run starts from the handler of its own start.
  Progress()->SetCancelHandler(nullptr);
  EXPECT_EQ(action_->Initialize(nullptr, context_), plat::S_OK);
  EXPECT_EQ(action_->Execute(nullptr, &stop), plat::S_OK);
  EXPECT_EQ(action_->Terminate(), plat::S_OK);
  EXPECT_EQ(Progress()->GetCancelHandler(), nullptr);
}

TEST_F(UIActionTest, ReadingAMissingAttributeMakesItEmpty) {
  QVTAttributeCollectionI* attributes = Attributes();
  const BSTRHolderC name(S("colour"), false);
  // Starting at -1 proves that the calls below wrote the values.
  std::int32_t count = -1;
  std::int32_t exists = -1;
  EXPECT_EQ(attributes->get_Count(&count), plat::S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(attributes->AttributeExists(name.Get(), &exists), plat::S_OK);
  EXPECT_EQ(exists, 0);
  plat::BSTR value = nullptr;
  // Reading the missing name makes it: count goes from 0 to 1 and exists from 0 to 1.
  EXPECT_EQ(attributes->get_Item(name.Get(), &value), plat::S_OK);
  EXPECT_EQ(Utf8(StringC::FromWideText(value)), "");
  plat::SysFreeString(value);
  EXPECT_EQ(attributes->AttributeExists(name.Get(), &exists), plat::S_OK);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(attributes->get_Count(&count), plat::S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(attributes->AttributeExists(name.Get(), nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(attributes->get_Count(nullptr), plat::E_INVALIDARG);
  attributes->Release();
}

TEST_F(UIActionTest, AddingANameTwiceKeepsOneParameterWithTheSecondValue) {
  QVTAttributeCollectionI* attributes = Attributes();
  const BSTRHolderC name(S("href"), false);
  const BSTRHolderC first(S("a.cab"), false);
  // A non-ASCII value checks that the wide conversion round-trips.
  const BSTRHolderC second(S("b \u00e9.cab"), false);
  EXPECT_EQ(attributes->Add(name.Get(), first.Get()), plat::S_OK);
  EXPECT_EQ(attributes->Add(name.Get(), second.Get()), plat::S_OK);
  std::int32_t count = 0;
  attributes->get_Count(&count);
  EXPECT_EQ(count, 1);
  plat::BSTR value = nullptr;
  attributes->get_Item(name.Get(), &value);
  EXPECT_EQ(Utf8(StringC::FromWideText(value)), "b \u00e9.cab");
  plat::SysFreeString(value);
  // Starting at 7 proves that Unsupported wrote the 0.
  std::int32_t unsupported = 7;
  EXPECT_EQ(attributes->Unsupported(&unsupported), plat::E_NOTIMPL);
  EXPECT_EQ(unsupported, 0);
  attributes->Release();
}

TEST_F(UIActionTest, TheCollectionReachedThroughTheActionDoesNotLeadBack) {
  void* object = nullptr;
  // The reference comes from the collection's own QueryInterface and is the same pointer
  // get_Attributes gives.
  ASSERT_EQ(action_->QueryInterface(IID_QVTAttributeCollectionI, &object), plat::S_OK);
  auto* collection = static_cast<QVTAttributeCollectionI*>(object);
  QVTAttributeCollectionI* direct = Attributes();
  EXPECT_EQ(collection, direct);
  direct->Release();
  // Preset to non-null, so the check below proves that a failed query nulls the out.
  void* back = &object;
  EXPECT_EQ(collection->QueryInterface(IID_QVTKRLActionI, &back), plat::E_NOINTERFACE);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(collection->QueryInterface(plat::IID_IDispatch, &back), plat::E_NOINTERFACE);
  void* unknown = nullptr;
  // The collection's IUnknown is the collection itself, not the action.
  EXPECT_EQ(collection->QueryInterface(plat::IID_IUnknown, &unknown), plat::S_OK);
  EXPECT_EQ(unknown, static_cast<plat::IUnknown*>(collection));
  collection->Release();
  static_cast<plat::IUnknown*>(unknown)->Release();

  // IUnknown and the action's iid both give the action's QVTKRLActionI pointer; the context's iid
  // is refused. Each found starts non-null to prove a refusal writes null.
  const struct {
    const plat::IID* iid;
    void* expected;
  } kViews[] = {
      {&plat::IID_IUnknown, static_cast<QVTKRLActionI*>(action_)},
      {&IID_QVTKRLActionI, static_cast<QVTKRLActionI*>(action_)},
      {&IID_QVTKRContextI, nullptr},
  };
  for (const auto& view : kViews) {
    void* found = &object;
    const plat::HRESULT status = action_->QueryInterface(*view.iid, &found);
    EXPECT_EQ(found, view.expected);
    EXPECT_EQ(status, view.expected != nullptr ? plat::S_OK : plat::E_NOINTERFACE);
    if (found != nullptr) static_cast<plat::IUnknown*>(found)->Release();
  }
  void* dispatch = nullptr;
  EXPECT_EQ(action_->QueryInterface(plat::IID_IDispatch, &dispatch), plat::S_OK);
  ASSERT_NE(dispatch, nullptr);
  // The dispatch view is the separate dispatch_ member, not the action pointer.
  EXPECT_NE(dispatch, static_cast<void*>(static_cast<QVTKRLActionI*>(action_)));
  static_cast<plat::IDispatch*>(dispatch)->Release();
  EXPECT_EQ(action_->QueryInterface(IID_QVTKRLActionI, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(action_->get_Attributes(nullptr), plat::E_INVALIDARG);
  // Every reference taken above has been given back, so no object made by the test stays alive.
  EXPECT_EQ(LiveObjectCount(), objects_before_);
}

// The flag of the constructor: the action holds its own first reference.
TEST_F(UIActionTest, AnActionMadeWithItsOwnReferenceLivesUntilThatIsGivenBack) {
  class OwnedActionC final : public KrlUIActionC {
   public:
    explicit OwnedActionC(bool* deleted) : KrlUIActionC(true), deleted_(deleted) {}
    ~OwnedActionC() override { *deleted_ = true; }
    plat::HRESULT Execute(QVTKRLComponentI*, std::int32_t*) override { return plat::S_OK; }

   private:
    bool* deleted_;
  };
  bool deleted = false;
  auto* action = new OwnedActionC(&deleted);
  // The constructor's own reference makes the count 1, so this AddRef gives 2.
  EXPECT_EQ(action->AddRef(), 2u);
  EXPECT_EQ(action->Release(), 1u);
  EXPECT_FALSE(deleted);
  // The last Release deletes the action and its destructor sets the flag; the test never calls
  // delete.
  EXPECT_EQ(action->Release(), 0u);
  EXPECT_TRUE(deleted);
}

}  // namespace
