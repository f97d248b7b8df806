// The callout registry: which callout action classes run for which event. Each callout package
// record owns one. The callout package's mapper class fills it (RegisterAction once per event and
// action class); the callout manager asks it for a multi-action per event, built from the
// registrations of that moment, and has a fresh mapper instance undo the registrations when the
// package's callouts are deactivated.
//
// Event names compare exactly (same length, equal text), class ids as 16 bytes. An action class
// whose instance cannot be created is never invoked: RegisterAction reports the creation error
// and keeps no registration of it, and a multi-action leaves out (and logs) a registered class
// that cannot be created any more.
#pragma once

#include <cstdint>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_stores.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

// {FCBEF721-8040-11D3-90CB-0060082EC027}
inline constexpr plat::IID IID_QVTKRLCalloutRegistryI = {
    0xFCBEF721, 0x8040, 0x11D3, {0x90, 0xCB, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {999758AE-C97E-4798-BBFD-2B101398FF22}: the same interface under the program's own id.
inline constexpr plat::IID IID_KrlCalloutRegistryI = {
    0x999758AE, 0xC97E, 0x4798, {0xBB, 0xFD, 0x2B, 0x10, 0x13, 0x98, 0xFF, 0x22}};
// {FCBEF720-8040-11D3-90CB-0060082EC027}
inline constexpr plat::CLSID CLSID_KrlCalloutRegistry = {
    0xFCBEF720, 0x8040, 0x11D3, {0x90, 0xCB, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
inline constexpr char16_t kCalloutRegistryClassName[] = u"KrlCalloutRegistry";
inline constexpr char16_t kCalloutRegistryProgId[] = u"QVT.KrlCalloutRegistry.1";
// {A9435650-6CC0-11D3-90C5-0060082EC027}: the mapper interface of callout packages.
inline constexpr plat::IID IID_QVTKRLCalloutMapperI = {
    0xA9435650, 0x6CC0, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};

// Log lines of the registry (category 'C').
inline constexpr std::uint32_t kMapperRegisteredLog = 0xE008000B;
inline constexpr std::uint32_t kMapperDeregisteredLog = 0xE008000C;
inline constexpr std::uint32_t kRegisterActionLog = 0xE008000D;
inline constexpr std::uint32_t kDeregisterActionLog = 0xE008000E;
// Logged, with the class and the event, for a registered action class left out of a
// multi-action because no instance of it can be created.
inline constexpr std::uint32_t kCalloutActionSkippedLog = 0xE0080011;

class QVTKRLCalloutRegistryI : public plat::IUnknown {
 public:
  // 0 when added; 1 when the pair was registered already. An action class of which no instance
  // can be created is not registered: the creation error (E_UNEXPECTED).
  virtual plat::HRESULT RegisterAction(const plat::WCHAR* event, const plat::CLSID& clsid) = 0;
  // 0 when removed; 1 when the pair was not registered.
  virtual plat::HRESULT DeregisterAction(const plat::WCHAR* event, const plat::CLSID& clsid) = 0;
  // 0 with a multi-action (one reference for the caller) over the event's actions; 1 with null
  // when the event has none.
  virtual plat::HRESULT GetMultiAction(const plat::WCHAR* event,
                                       KrlCalloutMultiActionC** actions) = 0;
  // The mapper's own result, or E_FAIL when no mapper instance could be had.
  virtual plat::HRESULT RegisterMapperByProgId(const plat::WCHAR* prog_id,
                                               QVTKRContextI* context) = 0;
  virtual plat::HRESULT RegisterMapperByClsid(const plat::CLSID& clsid, QVTKRContextI* context) = 0;
  virtual plat::HRESULT DeregisterMapperByProgId(const plat::WCHAR* prog_id,
                                                 QVTKRContextI* context) = 0;
  virtual plat::HRESULT DeregisterMapperByClsid(const plat::CLSID& clsid,
                                                QVTKRContextI* context) = 0;

 protected:
  ~QVTKRLCalloutRegistryI() = default;
};

// What a callout package's mapper class implements; the registry calls only these two. The
// mapper registers (or deregisters) its actions on the registry it is given.
class QVTKRLCalloutMapperI : public plat::IUnknown {
 public:
  virtual plat::HRESULT RegisterCallouts(QVTKRContextI* context,
                                         QVTKRLCalloutRegistryI* registry) = 0;
  virtual plat::HRESULT UnregisterCallouts(QVTKRContextI* context,
                                           QVTKRLCalloutRegistryI* registry) = 0;

 protected:
  ~QVTKRLCalloutMapperI() = default;
};

// The class a mapper name stands for: the name bound in the process registry's own name space,
// else the system's ProgID of that text; the null GUID when neither knows it (or there is no
// name registry).
plat::CLSID CalloutClassFromName(const StringC& name);

class KrlCalloutRegistryC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutRegistryI, IID_QVTKRLCalloutRegistryI,
                                              IID_KrlCalloutRegistryI>> {
 public:
  // Count 0, no registrations.
  KrlCalloutRegistryC() = default;
  KrlCalloutRegistryC(const KrlCalloutRegistryC&) = delete;
  KrlCalloutRegistryC& operator=(const KrlCalloutRegistryC&) = delete;

  // IUnknown and both registry ids give the registry; no IDispatch.

  plat::HRESULT RegisterAction(const plat::WCHAR* event, const plat::CLSID& clsid) override;
  plat::HRESULT DeregisterAction(const plat::WCHAR* event, const plat::CLSID& clsid) override;
  plat::HRESULT GetMultiAction(const plat::WCHAR* event, KrlCalloutMultiActionC** actions) override;
  plat::HRESULT RegisterMapperByProgId(const plat::WCHAR* prog_id, QVTKRContextI* context) override;
  plat::HRESULT RegisterMapperByClsid(const plat::CLSID& clsid, QVTKRContextI* context) override;
  plat::HRESULT DeregisterMapperByProgId(const plat::WCHAR* prog_id,
                                         QVTKRContextI* context) override;
  plat::HRESULT DeregisterMapperByClsid(const plat::CLSID& clsid, QVTKRContextI* context) override;

  // The number of registered (event, class) pairs and of live action instances.
  std::uint32_t PairCount() const { return actions_by_event_.PairCount(); }
  std::uint32_t InstanceCount() const { return activated_.InstanceCount(); }

 protected:
  // Releases the live actions and the stored multi-actions.
  ~KrlCalloutRegistryC() override = default;

 private:
  // A new mapper instance's RegisterCallouts (or UnregisterCallouts), logged with the class.
  plat::HRESULT RunMapper(const plat::CLSID& clsid, QVTKRContextI* context, bool register_them);

  CalloutActionIdsByEventMapC actions_by_event_;
  CalloutEventIdsByClsidsMapC events_by_class_;
  ActivatedCalloutActionStoreC activated_;
  CalloutMultiActionStoreC multi_actions_;
};

// Makes a new registry per request.
class KrlCalloutRegistryFactoryC : public ComFactoryC {
 public:
  KrlCalloutRegistryFactoryC() : ComFactoryC(kCalloutRegistryClassName, kCalloutRegistryProgId) {}
  plat::IUnknown* Create() override;

 protected:
  ~KrlCalloutRegistryFactoryC() override = default;
};
