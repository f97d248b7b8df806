// The callout manager's interface and class, as the agent's code below the callout machinery
// reaches it: through the process registry (com_registry.h), CreateInstance with
// CLSID_KrlCalloutManager and IID_QVTKRLCalloutManagerI. The class itself lives with the
// callouts (agent/objectmodel/callouts/callout_manager.h), one level above the installer that calls
// it.
#pragma once

#include "agent/objectmodel/objects/context.h"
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
  // its installed name: 0 when every mandatory callout package is installed and registered
  // (also when the package has none), else E_FAIL.
  virtual plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                              QVTKRContextI* context) = 0;
  // Runs the callout actions registered under the name: 0 when they ran, also when there are
  // none.
  virtual plat::HRESULT InvokeActions(const plat::WCHAR* name, QVTKRContextI* context) = 0;

 protected:
  ~QVTKRLCalloutManagerI() = default;
};
