// The document parser: the prolog, the element tree, comments, processing instructions, text and
// CDATA sections, with the stack of element contexts.
#include <cstring>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"

namespace descparser {

Parser::Parser(Document* document, ngi_InteractionManagerI* manager)
    : document_(document), manager_(manager), name_(ParserNew<Name>(kNameCode)) {}

Parser::~Parser() = default;

bool Parser::LoadStream(InputStreamC* input, ElementFactory* factory) {
  StartInput(input);
  SetFactory(factory);
  return Parse();
}

bool Parser::LoadBlank(std::int32_t argument, ElementFactory* factory) {
  load_argument_ = ParserNew<std::int32_t>(kLoadArgumentCode, argument);
  static const char kBlank[] = " ";
  StartInput(ParserNew<MemoryInputStreamC>(kMemoryStreamCode, kBlank, 1));
  SetFactory(factory);
  return Parse();
}

void Parser::StartInput(InputStreamC* input) {
  // Both readers start as the same entity reader; the document records its wide and little-endian
  // flags before Advance reads the first character.
  file_reader_ = reader_ = ParserNew<EntityReader>(kEntityReaderCode, input);
  depth_ = 0;
  document_->SetInputFlags(reader_->IsWide(), reader_->IsLittleEndian());
  Advance();
}

void Parser::SetFactory(ElementFactory* factory) {
  // A null factory gets a fresh default one, which the external-subset parser in ParseDocType
  // relies on.
  factory_ = factory != nullptr ? factory : ParserNew<ElementFactoryImpl>(kElementFactoryImplCode);
}

ParseException* Parser::Record(const char* text) {
  if (reader_ == nullptr) return RecordParseError(text, 0, 0);
  return RecordParseError(text, reader_->GetLine(), reader_->GetColumn() - 1);
}

ParseException* Parser::PrepareError(std::uint32_t id, const char* default_text,
                                     const char* plain) {
  ngi_OutputStringC formatted;
  const char* text = plain;
  // With a manager the text is formatted from the catalogue by id, and a null result becomes an
  // empty string; without one, plain is used unformatted. Unlike Record, nothing is recorded here.
  if (manager_ != nullptr) {
    FormatMessageById(manager_->GetStringManager(), &formatted, 0, id, default_text);
    manager_->ReleaseStringManager();
    text = formatted.GetText() != nullptr ? formatted.GetText() : "";
  }
  const std::int32_t line = reader_ != nullptr ? reader_->GetLine() : 0;
  const std::int32_t column = reader_ != nullptr ? reader_->GetColumn() - 1 : 0;
  return ParserNew<ParseException>(kParseExceptionCode, text, line, column, nullptr);
}

void Parser::PushContext(Element* element) {
  // A copy of the parent's context, with its element, decl, state and completion flag, goes onto
  // the saved stack before the child's fresh context replaces it, so PopContext resumes the parent
  // where it stopped.
  saved_.Insert(stl_WordOf(ParserNew<Context>(kContextCode, *current_)));
  current_ = ParserNew<Context>(kContextCode);
  current_->element = element;
}

void Parser::PopContext() {
  // An end tag with no element open leaves the document's context current.
  if (saved_.IsEmpty()) return;
  current_ = stl_PointerOf<Context>(saved_.Pop());
}

void Parser::WriteReport(const ParseException& exception, OutputStreamC* out) {
  char position[64];
  std::snprintf(position, sizeof position, "(%d,%d)\n", exception.GetLine(), exception.GetColumn());
  WriteText(out, "Error: ");
  WriteText(out, "Parsing");
  WriteText(out, position);
  WriteText(out, "Context: ");
  while (!saved_.IsEmpty()) {
    const Context* saved = stl_PointerOf<Context>(saved_.Pop());
    WriteText(out, " - <");
    WriteText(out, saved->element != nullptr ? saved->element->GetTagName() : "");
    WriteText(out, ">");
  }
  WriteText(out, " - <");
  if (current_ != nullptr && current_->element != nullptr) {
    WriteText(out, current_->element->GetTagName());
  }
  WriteText(out, ">\n");
  WriteText(out, exception.GetMessage());
  WriteText(out, "\n");
}

bool Parser::Parse() {
  // The root context's element is the document, so the first start tag becomes its root through
  // AddChild. At end of input neither the declaration nor a first token is read, and the result
  // comes only from CheckIds.
  expand_entities_ = true;
  current_ = ParserNew<Context>(kContextCode);
  current_->element = document_;
  if (ch_ >= 0) {
    NextToken();
    ParseXmlDecl();
  }
  ParseMisc();
  ParseDocType();
  ParseMisc();
  ParseContent();
  if (ch_ >= 0) {
    NextToken();
    ParseMisc();
  }
  return document_->CheckIds();
}

void Parser::ParseXmlDecl() {
  if (token_ != kPiStartToken) return;
  Expect(kNameToken, "XML");
  Element* node = ParserNew<ElementImpl>(kElementImplCode, name_->GetText(), kProcessingType);
  document_->SetXmlDecl(node);
  // Its attributes are checked against the built-in declaration.
  ElementDecl* saved = current_->decl;
  current_->decl = XmlDeclDeclaration();
  if (ParseAttributes(node) != kPiEndToken) {
    RaiseError(kExpectedPiEnd, "Expected: PI end", "Expected: PI end");
  }
  // Restoring the saved declaration keeps the document context from checking later content against
  // the XML declaration's model.
  current_->decl = saved;
  NextToken();
}

void Parser::ParseMisc() {
  while (token_ == kCommentToken || token_ == kPiStartToken || token_ == kTextToken) {
    if (token_ == kCommentToken) {
      ParseComment();
    } else if (token_ == kPiStartToken) {
      ParsePI();
    } else {
      ParseText(kNoChar, kNoChar);
    }
    if (ch_ < 0) {
      token_ = kEndToken;
      break;
    }
    NextToken();
  }
}

void Parser::ParseDocType() {
  if (token_ != kDeclStartToken) return;
  ExpectKeyword(kDoctypeKeyword, "Doctype");
  Expect(kNameToken, "Doctype name");
  document_->SetDocTypeName(*name_);
  ExpectKeyword(0, "ExternalID");
  // PUBLIC reads two literals, the public ID into last_ and then the system ID; SYSTEM reads only
  // the system ID.
  if (token_ == kPublicKeyword) {
    Expect(kQuoteToken, "Url");
    ScanLiteral(quote_, kNoChar, kNoChar, kNoChar);
    document_->SetPublicId(last_);
    document_->SetSystemId(ScanQuotedLiteral());
    NextToken();
  } else if (token_ == kSystemKeyword) {
    document_->SetSystemId(ScanQuotedLiteral());
    NextToken();
  }
  if (token_ == '[') {
    // While the internal subset is read, in_tag_ is off and ']' ends the declarations; both are
    // restored before the token after ']' is read.
    in_tag_ = false;
    extra_terminator_ = ']';
    ParseMarkupDecls();
    if (token_ != ']') RaisePlain("Expected: ]");
    in_tag_ = true;
    extra_terminator_ = kNoChar;
    NextToken();
  }
  if (document_->GetSystemId() != nullptr) {
    // The external subset is never read: a second parser over one blank stands for it.
    Parser* external = ParserNew<Parser>(kParserCode, document_, manager_);
    // It shares this document and manager, gets a default factory, and its root context points at
    // the document; the DTD node, a declaration-type element with an empty tag, is set on the
    // document before it runs.
    external->load_argument_ = ParserNew<std::int32_t>(kLoadArgumentCode, 0);
    static const char kBlank[] = " ";
    external->StartInput(ParserNew<MemoryInputStreamC>(kMemoryStreamCode, kBlank, 1));
    external->SetFactory(nullptr);
    document_->SetDtdNode(ParserNew<ElementImpl>(kElementImplCode, "", kDeclarationType));
    external->current_ = ParserNew<Context>(kContextCode);
    external->current_->element = document_;
    external->ParseMarkupDecls();
  }
  if (token_ != kTagEndToken) RaiseError(kExpectedTagClose, "Expected >", "Expected: >");
  if (ch_ >= 0) NextToken();
}

void Parser::ParseContent() {
  for (;;) {
    switch (token_) {
      case kStartTagToken:
      case kDeclStartToken: {
        const std::int32_t type = token_ == kStartTagToken ? kElementType : kDeclarationType;
        ScanName("element tag");
        // The declaration is looked up before the push, and the parent's model checks the new node
        // before it joins the parent.
        ElementDecl* decl = document_->FindElementDecl(*name_);
        Element* node = factory_->CreateElement(name_->GetText(), type);
        // Refused children are still added; the error is recorded.
        if (current_->decl != nullptr) (void)current_->decl->CheckContent(current_, node, this);
        current_->element->AddChild(node, nullptr);
        PushContext(node);
        // An EMPTY element stays open up to its end tag like any other, so that "<e></e>"
        // closes e and nothing more; a child it is given is refused by its model.
        if (decl != nullptr) {
          current_->decl = decl;
          decl->InitContent(current_, this);
        } else {
          // With no declaration the content is unconstrained, and marking it complete lets its end
          // tag pass the mismatch check.
          current_->complete = true;
        }
        const std::int32_t end = ParseAttributes(node);
        if (end == kEmptyEndToken) {
          // A self-closing tag such as "<e/>" pops at once, so no end tag is expected for it.
          PopContext();
        } else if (end != kTagEndToken) {
          RaiseError(kExpectedTagEndGot, "Expected: tag end got %1$c(%2$d)",
                     "Expected: tag end got %c(%d)", static_cast<int>(end), static_cast<int>(end));
        }
        break;
      }
      case kCdataToken:
        ParseCData();
        break;
      case kCommentToken:
        ParseComment();
        break;
      case kPiStartToken:
        ParsePI();
        break;
      case kTextToken:
        ParseText(kNoChar, '&');
        break;
      case kEndTagToken: {
        // The check comes before the name is read and uses the context of the element being
        // closed, so its state is the one reported.
        if (!current_->complete) {
          RaiseError(kContentMismatch, "Content mismatch, stopped at state %1$d",
                     "Content mismatch, stopped at state %d", static_cast<int>(current_->state));
        }
        ScanName("element close tag");
        const char* open = current_->element->GetTagName();
        if (std::strcmp(name_->GetText(), open) != 0) {
          RaisePlain("Close tag mismatch: %s instead of %s", name_->GetText(), open);
        }
        Expect(kTagEndToken, ">");
        PopContext();
        break;
      }
      default:
        RaiseError(kBadContentToken, "Incorrect token in element content: %1$d",
                   "Bad token in element content: %d", static_cast<int>(token_));
        token_ = kNulToken;
        break;
    }
    // The loop returns once no saved context is left, that is, when the root has closed; for
    // "<a><b/></a>" the stack holds 1 after <a>, 2 then 1 for <b/>, and 0 after </a>.
    if (saved_.IsEmpty() || token_ == kEndToken || token_ == kNulToken) return;
    NextToken();
  }
}

std::int32_t Parser::ParseAttributes(Element* element) {
  // Name = value pairs are read until a non-name token, which is returned for the caller to judge:
  // tag end, empty end or, for the XML declaration, instruction end.
  while (NextToken() == kNameToken) {
    const Name& name = *name_;  // the scans below make new names; this one stays
    Expect('=', "=");
    // With a declaration, the declaration reads and checks the value itself; without one, any
    // attribute is accepted and its literal is stored as scanned.
    if (current_->decl != nullptr) {
      current_->decl->CheckAttribute(element, name, this);
    } else {
      Expect(kQuoteToken, "string");
      ScanLiteral(quote_, '&', '&', '<');
      element->SetAttribute(name.GetText(), last_);
    }
  }
  return token_;
}

void Parser::ParseText(std::int32_t pr, std::int32_t gr) {
  ScanText(pr, gr);
  // Each text run becomes its own tagless text node, checked by the parent's model and added even
  // if refused.
  Element* node = factory_->CreateElement(nullptr, kTextType);
  node->SetText(last_);
  if (current_->decl != nullptr) (void)current_->decl->CheckContent(current_, node, this);
  current_->element->AddChild(node, nullptr);
}

void Parser::GatherChunks(const char* end, Element* parent, const char* tag,
                          const char* description) {
  // end is "--" (a comment, ended by "-->") or "?" (an instruction, "?>") or "]" (CDATA, "]]").
  auto chunk = [&](const char* text) {
    Element* piece = factory_->CreateElement(tag, kChunkType);
    piece->SetText(text);
    parent->AddChild(piece, nullptr);
  };
  // Text is flushed into a chunk node at the top of each pass once it reaches kTextTokenBytes, so
  // long sections become several children. One last chunk is always added, and it is empty for
  // "<!---->".
  text_.Clear();
  const std::int32_t first = end[0];
  for (;;) {
    if (text_.Size() >= kTextTokenBytes) {
      chunk(text_.CString());
      text_.Clear();
    }
    if (ch_ < 0) break;
    if (ch_ != first) {
      text_.Push(static_cast<char>(ch_));
      Advance();
      continue;
    }
    Advance();
    if (first == '?') {
      if (ch_ == '>') break;  // the ">" is read by the Expect below
      text_.Push('?');
      continue;
    }
    if (ch_ != first) {  // a single "-" or "]"
      text_.Push(static_cast<char>(first));
      continue;
    }
    Advance();
    // For CDATA, "]]" ends the text whatever follows, and the '>' after it is left for the Expect
    // below.
    if (first == ']') break;
    if (ch_ == '>') break;
    text_.Push('-');  // "--" is kept, and the character after it read again
    text_.Push('-');
  }
  chunk(text_.CString());
  Expect(kTagEndToken, description);
}

void Parser::ParseComment() {
  // The comment node joins the parent before its text is gathered into it as untagged chunk
  // children.
  Element* comment = factory_->CreateElement(CommentTagName().GetText(), kCommentType);
  current_->element->AddChild(comment, nullptr);
  GatherChunks("--", comment, nullptr, "comment end");
}

void Parser::ParsePI() {
  ScanName("element tag");
  Element* instruction = factory_->CreateElement(name_->GetText(), kProcessingType);
  current_->element->AddChild(instruction, nullptr);
  GatherChunks("?", instruction, nullptr, "PI end");
}

// The sections go straight to the current element, without a check of its content.
void Parser::ParseCData() {
  // The chunks carry the CDATA tag name and become children of the current element directly.
  GatherChunks("]", current_->element, CdataTagName().GetText(), "CDATA end");
}

}  // namespace descparser
