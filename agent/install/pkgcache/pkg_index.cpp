#include "agent/install/pkgcache/pkg_index.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/install/records/install_text.h"
#include "common/files/file_stream.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_opts.h"
#include "common/xml/xml_writer.h"
#include "platform/fs.h"

namespace {

constexpr char kPackageElement[] = "Package";
constexpr char kRootElement[] = "CachedPackages";

// The attribute names with their lengths, compared once per attribute the reader hands over.
constexpr std::array<std::string_view, kPkgFieldCount> AttributeNames() {
  std::array<std::string_view, kPkgFieldCount> names{};
  for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
    names[field] = kPkgEntryAttributes[field];
  }
  return names;
}
constexpr std::array<std::string_view, kPkgFieldCount> kAttributeNames = AttributeNames();
// The legacy file is read in pieces of this many characters, joined into whole lines.
constexpr int kLegacyPieceSize = 512;

// The string's own UTF-8 bytes, without a conversion: the reader names every attribute of every
// entry. Valid while the string lives unchanged.
class Utf8ViewC {
 public:
  explicit Utf8ViewC(const StringC& text)
      : text_(text), bytes_(text.GetUTF8Buffer()), length_(bytes_ ? text.UTF8Length() : 0) {}
  ~Utf8ViewC() { text_.ReleaseUTF8Buffer(bytes_); }
  Utf8ViewC(const Utf8ViewC&) = delete;
  Utf8ViewC& operator=(const Utf8ViewC&) = delete;

  std::string_view View() const { return std::string_view(bytes_ ? bytes_ : "", length_); }

 private:
  const StringC& text_;
  const char* bytes_;
  std::size_t length_;
};

bool EqualsLiteral(const StringC& text, std::string_view literal) {
  return Utf8ViewC(text).View() == literal;
}

bool IsPackageElement(XmlNodeI* node) {
  StringC name;
  node->GetName(&name);
  return EqualsLiteral(name, kPackageElement);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The entry of a legacy line, or null when the line does not pass.
std::unique_ptr<lod_XmlPkgC> ParseLegacyLine(const std::string& line) {
  const std::size_t blank = line.find_first_of(" \t");
  // Only a line that starts with a directory word of eight characters names an entry; any other
  // line (an empty one included) would otherwise become number 0 with the whole line as its
  // name.
  if (blank != 8 || line.compare(0, 3, "pkg") != 0) return nullptr;
  const long number = std::strtol(line.c_str() + 3, nullptr, 10);
  if (number <= 0) return nullptr;
  const std::string rest = line.substr(blank + 1);
  if (rest.empty()) return nullptr;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = rest.find('\t', start);
    pieces.push_back(
        rest.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  auto entry = std::make_unique<lod_XmlPkgC>();
  entry->Set(kPkgName, FromSystem8(pieces[0].c_str()));
  if (pieces.size() > 1) entry->Set(kPkgCatalogName, FromSystem8(pieces[1].c_str()));
  if (pieces.size() > 2) entry->Set(kPkgInstallDate, FromSystem8(pieces[2].c_str()));
  entry->Set(kPkgDirectory, PkgDirectoryName(number));
  return entry;
}

// ---- Salvage of a damaged index ---------------------------------------------------------------

// Where the construct that starts at `at` ("<!--", "<?", "<![CDATA[" or "<!") ends: the index
// after its closing mark, or npos when the text ends first (the rest of the text is inside it).
std::size_t SkipMarkup(std::string_view text, std::size_t at) {
  auto after = [&](std::string_view mark, std::size_t from) {
    const std::size_t found = text.find(mark, from);
    return found == std::string_view::npos ? found : found + mark.size();
  };
  if (text.substr(at, 4) == "<!--") return after("-->", at + 4);
  if (text.substr(at, 9) == "<![CDATA[") return after("]]>", at + 9);
  if (text.substr(at, 2) == "<?") return after("?>", at + 2);
  // A declaration; a document type's internal subset may hold '>' of its own.
  const std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return close;
  const std::size_t subset = text.substr(at, close - at).find('[');
  if (subset == std::string_view::npos) return close + 1;
  const std::size_t subset_end = text.find(']', at + subset);
  return subset_end == std::string_view::npos ? subset_end : after(">", subset_end);
}

// One "Package" tag on its own, read by the XML reader as a document of the index; the entry
// when the reader accepts it.
std::unique_ptr<lod_XmlPkgC> ReadSalvagedTag(std::string_view declaration, std::string_view tag) {
  std::string document(declaration);
  document += "<CachedPackages>";
  // The element's content, if it had any, is not read: the start tag is made an empty element.
  if (tag.size() >= 2 && tag[tag.size() - 2] == '/') {
    document += tag;
  } else {
    document += tag.substr(0, tag.size() - 1);
    document += "/>";
  }
  document += "</CachedPackages>";
  lod_PackageTypeHandlerC handler;
  XmlBinderC binder(&handler, true, "");
  if (binder.Feed(document.data(), static_cast<int>(document.size()), true) != 0) return nullptr;
  std::unique_ptr<XmlDocumentI> read(binder.TakeDocument());
  auto* index = dynamic_cast<lod_PkgXmlDocC*>(read.get());
  if (index == nullptr || index->EntryCount() != 1) return nullptr;
  return std::unique_ptr<lod_XmlPkgC>(static_cast<lod_XmlPkgC*>(index->DetachAt(0)));
}

// Whether the reader takes the declaration as it stands in front of a document.
bool IsReadableDeclaration(std::string_view declaration) {
  std::string document(declaration);
  document += "<CachedPackages/>";
  lod_PackageTypeHandlerC handler;
  XmlBinderC binder(&handler, true, "");
  if (binder.Feed(document.data(), static_cast<int>(document.size()), true) != 0) return false;
  delete binder.TakeDocument();
  return true;
}

}  // namespace

StringC PkgDirectoryName(std::int64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "pkg%05lld", static_cast<long long>(number));
  return FromSystem8(text);
}

