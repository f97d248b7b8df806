// The element objects of an OSD package description: one class per element kind the agent
// understands, built from the parser's element tree and independent of it afterwards (every text
// is the object's own copy). Everything that reads a description after it is loaded works with
// these objects.
//
// Conventions of the accessors: a text accessor sets *out to the object's own text (valid while
// the object lives) or to null and returns whether the text is present; an integer accessor sets
// *out to the value, or 0 when absent, and returns whether it is present (a negative number
// counts as absent); a flag accessor sets *out and returns whether the attribute was present.
//
// Children are recognised by their class's type identity (GetTypeId against the class's
// TypeId()), and walked in document order:
//   osd_IteratorC it, end;
//   for (object->Begin(&it); it.NotEquals(*object->End(&end)); it.Next()) ... it.Current() ...
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"

namespace descparser {
class Element;
}

// A class's type identity: the address of a per-class tag, unique in the process.
using osd_TypeId = const void*;

// Objects nest at most this many levels below and including the one built first; the children
// of an element at the last level are ignored like unknown elements, so that no description can
// nest deep enough to exhaust the stack of the build (or of the destruction).
inline constexpr std::int32_t kOsdMaxDepth = 100;

class osd_IteratorC;
class osd_BaseC;

class osd_BaseI {
 public:
  virtual ~osd_BaseI() = default;
  virtual osd_TypeId GetTypeId() const = 0;
  // Fill *it for the object's children (index 0, or the count for End) and return it.
  virtual osd_IteratorC* Begin(osd_IteratorC* it) const = 0;
  virtual osd_IteratorC* End(osd_IteratorC* it) const = 0;
};

// A position in a child collection; a null collection is an empty one.
class osd_IteratorC {
 public:
  osd_IteratorC() = default;
  osd_IteratorC(const osd_BaseC* collection, std::int32_t index)
      : collection_(collection), index_(index) {}

  osd_IteratorC& Assign(const osd_IteratorC& other);
  // The child at the index; null without a collection or at or past the count.
  osd_BaseI* Current() const;
  // One step on, unless there is no collection or the index is at the count already.
  osd_IteratorC& Next();
  osd_IteratorC& PostIncrement() { return Next(); }
  // The same collection, and the same index or both indexes at or past the count.
  bool Equals(const osd_IteratorC& other) const;
  bool NotEquals(const osd_IteratorC& other) const { return !Equals(other); }

 private:
  const osd_BaseC* collection_ = nullptr;
  std::int32_t index_ = 0;
};

// The ordered child collection; it owns its children.
class osd_BaseC : public osd_BaseI {
 public:
  osd_BaseC() = default;
  ~osd_BaseC() override;
  osd_BaseC(const osd_BaseC&) = delete;
  osd_BaseC& operator=(const osd_BaseC&) = delete;

  static osd_TypeId TypeId();
  osd_TypeId GetTypeId() const override { return TypeId(); }
  osd_IteratorC* Begin(osd_IteratorC* it) const override;
  osd_IteratorC* End(osd_IteratorC* it) const override;

  // Deletes the children and makes n empty places (none for n <= 0).
  void SetCount(std::int32_t n);
  // Stores the child (taking it over) at an index below the count; otherwise deletes it.
  void SetAt(std::int32_t index, osd_BaseI* child);
  // The child at the index, null at or past the count (or below 0).
  osd_BaseI* GetAt(std::int32_t index) const;
  std::int32_t GetCount() const { return count_; }

 private:
  std::unique_ptr<std::unique_ptr<osd_BaseI>[]> children_;
  std::int32_t count_ = 0;
};

// ---- the interfaces

class osd_PropertyI : public osd_BaseI {
 public:
  virtual StringC GetName() const = 0;
  virtual StringC GetValue() const = 0;
};

class osd_DependencyI : public osd_BaseI {
 public:
  virtual bool GetAction(const char** out) const = 0;
  virtual bool GetType(const char** out) const = 0;
  virtual bool GetPkgName(const char** out) const = 0;
  // At least one OS, LANGUAGE or ARCHITECTURE child (never for a callout).
  virtual bool HasPlatformChild() const = 0;
};

