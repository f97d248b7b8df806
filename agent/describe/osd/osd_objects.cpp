/*
 * Turns a parsed package description into the object tree declared in the header, with one object
 * for each element that a form table names. Each constructor copies its element's attributes, and
 * the texts of children that do not become objects, into owned copies. It then calls BuildChildren
 * with its own form table, which walks the children twice: once to count and size the osd_BaseC
 * collection, once to create each child through NewObject, whose constructors recurse in the same
 * way. A thread-local level counter stops child building at kOsdMaxDepth. Accessors hand out
 * pointers into the copies through TextOut and IntegerOut.
 */
#include "agent/describe/osd/osd_objects.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "agent/describe/lines/self_update.h"
#include "agent/describe/parser/element_tree.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"
#include "common/runtime/paths.h"
#include "platform/fs.h"

namespace {

using descparser::Attribute;
using descparser::Element;
using descparser::Enumeration;

// The element kinds that become objects.
enum class KindE {
  kNone,
  kDocument,
  kImplementation,
  kDependency,
  kCodeBase,
  kArchitecture,
  kLocale,
  kLanguage,
  kOs,
  kOsVersion,
  kProcessor,
  kSymbol,
  kUserDomain,
  kHardwareValue,
  kPrerequisite,
  kProperty,
  kCallout,
};

// An element name (any letter case) and the object it becomes.
struct FormT {
  const char* name;
  KindE kind;
};

// Children of a SOFTPKG that become objects; any other child goes to the document constructor's
// text reader, which ignores names it does not know.
constexpr FormT kDocumentChildren[] = {
    {"IMPLEMENTATION", KindE::kImplementation},
    {"DEPENDENCY", KindE::kDependency},
    {"Veldrane:UserDomain", KindE::kUserDomain},
    {"USERDOMAIN", KindE::kUserDomain},
    {"KORRIMAT::USERDOMAIN", KindE::kUserDomain},
    {"Veldrane:Symbol", KindE::kSymbol},
    {"SYMBOL", KindE::kSymbol},
    {"KORRIMAT::SYMBOL", KindE::kSymbol},
    {"Veldrane:Property", KindE::kProperty},
    {"KORRIMAT::PROPERTY", KindE::kProperty},
};

constexpr FormT kImplementationChildren[] = {
    {"DEPENDENCY", KindE::kDependency},
    {"LANGUAGE", KindE::kLanguage},
    {"LOCALE", KindE::kLocale},
    {"ARCHITECTURE", KindE::kArchitecture},
    {"OS", KindE::kOs},
    {"PROCESSOR", KindE::kProcessor},
    {"CODEBASE", KindE::kCodeBase},
    {"Veldrane:Symbol", KindE::kSymbol},
    {"SYMBOL", KindE::kSymbol},
    {"KORRIMAT::SYMBOL", KindE::kSymbol},
    {"Veldrane:Callout", KindE::kCallout},
    {"CALLOUT", KindE::kCallout},
    {"KORRIMAT::CALLOUT", KindE::kCallout},
    {"Veldrane:Prereq", KindE::kPrerequisite},
    {"KORRIMAT::PREREQ", KindE::kPrerequisite},
};

// A SOFTPKG inside a DEPENDENCY is built as a whole nested document, so descriptions can recurse;
// the level counter in BuildChildren bounds that.
constexpr FormT kDependencyChildren[] = {
    {"SOFTPKG", KindE::kDocument},
    {"CODEBASE", KindE::kCodeBase},
    {"OS", KindE::kOs},
    {"ARCHITECTURE", KindE::kArchitecture},
    {"LANGUAGE", KindE::kLanguage},
    {"Veldrane:Symbol", KindE::kSymbol},
    {"SYMBOL", KindE::kSymbol},
    {"KORRIMAT::SYMBOL", KindE::kSymbol},
};

// Only these two become children of an OS; its own VALUE is read by osd_ValueC.
constexpr FormT kOsChildren[] = {
    {"OSVERSION", KindE::kOsVersion},
    {"ENVSYMBOL", KindE::kSymbol},
};

constexpr FormT kPrerequisiteChildren[] = {
    {"KORRIMAT::HARDWAREVALUE", KindE::kHardwareValue},
    {"Veldrane:HardwareValue", KindE::kHardwareValue},
};

constexpr FormT kCalloutChildren[] = {
    {"CODEBASE", KindE::kCodeBase},
};

// Plain name lists, matched with IsOneOf, for children read as texts rather than built as objects.
constexpr const char* kSplashForms[] = {"Veldrane:Splash", "KORRIMAT::SPLASH"};
constexpr const char* kDigestForms[] = {"Veldrane:Digest", "DIGEST", "KORRIMAT::DIGEST"};

// What ToInteger gives for a missing text; IntegerOut treats it, and any other negative value, as
// absent.
constexpr std::int32_t kAbsentInteger = -1;

// Shifts only a to z; every other byte, including non-ASCII ones, compares as it is.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal without regard to ASCII letter case; false when either is null.
bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  // The loop stops at the first end of either string, so the final test is true only when both
  // ended together: "Md5" equals "MD5", but "MD" does not equal "MD5".
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiUpper(*a) != AsciiUpper(*b)) return false;
  }
  return *a == *b;
}

