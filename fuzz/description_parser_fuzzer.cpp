// Package descriptions: the input is a description file's bytes, written under the fuzz machine's
// C:\fuzz and loaded through the document factory (the validating parser, the element objects and
// the sweep of the parser's allocations), then walked and given back.
//
// Checks: a load of an existing file reports no error; every object is of one of the element
// classes, and every accessor's result says what its out value says; a walk from Begin reaches End
// after GetCount children and never nests deeper than kOsdMaxDepth; a callout's code-base hrefs
// are those of its code-base children and its attribute arrays have one value per name; the raw
// text is the file read in text mode (CR LF as LF, nothing from a Ctrl-Z on) and saves back with
// CR LF; the sweep leaves the registry empty and no parse error behind. Under the sanitizers, no
// byte is read or written past a buffer and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser_registry.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/testing/layer_files.h"

namespace {

void CheckOptionalText(bool present, const char* text) {
  FUZZ_CHECK(present == (text != nullptr));
  if (text != nullptr) fuzz::ReadAll(text, std::strlen(text) + 1);
}

template <typename Object>
void CheckTexts(const Object* object,
                std::initializer_list<bool (Object::*)(const char**) const> getters) {
  for (auto get : getters) {
    const char* text = "unset";
    const bool present = (object->*get)(&text);
    CheckOptionalText(present, text);
  }
}

// An integer accessor's answer.
template <typename Object>
void CheckInteger(const Object* object, bool (Object::*get)(std::int32_t*) const) {
  std::int32_t value = -7;
  const bool present = (object->*get)(&value);
  FUZZ_CHECK(present ? value >= 0 : value == 0);
}

void CheckString(const StringC& text) {
  char* buffer = text.GetSys8Buffer();
  fuzz::ReadAll(buffer, std::strlen(buffer) + 1);
  text.ReleaseSys8Buffer(buffer);
}

void CheckObject(const osd_BaseI* object, int depth);

void CheckChildren(const osd_BaseI* object, int depth) {
  osd_IteratorC it;
  osd_IteratorC end;
  object->Begin(&it);
  object->End(&end);
  std::int32_t count = 0;
  for (; it.NotEquals(end); it.Next()) {
    FUZZ_CHECK(it.Current() != nullptr);
    CheckObject(it.Current(), depth + 1);
    ++count;
  }
  FUZZ_CHECK(it.Current() == nullptr);
  if (count > 0) FUZZ_CHECK(depth < kOsdMaxDepth);
  const osd_IteratorC past = it.Next();
  FUZZ_CHECK(past.Equals(end));
}

void CheckCallout(const osd_CalloutC* callout) {
  CheckTexts<osd_CalloutI>(callout, {&osd_CalloutI::GetAction, &osd_CalloutI::GetType,
                                     &osd_CalloutI::GetClsid, &osd_CalloutI::GetClass});
  const char* action = nullptr;
  FUZZ_CHECK(callout->GetAction(&action) && std::strcmp(action, "Install") == 0);
  const char* package = "unset";
  FUZZ_CHECK(!callout->GetPkgName(&package) && package == nullptr);
  FUZZ_CHECK(!callout->HasPlatformChild());
  bool mandatory = false;
  if (!callout->GetMandatory(&mandatory)) FUZZ_CHECK(!mandatory);
  FUZZ_CHECK(callout->GetCodeBaseCount() == callout->Children().GetCount());
  for (std::int32_t i = 0; i < callout->GetCodeBaseCount(); ++i) {
    const osd_BaseI* child = callout->Children().GetAt(i);
    FUZZ_CHECK(osd_IsA<osd_CodeBaseC>(child));
    const char* href = nullptr;
    static_cast<const osd_CodeBaseC*>(child)->GetHref(&href);
    const char* kept = callout->GetCodeBaseHref(i);
    FUZZ_CHECK((href == nullptr) == (kept == nullptr));
    if (href != nullptr) FUZZ_CHECK(href != kept && std::strcmp(href, kept) == 0);
  }
  FUZZ_CHECK(callout->GetCodeBaseHref(-1) == nullptr);
  FUZZ_CHECK(callout->GetCodeBaseHref(callout->GetCodeBaseCount()) == nullptr);
  const StringArrayC& names = callout->GetAttributeNames();
  const StringArrayC& values = callout->GetAttributeValues();
  FUZZ_CHECK(names.Count() == values.Count());
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    CheckString(*names.At(i));
    CheckString(*values.At(i));
  }
}