class osd_CalloutI : public osd_DependencyI {
 public:
  virtual bool GetClsid(const char** out) const = 0;
  virtual bool GetClass(const char** out) const = 0;
  virtual bool GetMandatory(bool* out) const = 0;
  virtual std::int32_t GetCodeBaseCount() const = 0;
  // Null for an index below 0 or not below the count.
  virtual const char* GetCodeBaseHref(std::int32_t index) const = 0;
  // Every attribute of the element, names and values at the same indexes, in name order.
  virtual const StringArrayC& GetAttributeNames() const = 0;
  virtual const StringArrayC& GetAttributeValues() const = 0;
};

class osd_DocumentI : public osd_BaseI {
 public:
  virtual bool GetAbstract(const char** out) const = 0;
  virtual bool GetLicense(const char** out) const = 0;
  virtual bool GetTitle(const char** out) const = 0;
  virtual bool GetSplash(const char** out) const = 0;
  virtual bool GetName(const char** out) const = 0;
  virtual bool GetVersion(const char** out) const = 0;
  virtual bool GetType(const char** out) const = 0;
  virtual bool GetFormat(const char** out) const = 0;
  virtual bool GetHref(const char** out) const = 0;
  // SELFUPDATE present, or the NAME is the self-update package's.
  virtual bool IsSelfUpdate() const = 0;
  virtual bool IsSelfPatch() const = 0;
  virtual bool GetSourcePath(const char** out) const = 0;
  // Writes the raw text (up to its NUL) to the path in text mode, replacing the file: 0 written,
  // 1 the path's directory does not exist (nothing written), 2 the file cannot be opened.
  virtual std::int32_t SaveRawText(const char* path) const = 0;
  // Takes over a buffer from new char[] holding the file's text, freeing the previous one.
  virtual void SetRawText(char* text) = 0;
  // Keeps a copy of the path or URL the description came from and returns that copy.
  virtual const char* SetSourcePath(const char* path) = 0;
};

class osd_CodeBaseI : public osd_BaseI {
 public:
  virtual bool GetFileName(const char** out) const = 0;
  virtual bool GetHref(const char** out) const = 0;
  virtual bool GetSize(std::int32_t* out) const = 0;
};

class osd_ImplementationI : public osd_BaseI {
 public:
  virtual bool GetDiskSize(std::int32_t* out) const = 0;
  virtual bool GetMemSize(std::int32_t* out) const = 0;
  virtual bool GetImplType(const char** out) const = 0;
  virtual bool GetVm(const char** out) const = 0;
  virtual bool GetBanner(const char** out) const = 0;
  virtual bool GetBannerHyperlink(const char** out) const = 0;
  // The MD5 digest (a digest element whose ALGORITHM is MD5).
  virtual bool GetDigest(const char** out) const = 0;
  // At least one DEPENDENCY child.
  virtual bool HasDependency() const = 0;
};

// ARCHITECTURE, LOCALE, LANGUAGE, OS, OSVERSION and PROCESSOR: a VALUE each.
class osd_ValueI : public osd_BaseI {
 public:
  virtual bool GetValue(const char** out) const = 0;
};
class osd_ArchitectureI : public osd_ValueI {};
class osd_LocaleI : public osd_ValueI {};
class osd_LanguageI : public osd_ValueI {};
class osd_OsI : public osd_ValueI {};
class osd_OsVersionI : public osd_ValueI {};
class osd_ProcessorI : public osd_ValueI {};

class osd_SymbolI : public osd_BaseI {
 public:
  virtual bool GetName(const char** out) const = 0;
  virtual bool GetValue(const char** out) const = 0;
  virtual bool GetMode(const char** out) const = 0;
};

class osd_UserDomainI : public osd_BaseI {
 public:
  virtual bool GetDefault(const char** out) const = 0;
  virtual bool GetInherit(bool* out) const = 0;
  virtual bool GetUserSelect(bool* out) const = 0;
};

class osd_HardwareValueI : public osd_BaseI {
 public:
  virtual bool GetValue(const char** out) const = 0;
  virtual bool GetMatch(const char** out) const = 0;
};