template <std::size_t N>
bool IsOneOf(const char* name, const char* const (&forms)[N]) {
  for (const char* form : forms) {
    if (EqualsNoCase(name, form)) return true;
  }
  return false;
}

template <std::size_t N>
KindE KindOf(const char* name, const FormT (&forms)[N]) {
  for (const FormT& form : forms) {
    if (EqualsNoCase(name, form.name)) return form.kind;
  }
  return KindE::kNone;
}

osd_TextT CopyText(const char* text) {
  // A missing attribute or text stays null, so accessors can report it as absent.
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  osd_TextT copy(new char[length + 1]);
  // Copies the terminating NUL too, which is why the buffer is length + 1.
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

// A signed decimal number: leading white space and one sign, then digits up to the first other
// character; no digits give 0. A value past the 32-bit range is cut to the nearest end of it (a
// size too large to hold stays a large size, a negative one stays absent).
std::int32_t ToInteger(const char* text) {
  if (text == nullptr) return kAbsentInteger;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // 2147483648, the magnitude of the 32-bit minimum. Growth stops once the value reaches it, so
  // the largest product is 2147483647 * 10 + 9, well inside 64 bits. For example, "99999999999"
  // stops growing at a value past 2147483647 and is cut to 2147483647.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < kLimit) value = value * 10 + (*text - '0');
  }
  // "-99999999999" goes below the 32-bit minimum and is cut to -2147483648, while "-2147483648"
  // comes out exactly. "  -42abc" gives -42; "-" or "abc" gives 0, which IntegerOut reports as
  // present.
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Only "true" in any letter case is true; "yes", "1" and null are false.
bool TrueText(const char* text) { return EqualsNoCase(text, "true"); }

// The out is optional. The result reports presence even when out is null, and an absent text sets
// *out to null.
bool TextOut(const osd_TextT& text, const char** out) {
  if (out != nullptr) *out = text.get();
  return text != nullptr;
}

bool IntegerOut(std::int32_t value, std::int32_t* out) {
  // Any negative value is absent, and absent reads as 0, so a caller that ignores the result gets
  // 0 rather than -1.
  const bool present = value >= 0;
  if (out != nullptr) *out = present ? value : 0;
  return present;
}

// Creates the object for a kind, passing the element so the new object reads its own subtree;
// kNone gives null.
osd_BaseI* NewObject(KindE kind, Element* element) {
  switch (kind) {
    case KindE::kDocument:
      return new osd_DocumentC(element);
    case KindE::kImplementation:
      return new osd_ImplementationC(element);
    case KindE::kDependency:
      return new osd_DependencyC(element);
    case KindE::kCodeBase:
      return new osd_CodeBaseC(element);
    case KindE::kArchitecture:
      return new osd_ArchitectureC(element);
    case KindE::kLocale:
      return new osd_LocaleC(element);
    case KindE::kLanguage:
      return new osd_LanguageC(element);
    case KindE::kOs:
      return new osd_OsC(element);
    case KindE::kOsVersion:
      return new osd_OsVersionC(element);
    case KindE::kProcessor:
      return new osd_ProcessorC(element);
    case KindE::kSymbol:
      return new osd_SymbolC(element);
    case KindE::kUserDomain:
      return new osd_UserDomainC(element);
    case KindE::kHardwareValue:
      return new osd_HardwareValueC(element);
    case KindE::kPrerequisite:
      return new osd_PrerequisiteC(element);
    case KindE::kProperty:
      return new osd_PropertyC(element);
    case KindE::kCallout:
      return new osd_CalloutC(element);
    case KindE::kNone:
      break;
  }
  return nullptr;
}

// The object levels being built on this thread, so that a description nested deeper than
// kOsdMaxDepth cannot exhaust the stack (the parser itself nests without recursion).
thread_local std::int32_t g_build_depth = 0;

class BuildLevelC {
 public:
  // Counts levels while a BuildChildren call is running. The destructor undoes the count on every
  // way out, so sibling subtrees each start from their parent's level.
  BuildLevelC() { ++g_build_depth; }
  ~BuildLevelC() { --g_build_depth; }
  BuildLevelC(const BuildLevelC&) = delete;
  BuildLevelC& operator=(const BuildLevelC&) = delete;
  // Tested after this level's increment. The top object's build runs at level 1, and the object
  // whose build runs at level 100 keeps its child elements only as texts, so at most 100 levels of
  // objects exist.
  bool MayHaveChildren() const { return g_build_depth < kOsdMaxDepth; }
};

// The two passes over the element's children: the first counts those that become objects and
// hands every other child to read_other (the texts a class reads from child elements); the second
// builds the objects, in document order. The element's one child enumeration is restarted by
// each walk; building a child walks only the child's own.
template <std::size_t N, typename ReadF>
void BuildChildren(Element* element, const FormT (&forms)[N], osd_BaseC* children,
                   ReadF read_other) {
  if (element == nullptr) return;
  BuildLevelC level;
  // Decided once for the whole level. When false, nothing is counted, so every child, object forms
  // included, goes to read_other and no collection is made.
  const bool build = level.MayHaveChildren();
  std::int32_t count = 0;
  Enumeration* walk = element->GetChildren();
  while (walk->HasMoreElements()) {
    auto* child = static_cast<Element*>(walk->NextElement());
    if (child == nullptr) continue;
    if (build && KindOf(child->GetTagName(), forms) != KindE::kNone) {
      ++count;
    } else {
      read_other(child);
    }
  }
  // A SetCount here would make no change, so an element without object children leaves the
  // collection empty.
  if (count == 0) return;
  children->SetCount(count);
  std::int32_t index = 0;
  // The second walk starts over on the same unchanged tree, so it meets the counted children in
  // the same order and fills indexes 0 to count - 1.
  walk = element->GetChildren();
  // Stops as soon as every counted child is built, without walking the rest of the enumeration.
  while (index < count && walk->HasMoreElements()) {
    auto* child = static_cast<Element*>(walk->NextElement());
    if (child == nullptr) continue;
    const KindE kind = KindOf(child->GetTagName(), forms);
    // SetAt takes ownership of the new object; read_other is not called in this pass, so texts are
    // read only once.
    if (kind != KindE::kNone) children->SetAt(index++, NewObject(kind, child));
  }
}

template <std::size_t N>
void BuildChildren(Element* element, const FormT (&forms)[N], osd_BaseC* children) {
  // For classes that read nothing from child elements: non-object children are just skipped.
  BuildChildren(element, forms, children, [](Element*) {});
}

// Calls take(name, value) for each attribute of the element, in the parser's order (by name).
template <typename TakeF>
void ForEachAttribute(Element* element, TakeF take) {
  if (element == nullptr) return;
  Enumeration* attributes = element->GetAttributes();
  while (attributes->HasMoreElements()) {
    auto* attribute = static_cast<Attribute*>(attributes->NextElement());
    // Attributes without a name are skipped; a null value is still passed on, and CopyText keeps
    // it null.
    if (attribute != nullptr && attribute->GetName() != nullptr) {
      take(attribute->GetName(), attribute->GetValue());
    }
  }
}

template <typename Class>
bool HasChildOf(const osd_BaseC& children) {
  for (std::int32_t i = 0; i < children.GetCount(); ++i) {
    if (osd_IsA<Class>(children.GetAt(i))) return true;
  }
  return false;
}

}  // namespace