bool IsPkgDirectoryName(const StringC& text, std::size_t min_digits) {
  return IsPkgDirectoryName(Utf8ViewC(text).View(), min_digits);
}

bool IsPkgDirectoryName(std::string_view text, std::size_t min_digits) {
  if (text.size() < 3 + min_digits || text.substr(0, 3) != "pkg") return false;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

std::int64_t PkgDirectoryNumber(std::string_view text) {
  std::int64_t number = 0;
  for (std::size_t i = 3; i < text.size() && IsDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (number > (INT64_MAX - digit) / 10) break;
    number = number * 10 + digit;
  }
  return number;
}

// ---- lod_XmlPkgC ------------------------------------------------------------------------------

lod_XmlPkgC::lod_XmlPkgC(const StringArrayC& names, const StringArrayC& values,
                         std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) (void)SetAttribute(*names.At(i), *values.At(i));
}

void lod_XmlPkgC::GetName(StringC* name) {
  // Asked for every entry a document takes; made once and kept to the end of the process.
  static const StringC* const element = new StringC(FromUtf8(kPackageElement));
  *name = *element;
}

std::uint32_t lod_XmlPkgC::SetAttribute(const StringC& name, const StringC& value) {
  const Utf8ViewC bytes(name);
  const std::string_view view = bytes.View();
  for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
    if (view == kAttributeNames[field]) {
      fields_[field] = value;
      break;
    }
  }
  return 0;
}

std::uint32_t lod_XmlPkgC::AddChild(XmlNodeI* child) {
  delete child;
  return 0;
}

std::uint32_t lod_XmlPkgC::Accept(XmlOutputStreamI* visitor) {
  for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
    if (fields_[field].IsEmpty()) continue;
    const std::uint32_t status =
        visitor->WriteAttribute(FromUtf8(kPkgEntryAttributes[field]), fields_[field]);
    if (status != 0) return status;
  }
  return 0;
}

bool lod_XmlPkgC::GetFlag(PkgEntryFieldT field) const {
  return ParseBoolText(fields_[field], false);
}

// ---- lod_PkgXmlDocC ---------------------------------------------------------------------------

lod_PkgXmlDocC::lod_PkgXmlDocC() : version_(FromUtf8(kPkgIndexVersion)) {}

lod_PkgXmlDocC::lod_PkgXmlDocC(const StringArrayC&, const StringArrayC&, std::uint32_t)
    : lod_PkgXmlDocC() {}

lod_PkgXmlDocC::~lod_PkgXmlDocC() {
  while (Count() > 0) RemoveAt(Count() - 1);
  while (!withheld_.empty()) withheld_.pop_back();
}

void lod_PkgXmlDocC::GetName(StringC* name) { *name = FromUtf8(kRootElement); }

void lod_PkgXmlDocC::ReleaseElement(void* element) { delete static_cast<lod_XmlPkgC*>(element); }

std::uint32_t lod_PkgXmlDocC::AddChild(XmlNodeI* child) { return InsertChild(Count(), child); }

std::uint32_t lod_PkgXmlDocC::InsertChild(std::uint32_t index, XmlNodeI* node) {
  if (node == nullptr) return kPkgIndexBadChild;
  auto* entry = dynamic_cast<lod_XmlPkgC*>(node);
  if (entry == nullptr || !IsPackageElement(node)) {
    // Taken and dropped, as the reader hands over every node it built.
    delete node;
    return 0;
  }
  InsertAtCursor(index < Count() ? index : Count(), entry);
  return 0;
}

