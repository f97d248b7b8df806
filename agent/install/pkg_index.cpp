/*
 * Holds the package cache index in memory and moves it between XML and the older line form. While
 * the XML reader parses "dir2pkg.xml", lod_PackageTypeHandlerC creates one lod_PkgXmlDocC and a
 * lod_XmlPkgC for each "Package" element, and the document keeps those entries in document order.
 * Writing goes through Accept: first the Version, then each entry's non-empty attributes in table
 * order. ConvertLegacyIndex fills the same document from "dir2pkg.txt" lines and then deletes that
 * file.
 */
#include "agent/install/pkg_index.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/install/install_text.h"
#include "common/files/file_service.h"
#include "common/files/md5_file.h"
#include "common/xml/xml_writer.h"

namespace {

constexpr char kPackageElement[] = "Package";
constexpr char kRootElement[] = "CachedPackages";
constexpr char kIndexVersion[] = "1.0";
// One read of the legacy file takes at most this many characters.
constexpr int kLegacyReadSize = 511;

bool IsPackageElement(XmlNodeI* node) {
  StringC name;
  node->GetName(&name);
  return name.Compare(SystemText(kPackageElement)) == 0;
}

// The entry of a legacy line, or null when the line does not pass.
std::unique_ptr<lod_XmlPkgC> ParseLegacyLine(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The first blank must be the ninth character, so the word is "pkg" plus five characters. For
  // example, "pkg00012 Editor\tTools" gives number 12, rest "Editor\tTools", name "Editor" and
  // catalog "Tools".
  const std::size_t blank = line.find_first_of(" \t");
  // Only lines that start with a directory word of eight characters name an entry.
  if (blank != 8 || line.compare(0, 3, "pkg") != 0) return nullptr;
  // strtol stops at the blank, and a word with no leading digits gives 0, which is refused below.
  const long number = std::strtol(line.c_str() + 3, nullptr, 10);
  if (number <= 0) return nullptr;
  const std::string rest = line.substr(blank + 1);
  // With nothing after the blank there is no package name, so there is no entry.
  if (rest.empty()) return nullptr;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Every split yields at least one piece, so pieces[0] always exists. Empty pieces stay as empty
  // values, and pieces past the third are ignored.
  while (true) {
    const std::size_t tab = rest.find('\t', start);
    pieces.push_back(
        rest.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  auto entry = std::make_unique<lod_XmlPkgC>();
  entry->Set(kPkgName, SystemText(pieces[0].c_str()));
  if (pieces.size() > 1) entry->Set(kPkgCatalogName, SystemText(pieces[1].c_str()));
  if (pieces.size() > 2) entry->Set(kPkgInstallDate, SystemText(pieces[2].c_str()));
  // The directory is rebuilt from the number, so "pkg00012" is stored as "pkg00012" again.
  entry->Set(kPkgDirectory, PkgDirectoryName(number));
  return entry;
}

}  // namespace

StringC PkgDirectoryName(std::int64_t number) {
  char text[32];
  // At least five digits, zero-padded: 12 gives "pkg00012", while 123456 widens to "pkg123456".
  std::snprintf(text, sizeof text, "pkg%05lld", static_cast<long long>(number));
  return SystemText(text);
}

lod_XmlPkgC::lod_XmlPkgC(const StringArrayC& names, const StringArrayC& values,
                         std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) (void)SetAttribute(*names.At(i), *values.At(i));
}

void lod_XmlPkgC::GetName(StringC* name) { *name = SystemText(kPackageElement); }

// Always returns 0, so an unknown attribute never stops the parse; the first matching table name
// takes the value.
std::uint32_t lod_XmlPkgC::SetAttribute(const StringC& name, const StringC& value) {
  for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
    if (name.Compare(SystemText(kPkgEntryAttributes[field])) == 0) {
      fields_[field] = value;
      break;
    }
  }
  return 0;
}

// Entries have no children; a child is freed at once and parsing continues.
std::uint32_t lod_XmlPkgC::AddChild(XmlNodeI* child) {
  delete child;
  return 0;
}

