// The component-module library of the installer's test launchers (see test_launcher_module.h).
// It calls the agent only through interfaces, apart from the BSTR functions of the platform
// layer, which it takes from the test program that loads it.
#include "agent/install/installer/test_launcher_module.h"

#include <iterator>
#include <string>
#include <utility>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/component.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "common/foundation/com_object.h"

namespace test_launchers {
namespace {

// Made on first use and never destroyed: the module stays loaded until the process ends, and the
// test program holds the state's address from the first call.
LauncherStateT& State() {
  static LauncherStateT* const state = new LauncherStateT;
  return *state;
}

// {7E4C2A10-5B3D-4F6E-8A21-9C0D1E2F3A00} + the type's index in the last byte.
plat::CLSID ClassOf(std::size_t index) {
  return {0x7E4C2A10,
          0x5B3D,
          0x4F6E,
          {0x8A, 0x21, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, static_cast<std::uint8_t>(index)}};
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// UTF-8 of the wide text (the tests' texts lie in the basic plane).
std::string Narrow(const plat::WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    const std::uint32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class LauncherC final
    : public ComObjectT<ComOwnCountT, ComIfT<ArchiveLauncherUnusedSlotsI, IID_ArchiveLauncherI>,
                        ComIfT<SummaryHolderI, IID_SummaryHolderI>> {
 public:
  explicit LauncherC(std::string type) : type_(std::move(type)) {
    State().created.push_back(type_);
    ++State().alive;
  }

  plat::HRESULT Initialize(ArchiveLauncherI* /*parent*/, QVTKRContextI* context,
                           QVTKRLComponentI* archive) override {
    if (context != nullptr) context->AddRef();
    if (context_ != nullptr) context_->Release();
    context_ = context;
    if (archive != nullptr) archive->AddRef();
    if (archive_ != nullptr) archive_->Release();
    archive_ = archive;
    return State().initialize;
  }
  plat::HRESULT Install() override { return Run("Install"); }
  plat::HRESULT Uninstall() override { return Run("Uninstall"); }
  plat::HRESULT Launch() override { return Run("Launch"); }
  plat::HRESULT GetContext(QVTKRContextI** context) override {
    if (context == nullptr) return plat::E_INVALIDARG;
    if (context_ != nullptr) context_->AddRef();
    *context = context_;
    return plat::S_OK;
  }
  plat::HRESULT GetFirstNameText(plat::BSTR* text) override {
    *text = plat::SysAllocString(u"Test");
    return plat::S_OK;
  }
  plat::HRESULT GetSecondNameText(plat::BSTR* text) override {
    *text = plat::SysAllocString(Wide(type_).c_str());
    return plat::S_OK;
  }

  plat::HRESULT SetSummary(PkgSummaryC* summary) override {
    summary_ = summary;
    return plat::S_OK;
  }
  plat::HRESULT GetSummary(PkgSummaryC** summary) override {
    if (summary == nullptr) return plat::E_INVALIDARG;
    *summary = summary_;
    return plat::S_OK;
  }

 private:
  ~LauncherC() override {
    if (archive_ != nullptr) archive_->Release();
    if (context_ != nullptr) context_->Release();
    --State().alive;
  }

  plat::HRESULT Run(const char* operation) {
    LauncherCallT call;
    call.type = type_;
    call.operation = operation;
    call.had_summary = summary_ != nullptr;
    call.context = context_;
    Record(&call);
    State().calls.push_back(call);
    if (State().hook) State().hook(call);
    // Through the summary's interface: its type information is the module's own (a check of the
    // dynamic type would otherwise need the test program's).
    if (summary_ != nullptr) static_cast<PkgSummaryI*>(summary_)->SetFlags(State().flags);
    return State().status;
  }

  void Record(LauncherCallT* call) const {
    QVTAttributeCollectionI* attributes = nullptr;
    if (archive_ == nullptr || plat::FAILED(archive_->get_Attributes(&attributes)) ||
        attributes == nullptr) {
      return;
    }
    for (const char* name : kRecordedAttributes) {
      plat::BSTR bstr_name = plat::SysAllocString(Wide(name).c_str());
      std::int32_t exists = 0;
      attributes->AttributeExists(bstr_name, &exists);
      if (exists != 0) {
        plat::BSTR value = nullptr;
        attributes->get_Item(bstr_name, &value);
        call->attributes[name] = Narrow(value);
        plat::SysFreeString(value);
      }
      plat::SysFreeString(bstr_name);
    }
    attributes->Release();
  }

  std::string type_;
  QVTKRContextI* context_ = nullptr;
  QVTKRLComponentI* archive_ = nullptr;
  PkgSummaryC* summary_ = nullptr;
};

// Makes the launchers of one type; registered for the life of the process.
class FactoryC final : public CountedClassFactoryC {
 public:
  explicit FactoryC(std::string type) : type_(std::move(type)) {}

 protected:
  plat::IUnknown* Make() override { return static_cast<ArchiveLauncherI*>(new LauncherC(type_)); }

 private:
  std::string type_;
};

}  // namespace
}  // namespace test_launchers

extern "C" __attribute__((visibility("default"))) test_launchers::LauncherStateT*
TestLauncherState() {
  return &test_launchers::State();
}

extern "C" __attribute__((visibility("default"))) plat::HRESULT QVTComModuleInitialize(
    ComRegistryI* registry) {
  void* names = nullptr;
  if (registry == nullptr || plat::FAILED(registry->QueryInterface(IID_ComNameRegistryI, &names))) {
    return plat::E_FAIL;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  plat::HRESULT result = plat::S_OK;
  for (std::size_t i = 0; i < std::size(test_launchers::kLauncherTypes); ++i) {
    const std::string type = test_launchers::kLauncherTypes[i];
    const plat::CLSID clsid = test_launchers::ClassOf(i);
    auto* factory = new test_launchers::FactoryC(type);
    factory->AddRef();
    plat::DWORD cookie = 0;
    if (plat::FAILED(registry->RegisterClassObject(clsid, factory, &cookie))) result = plat::E_FAIL;
    factory->Release();
    const std::u16string name = test_launchers::Wide("QVT.kR.Launcher." + type);
    if (name_registry->RegisterName(name.c_str(), clsid) != plat::S_OK) result = plat::E_FAIL;
  }
  name_registry->Release();
  return result;
}
