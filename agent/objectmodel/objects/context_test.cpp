/*
 * Tests the context and its preference collection inside a log test environment, which supplies a
 * current kit context and a log the tests can read back. They check how names are split between
 * the two stores, what reading versus asking creates, the count, the services and their reference
 * rules, and the existence trace.
 */
#include "agent/objectmodel/objects/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/testing/attribute_collection.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/object_trace_scope.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::Add;
using objects_testing::Exists;
using objects_testing::ExpectItems;
using objects_testing::Item;
using objects_testing::LiveObjectCount;

// Reads the current kit context at every call, so after PushCopy it reaches the pushed copy's
// store.
env_EnvironmentC* Environment() { return GetCurrentContext()->GetEnvironment(); }

// The preference collection: "Global." names (any case) are the context's global attributes,
// every other name a preference of the kit context current at the call.
TEST(ContextPreferencesTest, GlobalNamesAndPreferencesAreTwoStores) {
  log_testing::LogTestEnvironment environment;
  // Taken first so the final check proves every context, collection, container and view made here
  // was freed.
  const std::int32_t before = LiveObjectCount();
  auto* context = new KrlContextC();
  context->AddRef();
  QVTAttributeCollectionI* preferences = nullptr;
  ASSERT_EQ(context->get_Preferences(&preferences), plat::S_OK);
  ASSERT_NE(preferences, nullptr);
  EXPECT_EQ(context->get_Preferences(nullptr), plat::E_INVALIDARG);

  // Written straight into the store, so the preference "Product" stays separate from the global
  // "Product" added next.
  EnvPreferencesC(Environment()).SetValueByName(S("Product"), S("from the store"));
  Add(preferences, "Global.Product", "global value");
  Add(preferences, "gLoBaL.Second", "second");
  Add(preferences, "GlobalThird", "a preference");  // no dot: a preference
  Add(preferences, "Written", "by the collection");

  // Each row gives the name read, the text expected, and the expected existence flag.
  ExpectItems(preferences, {
                               {"Global.Product", "global value", 1},
                               {"GLOBAL.Product", "global value", 1},
                               {"global.Second", "second", 1},
                               {"Global.product", "", 0},  // the rest of the name is exact
                               {"Product", "from the store", 1},
                               {"GlobalThird", "a preference", 1},
                               {"Global.GlobalThird", "", 0},
                               {"Written", "by the collection", 1},
                           });
  EXPECT_EQ(Utf8(EnvPreferencesC(Environment()).GetValueByName(S("GlobalThird"))), "a preference");
  bool global = false;
  context->GlobalAttributes()->HasAttribute(S("Second"), &global);
  EXPECT_TRUE(global);

  // Asking whether a preference exists makes nothing; reading it makes it, empty.
  EXPECT_EQ(Exists(preferences, "NotThere"), 0);
  EXPECT_FALSE(Environment()->Contains(S("NotThere")));
  // This read creates "NotThere" with empty text, which is why the same Exists question now
  // answers 1.
  EXPECT_EQ(Item(preferences, "NotThere"), "");
  EXPECT_EQ(Exists(preferences, "NotThere"), 1);
  EXPECT_TRUE(Environment()->Contains(S("NotThere")));

  // The count: every preference of the store plus every global attribute.
  std::int32_t count = -1;
  ASSERT_EQ(preferences->get_Count(&count), plat::S_OK);
  // The +2 is Global.Product and Global.Second. GlobalThird and Written are store preferences,
  // already inside GetCount.
  EXPECT_EQ(count, Environment()->GetCount() + 2);
  EXPECT_EQ(preferences->get_Count(nullptr), plat::E_INVALIDARG);
  std::int32_t unsupported = 7;
  // The 7 is overwritten with 0 even though the call reports E_NOTIMPL.
  EXPECT_EQ(preferences->Unsupported(&unsupported), plat::E_NOTIMPL);
  EXPECT_EQ(unsupported, 0);
  EXPECT_EQ(preferences->AttributeExists(nullptr, nullptr), plat::E_INVALIDARG);

  // Each call makes a new collection over the same global attributes; a pushed kit context
  // serves the preferences of that copy.
  QVTAttributeCollectionI* other = nullptr;
  ASSERT_EQ(context->get_Preferences(&other), plat::S_OK);
  EXPECT_NE(other, preferences);
  EXPECT_EQ(Item(other, "Global.Second"), "second");
  // The copy becomes current, so the write lands in the copy's store and both collections see it.
  // Pop makes the original current again, restoring "by the collection".
  KRContextC* pushed = GetCurrentContext()->PushCopy();
  Add(other, "Written", "in the copy");
  EXPECT_EQ(Item(preferences, "Written"), "in the copy");
  pushed->Pop();
  EXPECT_EQ(Item(preferences, "Written"), "by the collection");

  // The collections keep the global attributes after the context is gone.
  context->Release();
  EXPECT_EQ(Item(other, "Global.Product"), "global value");
  void* view = nullptr;
  EXPECT_EQ(other->QueryInterface(plat::IID_IDispatch, &view), plat::S_OK);
  static_cast<plat::IUnknown*>(view)->Release();
  other->Release();
  preferences->Release();
  EXPECT_EQ(LiveObjectCount(), before);
}

