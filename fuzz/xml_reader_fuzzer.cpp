// The XML reader: the input is an option byte (bit 0: entities resolved) and the file's bytes.
//
// Checks: a load fails with a status and no document, or gives a document; a loaded UTF-8
// document, saved, loads again with entities resolved (whatever the first file held, the writer's
// form of it reads). A document in another encoding need not: expat's tables of name characters
// for Latin-1 and UTF-16 take a few characters (U+00AA, say) that its UTF-8 tables refuse, and
// the writer writes UTF-8. Under the sanitizers, a failed load leaks nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

// Every element holds children and attributes, except that "t" and names beginning with it hold
// text, so that both refusals (text where none may be) and text nodes are reached.
template <class Base>
class FuzzNodeM : public Base {
 public:
  explicit FuzzNodeM(const StringC& name) : name_(name) {}
  void GetName(StringC* name) override { *name = name_; }

 private:
  StringC name_;
};

class FuzzDocumentC : public XmlDocumentC {
 public:
  explicit FuzzDocumentC(const StringC& name) : name_(name) {}
  void GetName(StringC* name) override { *name = name_; }
  void GetPublicId(StringC* id) override { *id = StringC(); }
  void GetSystemId(StringC* id) override { *id = StringC(); }

 private:
  StringC name_;
};

class FuzzHandlerC : public XmlDocTypeHandlerI {
 public:
  void GetName(StringC* name) override { *name = StringC(); }
  std::uint32_t CreateDocument(const StringC& name, XmlDocumentI** document) override {
    *document = new FuzzDocumentC(name);
    return 0;
  }
  std::uint32_t CreateElement(XmlNodeI*, const StringC& name, XmlNodeI** node) override {
    if (name.CharAt(0) == 't') {
      *node = new FuzzNodeM<XmlChildAndTextC>(name);
    } else if (name.CharAt(0) == 's') {
      *node = nullptr;  // skipped with everything inside
    } else {
      *node = new FuzzNodeM<XmlParentAndAttrsC>(name);
    }
    return 0;
  }
  void ResolveEntity(StringC* text, const StringC& name) override { *text = name; }
};

std::uint32_t Load(const std::string& path, bool resolve, XmlDocumentI** document) {
  const FileNameC file(StringC::FromText(path.c_str(), kEncUtf8));
  FuzzHandlerC handler;
  std::int32_t line = -1;
  std::int32_t column = -1;
  *document = nullptr;
  const std::uint32_t status = ReadXmlFile(&file, &handler, resolve, document, &line, &column);
  FUZZ_CHECK((status == 0) == (*document != nullptr));
  if (status != 0) FUZZ_CHECK(line >= 0 && column >= 0);
  return status;
}

// Whether the file is UTF-8 to the parser: no UTF-16 form (a byte-order mark or a NUL among its
// first bytes) and no declared encoding but UTF-8.
bool IsUtf8File(std::string_view file) {
  if (file.size() >= 2 && (file.substr(0, 2) == "\xFE\xFF" || file.substr(0, 2) == "\xFF\xFE")) {
    return false;
  }
  if (file.substr(0, 4).find('\0') != std::string_view::npos) return false;
  const std::string_view head = file.substr(0, file.find("?>"));
  const std::size_t encoding = head.find("encoding");
  if (encoding == std::string_view::npos || !head.starts_with("<?xml")) return true;
  const std::size_t quote = head.find_first_of("\"'", encoding);
  if (quote == std::string_view::npos) return true;
  std::string name(head.substr(quote + 1, 5));
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name == "UTF-8";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool resolve = (data[0] & 1) != 0;
  const std::string input = fuzz::WriteInputFile(
      "input.xml", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  XmlDocumentI* loaded = nullptr;
  if (Load(input, resolve, &loaded) != 0) return 0;
  std::unique_ptr<XmlDocumentI> document(loaded);

  const FileNameC saved_path(StringC::FromText(fuzz::InputPath("saved.xml").c_str(), kEncUtf8));
  FUZZ_CHECK(WriteXmlFile(&saved_path, document.get()) == 0);
  XmlDocumentI* again = nullptr;
  const std::uint32_t reloaded = Load(fuzz::InputPath("saved.xml"), true, &again);
  delete again;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (IsUtf8File(file)) FUZZ_CHECK(reloaded == 0);
  return 0;
}
