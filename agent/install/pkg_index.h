// The package cache index "dir2pkg.xml": one "Package" element per cached package under the
// root "CachedPackages" (Version "1.0"), each with up to 17 attributes, an empty value never
// written. lod_XmlPkgC is one entry, lod_PkgXmlDocC the document and its root in one, and
// lod_PackageTypeHandlerC builds them while the XML reader parses the file. The older line form
// "dir2pkg.txt" is read once, when an index is converted from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/files/file_name.h"
#include "common/foundation/string_handle.h"
#include "common/xml/xml_model.h"
#include "common/xml/xml_reader.h"

// A null child, or an index that is not below the count.
inline constexpr std::uint32_t kPkgIndexBadChild = 0xE075000D;

// The attributes of an entry, in the order they are written.
enum PkgEntryFieldT : std::uint32_t {
  kPkgName,
  kPkgDirectory,
  kPkgCatalogName,
  kPkgInstallDate,
  kPkgPolicyName,
  kPkgPolicyGuid,
  kPkgPolicyVersion,
  kPkgPolicyType,
  kPkgPackageObjectId,
  kPkgInstallType,
  kPkgPostponedVersion,
  kPkgPostponePeriodStart,
  kPkgPostponePeriodEnd,
  kPkgExclusive,
  kPkgRemovable,
  kPkgPolicyInstalled,
  kPkgSecurityPatchName,
  kPkgFieldCount,
};
inline constexpr const char* kPkgEntryAttributes[kPkgFieldCount] = {"Name",
                                                                    "Directory",
                                                                    "CatalogName",
                                                                    "InstallDate",
                                                                    "PolicyName",
                                                                    "PolicyGuid",
                                                                    "PolicyVersion",
                                                                    "PolicyType",
                                                                    "PackageObjectId",
                                                                    "InstallType",
                                                                    "PostponedVersion",
                                                                    "PostponePeriodStart",
                                                                    "PostponePeriodEnd",
                                                                    "Exclusive",
                                                                    "Removable",
                                                                    "PolicyInstalled",
                                                                    "SecurityPatchName"};

// The name of an entry's application directory: "pkg" and the number in at least five digits.
StringC PkgDirectoryName(std::int64_t number);

class lod_XmlPkgC : public XmlNodeI {
 public:
  lod_XmlPkgC() = default;
  // Each pair set in order through SetAttribute.
  lod_XmlPkgC(const StringArrayC& names, const StringArrayC& values, std::uint32_t count);

  void GetName(StringC* name) override;
  // Stores the value under the attribute of exactly that name; other names are ignored.
  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  // A child is taken and dropped.
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC&) override { return 0; }
  std::uint32_t AddEntityReference(const StringC&) override { return 0; }
  // The non-empty attributes in table order.
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;

  const StringC& Get(PkgEntryFieldT field) const { return fields_[field]; }
  void Set(PkgEntryFieldT field, const StringC& value) { fields_[field] = value; }
  // "True" or "Yes" (letter case ignored) read true; anything else false.
  bool GetFlag(PkgEntryFieldT field) const;

 private:
  std::array<StringC, kPkgFieldCount> fields_;
};

class lod_PkgXmlDocC : public XmlDocumentI, public XmlParentI {
 public:
  lod_PkgXmlDocC() = default;
  ~lod_PkgXmlDocC() override;

  // XmlDocumentI: the document is its own root, without document-type identifiers.
  XmlParentI* GetRoot() override { return this; }
  void GetPublicId(StringC* id) override { *id = StringC(); }
  void GetSystemId(StringC* id) override { *id = StringC(); }

  // XmlParentI: "CachedPackages"; its attributes are ignored, so the Version read is always
  // written back as "1.0".
  void GetName(StringC* name) override;
  std::uint32_t SetAttribute(const StringC&, const StringC&) override { return 0; }
  // A "Package" element is appended; another node is dropped; null is refused.
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC&) override { return 0; }
  std::uint32_t AddEntityReference(const StringC&) override { return 0; }
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
  std::uint32_t GetChildCount() override { return static_cast<std::uint32_t>(entries_.size()); }
  XmlNodeI* GetChild(std::uint32_t index) override { return Entry(index); }

  // A "Package" element inserted before the entry at the index (appended past the end).
  std::uint32_t InsertChild(std::uint32_t index, XmlNodeI* node);
  // Deletes the entry at the index.
  std::uint32_t RemoveChild(std::uint32_t index);
  // Null past the end.
  lod_XmlPkgC* Entry(std::uint32_t index) const {
    return index < entries_.size() ? entries_[index].get() : nullptr;
  }
  std::uint32_t EntryCount() const { return static_cast<std::uint32_t>(entries_.size()); }

 private:
  std::vector<std::unique_ptr<lod_XmlPkgC>> entries_;
};

class lod_PackageTypeHandlerC : public XmlDocTypeHandlerI {
 public:
  void GetName(StringC* name) override;
  // A new lod_PkgXmlDocC whatever the root element is called.
  std::uint32_t BuildDocument(const StringC& name, const StringArrayC& names,
                              const StringArrayC& values, std::uint32_t count,
                              XmlDocumentI** document) override;
  // A lod_XmlPkgC for "Package"; no node for anything else, which drops it with its content.
  std::uint32_t BuildElement(XmlNodeI* parent, const StringC& name, const StringArrayC& names,
                             const StringArrayC& values, std::uint32_t count,
                             XmlNodeI** node) override;
  void ResolveEntity(StringC* text, const StringC&) override { *text = StringC(); }
};

// Appends the entries of a "dir2pkg.txt" file to the document and deletes the file. A line
// passes when its first word (up to the first blank or tab) is "pkg" and a number other than 0
// followed by its name, tab-separated catalog name and install date; lines whose first blank is
// not the ninth character give nothing. False when the file cannot be opened (it stays).
bool ConvertLegacyIndex(const FileNameC& path, lod_PkgXmlDocC* document);
