// The object-model context that launchers, tasks and callouts are given: through it they reach
// the preferences, the global attributes (names beginning "Global.") and the agent's services.
//
// Its preference collection (get_Preferences) is one attribute collection over two stores: a
// name that begins with "Global." (any letter case) names the global attribute of the rest of
// the name, kept by the context; any other name is a preference of whatever kit context is
// current at the time of the call. Reading a preference that does not exist makes it, empty.
#pragma once

#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/component.h"
#include "common/foundation/attribute_container.h"
#include "common/foundation/com_object.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

// {3D599134-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRContextI = {
    0x3D599134, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {20235EC1-69AD-11D3-9BF5-004005E12D13}: the context class, which the agent serves.
inline constexpr plat::CLSID CLSID_KrlContext = {
    0x20235EC1, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// The context class's name in the registry's name space, and its versioned ProgID.
inline constexpr char16_t kContextClassName[] = u"QVT.kR.Launcher.Context";
inline constexpr char16_t kContextClassProgId[] = u"QVT.kR.Launcher.Context.1";
// {44692ED1-9269-11D3-9C08-004005E12D13}: service, the current interaction manager.
inline constexpr plat::GUID kInteractionManagerService = {
    0x44692ED1, 0x9269, 0x11D3, {0x9C, 0x08, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {30652766-14BB-4334-9373-B648DC236C92}: service, the current kit context.
inline constexpr plat::GUID kKitContextService = {
    0x30652766, 0x14BB, 0x4334, {0x93, 0x73, 0xB6, 0x48, 0xDC, 0x23, 0x6C, 0x92}};
// {43115CBE-0C8F-4033-BE26-0F7E5211DCE1}: service, the object the running callout action
// attached to the current kit context.
inline constexpr plat::GUID kActionContextService = {
    0x43115CBE, 0x0C8F, 0x4033, {0xBE, 0x26, 0x0F, 0x7E, 0x52, 0x11, 0xDC, 0xE1}};

class QVTKRContextI : public plat::IUnknown {
 public:
  // A new collection over the preferences and the global attributes, with one reference.
  virtual plat::HRESULT get_Preferences(QVTAttributeCollectionI** preferences) = 0;
  // The service of the identifier in *object (cleared first); E_NOINTERFACE for one the context
  // does not know.
  virtual plat::HRESULT GetService(plat::REFGUID service, void** object) = 0;

 protected:
  ~QVTKRContextI() = default;
};

class KrlContextC : public ComObjectT<ComLiveCountT, ComIfT<QVTKRContextI, IID_QVTKRContextI>> {
 public:
  // Count 0, an empty container of global attributes (referenced).
  KrlContextC();
  KrlContextC(const KrlContextC&) = delete;
  KrlContextC& operator=(const KrlContextC&) = delete;

  // IUnknown and QVTKRContextI give the context, IDispatch (QueryOther) its view. E_INVALIDARG
  // for a null out.

  // A new PreferencesC over this context's global attributes, with one reference. E_INVALIDARG
  // for a null out.
  plat::HRESULT get_Preferences(QVTAttributeCollectionI** preferences) override;
  // ComRegistryI and ComNameRegistryI: the process registry's view, referenced; the log
  // manager's two interfaces: its view, referenced; QVTKRUserDialogI: a new user dialog,
  // referenced; the interaction manager, the kit context and the action context of the current
  // kit context: borrowed, without a reference; anything else E_NOINTERFACE. E_INVALIDARG for a
  // null out.
  plat::HRESULT GetService(plat::REFGUID service, void** object) override;

  // The global attributes (names without "Global."); not referenced for the caller.
  AttributeContainerC* GlobalAttributes() const { return globals_; }

  class PreferencesC;

 protected:
  // Releases the container.
  virtual ~KrlContextC();
  void* QueryOther(plat::REFIID iid) override;

 private:
  AttributeContainerC* globals_;
  ObjectDispatchC dispatch_;
};

// The preference collection: the global attributes of its context (shared with the context,
// referenced) and the preferences of the current kit context.
class KrlContextC::PreferencesC final
    : public ComObjectT<ComLiveCountT,
                        ComIfT<QVTAttributeCollectionI, IID_QVTAttributeCollectionI>> {
 public:
  explicit PreferencesC(AttributeContainerC* globals);
  PreferencesC(const PreferencesC&) = delete;
  PreferencesC& operator=(const PreferencesC&) = delete;

  // IUnknown and QVTAttributeCollectionI give the collection, IDispatch (QueryOther) its view.

  // A global attribute's first value, or the preference's value (the preference is made, empty,
  // when missing); the empty text when there is none. S_OK.
  plat::HRESULT get_Item(plat::BSTR name, plat::BSTR* value) override;
  // Stores 0 and gives E_NOTIMPL (E_INVALIDARG for a null out).
  plat::HRESULT Unsupported(std::int32_t* value) override;
  // The number of preferences of the current kit context plus the number of global attributes.
  // E_INVALIDARG for a null out.
  plat::HRESULT get_Count(std::int32_t* count) override;
  // Sets the global attribute's single value, or the preference's value (made when missing).
  // S_OK.
  plat::HRESULT Add(plat::BSTR name, plat::BSTR value) override;
  // 1 when the global attribute, or the preference, exists; nothing is made. E_INVALIDARG for a
  // null out.
  plat::HRESULT AttributeExists(plat::BSTR name, std::int32_t* exists) override;

 private:
  // Releases the global attributes.
  ~PreferencesC() override;
  void* QueryOther(plat::REFIID iid) override;

  AttributeContainerC* globals_;
  ObjectDispatchC dispatch_;
};

// The class object of the context class: every creation makes a new KrlContextC.
class KrlContextFactoryC : public ComFactoryC {
 public:
  KrlContextFactoryC() : ComFactoryC(kContextClassName, kContextClassProgId) {}
  plat::IUnknown* Create() override;
};

// The object-model context of the run: the main run creates it and keeps it until the run ends;
// launchers, tasks and callouts are given it. Setting holds a reference (null releases the one
// held); the getter's answer is borrowed.
QVTKRContextI* GetRunContext();
void SetRunContext(QVTKRContextI* context);