// ---- the iterator and the collection

osd_IteratorC& osd_IteratorC::Assign(const osd_IteratorC& other) {
  // Copies both the collection and the position, so the two iterators then walk the same children.
  collection_ = other.collection_;
  index_ = other.index_;
  return *this;
}

osd_BaseI* osd_IteratorC::Current() const {
  // GetAt gives null past the count, so Current at End is null.
  return collection_ != nullptr ? collection_->GetAt(index_) : nullptr;
}

osd_IteratorC& osd_IteratorC::Next() {
  // Never moves past the count, so repeated Next calls stay at the end position.
  if (collection_ != nullptr && index_ < collection_->GetCount()) ++index_;
  return *this;
}

bool osd_IteratorC::Equals(const osd_IteratorC& other) const {
  // Iterators over different collections never compare equal, even when both are at their end.
  if (collection_ != other.collection_) return false;
  if (index_ == other.index_) return true;
  const std::int32_t count = collection_ != nullptr ? collection_->GetCount() : 0;
  // Any two positions at or past the end are equal. With 3 children, indexes 3 and 5 compare
  // equal; with no collection the count is 0, so two iterators without a collection always compare
  // equal.
  return index_ >= count && other.index_ >= count;
}

osd_BaseC::~osd_BaseC() = default;

