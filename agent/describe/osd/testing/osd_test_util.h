// What the OSD tests share: a machine root with the folder C:\osd for description files, loading
// through a factory, and a dump of an object tree that shows every accessor's answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace osd_testing {

// "-" for an absent text, the text in double quotes otherwise; "<inconsistent>" when the result
// does not say what the out value says.
inline std::string Shown(bool present, const char* text) {
  // TextOf seeds text with "unset", so an accessor that returns false but leaves the seed shows
  // "<inconsistent>". So does one that returns true with a null text.
  if (present != (text != nullptr)) return "<inconsistent>";
  return present ? "\"" + std::string(text) + "\"" : "-";
}

inline std::string ShownInteger(bool present, std::int32_t value) {
  // Callers seed -7, so a false answer that leaves the seed untouched shows "<inconsistent>",
  // while one that writes 0 shows "-". A present value must be non-negative: 512 shows "512", and
  // -1 shows "<inconsistent>".
  if (!present) return value == 0 ? "-" : "<inconsistent>";
  return value >= 0 ? std::to_string(value) : "<inconsistent>";
}

inline std::string ShownFlag(bool present, bool value) {
  // An absent flag must stay false: (true,false) gives "false", (false,false) gives "-", and
  // (false,true) gives "<inconsistent>".
  return present ? (value ? "true" : "false") : (value ? "<inconsistent>" : "-");
}

inline std::string ShownString(const StringC& text) {
  // The 8-bit buffer is copied into the result before it is handed back with ReleaseSys8Buffer, so
  // nothing reads it after release. Even empty text is shown in quotes.
  char* buffer = text.GetSys8Buffer();
  std::string shown = "\"" + std::string(buffer) + "\"";
  text.ReleaseSys8Buffer(buffer);
  return shown;
}

// A text accessor's answer.
template <typename Object>
std::string TextOf(const Object* object, bool (Object::*get)(const char**) const) {
  // The non-null seed is what lets Shown tell an out value left untouched from one cleared to
  // null.
  const char* text = "unset";
  const bool present = (object->*get)(&text);
  return Shown(present, text);
}

// Declared ahead so that Dump, defined first, can call it; the definition below recurses into each
// child.
void DumpObject(const osd_BaseI* object, int depth, std::string* out);

// One line per object, indented by depth, with its kind and every accessor's answer; children
// in iteration order.
inline std::string Dump(const osd_BaseI* object) {
  std::string out;
  // A null root gives an empty dump rather than a line.
  if (object != nullptr) DumpObject(object, 0, &out);
  return out;
}

