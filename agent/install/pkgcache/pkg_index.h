// The package cache index "dir2pkg.xml": one "Package" element per cached package under the
// root "CachedPackages" (Version "1.0"), each with up to 18 attributes, an empty value never
// written. lod_XmlPkgC is one entry, lod_PkgXmlDocC the document and its root in one, and
// lod_PackageTypeHandlerC builds them while the XML reader parses the file. The older line form
// "dir2pkg.txt" is read once, when an index is converted from it.
//
// An entry's Directory is joined to the cache directory, and removing the package deletes that
// path as a tree: only a Directory of "pkg" and decimal digits names an application directory.
// The cache sets other entries aside (WithholdEntry) as it reads an index; they are written
// back unchanged, so that the numbers they may still hold stay taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/file_name.h"
#include "common/foundation/arrays.h"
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
  // The process id (decimal) of the run that made the entry and has not committed it yet; the
  // commit clears it. An entry without InstallDate whose run has ended is what a killed first
  // install left. Readers that know only the attributes above drop it, which leaves an entry of
  // unknown state that is kept as it is.
  kPkgInstallingProcess,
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
                                                                    "SecurityPatchName",
                                                                    "InstallingProcess"};

inline constexpr char kPkgIndexVersion[] = "1.0";

// The name of an entry's application directory: "pkg" and the number in at least five digits.
StringC PkgDirectoryName(std::int64_t number);
// Whether the text is "pkg" (lower case) followed by at least min_digits decimal digits and
// nothing else: the only Directory values that stay inside the cache directory.
bool IsPkgDirectoryName(std::string_view text, std::size_t min_digits = 1);
bool IsPkgDirectoryName(const StringC& text, std::size_t min_digits = 1);
// The entry number of a Directory value: the decimal value of the digits that follow its first
// three characters (0 when none follow; digits beyond the range of the type stop the value).
std::int64_t PkgDirectoryNumber(std::string_view text);

class lod_XmlPkgC : public XmlNodeI {
 public:
  lod_XmlPkgC() = default;
  // Each pair set in order through SetAttribute.
  lod_XmlPkgC(const StringArrayC& names, const StringArrayC& values, std::uint32_t count);

  void GetName(StringC* name) override;
  // Stores the value under the attribute of exactly that name (letter case counts); other names
  // are ignored. Always 0.
  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  // A child is taken and dropped.
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC&) override { return 0; }
  std::uint32_t AddEntityReference(const StringC&) override { return 0; }
  // The non-empty attributes in table order.
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;

  const StringC& Get(PkgEntryFieldT field) const { return fields_[field]; }
  void Set(PkgEntryFieldT field, const StringC& value) { fields_[field] = value; }
  // The shared boolean rule: "True" or "Yes" (letter case ignored) read true; anything else,
  // a missing value included, false.
  bool GetFlag(PkgEntryFieldT field) const;

 private:
  StringC fields_[kPkgFieldCount];
};

class lod_PkgXmlDocC : public XmlDocumentI, public XmlParentI, public ObjArrayC {
 public:
  // Version "1.0", no entries.
  lod_PkgXmlDocC();
  // A document from the root's attributes, every one of which is ignored.
  lod_PkgXmlDocC(const StringArrayC& names, const StringArrayC& values, std::uint32_t count);
  // The entries go from the last to the first, then those set aside.
  ~lod_PkgXmlDocC() override;
  lod_PkgXmlDocC(const lod_PkgXmlDocC&) = delete;
  lod_PkgXmlDocC& operator=(const lod_PkgXmlDocC&) = delete;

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
  // Version, then the entries, then those set aside.
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
  std::uint32_t GetChildCount() override { return Count(); }
  XmlNodeI* GetChild(std::uint32_t index) override { return Entry(index); }
  void ReleaseElement(void* element) override;

  // A "Package" element inserted before the entry at the index (appended past the end); another
  // node is dropped; null is refused.
  std::uint32_t InsertChild(std::uint32_t index, XmlNodeI* node);
  // Deletes the entry at the index.
  std::uint32_t RemoveChild(std::uint32_t index);
  // Null past the end.
  lod_XmlPkgC* Entry(std::uint32_t index) const {
    return static_cast<lod_XmlPkgC*>(ObjectAt(index));
  }
  std::uint32_t EntryCount() const { return Count(); }
  const StringC& GetVersion() const { return version_; }

  // Moves the entry at the index out of the entries into those set aside: it is no entry any
  // more (no index, no search finds it) but it is written back with the document. Nothing past
  // the end.
  void WithholdEntry(std::uint32_t index);
  std::uint32_t WithheldCount() const { return static_cast<std::uint32_t>(withheld_.size()); }
  const lod_XmlPkgC* WithheldEntry(std::uint32_t index) const {
    return index < withheld_.size() ? withheld_[index].get() : nullptr;
  }

 private:
  StringC version_;
  std::vector<std::unique_ptr<lod_XmlPkgC>> withheld_;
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

// Appends the entries of a "dir2pkg.txt" file to the document. The file is opened for reading
// with sharing denied to all others and read whole line by whole line. A line passes when its
// first blank or tab is its ninth character and the word before it is "pkg" and a number above
// 0; the rest, split at tabs, gives the name, the catalog name and the install date. Other lines
// give nothing. False when the file cannot be opened. The file stays: the caller deletes it once
// the entries are safely saved.
bool ConvertLegacyIndex(const FileNameC& path, lod_PkgXmlDocC* document);

// The entries that a damaged index file still holds: every "Package" start tag that comes after
// the root's and is whole (a tag cut short, or one that the XML reader refuses on its own, gives
// nothing) becomes an entry with all its attributes, in file order. The tags are read as the
// reader reads them, in the encoding the file's declaration names. False when the file cannot be
// read.
bool SalvageIndexEntries(const FileNameC& path, lod_PkgXmlDocC* document);
// The same for the file's bytes.
void SalvageIndexEntriesFromText(std::string_view bytes, lod_PkgXmlDocC* document);