osd_TypeId osd_BaseC::TypeId() {
  // The address of this function-local static is the collection's type identity, distinct from
  // each element class's own tag.
  static const char tag = 0;
  return &tag;
}

osd_IteratorC* osd_BaseC::Begin(osd_IteratorC* it) const {
  if (it != nullptr) *it = osd_IteratorC(this, 0);
  return it;
}

osd_IteratorC* osd_BaseC::End(osd_IteratorC* it) const {
  // End sits at the count, the position Next stops at.
  if (it != nullptr) *it = osd_IteratorC(this, count_);
  return it;
}

void osd_BaseC::SetCount(std::int32_t n) {
  // Frees any earlier children before the new places are made, so a second build replaces rather
  // than mixes.
  children_.reset();
  count_ = 0;
  if (n <= 0) return;
  // The new places start as null pointers; GetAt returns null for any place that SetAt has not
  // filled.
  children_ = std::make_unique<std::unique_ptr<osd_BaseI>[]>(static_cast<std::size_t>(n));
  count_ = n;
}

void osd_BaseC::SetAt(std::int32_t index, osd_BaseI* child) {
  // Taken over before the range check, so a child offered at a bad index is deleted rather than
  // leaked.
  std::unique_ptr<osd_BaseI> owned(child);
  if (index < 0 || index >= count_) return;
  children_[static_cast<std::size_t>(index)] = std::move(owned);
}

osd_BaseI* osd_BaseC::GetAt(std::int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

// ---- SOFTPKG

osd_DocumentC::osd_DocumentC(Element* element) {
  // Children first: the object forms are built, and the other children are checked here for the
  // four texts. A repeated text element replaces the earlier copy.
  BuildChildren(element, kDocumentChildren, &children_, [this](Element* child) {
    const char* tag = child->GetTagName();
    if (EqualsNoCase(tag, "ABSTRACT")) {
      abstract_ = CopyText(child->GetText());
    } else if (EqualsNoCase(tag, "TITLE")) {
      title_ = CopyText(child->GetText());
    } else if (EqualsNoCase(tag, "LICENSE")) {
      // LICENSE and the splash forms give their HREF attribute, not their text.
      license_ = CopyText(child->GetAttribute("HREF"));
    } else if (IsOneOf(tag, kSplashForms)) {
      splash_ = CopyText(child->GetAttribute("HREF"));
    }
  });
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "NAME")) {
      name_ = CopyText(value);
      // Both this and the SELFUPDATE attribute only ever set the flag, so the order of attributes
      // does not matter.
      if (EqualsNoCase(value, kSelfUpdatePackageId)) self_update_ = true;
    } else if (EqualsNoCase(name, "VERSION")) {
      version_ = CopyText(value);
    } else if (EqualsNoCase(name, "TYPE")) {
      type_ = CopyText(value);
    } else if (EqualsNoCase(name, "FORMAT")) {
      format_ = CopyText(value);
    } else if (EqualsNoCase(name, "HREF")) {
      href_ = CopyText(value);
    } else if (EqualsNoCase(name, "SELFUPDATE")) {
      // The attribute counts by its presence alone; its value is never read, so SELFUPDATE="false"
      // also marks the document. The same holds for SELFPATCH.
      self_update_ = true;
    } else if (EqualsNoCase(name, "SELFPATCH")) {
      self_patch_ = true;
    }
  });
}

