// The callout manager: the process-wide owner of the callout package records of the packages
// being processed. The installer and the dispatcher have it process a package's callouts before
// the package is installed, run or removed, and deactivate them when the package run is over;
// tasks ask it for the actions that run for their events.
//
// So far the manager's list of records stays empty: records come from package descriptions,
// whose reader is not part of this build. GetEventActions therefore has no actions to offer,
// DeactivateCalloutPackages nothing to deregister, and ProcessCalloutPackage fails.
#pragma once

#include <list>
#include <memory>

#include "agent/callouts/callout_package.h"
#include "agent/objects/class_server.h"
#include "agent/objects/context.h"
#include "agent/objects/object_refs.h"
#include "platform/com.h"

// {F0CBA652-6C04-11D3-90C5-0060082EC027}
inline constexpr plat::IID IID_QVTKRLCalloutManagerI = {
    0xF0CBA652, 0x6C04, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {701C93E2-6CAD-11D3-90C5-0060082EC027}
inline constexpr plat::CLSID CLSID_KrlCalloutManager = {
    0x701C93E2, 0x6CAD, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// The class's name and its versioned ProgID.
inline constexpr char16_t kCalloutManagerClassName[] = u"KrlCalloutManager";
inline constexpr char16_t kCalloutManagerProgId[] = u"QVT.KrlCalloutManager.1";

// A callout action (a multi-action combines several); defined with the callout actions.
class QVTKRLCalloutActionI;

class QVTKRLCalloutManagerI : public plat::IUnknown {
 public:
  // The combined actions of the records of the package being processed for the event, with one
  // reference, or null when no record contributes. 0.
  virtual plat::HRESULT GetEventActions(const plat::WCHAR* event_name,
                                        QVTKRLCalloutActionI** actions) = 0;
  // Deregisters the mappers of the package's records and deletes the records. 0.
  virtual plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR* package_name,
                                                  QVTKRContextI* context) = 0;
  // The callout processing run for a package, named by its description file (from_file) or by
  // its installed name: 0 when every mandatory callout package is installed and registered, else
  // E_FAIL.
  virtual plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                              QVTKRContextI* context) = 0;

 protected:
  ~QVTKRLCalloutManagerI() = default;
};

class KrlCalloutManagerC : public QVTKRLCalloutManagerI {
 public:
  // Count 0, no records.
  KrlCalloutManagerC() = default;
  KrlCalloutManagerC(const KrlCalloutManagerC&) = delete;
  KrlCalloutManagerC& operator=(const KrlCalloutManagerC&) = delete;

  // IUnknown and QVTKRLCalloutManagerI give the manager (no IDispatch). E_INVALIDARG for a null
  // out.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;
  plat::ULONG AddRef() override;
  // At 0 the manager deletes itself with its records.
  plat::ULONG Release() override;

  // *actions null (no record contributes); 0.
  plat::HRESULT GetEventActions(const plat::WCHAR* event_name,
                                QVTKRLCalloutActionI** actions) override;
  // No record to deactivate; 0.
  plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR* package_name,
                                          QVTKRContextI* context) override;
  // The run needs the records of the package's description, whose reader is not part of this
  // build: E_FAIL, and nothing changes (no preference, no progress text, no record).
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                      QVTKRContextI* context) override;

  std::size_t RecordCount() const { return records_.size(); }

 protected:
  virtual ~KrlCalloutManagerC();

 private:
  ObjectRefsC refs_;
  std::list<std::unique_ptr<CalloutPackageC>> records_;  // oldest first
};

// The class object of the callout manager. It keeps the one manager it makes, with one reference
// released when the factory goes, and hands that manager to every creation: one manager per
// process while the factory is registered.
class KrlCalloutManagerFactoryC : public ComFactoryC {
 public:
  KrlCalloutManagerFactoryC() : ComFactoryC(kCalloutManagerClassName, kCalloutManagerProgId) {}
  // The kept manager, made on the first call (with the factory's reference).
  plat::IUnknown* Create() override;

 protected:
  ~KrlCalloutManagerFactoryC() override;

 private:
  KrlCalloutManagerC* manager_ = nullptr;
};