inline void DumpObject(const osd_BaseI* object, int depth, std::string* out) {
  // Two spaces per level, so depth 2 gives four spaces.
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  // Each branch tests one kind with osd_IsA and casts only after that test succeeds; the first
  // matching branch writes the line.
  if (osd_IsA<osd_DocumentC>(object)) {
    auto* o = static_cast<const osd_DocumentC*>(object);
    line += "SOFTPKG name=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetName) +
            " version=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetVersion) +
            " type=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetType) +
            " format=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetFormat) +
            " href=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetHref) +
            " abstract=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetAbstract) +
            " title=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetTitle) +
            " license=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetLicense) +
            " splash=" + TextOf<osd_DocumentI>(o, &osd_DocumentI::GetSplash) +
            " selfupdate=" + (o->IsSelfUpdate() ? "1" : "0") +
            " selfpatch=" + (o->IsSelfPatch() ? "1" : "0");
  } else if (osd_IsA<osd_ImplementationC>(object)) {
    auto* o = static_cast<const osd_ImplementationC*>(object);
    // The -7 seeds let ShownInteger catch an out value left untouched on a false answer.
    std::int32_t disk = -7;
    std::int32_t mem = -7;
    const bool has_disk = o->GetDiskSize(&disk);
    const bool has_mem = o->GetMemSize(&mem);
    line += "IMPLEMENTATION disksize=" + ShownInteger(has_disk, disk) +
            " memsize=" + ShownInteger(has_mem, mem) +
            " impltype=" + TextOf<osd_ImplementationI>(o, &osd_ImplementationI::GetImplType) +
            " vm=" + TextOf<osd_ImplementationI>(o, &osd_ImplementationI::GetVm) +
            " banner=" + TextOf<osd_ImplementationI>(o, &osd_ImplementationI::GetBanner) +
            " bannerhyperlink=" +
            TextOf<osd_ImplementationI>(o, &osd_ImplementationI::GetBannerHyperlink) +
            " digest=" + TextOf<osd_ImplementationI>(o, &osd_ImplementationI::GetDigest) +
            " hasdependency=" + (o->HasDependency() ? "1" : "0");
  } else if (osd_IsA<osd_DependencyC>(object)) {
    auto* o = static_cast<const osd_DependencyC*>(object);
    line += "DEPENDENCY action=" + TextOf<osd_DependencyI>(o, &osd_DependencyI::GetAction) +
            " type=" + TextOf<osd_DependencyI>(o, &osd_DependencyI::GetType) +
            " pkgname=" + TextOf<osd_DependencyI>(o, &osd_DependencyI::GetPkgName) +
            " platform=" + (o->HasPlatformChild() ? "1" : "0");
  } else if (osd_IsA<osd_CalloutC>(object)) {
    auto* o = static_cast<const osd_CalloutC*>(object);
    // Seeded false so that an absent answer that leaves the flag alone shows "-".
    bool mandatory = false;
    const bool has_mandatory = o->GetMandatory(&mandatory);
    line += "CALLOUT action=" + TextOf<osd_CalloutI>(o, &osd_CalloutI::GetAction) +
            " type=" + TextOf<osd_CalloutI>(o, &osd_CalloutI::GetType) +
            " pkgname=" + TextOf<osd_CalloutI>(o, &osd_CalloutI::GetPkgName) +
            " platform=" + (o->HasPlatformChild() ? "1" : "0") +
            " clsid=" + TextOf<osd_CalloutI>(o, &osd_CalloutI::GetClsid) +
            " class=" + TextOf<osd_CalloutI>(o, &osd_CalloutI::GetClass) +
            " mandatory=" + ShownFlag(has_mandatory, mandatory) + " hrefs=[";
    // The hrefs appear in index order, separated by spaces; a null href shows "-", so two hrefs
    // give [\"x\" -].
    for (std::int32_t i = 0; i < o->GetCodeBaseCount(); ++i) {
      const char* href = o->GetCodeBaseHref(i);
      line += (i > 0 ? " " : "") + Shown(href != nullptr, href);
    }
    line += "] attributes=[";
    const StringArrayC& names = o->GetAttributeNames();
    const StringArrayC& values = o->GetAttributeValues();
    // Names and values are paired by index. With three names and two values, the marker comes
    // first and then only two pairs follow.
    if (names.Count() != values.Count()) line += "<inconsistent>";
    for (std::uint32_t i = 0; i < names.Count() && i < values.Count(); ++i) {
      line += (i > 0 ? " " : "") + ShownString(*names.At(i)) + "=" + ShownString(*values.At(i));
    }
    line += "]";
  } else if (osd_IsA<osd_CodeBaseC>(object)) {
    auto* o = static_cast<const osd_CodeBaseC*>(object);
    std::int32_t size = -7;
    const bool has_size = o->GetSize(&size);
    line += "CODEBASE filename=" + TextOf<osd_CodeBaseI>(o, &osd_CodeBaseI::GetFileName) +
            " href=" + TextOf<osd_CodeBaseI>(o, &osd_CodeBaseI::GetHref) +
            " size=" + ShownInteger(has_size, size);
  } else if (osd_IsA<osd_SymbolC>(object)) {
    auto* o = static_cast<const osd_SymbolC*>(object);
    line += "SYMBOL name=" + TextOf<osd_SymbolI>(o, &osd_SymbolI::GetName) +
            " value=" + TextOf<osd_SymbolI>(o, &osd_SymbolI::GetValue) +
            " mode=" + TextOf<osd_SymbolI>(o, &osd_SymbolI::GetMode);
  } else if (osd_IsA<osd_UserDomainC>(object)) {
    auto* o = static_cast<const osd_UserDomainC*>(object);
    bool inherit = false;
    bool user_select = false;
    const bool has_inherit = o->GetInherit(&inherit);
    const bool has_user_select = o->GetUserSelect(&user_select);
    line += "USERDOMAIN default=" + TextOf<osd_UserDomainI>(o, &osd_UserDomainI::GetDefault) +
            " inherit=" + ShownFlag(has_inherit, inherit) +
            " userselect=" + ShownFlag(has_user_select, user_select);
  } else if (osd_IsA<osd_HardwareValueC>(object)) {
    auto* o = static_cast<const osd_HardwareValueC*>(object);
    line += "HARDWAREVALUE value=" + TextOf<osd_HardwareValueI>(o, &osd_HardwareValueI::GetValue) +
            " match=" + TextOf<osd_HardwareValueI>(o, &osd_HardwareValueI::GetMatch);
  } else if (osd_IsA<osd_PrerequisiteC>(object)) {
    auto* o = static_cast<const osd_PrerequisiteC*>(object);
    line += "PREREQ type=" + TextOf<osd_PrerequisiteI>(o, &osd_PrerequisiteI::GetType);
    const char* name = "unset";
    const char* version = "unset";
    const char* match = "unset";
    const char* code = "unset";
    // On true, each of the four outs is shown, as "-" when it is null. On false, the outs are
    // compared with their seeds, and any change adds a marker.
    if (o->GetSoftware(&name, &version, &match, &code)) {
      line += " software(" + Shown(name != nullptr, name) + " " +
              Shown(version != nullptr, version) + " " + Shown(match != nullptr, match) + " " +
              Shown(code != nullptr, code) + ")";
    } else if (std::string(name) + version + match + code != "unsetunsetunsetunset") {
      line += " <software outs touched>";
    }
    const char* class_name = "unset";
    const char* property = "unset";
    // Same rule as the software outs, for the two hardware outs.
    if (o->GetHardware(&class_name, &property)) {
      line += " hardware(" + Shown(class_name != nullptr, class_name) + " " +
              Shown(property != nullptr, property) + ")";
    } else if (std::string(class_name) + property != "unsetunset") {
      line += " <hardware outs touched>";
    }
  } else if (osd_IsA<osd_PropertyC>(object)) {
    auto* o = static_cast<const osd_PropertyC*>(object);
    line += "PROPERTY name=" + ShownString(o->GetName()) + " value=" + ShownString(o->GetValue());
  } else {
    // These kinds share osd_ValueI and differ only by type id, so they are matched by exact
    // GetTypeId equality rather than by osd_IsA.
    struct ValueKindT {
      osd_TypeId id;
      const char* name;
    } const kValueKinds[] = {
        {osd_OsC::TypeId(), "OS"},
        {osd_OsVersionC::TypeId(), "OSVERSION"},
        {osd_ArchitectureC::TypeId(), "ARCHITECTURE"},
        {osd_LocaleC::TypeId(), "LOCALE"},
        {osd_LanguageC::TypeId(), "LANGUAGE"},
        {osd_ProcessorC::TypeId(), "PROCESSOR"},
    };
    const char* kind = nullptr;
    for (const ValueKindT& value_kind : kValueKinds) {
      if (object->GetTypeId() == value_kind.id) kind = value_kind.name;
    }
    // An object of none of the listed kinds still gets a line, and its children are still dumped.
    if (kind == nullptr) {
      line += "<unknown object>";
    } else {
      auto* o = dynamic_cast<const osd_ValueI*>(object);
      line += std::string(kind) + " value=" + TextOf<osd_ValueI>(o, &osd_ValueI::GetValue);
    }
  }
  *out += line + "\n";
  osd_IteratorC it;
  osd_IteratorC end;
  // Each child is dumped one level deeper, in Begin/Next order; End is queried again into the same
  // iterator on every pass.
  for (object->Begin(&it); it.NotEquals(*object->End(&end)); it.Next()) {
    DumpObject(it.Current(), depth + 1, out);
  }
}

