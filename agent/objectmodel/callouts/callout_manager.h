// The callout manager: the process-wide owner of the callout package records of the packages
// being processed. The installer and the dispatcher have it process a package's callouts before
// the package is installed, run or removed, and deactivate them when the package run is over;
// tasks ask it for the actions that run for their events.
//
// So far the manager's list of records stays empty: records, and the install of the callout
// packages they name, are not part of this build. GetEventActions therefore has no actions to
// offer, DeactivateCalloutPackages nothing to deregister and InvokeActions nothing to run; a
// package without callouts is processed at once, one whose description asks for callouts fails.
//
// The interface and the class ids are declared below the installer (callout_manager_api.h), which
// creates the manager through the process registry.
#pragma once

#include <list>
#include <memory>

#include "agent/objectmodel/callouts/callout_package.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/com_object.h"
#include "platform/com.h"

class KrlCalloutManagerC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutManagerI, IID_QVTKRLCalloutManagerI>> {
 public:
  // Count 0, no records.
  KrlCalloutManagerC() = default;
  KrlCalloutManagerC(const KrlCalloutManagerC&) = delete;
  KrlCalloutManagerC& operator=(const KrlCalloutManagerC&) = delete;

  // IUnknown and QVTKRLCalloutManagerI give the manager (no IDispatch). E_INVALIDARG for a null
  // out. At 0 references the manager deletes itself with its records.

  // *actions null (no record contributes); 0.
  plat::HRESULT GetEventActions(const plat::WCHAR* event_name,
                                QVTKRLCalloutActionI** actions) override;
  // No record to deactivate; 0.
  plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR* package_name,
                                          QVTKRContextI* context) override;
  // By name: no record of any package is registered, 0. From a file: E_FAIL when one of the
  // description's implementations has a CALLOUT element (its callout package cannot be installed
  // here), else 0 (a file that is no description has none). Nothing changes either way (no
  // preference, no progress text, no record).
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                      QVTKRContextI* context) override;
  // No actions are registered under any name: 0.
  plat::HRESULT InvokeActions(const plat::WCHAR* name, QVTKRContextI* context) override;

  std::size_t RecordCount() const { return records_.size(); }

 protected:
  virtual ~KrlCalloutManagerC();

 private:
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