class osd_PrerequisiteI : public osd_BaseI {
 public:
  virtual bool GetType(const char** out) const = 0;
  // For TYPE "Software" (any case): the four texts (each may be null) and true; else false and
  // the outs untouched.
  virtual bool GetSoftware(const char** name, const char** version, const char** match,
                           const char** product_code) const = 0;
  // The same for TYPE "Hardware".
  virtual bool GetHardware(const char** class_name, const char** property) const = 0;
};

// ---- the classes
//
// Each is built from its parse element (which must live while the constructor runs, and only
// then) and owns its children through its collection.

// An owned copy of a parser text; null stays null.
using osd_TextT = std::unique_ptr<char[]>;

// What every element class shares: the child collection and the type identity of the class.
template <typename Interface, typename Self>
class osd_ElementC : public Interface {
 public:
  static osd_TypeId TypeId() {
    static const char tag = 0;
    return &tag;
  }
  osd_TypeId GetTypeId() const override { return TypeId(); }
  osd_IteratorC* Begin(osd_IteratorC* it) const override { return children_.Begin(it); }
  osd_IteratorC* End(osd_IteratorC* it) const override { return children_.End(it); }
  const osd_BaseC& Children() const { return children_; }

 protected:
  osd_BaseC children_;
};

class osd_DocumentC final : public osd_ElementC<osd_DocumentI, osd_DocumentC> {
 public:
  explicit osd_DocumentC(descparser::Element* element);

  bool GetAbstract(const char** out) const override;
  bool GetLicense(const char** out) const override;
  bool GetTitle(const char** out) const override;
  bool GetSplash(const char** out) const override;
  bool GetName(const char** out) const override;
  bool GetVersion(const char** out) const override;
  bool GetType(const char** out) const override;
  bool GetFormat(const char** out) const override;
  bool GetHref(const char** out) const override;
  bool IsSelfUpdate() const override { return self_update_; }
  bool IsSelfPatch() const override { return self_patch_; }
  bool GetSourcePath(const char** out) const override;
  std::int32_t SaveRawText(const char* path) const override;
  void SetRawText(char* text) override;
  const char* SetSourcePath(const char* path) override;

  const char* GetRawText() const { return raw_text_.get(); }

 private:
  osd_TextT abstract_, license_, title_, splash_, name_, version_, type_, format_, href_;
  osd_TextT raw_text_;
  osd_TextT source_path_;
  bool self_update_ = false;
  bool self_patch_ = false;
};

class osd_ImplementationC final : public osd_ElementC<osd_ImplementationI, osd_ImplementationC> {
 public:
  explicit osd_ImplementationC(descparser::Element* element);

  bool GetDiskSize(std::int32_t* out) const override;
  bool GetMemSize(std::int32_t* out) const override;
  bool GetImplType(const char** out) const override;
  bool GetVm(const char** out) const override;
  bool GetBanner(const char** out) const override;
  bool GetBannerHyperlink(const char** out) const override;
  bool GetDigest(const char** out) const override;
  bool HasDependency() const override;

 private:
  std::int32_t disk_size_ = -1;
  std::int32_t mem_size_ = -1;
  osd_TextT impl_type_, vm_, banner_, banner_hyperlink_, digest_;
};

class osd_DependencyC final : public osd_ElementC<osd_DependencyI, osd_DependencyC> {
 public:
  explicit osd_DependencyC(descparser::Element* element);

  bool GetAction(const char** out) const override;
  bool GetType(const char** out) const override;
  bool GetPkgName(const char** out) const override;
  bool HasPlatformChild() const override;

 private:
  osd_TextT action_, type_, pkg_name_;
};

class osd_CodeBaseC final : public osd_ElementC<osd_CodeBaseI, osd_CodeBaseC> {
 public:
  explicit osd_CodeBaseC(descparser::Element* element);

  bool GetFileName(const char** out) const override;
  bool GetHref(const char** out) const override;
  bool GetSize(std::int32_t* out) const override;

 private:
  osd_TextT file_name_, href_;
  std::int32_t size_ = -1;
};

// The six classes of one VALUE.
template <typename Interface, typename Self>
class osd_ValueC : public osd_ElementC<Interface, Self> {
 public:
  explicit osd_ValueC(descparser::Element* element);
  bool GetValue(const char** out) const override;

 private:
  osd_TextT value_;
};