// A document the fixture's factory gives back when the pointer goes.
struct ReleaserT {
  // The fixture's factory_, which must outlive every DocumentT made from it; the deleter gives the
  // document back to that factory rather than deleting it.
  osd_DocumentFactoryC* factory;
  void operator()(osd_DocumentI* document) const { factory->ReleaseDocument(document); }
};
using DocumentT = std::unique_ptr<osd_DocumentI, ReleaserT>;

// A private machine root with the empty folder C:\osd, and a factory.
class OsdTest : public ::testing::Test {
 protected:
  // Write depends on this folder. ASSERT in SetUp ends the test before its body runs.
  void SetUp() override { ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\osd", nullptr)); }

  // Writes the bytes to C:\osd\<name> and returns that path.
  static std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = "C:\\osd\\" + name;
    // EXPECT rather than ASSERT: a failed write is reported with its path, and the path is still
    // returned, so the load goes ahead.
    EXPECT_TRUE(plat::testing::WriteLayerFile(path, bytes)) << path;
    return path;
  }
  // The Linux path of C:\osd\<name>.
  std::string LinuxPath(const std::string& name) const {
    // For example, "case1.osd" maps to <root>/drive_c/osd/case1.osd.
    return machine_.path() + "/drive_c/osd/" + name;
  }
  DocumentT LoadPath(const std::string& path, ngi_InteractionManagerI* manager = nullptr) {
    // The manager may be null. A null document is never passed to the deleter, because unique_ptr
    // skips it.
    return DocumentT(factory_.LoadDocument(path.c_str(), manager), ReleaserT{&factory_});
  }
  // The bytes written to a file of their own and loaded.
  DocumentT Load(const std::string& bytes) {
    // The counter names the files case1.osd, case2.osd and so on, so several loads in one test
    // never overwrite each other.
    return LoadPath(Write("case" + std::to_string(++files_) + ".osd", bytes));
  }

  // Declared before factory_, so the root is built first and destroyed last.
  plat::testing::TempMachineRoot machine_;
  osd_DocumentFactoryC factory_;
  int files_ = 0;
};

}  // namespace osd_testing