// The services a context hands out: what each identifier gives, and whether the caller holds a
// reference to it.
TEST(ContextServiceTest, TheLogManagerAndTheRegistryComeReferenced) {
  log_testing::LogTestEnvironment environment;
  auto* context = new KrlContextC();
  context->AddRef();
  log_LogManagerI* manager = GetLogManager();
  const struct {
    const char* what;
    plat::GUID service;
    void* expected;
  } cases[] = {
      {"log manager", IID_log_LogManagerI, static_cast<log_LogManagerI*>(manager)},
      {"logger", IID_QVTKRLoggerI, static_cast<QVTKRLoggerI*>(manager)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null sentinel shows that GetService overwrites the out.
    void* object = reinterpret_cast<void*>(1);
    ASSERT_EQ(context->GetService(c.service, &object), plat::S_OK);
    EXPECT_EQ(object, c.expected);
    // The answer holds a reference of its own: one more AddRef and Release leave the count.
    auto* unknown = static_cast<plat::IUnknown*>(object);
    const plat::ULONG held = unknown->AddRef();
    EXPECT_EQ(unknown->Release(), held - 1);
    // Drops the reference GetService handed out.
    unknown->Release();
  }
  // Through the service the log manager writes the run's log.
  void* object = nullptr;
  ASSERT_EQ(context->GetService(IID_log_LogManagerI, &object), plat::S_OK);
  static_cast<log_LogManagerI*>(object)->LogMessage('G', 0, 0xE0020001, "\1\1i\1Through %1$s",
                                                    "the context");
  static_cast<log_LogManagerI*>(object)->Release();
  // The message is checked as it appears in the run's log after formatting.
  EXPECT_EQ(log_testing::ReadLogTexts(), std::vector<std::string>{"Through the context"});

  void* names = reinterpret_cast<void*>(1);
  ASSERT_EQ(context->GetService(IID_ComNameRegistryI, &names), plat::S_OK);
  EXPECT_EQ(names, static_cast<ComNameRegistryI*>(GetComRegistry()));
  static_cast<ComNameRegistryI*>(names)->Release();
  void* unknown = reinterpret_cast<void*>(1);
  // IID_IUnknown is not a service the context knows, so the sentinel is cleared to null and
  // E_NOINTERFACE is returned.
  EXPECT_EQ(context->GetService(plat::IID_IUnknown, &unknown), plat::E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(context->GetService(IID_log_LogManagerI, nullptr), plat::E_INVALIDARG);
  context->Release();
}

TEST(ContextPreferencesTest, TheLetterXBit4TracesTheExistenceTest) {
  log_testing::LogTestEnvironment environment;
  // "X4" must trace both existence questions; "X3,C" must trace nothing.
  for (const char* flags : {"X4", "X3,C"}) {
    SCOPED_TRACE(flags);
    objects_testing::ObjectTraceScope trace(flags);
    auto* context = new KrlContextC();
    context->AddRef();
    QVTAttributeCollectionI* preferences = nullptr;
    ASSERT_EQ(context->get_Preferences(&preferences), plat::S_OK);
    Add(preferences, "Global.Known", "1");
    std::int32_t known = -1, unknown = -1;
    preferences->AttributeExists(BSTRHolderC(S("Global.Known"), false).Get(), &known);
    preferences->AttributeExists(BSTRHolderC(S("Unknown"), false).Get(), &unknown);
    preferences->Release();
    context->Release();
    const auto address = [](const std::int32_t* flag) {
      return std::to_string(static_cast<long>(reinterpret_cast<std::intptr_t>(flag)));
    };
    // Expected lines end in "\r\n" as the trace output gives them, although the format passed to
    // TracePrintf ends in "\n".
    const std::string expected =
        std::string(flags) != "X4"
            ? ""
            : "KrlContextC::ExistsAttribute(Global.Known, " + address(&known) + ") = 1\r\n" +
                  "KrlContextC::ExistsAttribute(Unknown, " + address(&unknown) + ") = 0\r\n";
    const std::string text = objects_testing::ObjectTraceScope::Text();
    // Starts at the first context line so trace text written earlier by other objects is ignored.
    const std::size_t start = text.find("KrlContextC");
    EXPECT_EQ(start == std::string::npos ? std::string() : text.substr(start), expected);
  }
}

}  // namespace
