/*
 * Implements the test launcher and its registration. The registration owns one script and one
 * record, and its factory gives each launcher it makes pointers to both. Every launcher of a
 * registration therefore reads the same script, which a test may change between runs, and writes
 * into the same record. Initialize keeps the context and archive with a reference each. Install,
 * Uninstall and Launch all end in Run, which logs the call name and fills whatever summary
 * SetSummary last gave.
 */
#include "agent/objectmodel/objects/testing/test_launcher.h"

#include <memory>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace objects_testing {

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// The archive's attribute, or kAbsent.
std::string AttributeOf(QVTKRLComponentI* archive, const char* name) {
  // Any failure to reach the archive or its collection gives kAbsent rather than an empty string,
  // so a test can tell a missing attribute from an empty one.
  QVTAttributeCollectionI* attributes = nullptr;
  if (archive == nullptr || plat::FAILED(archive->get_Attributes(&attributes))) return kAbsent;
  const BSTRHolderC bstr_name(S(name), false);
  std::int32_t exists = 0;
  // If this call fails, exists stays 0 and the text stays kAbsent.
  attributes->AttributeExists(bstr_name.Get(), &exists);
  std::string text = kAbsent;
  // The value is read only for a present name; for example, an archive without "encoding" records
  // "<absent>".
  if (exists != 0) text = Utf8(GetComponentAttribute(archive, S(name)));
  // Gives back the reference that get_Attributes handed out.
  attributes->Release();
  return text;
}

const char* TextOrNull(const std::optional<std::string>& text) {
  // Run calls this only for fields that are set, so there it always gives the text's buffer, which
  // lives as long as the script.
  return text ? text->c_str() : nullptr;
}

}  // namespace

// ---- TestLauncherC

TestLauncherC::TestLauncherC(const LauncherScriptT* script, LauncherRecordT* record)
    : script_(script), record_(record) {
  // created only ever grows; alive drops again in the destructor, and ClearRecord keeps it.
  ++record_->created;
  ++record_->alive;
}

TestLauncherC::~TestLauncherC() {
  // Drops the context reference taken in Initialize or SetContext.
  SetContext(nullptr);
  if (archive_ != nullptr) archive_->Release();
  --record_->alive;
}