bool osd_DocumentC::GetAbstract(const char** out) const { return TextOut(abstract_, out); }
bool osd_DocumentC::GetLicense(const char** out) const { return TextOut(license_, out); }
bool osd_DocumentC::GetTitle(const char** out) const { return TextOut(title_, out); }
bool osd_DocumentC::GetSplash(const char** out) const { return TextOut(splash_, out); }
bool osd_DocumentC::GetName(const char** out) const { return TextOut(name_, out); }
bool osd_DocumentC::GetVersion(const char** out) const { return TextOut(version_, out); }
bool osd_DocumentC::GetType(const char** out) const { return TextOut(type_, out); }
bool osd_DocumentC::GetFormat(const char** out) const { return TextOut(format_, out); }
bool osd_DocumentC::GetHref(const char** out) const { return TextOut(href_, out); }
bool osd_DocumentC::GetSourcePath(const char** out) const { return TextOut(source_path_, out); }

std::int32_t osd_DocumentC::SaveRawText(const char* path) const {
  // A null path counts as a file that cannot be opened.
  if (path == nullptr) return 2;
  const std::size_t length = std::strlen(path);
  std::unique_ptr<char[]> directory(new char[length + 2]);
  std::memcpy(directory.get(), path, length + 1);
  // The directory is checked on a copy of the path before anything is opened. A missing directory
  // gives 1, and no file is created.
  if (GetDirectoryPart(directory.get(), nullptr, 0) == nullptr ||
      !IsDirectoryName(directory.get())) {
    return 1;
  }
  // Mode "w" opens in text mode and empties any existing file.
  std::FILE* file = plat::crt::fopen(path, "w");
  if (file == nullptr) return 2;
  // A document without raw text still writes a file, an empty one.
  const char* text = raw_text_ != nullptr ? raw_text_.get() : "";
  const std::size_t size = std::strlen(text);
  // A write that does not reach the disk is no success: the caller would take a truncated copy
  // for the description.
  const bool written = std::fwrite(text, 1, size, file) == size;
  // fclose is checked as well, because data still buffered is written out only when the file
  // closes.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : 2;
}

// The unique_ptr frees with delete[], which is why the buffer must come from new char[]; the
// previous text is freed here.
void osd_DocumentC::SetRawText(char* text) { raw_text_.reset(text); }

const char* osd_DocumentC::SetSourcePath(const char* path) {
  // A null path clears any earlier source path and returns null.
  source_path_ = CopyText(path);
  return source_path_.get();
}

// ---- IMPLEMENTATION

