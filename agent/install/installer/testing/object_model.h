// The object model as the installer's tests serve it: the context ("QVT.kR.Launcher.Context")
// and a callout manager that records what it is asked and answers from a script.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/install/installer/testing/install_test_util.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/encoding_names.h"
#include "common/log/testing/log_test_util.h"

namespace install_testing {

// What the tests' callout manager was asked, and its answer to every activation.
struct CalloutScriptT {
  // Each description file handed over, and whether it existed at the time.
  std::vector<std::pair<std::string, bool>> files;
  // Each installed package handed over by its name.
  std::vector<std::string> packages;
  // Each name whose callout actions were run.
  std::vector<std::string> invoked;
  plat::HRESULT answer = plat::S_OK;
};

// The script of the object model that lives (ObjectModelC), which the managers its class factory
// makes answer from.
inline CalloutScriptT*& LiveCallouts() {
  static CalloutScriptT* live = nullptr;
  return live;
}

// The script of the object model that lives; one must.
inline CalloutScriptT& Callouts() { return *LiveCallouts(); }

inline std::string NarrowTestText(const plat::WCHAR* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

class ScriptedCalloutManagerC final : public CalloutManagerBaseC {
 public:
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                      QVTKRContextI*) override {
    const std::string text = NarrowTestText(package);
    if (from_file != 0) {
      Callouts().files.emplace_back(text, log_testing::FileExists(text.c_str()));
    } else {
      Callouts().packages.push_back(text);
    }
    return Callouts().answer;
  }
  plat::HRESULT InvokeActions(const plat::WCHAR* name, QVTKRContextI*) override {
    Callouts().invoked.push_back(NarrowTestText(name));
    return plat::S_OK;
  }

 private:
  ~ScriptedCalloutManagerC() override = default;
};

// Serves the context and the scripted callout manager for the life of the object, with a script
// of its own (Callouts()).
template <typename ContextT = KrlContextC>
class ObjectModelC {
 public:
  ObjectModelC() {
    LiveCallouts() = &script_;
    GetComRegistry()->RegisterClassObject(kContextClass, &contexts_, &context_cookie_);
    GetComRegistry()->RegisterName(Name(), kContextClass);
    GetComRegistry()->RegisterClassObject(CLSID_KrlCalloutManager, &managers_, &manager_cookie_);
  }
  ~ObjectModelC() {
    GetComRegistry()->RevokeClassObject(manager_cookie_);
    GetComRegistry()->UnregisterName(Name());
    GetComRegistry()->RevokeClassObject(context_cookie_);
    LiveCallouts() = nullptr;
  }
  ObjectModelC(const ObjectModelC&) = delete;
  ObjectModelC& operator=(const ObjectModelC&) = delete;

 private:
  // {0B6E2D41-7C3A-4E59-8F12-6D4A9B3C7E21}
  static constexpr plat::CLSID kContextClass = {
      0x0B6E2D41, 0x7C3A, 0x4E59, {0x8F, 0x12, 0x6D, 0x4A, 0x9B, 0x3C, 0x7E, 0x21}};
  static StringC Name() { return StringC::FromText("QVT.kR.Launcher.Context", kEncAscii); }

  CalloutScriptT script_;
  objects_testing::TestClassFactoryC<ContextT> contexts_;
  objects_testing::TestClassFactoryC<ScriptedCalloutManagerC> managers_;
  plat::DWORD context_cookie_ = 0;
  plat::DWORD manager_cookie_ = 0;
};

}  // namespace install_testing
