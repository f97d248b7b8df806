/*
 * Tests the kit context stack: the default context made on first use, setters that keep pointers
 * without owning them, PushCopy and Pop acting on the current context whichever context they are
 * called on, and each context's preference store layered over the one below. The fixture empties
 * the stack before and after every test, so each test starts from a freshly made default context.
 * The objects a context only points at are int members cast to the interface pointer types, and
 * the tests only compare those pointers. Preferences are read and written through whatever context
 * is current at the time of the call.
 */
#include "common/prefs/kit_context.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The value of a preference in the current context's store, unexpanded.
std::string CurrentValue(const char* name) {
  // Goes through GetCurrentContext on every call, so after a PushCopy or Pop it reads the new
  // top's store, and through that store's base it also sees values set in the layers below.
  return Utf8(GetCurrentContext()->GetEnvironment()->Find(env_EnvOptsC(S(name)))->GetValue());
}

// Get makes the preference in the current store when it is absent, so a value set while a context
// is pushed lands only in the pushed layer, as PushCopyLayersThePreferencesAndPopRestoresThem
// checks.
void SetCurrent(const char* name, const char* value) {
  GetCurrentContext()->GetEnvironment()->Get(env_EnvOptsC(S(name)))->SetValue(S(value));
}

// Each test starts and ends with an empty context stack.
class KitContextTest : public ::testing::Test {
 protected:
  // GetCurrentContext makes a default context when the stack is empty, and Pop destroys it; a test
  // that has popped back to one context therefore leaves the stack empty, and the next test gets a
  // fresh default.
  void SetUp() override { GetCurrentContext()->Pop(); }
  void TearDown() override { GetCurrentContext()->Pop(); }

  // Stand-ins for objects the context only points at.
  int manager_ = 0;
  int reporter_ = 0;
  int builder_ = 0;
  int proxy_ = 0;
  int action_ = 0;
};

// The second call returns the same pointer, which shows the default context is made only once,
// while the stack is empty.
TEST_F(KitContextTest, DefaultContextIsMadeOnceWithTheDefaults) {
  KRContextC* first = GetCurrentContext();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetCurrentContext(), first);
  // The value is checked both as a literal and through the constant, so a change to either of them
  // fails the test.
  EXPECT_EQ(first->GetRunFlags(), 0xFFFFFFCFu);
  EXPECT_EQ(first->GetRunFlags(), KRContextC::kRunFlagsDefault);
  ASSERT_NE(first->GetEnvironment(), nullptr);
  EXPECT_EQ(first->GetEnvironment()->GetCount(), 0);
  EXPECT_EQ(first->GetEnvironment()->GetBase(), nullptr);
  EXPECT_EQ(first->GetInteractionManager(), nullptr);
  EXPECT_FALSE(first->HasInteractionManager());
  EXPECT_EQ(first->GetFatalErrorReporter(), nullptr);
  EXPECT_EQ(first->GetSaveBuilder(), nullptr);
  EXPECT_EQ(first->GetClientProxy(), nullptr);
  EXPECT_EQ(first->GetActionContext(), nullptr);
  EXPECT_FALSE(HasRequester());
}

TEST_F(KitContextTest, SettersStoreWithoutOwning) {
  KRContextC* context = GetCurrentContext();
  auto* manager = reinterpret_cast<ngi_InteractionManagerI*>(&manager_);
  auto* builder = reinterpret_cast<env_EnvBuilderI*>(&builder_);
  auto* proxy = reinterpret_cast<svc_ClientProxyI*>(&proxy_);
  auto* reporter = reinterpret_cast<FatalErrorReporterI*>(&reporter_);
  context->SetInteractionManager(manager);
  context->SetFatalErrorReporter(reporter);
  // SetSaveBuilder returns the context, so calls can be chained; the other setters used here
  // return nothing.
  EXPECT_EQ(context->SetSaveBuilder(builder), context);
  context->SetClientProxy(proxy);
  context->SetActionContext(&action_);
  // 0x1 | 0x2 gives 0x3, which is the value read back at the end of the test.
  context->SetRunFlags(KRContextC::kRunFlagStage | KRContextC::kRunFlagInstall);
  EXPECT_EQ(context->GetInteractionManager(), manager);
  EXPECT_TRUE(context->HasInteractionManager());
  EXPECT_EQ(context->GetFatalErrorReporter(), reporter);
  EXPECT_EQ(context->GetSaveBuilder(), builder);
  EXPECT_EQ(context->GetClientProxy(), proxy);
  // HasRequester becomes true as soon as the current context holds a client proxy.
  EXPECT_TRUE(HasRequester());
  EXPECT_EQ(context->GetActionContext(), &action_);
  EXPECT_EQ(context->GetRunFlags(), 0x3u);
}

