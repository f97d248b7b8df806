#include "common/xml/xml_writer.h"

#include <cstring>
#include <string>

#include "common/foundation/encoding_names.h"
#include "platform/crt.h"
#include "platform/fs.h"

namespace {

// The characters that escaping replaces, and their replacements in the same order.
constexpr char kSpecialCharacters[] = "&<>\"'";
constexpr std::string_view kReplacements[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
// Control characters other than tab, line feed and carriage return are not allowed in XML 1.0.
constexpr std::string_view kControlReplacement = "~";
// White space that a reader would not give back as it was: any reader turns a tab, line feed or
// carriage return in an attribute value into a blank, and a carriage return anywhere into a line
// feed. Written as character references, they come back unchanged.
constexpr std::string_view kTabReference = "&#9;";
constexpr std::string_view kLineFeedReference = "&#10;";
constexpr std::string_view kCarriageReturnReference = "&#13;";

// U+FFFE and U+FFFF in UTF-8: EF BF BE and EF BF BF.
constexpr unsigned char kNonCharacterLead = 0xEF;

// Which bytes escaping replaces, built from the characters above: in text, or in an attribute
// value.
struct EscapeTableC {
  explicit constexpr EscapeTableC(bool attribute_value) {
    for (int c = 0; c < 32; ++c) replaced[c] = c != '\t' && c != '\n';
    replaced[static_cast<unsigned char>('\t')] = attribute_value;
    replaced[static_cast<unsigned char>('\n')] = attribute_value;
    for (const char* c = kSpecialCharacters; *c != '\0'; ++c) {
      replaced[static_cast<unsigned char>(*c)] = true;
    }
    // The lead byte of U+FFFE and U+FFFF, which XML does not allow either (Escape looks at the
    // two bytes after it).
    replaced[kNonCharacterLead] = true;
  }
  bool replaced[256] = {};
};
constexpr EscapeTableC kTextEscapes(false);
constexpr EscapeTableC kAttributeEscapes(true);

std::string_view ReplacementOf(unsigned char c) {
  switch (c) {
    case '\t':
      return kTabReference;
    case '\n':
      return kLineFeedReference;
    case '\r':
      return kCarriageReturnReference;
    default:
      break;
  }
  if (const char* special = c != 0 ? std::strchr(kSpecialCharacters, c) : nullptr) {
    return kReplacements[special - kSpecialCharacters];
  }
  return kControlReplacement;
}

// Hands the escaped form of UTF-8 text to the sink piece by piece: the unchanged runs as they
// stand and a replacement for each character escaping replaces, so that text without such a
// character is handed on whole and never copied. Every character that escaping looks at is a
// single byte below 0x80, and no byte of a longer sequence is, so the bytes can be scanned one by
// one; the two non-characters are found by their lead byte, which never continues a sequence.
template <class SinkT>
void Escape(std::string_view text, const EscapeTableC& table, SinkT&& sink) {
  std::size_t run = 0;  // start of the unchanged run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!table.replaced[c]) continue;
    if (c == kNonCharacterLead) {
      // Only U+FFFE and U+FFFF are replaced; every other character that starts so stays.
      const bool non_character = i + 2 < text.size() &&
                                 static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                 (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
      if (!non_character) continue;
      if (i > run) sink(text.substr(run, i - run));
      sink(kControlReplacement);
      i += 2;
      run = i + 1;
      continue;
    }
    if (i > run) sink(text.substr(run, i - run));
    sink(ReplacementOf(c));
    run = i + 1;
  }
  if (run < text.size()) sink(text.substr(run));
}

// The C run time's last error number as a status; kXmlWriteFailed when it recorded none.
std::uint32_t RunTimeErrorStatus() {
  const int error = plat::crt::GetErrno();
  return error > 0 ? 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu) : kXmlWriteFailed;
}

// The UTF-8 text of a string the caller keeps alive, borrowed for the life of the object: the
// layout looks at a few names and texts per element, and borrowing takes no reference.
class Utf8ViewC {
 public:
  explicit Utf8ViewC(const StringC& text)
      : text_(text), bytes_(text.GetUTF8Buffer()), length_(text.UTF8Length()) {}
  ~Utf8ViewC() { text_.ReleaseUTF8Buffer(bytes_); }
  Utf8ViewC(const Utf8ViewC&) = delete;
  Utf8ViewC& operator=(const Utf8ViewC&) = delete;

  std::string_view view() const { return std::string_view(bytes_, length_); }

 private:
  const StringC& text_;
  const char* bytes_;
  std::uint32_t length_;
};

}  // namespace

// ---- XmlOutputStreamC -------------------------------------------------------------------------

void XmlOutputStreamC::Write(std::string_view utf8) {
  if (status_ == 0) status_ = WriteRawBytes(utf8);
}

std::uint32_t XmlOutputStreamC::WriteRawBytes(std::string_view utf8) {
  return WriteRaw(
      StringC::FromBytes(utf8.data(), static_cast<std::uint32_t>(utf8.size()), kEncVutf8));
}

void XmlOutputStreamC::Indent(std::int32_t depth) {
  static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  constexpr std::int32_t kTabCount = sizeof(kTabs) - 1;
  for (; depth > 0; depth -= kTabCount) {
    Write(std::string_view(kTabs, depth < kTabCount ? depth : kTabCount));
  }
}

void XmlOutputStreamC::CloseStartTag() {
  Write(">");
  start_tag_open_ = false;
}

