// The callout manager's records, built from the CALLOUT element of a package description that
// the input describes (its attributes: some of the names the records read, some of the input's
// own, with values of the input's own; and up to 59 CODEBASE children), and the callout
// registry given the input's event names.
//
// Checks: a description that loads gives one record of its NAME with every codebase in order,
// the class id when the CLSID text reads as one (else null), the mapper's identity as the detail
// and MAPFILE's default unless the element names one; each event name registers a served action
// class once (a second time answers 1), yields a multi-action of one entry, and deregisters;
// a class that cannot be created is refused; deactivation deletes the record and every object.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_manager.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/objects/guid.h"
#include "common/foundation/object_count.h"
#include "common/foundation/text_conversions.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr char kEventSeparator = '\x1f';
constexpr const char* kKnownNames[] = {"CLSID", "CLASS", "NAME", "MAPFILE", "MANDATORY", "clsid"};
// {7E570000-CA11-4F00-A000-000000000001}: a class no one serves.
constexpr plat::CLSID kMissingClass = {
    0x7E570000, 0xCA11, 0x4F00, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

std::int32_t LiveObjects() {
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

// An attribute name the XML reader accepts: letters, digits and '_' of the text, after an 'a'
// when it would begin with a digit or be empty.
std::string AttributeName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      name += c;
    }
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(0, "a");
  return name;
}

