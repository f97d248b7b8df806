// What the callout tests share: action and mapper classes of the tests' own, served in this
// process for the life of a scope, which note what they are asked in a journal; and the log of a
// machine root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "common/foundation/com_object.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"
#include "platform/com.h"

namespace callouts_testing {

// A class id of the tests' own, told apart by its first field.
inline plat::CLSID TestClass(std::uint32_t first) {
  return plat::CLSID{first, 0x7E57, 0xCA11, {0xA0, 0x7E, 0x57, 0, 0, 0, 0, 1}};
}

// What the test classes saw: one line per call, in order.
struct JournalT {
  std::vector<std::string> lines;
  // The action context each action run found (null when none).
  std::vector<void*> action_contexts;
  std::int32_t live_actions = 0;
  // Runs whenever a mapper is asked to register or deregister.
  std::function<void()> on_mapper;
};

// An action that notes "run <id> <event>" and answers its result word.
class JournalActionC final
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutActionI, IID_QVTKRLCalloutActionI>> {
 public:
  JournalActionC(std::string id, std::uint32_t answer, JournalT* journal)
      : id_(std::move(id)), answer_(answer), journal_(journal) {
    ++journal_->live_actions;
  }
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
    plat::BSTR name = nullptr;
    (void)event->get_Name(&name);
    journal_->lines.push_back(
        "run " + id_ + " " +
        (name != nullptr ? Sys8StringBufC(StringC::FromWideText(name)).Text() : std::string()));
    plat::SysFreeString(name);
    journal_->action_contexts.push_back(GetCurrentContext()->GetActionContext());
    *result = answer_;
    return plat::S_OK;
  }

 private:
  ~JournalActionC() override { --journal_->live_actions; }
  std::string id_;
  std::uint32_t answer_;
  JournalT* journal_;
};

// The registration of a class object for the scope: made by the maker for each instance.
class ClassScopeC {
 public:
  template <typename Maker>
  ClassScopeC(const plat::CLSID& clsid, Maker maker) {
    class FactoryC final : public CountedClassFactoryC {
     public:
      explicit FactoryC(Maker make) : make_(std::move(make)) {}

     protected:
      plat::IUnknown* Make() override { return make_(); }

     private:
      Maker make_;
    };
    auto* factory = new FactoryC(std::move(maker));
    factory->AddRef();
    EXPECT_EQ(plat::CoRegisterClassObject(clsid, factory, plat::CLSCTX_INPROC_SERVER,
                                          plat::REGCLS_MULTIPLEUSE, &cookie_),
              plat::S_OK);
    factory->Release();
  }
  ~ClassScopeC() {
    if (cookie_ != 0) (void)plat::CoRevokeClassObject(cookie_);
  }
  ClassScopeC(const ClassScopeC&) = delete;
  ClassScopeC& operator=(const ClassScopeC&) = delete;

 private:
  plat::DWORD cookie_ = 0;
};

// An action class for the scope: each instance notes its runs as "run <id> <event>".
class ActionClassScopeC : public ClassScopeC {
 public:
  ActionClassScopeC(const plat::CLSID& clsid, std::string id, JournalT* journal,
                    std::uint32_t answer = 0)
      : ClassScopeC(clsid, [id, journal, answer]() -> plat::IUnknown* {
          return static_cast<QVTKRLCalloutActionI*>(new JournalActionC(id, answer, journal));
        }) {}
};