std::uint32_t XmlOutputStreamC::StartElement(const StringC& name) {
  if (start_tag_open_) {
    CloseStartTag();
    Write("\n");
  }
  Indent(depth_);
  Write("<");
  Write(Utf8ViewC(name).view());
  start_tag_open_ = true;
  empty_element_ = true;
  content_inline_ = true;
  ++depth_;
  return status_;
}

std::uint32_t XmlOutputStreamC::EndElement(const StringC& name) {
  --depth_;
  if (empty_element_) {
    Write("/>\n");
  } else {
    if (!content_inline_) Indent(depth_);
    Write("</");
    Write(Utf8ViewC(name).view());
    Write(">\n");
  }
  start_tag_open_ = false;
  empty_element_ = false;
  content_inline_ = false;
  return status_;
}

std::uint32_t XmlOutputStreamC::WriteAttribute(const StringC& name, const StringC& value) {
  Write(" ");
  Write(Utf8ViewC(name).view());
  Write("=\"");
  Escape(Utf8ViewC(value).view(), kAttributeEscapes,
         [this](std::string_view piece) { Write(piece); });
  Write("\"");
  return status_;
}

std::uint32_t XmlOutputStreamC::WriteText(const StringC& text) {
  if (start_tag_open_) CloseStartTag();
  const Utf8ViewC bytes(text);
  std::string_view rest = bytes.view();
  // A blank at either end stands for a line break and indentation (see the header). Escaping
  // leaves blanks alone and makes none, so the ends are those of the text as given.
  if (!rest.empty() && rest.front() == ' ') {
    Write("\n");
    Indent(depth_);
    rest.remove_prefix(1);
  }
  const bool trailing_break = !rest.empty() && rest.back() == ' ';
  if (trailing_break) rest.remove_suffix(1);
  Escape(rest, kTextEscapes, [this](std::string_view piece) { Write(piece); });
  if (trailing_break) {
    Write("\n");
    Indent(depth_ - 1);
  }
  empty_element_ = false;
  return status_;
}

std::uint32_t XmlOutputStreamC::WriteEntityReference(const StringC&) { return status_; }

std::uint32_t XmlOutputStreamC::WriteReserved(const StringC&, std::uint32_t, std::uint32_t) {
  return status_;
}

std::uint32_t XmlOutputStreamC::WriteNode(XmlNodeI* node) {
  if (node == nullptr) return kXmlNullPointer;
  StringC name;
  node->GetName(&name);
  std::uint32_t status = StartElement(name);
  if (status == 0) status = node->Accept(this);
  if (status == 0) status = EndElement(name);
  return status;
}

std::uint32_t XmlOutputStreamC::WriteHeader(const StringC& name, const StringC& public_id,
                                            const StringC& system_id) {
  Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ");
  Write(Utf8ViewC(name).view());
  if (!public_id.IsEmpty()) {
    Write(" PUBLIC \"");
    Write(Utf8ViewC(public_id).view());
    Write("\" \"");
    Write(Utf8ViewC(system_id).view());
    Write("\"");
  } else if (!system_id.IsEmpty()) {
    Write(" SYSTEM \"");
    Write(Utf8ViewC(system_id).view());
    Write("\"");
  }
  Write(">\n\n");
  return status_;
}

std::uint32_t XmlOutputStreamC::WriteDocument(XmlDocumentI* document) {
  XmlParentI* root = document != nullptr ? document->GetRoot() : nullptr;
  if (root == nullptr) return kXmlNullPointer;
  StringC name;
  StringC public_id;
  StringC system_id;
  root->GetName(&name);
  document->GetPublicId(&public_id);
  document->GetSystemId(&system_id);
  std::uint32_t status = WriteHeader(name, public_id, system_id);
  if (status == 0) status = WriteNode(root);
  return status;
}

// ---- XmlStdioOutputStreamC --------------------------------------------------------------------

XmlStdioOutputStreamC::XmlStdioOutputStreamC(const char* path, const char* mode)
    : owns_file_(true) {
  plat::crt::SetErrno(0);
  file_ = plat::crt::fopen(path, mode);
  if (file_ == nullptr && plat::crt::GetErrno() > 0) Fail(RunTimeErrorStatus());
}

XmlStdioOutputStreamC::~XmlStdioOutputStreamC() { (void)Close(); }

std::uint32_t XmlStdioOutputStreamC::WriteRaw(const StringC& text) {
  return WriteRawBytes(Utf8ViewC(text).view());
}

std::uint32_t XmlStdioOutputStreamC::WriteRawBytes(std::string_view utf8) {
  if (file_ == nullptr) return utf8.empty() ? 0 : kXmlWriteFailed;
  pending_.append(utf8);
  return pending_.size() < kPendingLimit ? 0 : WritePending();
}

std::uint32_t XmlStdioOutputStreamC::WritePending() {
  if (pending_.empty()) return 0;
  plat::crt::SetErrno(0);
  const std::size_t written =
      file_ != nullptr ? std::fwrite(pending_.data(), 1, pending_.size(), file_) : 0;
  const bool complete = written == pending_.size();
  pending_.clear();
  return complete ? 0 : RunTimeErrorStatus();
}

std::uint32_t XmlStdioOutputStreamC::Close() {
  if (start_tag_open()) {
    CloseStartTag();
    Write("\n");
  }
  if (status() == 0) Fail(WritePending());
  pending_.clear();
  if (file_ != nullptr && owns_file_) {
    plat::crt::SetErrno(0);
    if (std::fflush(file_) != 0) Fail(RunTimeErrorStatus());
    plat::crt::SetErrno(0);
    if (std::fclose(file_) != 0) Fail(RunTimeErrorStatus());
    file_ = nullptr;
  }
  return status();
}
