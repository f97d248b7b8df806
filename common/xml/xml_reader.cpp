/*
 * Turns parser events into a document tree. ReadXmlFile opens the file and passes the stream to
 * ReadXmlStream, which feeds it in blocks to an XmlBinderC. The binder asks a document-type
 * handler to build the document at the first start tag and an element at each later one. Open
 * nodes sit on a stack, and a child is attached to its parent only at its own end tag, so until
 * then the binder owns it. Text is gathered as UTF-8 bytes and flushed to the innermost node
 * before any tag or unresolved reference, which keeps text and references in order; the first
 * nonzero status stops all further building.
 */
#include "common/xml/xml_reader.h"

#include <cstdio>

#include "common/files/file_stream.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "platform/crt.h"

namespace {

// Returned when the path or stream, the handler or the document out-pointer is null.
constexpr std::uint32_t kNullPointer = 0x80004003;
// The file could not be opened or read and the C run time gave no error number.
constexpr std::uint32_t kReadFailedWithoutErrno = 0x8007001E;  // ERROR_READ_FAULT
// Bytes per fread; the parser gets the file in pieces of at most this size with last false, and
// only the closing empty Feed ends it.
constexpr std::size_t kBlockSize = 1024;

// Maps the C run time's errno into 0x8007 plus its low 16 bits, e.g. errno 2 gives 0x80070002; an
// errno of 0 or below gives the fallback, so callers clear errno before the call they check.
std::uint32_t RunTimeError(std::uint32_t fallback) {
  const int error = plat::crt::GetErrno();
  return error > 0 ? 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFF) : fallback;
}

}  // namespace

// ---- XmlDocTypeHandlerI --------------------------------------------------------------------

std::uint32_t XmlDocTypeHandlerI::BuildDocument(const StringC& name, const StringArrayC& names,
                                                const StringArrayC& values, std::uint32_t count,
                                                XmlDocumentI** document) {
  *document = nullptr;
  XmlDocumentI* built = nullptr;
  std::uint32_t status = CreateDocument(name, &built);
  // A null document with status 0 also returns 0, and the binder then keeps a null root on its
  // stack.
  if (status != 0 || built == nullptr) return status;
  for (std::uint32_t i = 0; i < count && status == 0; ++i) {
    // Attributes go onto the root node the document made; names and values need an entry for each
    // index below count.
    status = built->GetRoot()->SetAttribute(*names.At(i), *values.At(i));
  }
  if (status != 0) {
    // The failed document is deleted here and no pointer to it is given back.
    delete built;
    return status;
  }
  *document = built;
  return 0;
}

// A handler that does not override this makes BuildDocument succeed with no document.
std::uint32_t XmlDocTypeHandlerI::CreateDocument(const StringC&, XmlDocumentI** document) {
  *document = nullptr;
  return 0;
}

std::uint32_t XmlDocTypeHandlerI::BuildElement(XmlNodeI* parent, const StringC& name,
                                               const StringArrayC& names,
                                               const StringArrayC& values, std::uint32_t count,
                                               XmlNodeI** node) {
  *node = nullptr;
  XmlNodeI* built = nullptr;
  // The parent is passed for context only; the binder attaches the new node at its end tag, so
  // nothing refers to it yet if this fails.
  std::uint32_t status = CreateElement(parent, name, &built);
  if (status != 0 || built == nullptr) return status;
  for (std::uint32_t i = 0; i < count && status == 0; ++i) {
    status = built->SetAttribute(*names.At(i), *values.At(i));
  }
  if (status != 0) {
    // Not yet attached anywhere, so deleting it leaves nothing pointing at it.
    delete built;
    return status;
  }
  *node = built;
  return 0;
}

std::uint32_t XmlDocTypeHandlerI::CreateElement(XmlNodeI*, const StringC&, XmlNodeI** node) {
  *node = nullptr;
  return 0;
}

// ---- XmlBinderC ----------------------------------------------------------------------------

XmlBinderC::XmlBinderC(XmlDocTypeHandlerI* handler, bool resolve_entities, const char* encoding)
    : XmlParserC(encoding),
      handler_(handler),
      resolve_entities_(resolve_entities),
      blank_(FromUtf8(" ")) {}

XmlBinderC::~XmlBinderC() {
  // The bottom node is the document's root; every node above it is still unattached.
  while (open_nodes_.Count() > 1) delete open_nodes_.Pop();
  // Null once TakeDocument has handed it out, so a taken document is not deleted.
  delete document_;
}

