#include "agent/objectmodel/objects/context.h"

#include <gtest/gtest.h>

#include "agent/objectmodel/objects/com_registry.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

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
    void* object = reinterpret_cast<void*>(1);
    ASSERT_EQ(context->GetService(c.service, &object), plat::S_OK);
    EXPECT_EQ(object, c.expected);
    // The answer holds a reference of its own: one more AddRef and Release leave the count.
    auto* unknown = static_cast<plat::IUnknown*>(object);
    const plat::ULONG held = unknown->AddRef();
    EXPECT_EQ(unknown->Release(), held - 1);
    unknown->Release();
  }
  // Through the service the log manager writes the run's log.
  void* object = nullptr;
  ASSERT_EQ(context->GetService(IID_log_LogManagerI, &object), plat::S_OK);
  static_cast<log_LogManagerI*>(object)->LogMessage('G', 0, 0xE0020001, "\1\1i\1Through %1$s",
                                                    "the context");
  static_cast<log_LogManagerI*>(object)->Release();
  EXPECT_EQ(log_testing::ReadLogTexts(), std::vector<std::string>{"Through the context"});

  void* names = reinterpret_cast<void*>(1);
  ASSERT_EQ(context->GetService(IID_ComNameRegistryI, &names), plat::S_OK);
  EXPECT_EQ(names, static_cast<ComNameRegistryI*>(GetComRegistry()));
  static_cast<ComNameRegistryI*>(names)->Release();
  void* unknown = reinterpret_cast<void*>(1);
  EXPECT_EQ(context->GetService(plat::IID_IUnknown, &unknown), plat::E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(context->GetService(IID_log_LogManagerI, nullptr), plat::E_INVALIDARG);
  context->Release();
}

}  // namespace