TEST_F(KitContextTest, SaveBuilderCanBeCleared) {
  KRContextC* context = GetCurrentContext();
  auto* saver = reinterpret_cast<env_EnvBuilderI*>(&builder_);
  context->SetSaveBuilder(saver);
  EXPECT_EQ(context->GetSaveBuilder(), saver);
  context->SetSaveBuilder(nullptr);
  EXPECT_EQ(context->GetSaveBuilder(), nullptr);
}

// Nothing of the popped context carries over: its run flags of 0 and its action context are gone,
// and the new default has an empty store.
TEST_F(KitContextTest, PoppingTheOnlyContextGivesAFreshDefaultNext) {
  KRContextC* context = GetCurrentContext();
  context->SetRunFlags(0);
  context->SetActionContext(&action_);
  context->Pop();
  KRContextC* fresh = GetCurrentContext();
  EXPECT_EQ(fresh->GetRunFlags(), KRContextC::kRunFlagsDefault);
  EXPECT_EQ(fresh->GetActionContext(), nullptr);
  EXPECT_EQ(fresh->GetEnvironment()->GetCount(), 0);
}

TEST_F(KitContextTest, PushCopyLayersThePreferencesAndPopRestoresThem) {
  KRContextC* below = GetCurrentContext();
  SetCurrent("Dir", "C:\\below");
  KRContextC* pushed = below->PushCopy();
  EXPECT_EQ(GetCurrentContext(), pushed);
  // The pushed context gets a store of its own, and that store's base is the store of the context
  // below it.
  EXPECT_NE(pushed->GetEnvironment(), below->GetEnvironment());
  EXPECT_EQ(pushed->GetEnvironment()->GetBase(), below->GetEnvironment());
  EXPECT_EQ(CurrentValue("Dir"), "C:\\below");

  SetCurrent("Dir", "C:\\nested");
  SetCurrent("Nested", "only here");
  // Both writes went to the pushed layer, so the store below keeps C:\below and never gains
  // Nested.
  EXPECT_EQ(Utf8(below->GetEnvironment()->Find(env_EnvOptsC(S("Dir")))->GetValue()), "C:\\below");
  EXPECT_FALSE(below->GetEnvironment()->Contains(S("Nested")));

  // Pop deletes the pushed layer together with everything set in it, and the context below becomes
  // current again.
  pushed->Pop();
  EXPECT_EQ(GetCurrentContext(), below);
  EXPECT_EQ(CurrentValue("Dir"), "C:\\below");
  EXPECT_FALSE(GetCurrentContext()->GetEnvironment()->Contains(S("Nested")));
}

TEST_F(KitContextTest, PushCopyCopiesTheCurrentContextWhateverItIsCalledOn) {
  KRContextC* bottom = GetCurrentContext();
  auto* manager = reinterpret_cast<ngi_InteractionManagerI*>(&manager_);
  auto* builder = reinterpret_cast<env_EnvBuilderI*>(&builder_);
  auto* proxy = reinterpret_cast<svc_ClientProxyI*>(&proxy_);
  auto* reporter = reinterpret_cast<FatalErrorReporterI*>(&reporter_);
  bottom->SetInteractionManager(manager);
  bottom->SetFatalErrorReporter(reporter);
  bottom->SetSaveBuilder(builder);
  bottom->SetClientProxy(proxy);
  bottom->SetActionContext(&action_);
  KRContextC* middle = bottom->PushCopy();
  middle->SetRunFlags(KRContextC::kRunFlagInstall);
  // Called on the bottom context, the copy is made of the current (middle) one.
  KRContextC* top = bottom->PushCopy();
  // The top context's store rests on the middle one's, and it has the middle context's run flags
  // (0x2) rather than the bottom context's default, which shows the copy was taken from the
  // current context.
  EXPECT_EQ(top->GetEnvironment()->GetBase(), middle->GetEnvironment());
  EXPECT_EQ(top->GetRunFlags(), KRContextC::kRunFlagInstall);
  EXPECT_EQ(top->GetInteractionManager(), manager);
  EXPECT_EQ(top->GetFatalErrorReporter(), reporter);
  EXPECT_EQ(top->GetSaveBuilder(), builder);
  EXPECT_EQ(top->GetClientProxy(), proxy);
  EXPECT_TRUE(HasRequester());
  EXPECT_EQ(top->GetActionContext(), &action_);
  // Popping through the bottom context removes the top one.
  bottom->Pop();
  EXPECT_EQ(GetCurrentContext(), middle);
  bottom->Pop();
  EXPECT_EQ(GetCurrentContext(), bottom);
}

// The preference is made persistent in the default store and then viewed through a pushed layer.
TEST_F(KitContextTest, PushedLayerClearsTheToBeSavedBit) {
  GetCurrentContext()->GetEnvironment()->Get(env_EnvOptsC(S("Used"), kEnvOptPersistent));
  KRContextC* pushed = GetCurrentContext()->PushCopy();
  EXPECT_EQ(pushed->GetEnvironment()->Find(env_EnvOptsC(S("Used")))->GetOptions()->GetFlags(),
            kEnvOptUserSymbol);
  pushed->Pop();
  // Get without SetValue leaves the value empty, and Pop restores the persistent flag as seen from
  // the lower store.
  EXPECT_EQ(CurrentValue("Used"), "");
  EXPECT_EQ(GetCurrentContext()
                ->GetEnvironment()
                ->Find(env_EnvOptsC(S("Used")))
                ->GetOptions()
                ->GetFlags(),
            kEnvOptPersistent);
}

