// A callout event: what a task hands to the actions registered for one of its events. It names
// the event and carries the objects the event concerns (the context, the task, the component),
// each held with one reference. The task callout makes one event per firing and releases it
// right after.
#pragma once

#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/component.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

// {F0CBA651-6C04-11D3-90C5-0060082EC027}
inline constexpr plat::IID IID_QVTKRLCalloutEventI = {
    0xF0CBA651, 0x6C04, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {701C93E1-6CAD-11D3-90C5-0060082EC027}
inline constexpr plat::CLSID CLSID_KrlCalloutEvent = {
    0x701C93E1, 0x6CAD, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
inline constexpr char16_t kCalloutEventClassName[] = u"KrlCalloutEvent";
inline constexpr char16_t kCalloutEventProgId[] = u"QVT.KrlCalloutEvent.1";

class QVTKRLCalloutEventI : public plat::IUnknown {
 public:
  // Each getter: E_INVALIDARG for a null out, else 0. The name comes as a new BSTR; the objects
  // with a new reference each (null when the event carries none).
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  virtual plat::HRESULT get_Context(plat::IUnknown** context) = 0;
  virtual plat::HRESULT get_Task(plat::IUnknown** task) = 0;
  virtual plat::HRESULT get_Component(QVTKRLComponentI** component) = 0;

 protected:
  ~QVTKRLCalloutEventI() = default;
};

class KrlCalloutEventC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutEventI, IID_QVTKRLCalloutEventI>> {
 public:
  // Count 0, empty name, no objects.
  KrlCalloutEventC();
  KrlCalloutEventC(const KrlCalloutEventC&) = delete;
  KrlCalloutEventC& operator=(const KrlCalloutEventC&) = delete;

  // IUnknown and QVTKRLCalloutEventI give the event, IDispatch (QueryOther) its view.

  plat::HRESULT get_Name(plat::BSTR* name) override;
  plat::HRESULT get_Context(plat::IUnknown** context) override;
  plat::HRESULT get_Task(plat::IUnknown** task) override;
  plat::HRESULT get_Component(QVTKRLComponentI** component) override;

  // Each setter keeps a reference to the new object (null allowed) and releases the old one.
  void SetName(const plat::WCHAR* name);
  // The same with the name as a string, which is shared rather than converted.
  void SetName(const StringC& name);
  void SetContext(plat::IUnknown* context);
  void SetTask(plat::IUnknown* task);
  void SetComponent(QVTKRLComponentI* component);

 protected:
  // Releases the three objects.
  ~KrlCalloutEventC() override;
  void* QueryOther(plat::REFIID iid) override;

 private:
  StringC name_;
  plat::IUnknown* context_ = nullptr;
  plat::IUnknown* task_ = nullptr;
  QVTKRLComponentI* component_ = nullptr;
  ObjectDispatchC dispatch_;
};

// Makes a new event per request.
class KrlCalloutEventFactoryC : public ComFactoryC {
 public:
  KrlCalloutEventFactoryC() : ComFactoryC(kCalloutEventClassName, kCalloutEventProgId) {}
  plat::IUnknown* Create() override;

 protected:
  ~KrlCalloutEventFactoryC() override = default;
};