osd_ImplementationC::osd_ImplementationC(Element* element) {
  BuildChildren(element, kImplementationChildren, &children_, [this](Element* child) {
    const char* tag = child->GetTagName();
    if (EqualsNoCase(tag, "DISKSIZE")) {
      // The size comes from the child's VALUE attribute through ToInteger; a missing attribute
      // leaves -1, reported as absent, and a negative value is likewise absent.
      disk_size_ = ToInteger(child->GetAttribute("VALUE"));
    } else if (EqualsNoCase(tag, "MEMSIZE")) {
      mem_size_ = ToInteger(child->GetAttribute("VALUE"));
    } else if (EqualsNoCase(tag, "IMPLTYPE")) {
      impl_type_ = CopyText(child->GetAttribute("VALUE"));
    } else if (EqualsNoCase(tag, "VM")) {
      vm_ = CopyText(child->GetAttribute("VALUE"));
    } else if (EqualsNoCase(tag, "BANNER")) {
      banner_ = CopyText(child->GetAttribute("HREF"));
    } else if (EqualsNoCase(tag, "BANNERHYPERLINK")) {
      banner_hyperlink_ = CopyText(child->GetAttribute("HREF"));
    } else if (IsOneOf(tag, kDigestForms) &&
               EqualsNoCase(child->GetAttribute("ALGORITHM"), "MD5")) {
      digest_ = CopyText(child->GetAttribute("VALUE"));
    }
  });
}

bool osd_ImplementationC::GetDiskSize(std::int32_t* out) const {
  return IntegerOut(disk_size_, out);
}
bool osd_ImplementationC::GetMemSize(std::int32_t* out) const { return IntegerOut(mem_size_, out); }
bool osd_ImplementationC::GetImplType(const char** out) const { return TextOut(impl_type_, out); }
bool osd_ImplementationC::GetVm(const char** out) const { return TextOut(vm_, out); }
bool osd_ImplementationC::GetBanner(const char** out) const { return TextOut(banner_, out); }
bool osd_ImplementationC::GetBannerHyperlink(const char** out) const {
  return TextOut(banner_hyperlink_, out);
}
bool osd_ImplementationC::GetDigest(const char** out) const { return TextOut(digest_, out); }
// True when at least one built child is an osd_DependencyC; a DEPENDENCY beyond the depth limit is
// not built and so does not count.
bool osd_ImplementationC::HasDependency() const { return HasChildOf<osd_DependencyC>(children_); }

// ---- DEPENDENCY

osd_DependencyC::osd_DependencyC(Element* element) {
  BuildChildren(element, kDependencyChildren, &children_);
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "ACTION")) {
      action_ = CopyText(value);
    } else if (EqualsNoCase(name, "TYPE")) {
      type_ = CopyText(value);
    } else if (EqualsNoCase(name, "PKGNAME")) {
      pkg_name_ = CopyText(value);
    }
  });
  // Filled in after all attributes are read, so a DEPENDENCY with no ACTION reports "Assert" and
  // GetAction is then always present.
  if (action_ == nullptr) action_ = CopyText("Assert");
}

bool osd_DependencyC::GetAction(const char** out) const { return TextOut(action_, out); }
bool osd_DependencyC::GetType(const char** out) const { return TextOut(type_, out); }
bool osd_DependencyC::GetPkgName(const char** out) const { return TextOut(pkg_name_, out); }
bool osd_DependencyC::HasPlatformChild() const {
  // A built OS, LANGUAGE or ARCHITECTURE child; OS children nested deeper do not count.
  return HasChildOf<osd_OsC>(children_) || HasChildOf<osd_LanguageC>(children_) ||
         HasChildOf<osd_ArchitectureC>(children_);
}

// ---- CODEBASE

osd_CodeBaseC::osd_CodeBaseC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "FILENAME")) {
      file_name_ = CopyText(value);
    } else if (EqualsNoCase(name, "HREF")) {
      href_ = CopyText(value);
    } else if (EqualsNoCase(name, "SIZE")) {
      // SIZE="" or a size with no digits gives 0, which counts as present; a negative size counts
      // as absent.
      size_ = ToInteger(value);
    }
  });
}

bool osd_CodeBaseC::GetFileName(const char** out) const { return TextOut(file_name_, out); }
bool osd_CodeBaseC::GetHref(const char** out) const { return TextOut(href_, out); }
bool osd_CodeBaseC::GetSize(std::int32_t* out) const { return IntegerOut(size_, out); }

// ---- the VALUE elements

template <typename Interface, typename Self>
osd_ValueC<Interface, Self>::osd_ValueC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    // Only VALUE is read; other attributes are ignored.
    if (EqualsNoCase(name, "VALUE")) value_ = CopyText(value);
  });
}