std::uint32_t XmlBinderC::Feed(const char* data, int length, bool last) {
  std::uint32_t error = 0;
  // A parse error is recorded only when no refusal came first, so the status names the first
  // failure; later calls still parse, but every event method returns at once.
  if (!Parse(data, length, last, &error) && status_ == 0) status_ = kXmlParseError + error;
  return status_;
}

XmlDocumentI* XmlBinderC::TakeDocument() {
  // The stack is empty only after the root's end tag, so a document cut off inside an element is
  // never handed out.
  if (status_ != 0 || open_nodes_.Count() != 0) return nullptr;
  XmlDocumentI* document = document_;
  document_ = nullptr;
  return document;
}

// Turns the gathered bytes into one string for the innermost node; it is called before each tag or
// unresolved reference while text is pending.
void XmlBinderC::FlushText() {
  constexpr char kWhiteSpace[] = " \t\r\n";
  const std::string_view text = pending_text_;
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  StringC flushed;
  // All white space, such as the line break and tabs between two tags, becomes the single blank.
  if (first == std::string_view::npos) {
    flushed = blank_;
  } else {
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    const bool leading = first > 0;
    const bool trailing = last + 1 < text.size();
    // The bytes of the result are a run of the pending text, with a blank kept at either end
    // that had white space.
    const std::size_t from = leading ? first - 1 : first;
    // Example: pending "\n\tab c\n" gives first 2 and last 5, so from 1 and to 7; bytes 1 and 6
    // become blanks and " ab c " is flushed.
    const std::size_t to = trailing ? last + 2 : last + 1;
    if (leading) pending_text_[from] = ' ';
    if (trailing) pending_text_[to - 1] = ' ';
    flushed = StringC::FromBytes(pending_text_.data() + from, static_cast<std::uint32_t>(to - from),
                                 kEncUtf8);
  }
  pending_text_.clear();
  // The top is never null here, because text is gathered only while TakesText holds and every push
  // or pop flushes first.
  status_ = open_nodes_.Top()->AddText(flushed);
}

void XmlBinderC::StartElement(const StringC& name, const StringArrayC& names,
                              const StringArrayC& values, std::uint32_t count) {
  if (status_ != 0) return;
  // Text before a start tag belongs to the enclosing node, so it is flushed before the new node is
  // pushed.
  if (!pending_text_.empty()) {
    FlushText();
    if (status_ != 0) return;
  }
  XmlNodeI* node = nullptr;
  // Only the first start tag builds a document; each later one builds an element under the current
  // top, which is null inside a skipped element.
  if (open_nodes_.Count() != 0) {
    status_ = handler_->BuildElement(open_nodes_.Top(), name, names, values, count, &node);
  } else {
    XmlDocumentI* document = nullptr;
    status_ = handler_->BuildDocument(name, names, values, count, &document);
    if (status_ == 0 && document != nullptr) {
      document_ = document;
      node = document->GetRoot();
    }
  }
  // A null node is pushed too, marking a skipped element whose end tag must still pop it.
  if (status_ == 0) open_nodes_.Push(node);
}

void XmlBinderC::EndElement(const StringC&) {
  if (status_ != 0) return;
  if (!pending_text_.empty()) {
    FlushText();
    if (status_ != 0) return;
  }
  // Reached when EndElement comes without a matching start.
  if (open_nodes_.Count() == 0) {
    status_ = kXmlNoOpenNode;
    return;
  }
  if (open_nodes_.Count() == 1) {
    open_nodes_.Pop();  // the root stays with the document
    return;
  }
  XmlNodeI* child = open_nodes_.Pop();
  XmlNodeI* parent = open_nodes_.Top();
  // A skipped element has nothing to attach.
  if (child == nullptr) return;
  // A child of a skipped element, or one its parent refused, stays with us and has no use.
  if (parent != nullptr) status_ = parent->AddChild(child);
  if (parent == nullptr || status_ != 0) delete child;
}

// Text is kept only for a live, non-skipped innermost node; text inside a skipped element is
// dropped.
bool XmlBinderC::TakesText() {
  return status_ == 0 && open_nodes_.Count() != 0 && open_nodes_.Top() != nullptr;
}

void XmlBinderC::CharacterData(const StringC& text) {
  if (!TakesText()) return;
  UTF8StringBufC bytes(text);
  // Converted back to UTF-8 so it joins the raw bytes in one buffer.
  pending_text_.append(bytes.Text(), bytes.Length());
}

void XmlBinderC::RawCharacterData(const char* text, int length) {
  if (!TakesText() || text == nullptr || length <= 0) return;
  pending_text_.append(text, static_cast<std::size_t>(length));
}