plat::HRESULT TestLauncherC::QueryInterface(plat::REFIID iid, void** object) {
  // Only SummaryHolderI is refused, and only when the script says so; every other iid and a null
  // out go to the base.
  if (object != nullptr && iid == IID_SummaryHolderI && !script_->holds_summary) {
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  return ComObjectT::QueryInterface(iid, object);
}

plat::HRESULT TestLauncherC::Initialize(ArchiveLauncherI* /*parent*/, QVTKRContextI* context,
                                        QVTKRLComponentI* archive) {
  record_->calls.push_back("Initialize");
  record_->context = context;
  SetContext(context);
  // AddRef comes before Release so that initialising twice with the same archive never lets its
  // count reach zero in between.
  if (archive != nullptr) archive->AddRef();
  if (archive_ != nullptr) archive_->Release();
  archive_ = archive;
  return script_->initialize;
}

plat::HRESULT TestLauncherC::Install() {
  // The attributes are read at Install, not at Initialize, so the record shows the archive as
  // Install found it.
  record_->href = AttributeOf(archive_, "href");
  record_->stage_name = AttributeOf(archive_, "stageName");
  record_->full_name = AttributeOf(archive_, "fullName");
  record_->source_from_cache = AttributeOf(archive_, "sourceFromCache");
  record_->p2p_request = AttributeOf(archive_, "P2PRequest");
  record_->encoding = AttributeOf(archive_, "encoding");
  const FileNameC stage(GetComponentAttribute(archive_, S("stageName")));
  record_->stage_existed = GetFileService()->Exists(&stage);
  // The preferences are written before on_install runs, so the callback already sees them.
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  for (const auto& [name, value] : script_->preferences) {
    preferences.SetValueByName(S(name), S(value));
  }
  if (script_->on_install) {
    // The callback's status replaces script_->install but still goes through Run, so the call is
    // logged and the summary filled after the callback's work.
    const plat::HRESULT status = script_->on_install(this, context_, archive_);
    return Run("Install", status);
  }
  return Run("Install", script_->install);
}

plat::HRESULT TestLauncherC::Uninstall() { return Run("Uninstall", script_->uninstall); }

plat::HRESULT TestLauncherC::Launch() { return Run("Launch", script_->launch); }

plat::HRESULT TestLauncherC::Run(const char* call, plat::HRESULT status) {
  record_->calls.push_back(call);
  // This reflects only the latest operation, since each Run overwrites it.
  record_->had_summary = summary_ != nullptr;
  if (summary_ != nullptr) {
    summary_->SetFlags(script_->flags);
    // Flags are always written; the texts only when set, so unset fields leave the summary's
    // values as they were.
    if (script_->name) summary_->SetName(TextOrNull(script_->name));
    if (script_->title) summary_->SetTitle(TextOrNull(script_->title));
    if (script_->version) summary_->SetVersion(TextOrNull(script_->version));
    if (script_->type) summary_->SetType(TextOrNull(script_->type));
    if (script_->extra_a) summary_->SetExtraA(TextOrNull(script_->extra_a));
  }
  return status;
}

plat::HRESULT TestLauncherC::GetContext(QVTKRContextI** context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  // The caller gets its own reference; with no context it gets null and still S_OK.
  if (context_ != nullptr) context_->AddRef();
  *context = context_;
  return plat::S_OK;
}

plat::HRESULT TestLauncherC::GetFirstNameText(plat::BSTR* text) {
  *text = BSTRHolderC(S("Test"), true).Get();
  return plat::S_OK;
}

plat::HRESULT TestLauncherC::GetSecondNameText(plat::BSTR* text) {
  *text = BSTRHolderC(S("Launcher"), true).Get();
  return plat::S_OK;
}

plat::HRESULT TestLauncherC::SetSummary(PkgSummaryC* summary) {
  // The summary is neither referenced nor released here.
  summary_ = summary;
  return plat::S_OK;
}

plat::HRESULT TestLauncherC::GetSummary(PkgSummaryC** summary) {
  if (summary == nullptr) return plat::E_INVALIDARG;
  *summary = summary_;
  return plat::S_OK;
}

void TestLauncherC::SetContext(QVTKRContextI* context) {
  // The new reference is taken before the old is dropped, for the same reason as in Initialize.
  if (context != nullptr) context->AddRef();
  if (context_ != nullptr) context_->Release();
  context_ = context;
}

// ---- TestLauncherRegistrationC

// Makes the registration's launchers; lives as long as the registration (its references are
// the registration's and the class table's).
class TestLauncherRegistrationC::FactoryC final : public CountedClassFactoryC {
 public:
  explicit FactoryC(TestLauncherRegistrationC* owner) : owner_(owner) {}

 protected:
  plat::IUnknown* Make() override {
    // The launcher has two interface bases, so the cast picks the ArchiveLauncherI path as the
    // IUnknown handed out.
    return static_cast<ArchiveLauncherI*>(new TestLauncherC(&owner_->script_, &owner_->record_));
  }

 private:
  TestLauncherRegistrationC* owner_;
};

TestLauncherRegistrationC::TestLauncherRegistrationC(const std::string& type,
                                                     LauncherScriptT script)
    : name_(std::string("QVT.kR.Launcher.") + type),
      script_(std::move(script)),
      factory_(new FactoryC(this)) {
  // This is the registration's own reference, given back in the destructor.
  factory_->AddRef();
  // A fresh class id per registration keeps two registrations of the same type from clashing on
  // it.
  plat::CoCreateGuid(&clsid_);
  ComRegistryC* registry = GetComRegistry();
  registry->RegisterClassObject(clsid_, factory_, &cookie_);
  registry->RegisterName(S(name_), clsid_);
}

TestLauncherRegistrationC::~TestLauncherRegistrationC() {
  ComRegistryC* registry = GetComRegistry();
  // Undoes the constructor in reverse: the name first, then the class object by its cookie, then
  // the registration's reference on the factory.
  registry->UnregisterName(S(name_));
  registry->RevokeClassObject(cookie_);
  factory_->Release();
}

void TestLauncherRegistrationC::ClearRecord() {
  // Launchers still alive decrement alive when deleted. Keeping the count means that with one
  // alive at clearing, its later deletion brings alive to 0 and not to -1.
  const std::int32_t alive = record_.alive;
  record_ = LauncherRecordT();
  record_.alive = alive;
}

}  // namespace objects_testing