// The text as a well-formed attribute value: markup characters as entities, control characters
// as spaces, and bytes from 0x80 as the characters of those numbers.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (byte < 0x20) {
      escaped += ' ';
    } else if (byte >= 0x80) {
      escaped += "&#" + std::to_string(byte) + ";";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Property(CalloutPackageC& record, const char* name) {
  StringC value;
  FUZZ_CHECK(record.GetProperty(FromSystem8(name), &value) == plat::S_OK);
  return Sys8StringBufC(value).Text();
}

const plat::WCHAR* WideData(const WideStringBufC& text) {
  return reinterpret_cast<const plat::WCHAR*>(text.Text());
}

void CheckPackageRecord(CalloutPackageC& record, const std::set<std::string>& upper_names,
                        std::int32_t codebases) {
  FUZZ_CHECK(Sys8StringBufC(record.package_name).Text() == std::string("Fuzz"));
  FUZZ_CHECK(record.CodebaseCount() == codebases);
  for (std::int32_t i = 0; i < codebases; ++i) {
    FUZZ_CHECK(Sys8StringBufC(record.Codebase(i)).Text() == "c" + std::to_string(i) + ".osd");
  }
  FUZZ_CHECK(record.mandatory == 0 || record.mandatory == 1);
  FUZZ_CHECK(record.installed == 0 && record.registered == 0);
  if (upper_names.count("MAPFILE") == 0) FUZZ_CHECK(Property(record, "MAPFILE") == "eventmap.xml");
  if (upper_names.count("CLSID") == 0) {
    FUZZ_CHECK(record.clsid == plat::GUID_NULL);
  } else {
    GuidC parsed;
    (void)parsed.FromText(FromSystem8(Property(record, "CLSID").c_str()));
    FUZZ_CHECK(parsed.Value() == record.clsid);
  }
  const std::string detail = Sys8StringBufC(record.detail).Text();
  if (!record.prog_id.IsEmpty()) {
    FUZZ_CHECK(detail == Sys8StringBufC(record.prog_id).Text());
  } else if (upper_names.count("CLSID") != 0) {
    FUZZ_CHECK(detail == Property(record, "CLSID"));
  } else {
    FUZZ_CHECK(detail.empty());
  }
}

void CheckEvents(KrlCalloutRegistryC* registry, KrlCalloutManagerC* manager,
                 const std::vector<std::string>& events) {
  std::set<std::string> registered;
  for (const std::string& event : events) {
    const WideStringBufC wide(FromSystem8(event.c_str()));
    const StringC exact = StringC::FromWideText(WideData(wide));
    const std::string key = Sys8StringBufC(exact).Text();
    const bool first = registered.insert(key).second;
    FUZZ_CHECK(registry->RegisterAction(WideData(wide), CLSID_KrlCalloutMultiAction) ==
               (first ? plat::S_OK : 1));
    FUZZ_CHECK(registry->RegisterAction(WideData(wide), kMissingClass) == plat::E_UNEXPECTED);
    KrlCalloutMultiActionC* actions = nullptr;
    FUZZ_CHECK(registry->GetMultiAction(WideData(wide), &actions) == plat::S_OK);
    FUZZ_CHECK(actions != nullptr && actions->EntryCount() == 1);
    actions->Release();
    QVTKRLCalloutActionI* combined = nullptr;
    FUZZ_CHECK(manager->GetEventActions(WideData(wide), &combined) == plat::S_OK);
    FUZZ_CHECK(combined != nullptr);
    combined->Release();
  }
  for (const std::string& key : registered) {
    const WideStringBufC wide(FromSystem8(key.c_str()));
    FUZZ_CHECK(registry->DeregisterAction(WideData(wide), CLSID_KrlCalloutMultiAction) ==
               plat::S_OK);
    FUZZ_CHECK(registry->DeregisterAction(WideData(wide), CLSID_KrlCalloutMultiAction) == 1);
    KrlCalloutMultiActionC* actions = reinterpret_cast<KrlCalloutMultiActionC*>(1);
    FUZZ_CHECK(registry->GetMultiAction(WideData(wide), &actions) == 1 && actions == nullptr);
  }
  FUZZ_CHECK(registry->PairCount() == 0 && registry->InstanceCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    // The multi-action class serves as the action class the events register.
    auto* factory = new KrlCalloutMultiActionFactoryC();
    plat::DWORD cookie = 0;
    const bool registered = plat::SUCCEEDED(
        plat::CoRegisterClassObject(CLSID_KrlCalloutMultiAction, factory,
                                    plat::CLSCTX_INPROC_SERVER, plat::REGCLS_MULTIPLEUSE, &cookie));
    factory->Release();
    const bool entered = fuzz::EnterFuzzFolder();
    // What the registry's first log lines make for the process (the log manager and its
    // loggers, which count as live objects) is there before any input is counted.
    auto* registry = new KrlCalloutRegistryC();
    registry->AddRef();
    (void)registry->RegisterAction(u"warm", CLSID_KrlCalloutMultiAction);
    (void)registry->RegisterAction(u"warm", kMissingClass);
    (void)registry->DeregisterAction(u"warm", CLSID_KrlCalloutMultiAction);
    registry->Release();
    return registered && entered;
  }();
  FUZZ_CHECK(ready);

  FuzzInputC input(data, size);
  const std::uint32_t attribute_count = input.Below(8);
  std::set<std::string> names;
  std::set<std::string> upper_names;
  std::string attributes;
  for (std::uint32_t i = 0; i < attribute_count; ++i) {
    const std::uint32_t pick = input.Below(8);
    std::string name = pick < std::size(kKnownNames) ? kKnownNames[pick] : "";
    std::string given = input.TextUntil('\0');
    if (name.empty()) name = AttributeName(given);
    const std::string value = input.TextUntil('\0');
    if (!names.insert(name).second) continue;
    upper_names.insert(Upper(name));
    attributes += " " + name + "=\"" + Escaped(value) + "\"";
  }
  const std::int32_t codebases = static_cast<std::int32_t>(input.Below(60));
  std::vector<std::string> events;
  while (!input.Empty() && events.size() < 16) events.push_back(input.TextUntil(kEventSeparator));

  std::string description = "<SOFTPKG NAME=\"Fuzz\"><IMPLEMENTATION><CALLOUT" + attributes + ">";
  for (std::int32_t i = 0; i < codebases; ++i) {
    description += "<CODEBASE HREF=\"c" + std::to_string(i) + ".osd\"/>";
  }
  description += "</CALLOUT></IMPLEMENTATION></SOFTPKG>";
  const std::string path = fuzz::WriteInputFile("callout.osd", description);

  const std::int32_t live = LiveObjects();
  auto* manager = new KrlCalloutManagerC();
  manager->AddRef();
  const StringC name = manager->LoadCalloutPackages(FromSystem8(path.c_str()));
  FUZZ_CHECK(manager->RecordCount() == (name.IsEmpty() ? 0u : 1u));
  // Names that differ only in letter case stand for one property, whichever of them came last.
  const bool distinct = names.size() == upper_names.size();
  if (manager->RecordCount() == 1) {
    CalloutPackageC& record = *manager->Records().front();
    if (distinct) CheckPackageRecord(record, upper_names, codebases);
    CheckEvents(record.Registry(), manager, events);
  }
  FUZZ_CHECK(manager->DeactivateCalloutPackages(u"Fuzz", nullptr) == plat::S_OK);
  FUZZ_CHECK(manager->RecordCount() == 0);
  FUZZ_CHECK(manager->Release() == 0);
  FUZZ_CHECK(LiveObjects() == live);
  return 0;
}
