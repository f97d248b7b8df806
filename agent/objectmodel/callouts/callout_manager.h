// The callout manager: the process-wide owner of the callout package records of the packages
// being processed. The installer and the dispatcher have it process a package's callouts before
// the package is installed, run or removed (each CALLOUT element becomes a record, its callout
// package is installed into the callout cache and its mapper registers actions in the record's
// registry), and deactivate them when the package run is over; tasks ask it for the actions that
// run for their events.
//
// The interface and the class ids are declared below the installer (callout_manager_api.h), which
// creates the manager through the process registry.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "agent/objectmodel/callouts/callout_package.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

// Messages of the callout run: the progress texts and the two log lines per callout package
// (category 'G').
inline constexpr std::uint32_t kCalloutsTitle = 0xE0750191;
inline constexpr std::uint32_t kLookupCalloutDetails = 0xE0750192;
inline constexpr std::uint32_t kInstallingCalloutPackage = 0xE0750194;
inline constexpr std::uint32_t kRegisteringCalloutPackage = 0xE0750195;
inline constexpr std::uint32_t kProcessingCalloutPackageLog = 0xE07501F8;
inline constexpr std::uint32_t kFinishedCalloutPackageLog = 0xE07501F9;

// The state of a callout run after a callout package's install, from the package summary's flag
// word: the rules of a table applied in order, a later one overriding an earlier one; with none
// applying the state stays. Only kCalloutStateInstalled counts as installed; kCalloutStateStop
// ends the run after the current record.
inline constexpr std::int32_t kCalloutStateFailed = 0;
inline constexpr std::int32_t kCalloutStateInstalled = 2;
inline constexpr std::int32_t kCalloutStateStop = 3;
std::int32_t CalloutStateAfterInstall(std::uint32_t flags, std::int32_t state);

// The folder whose component modules the callout run loads for a callout package: its
// application directory in the callout cache (the preference CalloutAppCache and the package's
// NAME). Empty, so that nothing is loaded, unless the cache is a full path on a drive without
// ".." parts and the NAME is a single plain folder name: the code root runs must never come from
// the working folder or from a folder that a description's NAME points elsewhere.
StringC CalloutModuleDirectory(const StringC& callout_name);

class KrlCalloutManagerC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutManagerI, IID_QVTKRLCalloutManagerI>> {
 public:
  // Count 0, no records.
  KrlCalloutManagerC() = default;
  KrlCalloutManagerC(const KrlCalloutManagerC&) = delete;
  KrlCalloutManagerC& operator=(const KrlCalloutManagerC&) = delete;

  // IUnknown and QVTKRLCalloutManagerI give the manager (no IDispatch). E_INVALIDARG for a null
  // out. At 0 references the manager deletes itself with its records.

  // One multi-action with an entry per record that has actions for the event (each entry
  // carries its record): the records of the current preference PkgName, or every record when
  // that is empty. Null when no record contributes. 0.
  plat::HRESULT GetEventActions(const plat::WCHAR* event_name,
                                QVTKRLCalloutActionI** actions) override;
  // For each record of the package, in list order: has a fresh instance of its mapper deregister
  // (when the record registered it and no other record in the list names the same mapper), then
  // deletes the record. 0.
  plat::HRESULT DeactivateCalloutPackages(const plat::WCHAR* package_name,
                                          QVTKRContextI* context) override;
  // The callout run (see the .cpp). 0 when it ends installed, else E_FAIL (the package's records
  // are then deactivated).
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                      QVTKRContextI* context) override;
  // GetEventActions for the name, then runs them on an event of that name carrying the context.
  // 0, also when there are none.
  plat::HRESULT InvokeActions(const plat::WCHAR* name, QVTKRContextI* context) override;

  // Loads the description and appends a record per CALLOUT child of each IMPLEMENTATION, in
  // document order; the description's NAME, or empty (nothing appended) when it does not load.
  StringC LoadCalloutPackages(const StringC& path);

  std::size_t RecordCount() const { return records_.size(); }
  // The records, oldest first (for tests and diagnostics).
  const std::list<std::unique_ptr<CalloutPackageC>>& Records() const { return records_; }

 protected:
  virtual ~KrlCalloutManagerC();

 private:
  class RunC;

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