template <typename Interface, typename Self>
bool osd_ValueC<Interface, Self>::GetValue(const char** out) const {
  return TextOut(value_, out);
}

// The constructor and GetValue are defined only in this file, so each of the six classes is
// instantiated here for other files to use.
template class osd_ValueC<osd_ArchitectureI, osd_ArchitectureC>;
template class osd_ValueC<osd_LocaleI, osd_LocaleC>;
template class osd_ValueC<osd_LanguageI, osd_LanguageC>;
template class osd_ValueC<osd_OsI, osd_OsC>;
template class osd_ValueC<osd_OsVersionI, osd_OsVersionC>;
template class osd_ValueC<osd_ProcessorI, osd_ProcessorC>;

// The base constructor reads VALUE first, then the OS builds its OSVERSION and ENVSYMBOL children.
osd_OsC::osd_OsC(Element* element) : osd_ValueC(element) {
  BuildChildren(element, kOsChildren, &children_);
}

// ---- symbols, user domains, hardware values, prerequisites and properties

osd_SymbolC::osd_SymbolC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "NAME")) {
      name_ = CopyText(value);
    } else if (EqualsNoCase(name, "VALUE")) {
      value_ = CopyText(value);
    } else if (EqualsNoCase(name, "MODE")) {
      mode_ = CopyText(value);
    }
  });
}

bool osd_SymbolC::GetName(const char** out) const { return TextOut(name_, out); }
bool osd_SymbolC::GetValue(const char** out) const { return TextOut(value_, out); }
bool osd_SymbolC::GetMode(const char** out) const { return TextOut(mode_, out); }

osd_UserDomainC::osd_UserDomainC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "DEFAULT")) {
      default_ = CopyText(value);
    } else if (EqualsNoCase(name, "INHERIT")) {
      // The value and the presence are kept apart, so INHERIT="false" and no INHERIT can be told
      // apart through the result.
      inherit_ = TrueText(value);
      inherit_present_ = true;
    } else if (EqualsNoCase(name, "USERSELECT")) {
      user_select_ = TrueText(value);
      user_select_present_ = true;
    }
  });
}

bool osd_UserDomainC::GetDefault(const char** out) const { return TextOut(default_, out); }

bool osd_UserDomainC::GetInherit(bool* out) const {
  // *out is false when the attribute is missing; the result tells whether it was given.
  if (out != nullptr) *out = inherit_;
  return inherit_present_;
}

bool osd_UserDomainC::GetUserSelect(bool* out) const {
  if (out != nullptr) *out = user_select_;
  return user_select_present_;
}

osd_HardwareValueC::osd_HardwareValueC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "VALUE")) {
      value_ = CopyText(value);
    } else if (EqualsNoCase(name, "MATCH")) {
      match_ = CopyText(value);
    }
  });
}

bool osd_HardwareValueC::GetValue(const char** out) const { return TextOut(value_, out); }
bool osd_HardwareValueC::GetMatch(const char** out) const { return TextOut(match_, out); }

osd_PrerequisiteC::osd_PrerequisiteC(Element* element) {
  // Hardware values become children; the attributes are then read whatever the TYPE, and the
  // getters below choose by TYPE.
  BuildChildren(element, kPrerequisiteChildren, &children_);
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "TYPE")) {
      type_ = CopyText(value);
    } else if (EqualsNoCase(name, "NAME")) {
      name_ = CopyText(value);
    } else if (EqualsNoCase(name, "VERSION")) {
      version_ = CopyText(value);
    } else if (EqualsNoCase(name, "PRODUCTCODE")) {
      product_code_ = CopyText(value);
    } else if (EqualsNoCase(name, "CLASS")) {
      class_ = CopyText(value);
    } else if (EqualsNoCase(name, "PROPERTY")) {
      property_ = CopyText(value);
    } else if (EqualsNoCase(name, "MATCH")) {
      match_ = CopyText(value);
    }
  });
}

bool osd_PrerequisiteC::GetType(const char** out) const { return TextOut(type_, out); }