std::uint32_t lod_PkgXmlDocC::RemoveChild(std::uint32_t index) {
  if (index >= Count()) return kPkgIndexBadChild;
  RemoveAt(index);
  return 0;
}

void lod_PkgXmlDocC::WithholdEntry(std::uint32_t index) {
  if (index >= Count()) return;
  withheld_.emplace_back(static_cast<lod_XmlPkgC*>(DetachAt(index)));
}

std::uint32_t lod_PkgXmlDocC::Accept(XmlOutputStreamI* visitor) {
  if (!version_.IsEmpty()) {
    const std::uint32_t status = visitor->WriteAttribute(FromUtf8("Version"), version_);
    if (status != 0) return status;
  }
  for (std::uint32_t i = 0; i < Count(); ++i) (void)visitor->WriteNode(Entry(i));
  for (const auto& entry : withheld_) (void)visitor->WriteNode(entry.get());
  return 0;
}

// ---- lod_PackageTypeHandlerC ------------------------------------------------------------------

void lod_PackageTypeHandlerC::GetName(StringC* name) { *name = FromUtf8(kRootElement); }

std::uint32_t lod_PackageTypeHandlerC::BuildDocument(const StringC&, const StringArrayC& names,
                                                     const StringArrayC& values,
                                                     std::uint32_t count, XmlDocumentI** document) {
  *document = new lod_PkgXmlDocC(names, values, count);
  return 0;
}

std::uint32_t lod_PackageTypeHandlerC::BuildElement(XmlNodeI*, const StringC& name,
                                                    const StringArrayC& names,
                                                    const StringArrayC& values, std::uint32_t count,
                                                    XmlNodeI** node) {
  *node = EqualsLiteral(name, kPackageElement) ? new lod_XmlPkgC(names, values, count) : nullptr;
  return 0;
}

// ---- Files ------------------------------------------------------------------------------------

bool ConvertLegacyIndex(const FileNameC& path, lod_PkgXmlDocC* document) {
  const WideStringBufC wide_path(path.GetText());
  std::FILE* file = plat::crt::_wfsopen(wide_path.Text(), u"r", plat::crt::_SH_DENYRW);
  if (file == nullptr) return false;
  ForEachTextLine(file, kLegacyPieceSize, [document](const std::string& line) {
    if (std::unique_ptr<lod_XmlPkgC> entry = ParseLegacyLine(line)) {
      (void)document->AddChild(entry.release());
    }
  });
  std::fclose(file);
  return true;
}

void SalvageIndexEntriesFromText(std::string_view bytes, lod_PkgXmlDocC* document) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The file's own declaration goes before each tag, so that its encoding holds for them.
  std::string_view declaration;
  if (bytes.substr(0, 5) == "<?xml") {
    const std::size_t end = bytes.find("?>");
    if (end != std::string_view::npos) declaration = bytes.substr(0, end + 2);
    // A damaged declaration is left out: the tags are then read as UTF-8.
    if (!IsReadableDeclaration(declaration)) declaration = std::string_view();
  }
  bool root_seen = false;
  std::size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    const char next = at + 1 < bytes.size() ? bytes[at + 1] : '\0';
    if (next == '!' || next == '?') {
      at = SkipMarkup(bytes, at);
      continue;
    }
    // The tag ends at the first '>' outside quotes; a '<' anywhere, which no tag may hold, or
    // the end of the text means that it was cut short.
    std::size_t end = at + 1;
    char quote = '\0';
    bool whole = false;
    for (; end < bytes.size(); ++end) {
      const char c = bytes[end];
      if (c == '<') break;
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        whole = true;
        break;
      }
    }
    if (!whole) {
      at = end;
      continue;
    }
    const std::string_view tag = bytes.substr(at, end - at + 1);
    at = end + 1;
    if (next == '/') continue;
    if (!root_seen) {
      root_seen = true;
      continue;
    }
    const std::size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
    if (tag.substr(1, name_end - 1) != kPackageElement) continue;
    if (std::unique_ptr<lod_XmlPkgC> entry = ReadSalvagedTag(declaration, tag)) {
      (void)document->AddChild(entry.release());
    }
  }
}

bool SalvageIndexEntries(const FileNameC& path, lod_PkgXmlDocC* document) {
  const WideStringBufC wide_path(path.GetText());
  std::FILE* file = plat::crt::_wfopen(wide_path.Text(), u"rb");
  if (file == nullptr) return false;
  std::string bytes;
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  if (!read) return false;
  SalvageIndexEntriesFromText(bytes, document);
  return true;
}