void CheckObject(const osd_BaseI* object, int depth) {
  FUZZ_CHECK(depth < kOsdMaxDepth);
  bool flag = true;
  if (osd_IsA<osd_DocumentC>(object)) {
    auto* o = static_cast<const osd_DocumentC*>(object);
    CheckTexts<osd_DocumentI>(
        o, {&osd_DocumentI::GetAbstract, &osd_DocumentI::GetLicense, &osd_DocumentI::GetTitle,
            &osd_DocumentI::GetSplash, &osd_DocumentI::GetName, &osd_DocumentI::GetVersion,
            &osd_DocumentI::GetType, &osd_DocumentI::GetFormat, &osd_DocumentI::GetHref,
            &osd_DocumentI::GetSourcePath});
    if (depth > 0) FUZZ_CHECK(o->GetRawText() == nullptr);
  } else if (osd_IsA<osd_ImplementationC>(object)) {
    auto* o = static_cast<const osd_ImplementationC*>(object);
    CheckInteger<osd_ImplementationI>(o, &osd_ImplementationI::GetDiskSize);
    CheckInteger<osd_ImplementationI>(o, &osd_ImplementationI::GetMemSize);
    CheckTexts<osd_ImplementationI>(
        o, {&osd_ImplementationI::GetImplType, &osd_ImplementationI::GetVm,
            &osd_ImplementationI::GetBanner, &osd_ImplementationI::GetBannerHyperlink,
            &osd_ImplementationI::GetDigest});
    o->HasDependency();
  } else if (osd_IsA<osd_DependencyC>(object)) {
    auto* o = static_cast<const osd_DependencyC*>(object);
    CheckTexts<osd_DependencyI>(
        o, {&osd_DependencyI::GetAction, &osd_DependencyI::GetType, &osd_DependencyI::GetPkgName});
    const char* action = nullptr;
    FUZZ_CHECK(o->GetAction(&action));
    o->HasPlatformChild();
  } else if (osd_IsA<osd_CalloutC>(object)) {
    CheckCallout(static_cast<const osd_CalloutC*>(object));
  } else if (osd_IsA<osd_CodeBaseC>(object)) {
    auto* o = static_cast<const osd_CodeBaseC*>(object);
    CheckTexts<osd_CodeBaseI>(o, {&osd_CodeBaseI::GetFileName, &osd_CodeBaseI::GetHref});
    CheckInteger<osd_CodeBaseI>(o, &osd_CodeBaseI::GetSize);
  } else if (osd_IsA<osd_SymbolC>(object)) {
    CheckTexts<osd_SymbolI>(static_cast<const osd_SymbolC*>(object),
                            {&osd_SymbolI::GetName, &osd_SymbolI::GetValue, &osd_SymbolI::GetMode});
  } else if (osd_IsA<osd_UserDomainC>(object)) {
    auto* o = static_cast<const osd_UserDomainC*>(object);
    CheckTexts<osd_UserDomainI>(o, {&osd_UserDomainI::GetDefault});
    if (!o->GetInherit(&flag)) FUZZ_CHECK(!flag);
    flag = true;
    if (!o->GetUserSelect(&flag)) FUZZ_CHECK(!flag);
  } else if (osd_IsA<osd_HardwareValueC>(object)) {
    CheckTexts<osd_HardwareValueI>(static_cast<const osd_HardwareValueC*>(object),
                                   {&osd_HardwareValueI::GetValue, &osd_HardwareValueI::GetMatch});
  } else if (osd_IsA<osd_PrerequisiteC>(object)) {
    auto* o = static_cast<const osd_PrerequisiteC*>(object);
    CheckTexts<osd_PrerequisiteI>(o, {&osd_PrerequisiteI::GetType});
    const char* texts[6] = {};
    const bool software = o->GetSoftware(&texts[0], &texts[1], &texts[2], &texts[3]);
    const bool hardware = o->GetHardware(&texts[4], &texts[5]);
    FUZZ_CHECK(!(software && hardware));
    for (const char* text : texts) CheckOptionalText(text != nullptr, text);
  } else if (osd_IsA<osd_PropertyC>(object)) {
    auto* o = static_cast<const osd_PropertyC*>(object);
    CheckString(o->GetName());
    CheckString(o->GetValue());
  } else {
    FUZZ_CHECK(osd_IsA<osd_OsC>(object) || osd_IsA<osd_OsVersionC>(object) ||
               osd_IsA<osd_ArchitectureC>(object) || osd_IsA<osd_LocaleC>(object) ||
               osd_IsA<osd_LanguageC>(object) || osd_IsA<osd_ProcessorC>(object));
    CheckTexts<osd_ValueI>(dynamic_cast<const osd_ValueI*>(object), {&osd_ValueI::GetValue});
  }
  CheckChildren(object, depth);
}

// The bytes as a text-mode read gives them: nothing from a Ctrl-Z on, each CR LF as LF.
std::string TextModeRead(const std::string& bytes) {
  const std::string data = bytes.substr(0, bytes.find('\x1A'));
  std::string text;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text += data[i];
  }
  return text;
}

// The text up to its first NUL, as a text-mode write gives it: each LF as CR LF.
std::string TextModeWrite(const std::string& text) {
  std::string bytes;
  for (const char c : text.substr(0, text.find('\0'))) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static osd_DocumentFactoryC* factory = new osd_DocumentFactoryC;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::WriteInputFile("description.osd", bytes);

  osd_DocumentI* document = factory->LoadDocument(path.c_str(), nullptr);
  const char* error_text = nullptr;
  FUZZ_CHECK(factory->GetLastError(&error_text) == 0);
  FUZZ_CHECK(error_text != nullptr && error_text[0] == '\0');
  FUZZ_CHECK(descparser::TrackedAllocationCount() == 0);
  FUZZ_CHECK(descparser::GetLastParseError() == nullptr);
  // A report is that of a syntax error: its position, the open elements and a message.
  const std::string report = factory->GetParseReport();
  if (!report.empty()) {
    FUZZ_CHECK(report.rfind("Error: Parsing(", 0) == 0);
    FUZZ_CHECK(report.find("\nContext: ") != std::string::npos);
  }
  if (document != nullptr) {
    FUZZ_CHECK(osd_IsA<osd_DocumentC>(document));
    CheckObject(document, 0);
    const char* raw = static_cast<osd_DocumentC*>(document)->GetRawText();
    FUZZ_CHECK(raw != nullptr);
    const std::string expected = TextModeRead(bytes);
    FUZZ_CHECK(std::string(raw) == expected.substr(0, expected.find('\0')));
    const std::string saved = fuzz::InputPath("saved.osd");
    FUZZ_CHECK(document->SaveRawText(saved.c_str()) == 0);
    FUZZ_CHECK(plat::testing::ReadLayerFile(saved) == TextModeWrite(raw));
  }
  factory->ReleaseDocument(document);
  FUZZ_CHECK(factory->GetLastError(nullptr) == 0);
  return 0;
}