bool osd_PrerequisiteC::GetSoftware(const char** name, const char** version, const char** match,
                                    const char** product_code) const {
  // A missing TYPE compares as unequal, so the call returns false and leaves every out unchanged.
  if (!EqualsNoCase(type_.get(), "Software")) return false;
  // Each present out is set, to null when that attribute is missing.
  TextOut(name_, name);
  TextOut(version_, version);
  TextOut(match_, match);
  TextOut(product_code_, product_code);
  return true;
}

bool osd_PrerequisiteC::GetHardware(const char** class_name, const char** property) const {
  // Both outs stay unchanged unless TYPE is "Hardware" in any case.
  if (!EqualsNoCase(type_.get(), "Hardware")) return false;
  TextOut(class_, class_name);
  TextOut(property_, property);
  return true;
}

osd_PropertyC::osd_PropertyC(Element* element) {
  // With no element, both strings stay default-constructed.
  if (element == nullptr) return;
  // The name comes from the NAME attribute and the value from the element's text, each passed
  // through FromSystem8 into a StringC.
  name_ = FromSystem8(element->GetAttribute("NAME"));
  value_ = FromSystem8(element->GetText());
}

// ---- callouts

osd_CalloutC::osd_CalloutC(Element* element) {
  ForEachAttribute(element, [this](const char* name, const char* value) {
    if (EqualsNoCase(name, "CLSID")) {
      clsid_ = CopyText(value);
    } else if (EqualsNoCase(name, "CLASS")) {
      class_ = CopyText(value);
    } else if (EqualsNoCase(name, "TYPE")) {
      type_ = CopyText(value);
    } else if (EqualsNoCase(name, "MANDATORY")) {
      mandatory_ = TrueText(value);
      mandatory_present_ = true;
    }
    // Every attribute is recorded, the ones read above included, so names and values share an
    // index, in the parser's order.
    attribute_names_.Add(FromSystem8(name));
    attribute_values_.Add(FromSystem8(value));
  });
  // Built after the attributes; the order does not matter, since neither step reads what the other
  // makes.
  BuildChildren(element, kCalloutChildren, &children_);
  // Every child is a code base.
  code_base_count_ = children_.GetCount();
  if (code_base_count_ > 0) {
    code_base_hrefs_ = std::make_unique<osd_TextT[]>(static_cast<std::size_t>(code_base_count_));
    for (std::int32_t i = 0; i < code_base_count_; ++i) {
      const char* href = nullptr;
      // The cast keeps a null href for any child that is not an osd_CodeBaseC.
      if (auto* code_base = dynamic_cast<osd_CodeBaseC*>(children_.GetAt(i))) {
        code_base->GetHref(&href);
      }
      // A copy of each href, so the hrefs stay valid for the callout's whole life.
      code_base_hrefs_[static_cast<std::size_t>(i)] = CopyText(href);
    }
  }
}

bool osd_CalloutC::GetAction(const char** out) const {
  // A static text, so the pointer handed out stays valid after the object is gone.
  static const char kInstall[] = "Install";
  if (out != nullptr) *out = kInstall;
  return true;
}

bool osd_CalloutC::GetType(const char** out) const { return TextOut(type_, out); }

bool osd_CalloutC::GetPkgName(const char** out) const {
  // Always absent: *out is set to null and the result is false.
  if (out != nullptr) *out = nullptr;
  return false;
}

bool osd_CalloutC::GetClsid(const char** out) const { return TextOut(clsid_, out); }
bool osd_CalloutC::GetClass(const char** out) const { return TextOut(class_, out); }

bool osd_CalloutC::GetMandatory(bool* out) const {
  if (out != nullptr) *out = mandatory_;
  return mandatory_present_;
}

std::int32_t osd_CalloutC::GetCodeBaseCount() const { return code_base_count_; }

const char* osd_CalloutC::GetCodeBaseHref(std::int32_t index) const {
  // Checked against the stored count, so an index at or past it, or below 0, gives null rather
  // than reading outside the array.
  if (index < 0 || index >= code_base_count_) return nullptr;
  return code_base_hrefs_[static_cast<std::size_t>(index)].get();
}