std::uint32_t lod_XmlPkgC::Accept(XmlOutputStreamI* visitor) {
  for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
    if (fields_[field].IsEmpty()) continue;
    const std::uint32_t status =
        visitor->WriteAttribute(SystemText(kPkgEntryAttributes[field]), fields_[field]);
    // Stops at the first failed write and passes its status up.
    if (status != 0) return status;
  }
  return 0;
}

bool lod_XmlPkgC::GetFlag(PkgEntryFieldT field) const {
  const std::string text = Sys8StringBufC(fields_[field]).Text();
  return EqualsAsciiNoCase(text, "True") || EqualsAsciiNoCase(text, "Yes");
}

lod_PkgXmlDocC::~lod_PkgXmlDocC() {
  // Children go from the last to the first.
  while (!entries_.empty()) entries_.pop_back();
}

void lod_PkgXmlDocC::GetName(StringC* name) { *name = SystemText(kRootElement); }

std::uint32_t lod_PkgXmlDocC::AddChild(XmlNodeI* child) { return InsertChild(EntryCount(), child); }

std::uint32_t lod_PkgXmlDocC::InsertChild(std::uint32_t index, XmlNodeI* node) {
  // Null is the only refused node. Every other node is owned from here on, either stored or
  // deleted.
  if (node == nullptr) return kPkgIndexBadChild;
  auto* entry = dynamic_cast<lod_XmlPkgC*>(node);
  if (entry == nullptr || !IsPackageElement(node)) {
    delete node;
    return 0;
  }
  // An index past the end is clamped to the count, which is how AddChild appends.
  const std::uint32_t at = index < EntryCount() ? index : EntryCount();
  entries_.insert(entries_.begin() + at, std::unique_ptr<lod_XmlPkgC>(entry));
  return 0;
}

std::uint32_t lod_PkgXmlDocC::RemoveChild(std::uint32_t index) {
  if (index >= EntryCount()) return kPkgIndexBadChild;
  entries_.erase(entries_.begin() + index);
  return 0;
}

// Each entry's WriteNode status is discarded, so the result only tells whether Version was
// written.
std::uint32_t lod_PkgXmlDocC::Accept(XmlOutputStreamI* visitor) {
  std::uint32_t status = visitor->WriteAttribute(SystemText("Version"), SystemText(kIndexVersion));
  if (status != 0) return status;
  for (const auto& entry : entries_) (void)visitor->WriteNode(entry.get());
  return 0;
}

void lod_PackageTypeHandlerC::GetName(StringC* name) { *name = SystemText(kRootElement); }

std::uint32_t lod_PackageTypeHandlerC::BuildDocument(const StringC&, const StringArrayC&,
                                                     const StringArrayC&, std::uint32_t,
                                                     XmlDocumentI** document) {
  *document = new lod_PkgXmlDocC;
  return 0;
}

std::uint32_t lod_PackageTypeHandlerC::BuildElement(XmlNodeI*, const StringC& name,
                                                    const StringArrayC& names,
                                                    const StringArrayC& values, std::uint32_t count,
                                                    XmlNodeI** node) {
  *node = name.Compare(SystemText(kPackageElement)) == 0 ? new lod_XmlPkgC(names, values, count)
                                                         : nullptr;
  return 0;
}

// Entries are appended in file order after any existing entries. Each read takes at most
// kLegacyReadSize characters. The file is deleted once read, whether or not any line passed, and
// the Delete result is ignored.
bool ConvertLegacyIndex(const FileNameC& path, lod_PkgXmlDocC* document) {
  const Sys8StringBufC path_text(path.GetText());
  std::FILE* file = OpenFileOrStdStream(path_text.Text(), "r");
  if (file == nullptr) return false;
  ForEachTextLine(file, kLegacyReadSize, [document](const std::string& line) {
    if (std::unique_ptr<lod_XmlPkgC> entry = ParseLegacyLine(line)) {
      (void)document->AddChild(entry.release());
    }
  });
  std::fclose(file);
  (void)GetFileService()->Delete(&path, false, false);
  return true;
}
