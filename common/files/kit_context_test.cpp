/*
 * Tests the context stack through its top: the default that GetCurrentContext makes on an empty
 * stack, setters that keep the pointers they are given, and Pop making way for a fresh default.
 */
#include "common/files/kit_context.h"

#include <gtest/gtest.h>

namespace {

// Each test starts and ends with an empty context stack.
class KitContextTest : public ::testing::Test {
 protected:
  // On an empty stack GetCurrentContext makes a default context, which Pop deletes again, so the
  // test begins with no context.
  void SetUp() override { GetCurrentContext()->Pop(); }
  // Removes the context the test made or used, so the next test again finds the stack empty.
  void TearDown() override { GetCurrentContext()->Pop(); }

  // Stand-ins for objects the context only points at.
  int manager_ = 0;
  int builder_ = 0;
  int proxy_ = 0;
  int action_ = 0;
};

TEST_F(KitContextTest, DefaultContextIsMadeOnceWithTheDefaults) {
  KRContextC* first = GetCurrentContext();
  ASSERT_NE(first, nullptr);
  // The second call finds the stack non-empty and returns the same context instead of making
  // another.
  EXPECT_EQ(GetCurrentContext(), first);
  EXPECT_EQ(first->GetRunFlags(), 0xFFFFFFCFu);
  EXPECT_EQ(first->GetRunFlags(), KRContextC::kRunFlagsDefault);
  EXPECT_EQ(first->GetEnvironment(), nullptr);
  EXPECT_EQ(first->GetInteractionManager(), nullptr);
  EXPECT_FALSE(first->HasInteractionManager());
  EXPECT_EQ(first->GetSaveBuilder(), nullptr);
  EXPECT_EQ(first->GetClientProxy(), nullptr);
  EXPECT_EQ(first->GetActionContext(), nullptr);
  EXPECT_FALSE(HasRequester());
}

TEST_F(KitContextTest, SettersStoreWithoutOwning) {
  KRContextC* context = GetCurrentContext();
  // The test only compares these addresses, so the ints need not be real managers, builders or
  // proxies.
  auto* manager = reinterpret_cast<ngi_InteractionManagerI*>(&manager_);
  auto* builder = reinterpret_cast<env_EnvBuilderI*>(&builder_);
  auto* proxy = reinterpret_cast<svc_ClientProxyI*>(&proxy_);
  context->SetInteractionManager(manager);
  EXPECT_EQ(context->SetSaveBuilder(builder), context);
  context->SetClientProxy(proxy);
  context->SetActionContext(&action_);
  // SetRunFlags replaces the default flags entirely, so only the two combined flags remain, which
  // the test expects to read 0x3.
  context->SetRunFlags(KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall);
  EXPECT_EQ(context->GetInteractionManager(), manager);
  EXPECT_TRUE(context->HasInteractionManager());
  EXPECT_EQ(context->GetSaveBuilder(), builder);
  EXPECT_EQ(context->GetClientProxy(), proxy);
  EXPECT_TRUE(HasRequester());
  EXPECT_EQ(context->GetActionContext(), &action_);
  EXPECT_EQ(context->GetRunFlags(), 0x3u);
}

TEST_F(KitContextTest, SaveBuilderCanBeCleared) {
  KRContextC* context = GetCurrentContext();
  auto* saver = reinterpret_cast<env_EnvBuilderI*>(&builder_);
  context->SetSaveBuilder(saver);
  EXPECT_EQ(context->GetSaveBuilder(), saver);
  // Null is accepted and clears the builder again.
  context->SetSaveBuilder(nullptr);
  EXPECT_EQ(context->GetSaveBuilder(), nullptr);
}

TEST_F(KitContextTest, PoppingTheOnlyContextGivesAFreshDefaultNext) {
  KRContextC* context = GetCurrentContext();
  context->SetRunFlags(0);
  context->SetActionContext(&action_);
  // This deletes the only context, so the next GetCurrentContext builds a new one; the zero flags
  // and the action context set above do not carry over.
  context->Pop();
  KRContextC* fresh = GetCurrentContext();
  EXPECT_EQ(fresh->GetRunFlags(), KRContextC::kRunFlagsDefault);
  EXPECT_EQ(fresh->GetActionContext(), nullptr);
}

}  // namespace