// Returning 0 with text makes the parser take that text literally as character data; -1 leaves the
// reference to the parser.
int XmlBinderC::EntityReference(bool in_attribute, const StringC& name, StringC* text) {
  if (status_ != 0) return -1;
  if (resolve_entities_) {
    struct PredefinedS {
      const char* name;
      const char* text;
    };
    static constexpr PredefinedS kPredefined[] = {
        {"amp", "&"}, {"apos", "'"}, {"gt", ">"}, {"lt", "<"}, {"quot", "\""}};
    for (const PredefinedS& entity : kPredefined) {
      // Matched ignoring case, so &AMP; also gives &.
      if (StringEqualsIgnoreCase(name, FromUtf8(entity.name))) {
        *text = FromUtf8(entity.text);
        return 0;
      }
    }
    // Any other name takes whatever text the handler gives, also literally.
    handler_->ResolveEntity(text, name);
    return 0;
  }
  if (in_attribute) {
    *text = FromUtf8("&") + name + FromUtf8(";");
    return 0;
  }
  *text = StringC();
  // Inside a skipped element the reference is dropped.
  if (open_nodes_.Count() == 0 || open_nodes_.Top() == nullptr) return 0;
  // Flushing first keeps the text before the reference ahead of it on the node.
  if (!pending_text_.empty()) {
    FlushText();
    if (status_ != 0) return 0;
  }
  status_ = open_nodes_.Top()->AddEntityReference(name);
  return 0;
}

// ---- ReadXmlFile ---------------------------------------------------------------------------

std::uint32_t ReadXmlFile(const FileNameC* path, XmlDocTypeHandlerI* handler, bool resolve_entities,
                          XmlDocumentI** document, std::int32_t* line, std::int32_t* column) {
  // The outputs are zeroed before the argument check, so they read 0 even when a null argument is
  // reported.
  if (line != nullptr) *line = 0;
  if (column != nullptr) *column = 0;
  if (path == nullptr || document == nullptr || handler == nullptr) return kNullPointer;
  *document = nullptr;

  // Cleared so that a stale errno is not reported for an open that fails.
  plat::crt::SetErrno(0);
  std::FILE* file = OpenStdioFileW(*path, FromUtf8("r"));
  if (file == nullptr) return RunTimeError(kReadFailedWithoutErrno);
  const std::uint32_t status =
      ReadXmlStream(file, handler, resolve_entities, document, line, column);
  // ReadXmlStream never closes the stream, so the file is closed here whatever the status.
  std::fclose(file);
  return status;
}

std::uint32_t ReadXmlStream(std::FILE* file, XmlDocTypeHandlerI* handler, bool resolve_entities,
                            XmlDocumentI** document, std::int32_t* line, std::int32_t* column) {
  if (line != nullptr) *line = 0;
  if (column != nullptr) *column = 0;
  if (file == nullptr || document == nullptr || handler == nullptr) return kNullPointer;
  *document = nullptr;

  // An empty encoding lets the file's mark or declaration decide. The binder is destroyed on
  // return, deleting any untaken document and unattached nodes.
  XmlBinderC binder(handler, resolve_entities, "");
  std::uint32_t status = 0;
  char block[kBlockSize];
  bool first = true;
  for (;;) {
    // Cleared before each read so that RunTimeError reports only this read's error.
    plat::crt::SetErrno(0);
    const std::size_t count = std::fread(block, 1, sizeof block, file);
    if (count == 0) {
      // The end of the file, or a read error, which is not taken for the end.
      if (std::ferror(file)) status = RunTimeError(kReadFailedWithoutErrno);
      break;
    }
    const char* data = block;
    std::size_t length = count;
    // Only the first block is checked for either three-byte mark, and only when it holds at least
    // three bytes.
    if (first && length >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
        ((static_cast<unsigned char>(data[1]) == 0xBB &&
          static_cast<unsigned char>(data[2]) == 0xBF) ||
         (static_cast<unsigned char>(data[1]) == 0xBF &&
          static_cast<unsigned char>(data[2]) == 0xBE))) {
      data += 3;
      length -= 3;
    }
    first = false;
    // Never the last block: the end is signalled only after the loop, once the stream is known to
    // be exhausted.
    status = binder.Feed(data, static_cast<int>(length), false);
    if (status != 0) break;
  }

  // The empty last call lets the parser report a document cut short, such as unclosed elements.
  if (status == 0) status = binder.Feed("", 0, true);
  if (status == 0) {
    *document = binder.TakeDocument();
  } else {
    // The parser's position where it stopped is set only on failure; on success both values stay
    // 0.
    if (line != nullptr) *line = binder.CurrentLine();
    if (column != nullptr) *column = binder.CurrentColumn();
  }
  return status;
}
