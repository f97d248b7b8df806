// Callout actions. An action is run with an event and answers with a result word; the first
// non-zero result word ends the processing of the event. A multi-action is an action made of an
// ordered list of actions, each entry optionally tagged with the class id it was registered by
// and the callout package record it came from.
#pragma once

#include <cstdint>
#include <list>

#include "agent/objectmodel/callouts/callout_event.h"
#include "agent/objectmodel/callouts/callout_package.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/class_server.h"
#include "common/foundation/com_object.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

// {F0CBA650-6C04-11D3-90C5-0060082EC027}
inline constexpr plat::IID IID_QVTKRLCalloutActionI = {
    0xF0CBA650, 0x6C04, 0x11D3, {0x90, 0xC5, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
// {771DF760-804C-11D3-90CB-0060082EC027}
inline constexpr plat::CLSID CLSID_KrlCalloutMultiAction = {
    0x771DF760, 0x804C, 0x11D3, {0x90, 0xCB, 0x00, 0x60, 0x08, 0x2E, 0xC0, 0x27}};
inline constexpr char16_t kCalloutMultiActionClassName[] = u"KrlCalloutMultiAction";
inline constexpr char16_t kCalloutMultiActionProgId[] = u"QVT.KrlCalloutMultiAction.1";

// Log lines of a multi-action's run (category 'C').
inline constexpr std::int32_t kLogCategoryCallout = 'C';
inline constexpr std::uint32_t kInvokingCalloutActionsLog = 0xE0080003;
inline constexpr std::uint32_t kCalloutActionsResultLog = 0xE0080004;
inline constexpr std::uint32_t kInvokingCalloutActionLog = 0xE0080005;
inline constexpr std::uint32_t kCalloutActionReturnedLog = 0xE0080006;

class QVTKRLCalloutActionI : public plat::IUnknown {
 public:
  // Runs the action for the event; *result receives the result word (0: go on with the next
  // action).
  virtual plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) = 0;

 protected:
  ~QVTKRLCalloutActionI() = default;
};

class KrlCalloutActionC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLCalloutActionI, IID_QVTKRLCalloutActionI>> {
 public:
  // Count 0, result word 0.
  KrlCalloutActionC();
  KrlCalloutActionC(const KrlCalloutActionC&) = delete;
  KrlCalloutActionC& operator=(const KrlCalloutActionC&) = delete;

  // IUnknown and QVTKRLCalloutActionI give the action, IDispatch (QueryOther) its view.

  // E_INVALIDARG without an event or out; else the result word in *result and 0.
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override;

  std::uint32_t ResultWord() const { return result_; }

 protected:
  ~KrlCalloutActionC() override = default;
  void* QueryOther(plat::REFIID iid) override;

  std::uint32_t result_ = 0;

 private:
  ObjectDispatchC dispatch_;
};

class KrlCalloutMultiActionC : public KrlCalloutActionC {
 public:
  KrlCalloutMultiActionC() = default;

  // Runs the entries in list order while the result word is 0, logging each, and returns the
  // status of the last entry run (E_UNEXPECTED when none ran; E_INVALIDARG without an event).
  // The result word is never reset: once non-zero the multi-action runs nothing again. While an
  // entry that carries a record runs, that record is the action context of the current kit
  // context; the previous action context is back when the entry's run returns.
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override;

  // The action of the first entry with the class id (not referenced), or null.
  virtual QVTKRLCalloutActionI* FindEntry(const plat::CLSID& clsid);

  // Appends an entry holding a reference to the action, unless a class id is given and an entry
  // with it exists already. Without a class id the entry carries the null GUID. The record is
  // not owned.
  void AddEntry(QVTKRLCalloutActionI* action, CalloutPackageC* record, const plat::CLSID* clsid);
  void AddAction(const plat::CLSID& clsid, QVTKRLCalloutActionI* action) {
    AddEntry(action, nullptr, &clsid);
  }
  // Unlinks the first entry with the class id and releases its action.
  void RemoveAction(const plat::CLSID& clsid);

  std::size_t EntryCount() const { return entries_.size(); }

 protected:
  // Releases each entry's action once.
  ~KrlCalloutMultiActionC() override;

 private:
  struct EntryT {
    plat::CLSID clsid;
    QVTKRLCalloutActionI* action;  // one reference
    CalloutPackageC* record;       // not owned; null for none
  };
  std::list<EntryT>::iterator Find(const plat::CLSID& clsid);

  std::list<EntryT> entries_;
};

// The base of the multi-action's factory; offers no class of its own.
class KrlCalloutActionFactoryC : public ComFactoryC {
 protected:
  using ComFactoryC::ComFactoryC;
  ~KrlCalloutActionFactoryC() override = default;
};

// Makes a new multi-action per request.
class KrlCalloutMultiActionFactoryC : public KrlCalloutActionFactoryC {
 public:
  KrlCalloutMultiActionFactoryC()
      : KrlCalloutActionFactoryC(kCalloutMultiActionClassName, kCalloutMultiActionProgId) {}
  plat::IUnknown* Create() override;

 protected:
  ~KrlCalloutMultiActionFactoryC() override = default;
};