class osd_ArchitectureC final : public osd_ValueC<osd_ArchitectureI, osd_ArchitectureC> {
  using osd_ValueC::osd_ValueC;
};
class osd_LocaleC final : public osd_ValueC<osd_LocaleI, osd_LocaleC> {
  using osd_ValueC::osd_ValueC;
};
class osd_LanguageC final : public osd_ValueC<osd_LanguageI, osd_LanguageC> {
  using osd_ValueC::osd_ValueC;
};
class osd_OsVersionC final : public osd_ValueC<osd_OsVersionI, osd_OsVersionC> {
  using osd_ValueC::osd_ValueC;
};
class osd_ProcessorC final : public osd_ValueC<osd_ProcessorI, osd_ProcessorC> {
  using osd_ValueC::osd_ValueC;
};
// OS has children: OSVERSION and ENVSYMBOL.
class osd_OsC final : public osd_ValueC<osd_OsI, osd_OsC> {
 public:
  explicit osd_OsC(descparser::Element* element);
};

class osd_SymbolC final : public osd_ElementC<osd_SymbolI, osd_SymbolC> {
 public:
  explicit osd_SymbolC(descparser::Element* element);

  bool GetName(const char** out) const override;
  bool GetValue(const char** out) const override;
  bool GetMode(const char** out) const override;

 private:
  osd_TextT name_, value_, mode_;
};

class osd_UserDomainC final : public osd_ElementC<osd_UserDomainI, osd_UserDomainC> {
 public:
  explicit osd_UserDomainC(descparser::Element* element);

  bool GetDefault(const char** out) const override;
  bool GetInherit(bool* out) const override;
  bool GetUserSelect(bool* out) const override;

 private:
  osd_TextT default_;
  bool inherit_ = false;
  bool user_select_ = false;
  bool inherit_present_ = false;
  bool user_select_present_ = false;
};

class osd_HardwareValueC final : public osd_ElementC<osd_HardwareValueI, osd_HardwareValueC> {
 public:
  explicit osd_HardwareValueC(descparser::Element* element);

  bool GetValue(const char** out) const override;
  bool GetMatch(const char** out) const override;

 private:
  osd_TextT value_, match_;
};

class osd_PrerequisiteC final : public osd_ElementC<osd_PrerequisiteI, osd_PrerequisiteC> {
 public:
  explicit osd_PrerequisiteC(descparser::Element* element);

  bool GetType(const char** out) const override;
  bool GetSoftware(const char** name, const char** version, const char** match,
                   const char** product_code) const override;
  bool GetHardware(const char** class_name, const char** property) const override;

 private:
  osd_TextT type_, name_, match_, version_, product_code_, class_, property_;
};

class osd_PropertyC final : public osd_ElementC<osd_PropertyI, osd_PropertyC> {
 public:
  explicit osd_PropertyC(descparser::Element* element);

  StringC GetName() const override { return name_; }
  StringC GetValue() const override { return value_; }

 private:
  StringC name_;
  StringC value_;
};

class osd_CalloutC final : public osd_ElementC<osd_CalloutI, osd_CalloutC> {
 public:
  explicit osd_CalloutC(descparser::Element* element);

  // Always "Install".
  bool GetAction(const char** out) const override;
  bool GetType(const char** out) const override;
  // Always absent.
  bool GetPkgName(const char** out) const override;
  bool HasPlatformChild() const override { return false; }
  bool GetClsid(const char** out) const override;
  bool GetClass(const char** out) const override;
  bool GetMandatory(bool* out) const override;
  std::int32_t GetCodeBaseCount() const override;
  const char* GetCodeBaseHref(std::int32_t index) const override;
  const StringArrayC& GetAttributeNames() const override { return attribute_names_; }
  const StringArrayC& GetAttributeValues() const override { return attribute_values_; }

 private:
  osd_TextT type_, clsid_, class_;
  bool mandatory_ = false;
  bool mandatory_present_ = false;
  std::unique_ptr<osd_TextT[]> code_base_hrefs_;
  std::int32_t code_base_count_ = 0;
  StringArrayC attribute_names_;
  StringArrayC attribute_values_;
};

// True when the object is of the class (by type identity); null is of no class.
template <typename Class>
bool osd_IsA(const osd_BaseI* object) {
  return object != nullptr && object->GetTypeId() == Class::TypeId();
}