TEST_F(KitContextTest, SetEnvironmentLayersOverTheGivenStoreAndReplacesTheOldLayer) {
  env_EnvironmentC first;
  first.Get(env_EnvOptsC(S("From")))->SetValue(S("first"));
  env_EnvironmentC second;
  second.Get(env_EnvOptsC(S("From")))->SetValue(S("second"));
  KRContextC* context = GetCurrentContext();
  // The context's store becomes a new layer whose base is the caller's store, so values set in
  // first are visible through it.
  EXPECT_EQ(context->SetEnvironment(&first), context);
  EXPECT_EQ(context->GetEnvironment()->GetBase(), &first);
  EXPECT_EQ(CurrentValue("From"), "first");
  // Replacing the base deletes the old layer and makes a new one over second.
  context->SetEnvironment(&second);
  EXPECT_EQ(context->GetEnvironment()->GetBase(), &second);
  EXPECT_EQ(CurrentValue("From"), "second");
  // The given stores belong to the caller and are untouched.
  EXPECT_EQ(Utf8(first.Find(env_EnvOptsC(S("From")))->GetValue()), "first");
  // A null base gives an empty outermost store with no base.
  context->SetEnvironment(nullptr);
  EXPECT_EQ(context->GetEnvironment()->GetBase(), nullptr);
  EXPECT_EQ(context->GetEnvironment()->GetCount(), 0);
}

TEST_F(KitContextTest, SetEnvironmentKeepsAStoreThatOthersRestOn) {
  KRContextC* below = GetCurrentContext();
  env_EnvironmentC* below_store = below->GetEnvironment();
  KRContextC* pushed = below->PushCopy();
  env_EnvironmentC other;
  // The pushed context's store rests on the store below.
  below->SetEnvironment(&other);
  // The context below is not current, because the pushed store rests on its store, so
  // SetEnvironment changes nothing.
  EXPECT_EQ(below->GetEnvironment(), below_store);
  EXPECT_EQ(pushed->GetEnvironment()->GetBase(), below_store);
  // A layer over the context's own store.
  env_EnvironmentC* own = pushed->GetEnvironment();
  // Using the context's own store as the base is refused, and the store stays the same.
  pushed->SetEnvironment(own);
  EXPECT_EQ(pushed->GetEnvironment(), own);
  // A layer that rests on the context's own store is refused too.
  std::unique_ptr<env_EnvironmentC> over_own = env_EnvironmentC::FromBase(own);
  pushed->SetEnvironment(over_own.get());
  EXPECT_EQ(pushed->GetEnvironment(), own);
  // over_own rests on the pushed store, which Pop deletes, so over_own has to go first: a base
  // must outlive every layer over it.
  over_own.reset();
  pushed->Pop();
}

// EnvPreferencesC binds to the store of the context that is current when it is made.
TEST_F(KitContextTest, PreferencesReachTheCurrentContextsStore) {
  EnvPreferencesC prefs;
  EXPECT_EQ(prefs.GetStore(), GetCurrentContext()->GetEnvironment());
  prefs.SetValueByName(S("Dir"), S("C:\\a"));
  KRContextC* pushed = GetCurrentContext()->PushCopy();
  EnvPreferencesC nested;
  EXPECT_EQ(nested.GetStore(), pushed->GetEnvironment());
  nested.SetValueByName(S("Path"), S("$(Dir)\\b"));
  // The $(Dir) reference resolves through the layer to the value set below, giving C:\a followed
  // by \b.
  EXPECT_EQ(Utf8(nested.GetValueByName(S("Path"))), "C:\\a\\b");
  // The all-layers operations start at the current store, whichever layer they are called on.
  prefs.GetStore()->SetFlagsInAllLayers(env_EnvOptsC(S("Dir")), kEnvOptToBeSaved);
  // The flag reaches the pushed layer even though the call went through the bottom store.
  EXPECT_TRUE(pushed->GetEnvironment()
                  ->Find(env_EnvOptsC(S("Dir")))
                  ->GetOptions()
                  ->HasFlags(kEnvOptToBeSaved));
  EXPECT_TRUE(
      prefs.GetStore()->Find(env_EnvOptsC(S("Dir")))->GetOptions()->HasFlags(kEnvOptToBeSaved));
  pushed->Pop();
  // After Pop the bottom store, which prefs uses, no longer finds Path, because Path was set only
  // in the popped layer.
  EXPECT_FALSE(prefs.ExistsByName(S("Path")));
}

}  // namespace