// A mapper that notes "register <id>" or "unregister <id>" and registers (or deregisters) its
// pairs on the registry it is given; its answer is the first failure among them, else 0 (a pair
// registered already is no failure). The journal's hook, when set, runs at each call.
class JournalMapperC final
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutMapperI, IID_QVTKRLCalloutMapperI>> {
 public:
  using PairsT = std::vector<std::pair<std::u16string, plat::CLSID>>;
  JournalMapperC(std::string id, PairsT pairs, JournalT* journal)
      : id_(std::move(id)), pairs_(std::move(pairs)), journal_(journal) {}

  plat::HRESULT RegisterCallouts(QVTKRContextI*, QVTKRLCalloutRegistryI* registry) override {
    return Each("register ", registry, &QVTKRLCalloutRegistryI::RegisterAction);
  }
  plat::HRESULT UnregisterCallouts(QVTKRContextI*, QVTKRLCalloutRegistryI* registry) override {
    return Each("unregister ", registry, &QVTKRLCalloutRegistryI::DeregisterAction);
  }

 private:
  ~JournalMapperC() override = default;
  plat::HRESULT Each(const char* what, QVTKRLCalloutRegistryI* registry,
                     plat::HRESULT (QVTKRLCalloutRegistryI::*call)(const plat::WCHAR*,
                                                                   const plat::CLSID&)) {
    journal_->lines.push_back(what + id_);
    journal_->action_contexts.push_back(GetCurrentContext()->GetActionContext());
    if (journal_->on_mapper) journal_->on_mapper();
    plat::HRESULT result = plat::S_OK;
    for (const auto& [event, clsid] : pairs_) {
      const plat::HRESULT one = (registry->*call)(event.c_str(), clsid);
      if (plat::SUCCEEDED(result) && plat::FAILED(one)) result = one;
    }
    return result;
  }

  std::string id_;
  PairsT pairs_;
  JournalT* journal_;
};

// A mapper class for the scope, optionally also bound to a name in the process registry's name
// space (as a callout package binds its mapper's ProgID).
class MapperClassScopeC : public ClassScopeC {
 public:
  MapperClassScopeC(const plat::CLSID& clsid, std::string id, JournalMapperC::PairsT pairs,
                    JournalT* journal, const char16_t* name = nullptr)
      : ClassScopeC(
            clsid,
            [id, pairs, journal]() -> plat::IUnknown* {
              return static_cast<QVTKRLCalloutMapperI*>(new JournalMapperC(id, pairs, journal));
            }),
        name_(name) {
    if (name_ != nullptr) (void)Names()->RegisterName(name_, clsid);
  }
  ~MapperClassScopeC() {
    if (name_ != nullptr) (void)Names()->UnregisterName(name_);
  }

 private:
  static ComNameRegistryI* Names() { return GetComRegistry(); }
  const char16_t* name_;
};

// What an object answers for one interface id.
struct InterfaceCaseT {
  const char* what;
  const plat::IID& iid;
  bool answered;
};

// QueryInterface of each case: S_OK and a pointer when answered (the given one, when not null),
// released again, else E_NOINTERFACE and null; a null out gives E_INVALIDARG.
inline void ExpectInterfaces(plat::IUnknown* object, std::initializer_list<InterfaceCaseT> cases,
                             const void* same = nullptr) {
  for (const InterfaceCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(c.iid, &answer),
              c.answered ? plat::S_OK : plat::E_NOINTERFACE);
    EXPECT_EQ(answer != nullptr, c.answered);
    if (same != nullptr && c.answered) {
      EXPECT_EQ(answer, same);
    }
    if (answer != nullptr) static_cast<plat::IUnknown*>(answer)->Release();
  }
  EXPECT_EQ(object->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
}

// Runs the action on a new event of that name, released afterwards: the action's status, its
// result word in *result when asked.
inline plat::HRESULT RunOnEvent(QVTKRLCalloutActionI* action, const char16_t* event,
                                std::uint32_t* result = nullptr) {
  auto* fired = new KrlCalloutEventC();
  fired->AddRef();
  fired->SetName(event);
  std::uint32_t word = 0;
  const plat::HRESULT status = action->Run(fired, &word);
  fired->Release();
  if (result != nullptr) *result = word;
  return status;
}

// The log of the test's own machine root, written by a log manager made for the test and gone
// with it.
class TestLogC {
 public:
  TestLogC() { GetLogManager(); }
  ~TestLogC() { ReleaseLogManager(true); }
  TestLogC(const TestLogC&) = delete;
  TestLogC& operator=(const TestLogC&) = delete;

  // The log's texts in UTF-8.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts = log_testing::ReadLogTexts();
    for (std::string& text : texts) text = System8ToUtf8(text);
    return texts;
  }
  // How many lines hold the text.
  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  log_testing::LogTestEnvironment& Environment() { return environment_; }

 private:
  log_testing::LogTestEnvironment environment_;
};

}  // namespace callouts_testing
