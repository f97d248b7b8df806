// The description parser: the scanner that turns a description's bytes into tokens through a
// stack of entity readers, the document parser that builds the element tree, and the parsers of
// the internal DTD subset's declarations. No error stops it: each is recorded (parse_error.h)
// and parsing goes on with the next token.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/entity_reader.h"
#include "agent/describe/parser/parser_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/stl_containers.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"

namespace descparser {

// Token codes of the scanner; a single character token is the character itself.
enum TokenCode : std::int32_t {
  kEndToken = -1,
  kNulToken = 0,
  kNameToken = -4,
  kTextToken = -5,
  kPiStartToken = -6,    // "<?"
  kPiEndToken = -7,      // "?>"
  kDeclStartToken = -8,  // "<!" not followed by "--" or "[CDATA["
  kEndTagToken = -9,     // "</"
  kEmptyEndToken = -10,  // "/>"
  kCommentToken = -11,   // "<!--"
  kCdataToken = -14,     // "<![CDATA["
  kDoctypeKeyword = -12,
  kSystemKeyword = -13,
  kElementKeyword = -15,
  kEmptyKeyword = -16,
  kAnyKeyword = -17,
  kPcdataKeyword = -18,
  kAttlistKeyword = -19,
  kCdataKeyword = -20,
  kIdKeyword = -21,
  kIdrefKeyword = -22,
  kIdrefsKeyword = -23,
  kEntityKeyword = -24,
  kEntitiesKeyword = -25,
  kNmtokenKeyword = -26,
  kNmtokensKeyword = -27,
  kNotationKeyword = -28,
  kFixedKeyword = -30,
  kRequiredKeyword = -31,
  kImpliedKeyword = -32,
  kNdataKeyword = -33,
  kPublicKeyword = -100,
  kQuoteToken = 39,
  kStartTagToken = 60,
  kTagEndToken = 62,
  kQuestionToken = 63,
  kPercentToken = 37,
};

// Limits that keep a hostile description small and quick. Text tokens are cut into pieces of
// kTextTokenBytes; names, literals and attribute values are kept whole up to their limits and
// the rest is dropped with an error. Entity expansion nests at most kMaxEntityDepth deep and adds
// at most kMaxExpansionBytes of replacement text per load; a reference past either expands to
// nothing.
inline constexpr std::size_t kTextTokenBytes = 8192;
inline constexpr std::size_t kMaxNameBytes = 64 * 1024;
inline constexpr std::size_t kMaxLiteralBytes = 1024 * 1024;
inline constexpr std::int32_t kMaxEntityDepth = 16;
inline constexpr std::size_t kMaxExpansionBytes = 1024 * 1024;
// Name lists of attribute types grow once, to twice the capacity the caller gives.
inline constexpr std::int32_t kNameListCapacity = 200;

class ElementDecl;

// A growable byte buffer whose appends are inlined: the scanner's character and name buffers.
// Its memory is the registry's, so that a load asks the system for no buffers of its own.
class ScanBufferC {
 public:
  ScanBufferC();
  void Push(char c) {
    if (size_ == capacity_) Grow();
    data_[size_++] = c;
  }
  void Clear() { size_ = 0; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const char* Data() const { return data_; }
  // NUL-terminated (the NUL is not counted).
  const char* CString() {
    data_[size_] = '\0';
    return data_;
  }

 private:
  void Grow();

  char* data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

// An open element: its declaration (or none), the automaton state and whether its content is
// complete.
struct Context {
  Element* element = nullptr;
  ElementDecl* decl = nullptr;
  std::int32_t state = 0;
  bool complete = false;
};

class Parser {
 public:
  Parser(Document* document, ngi_InteractionManagerI* manager);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // StartInput, SetFactory, Parse.
  bool LoadStream(InputStreamC* input, ElementFactory* factory);
  // Parses an input of one blank; the integer is kept in the load-argument cell.
  bool LoadBlank(std::int32_t argument, ElementFactory* factory);
  // The file's reader: its 16-bit and byte-order flags go to the document; reads the first
  // character.
  void StartInput(InputStreamC* input);
  // The given factory, or one of the parser's own.
  void SetFactory(ElementFactory* factory);
  bool Parse();
  void PushContext(Element* element);
  // The top of the saved contexts becomes current; with none saved the current one stays.
  void PopContext();
  // "Error: Parsing(line,column)", the "Context:" line (the saved contexts are taken off the
  // stack as they are written) and the message.
  void WriteReport(const ParseException& exception, OutputStreamC* out);

  // --- The scanner ---
  // The next character of the current reader; at the end of a replacement text the parent
  // reader becomes current; -1 at the end of the file.
  void Advance() {
    ch_ = reader_->Read();
    if (ch_ < 0) EndOfReader();
  }
  // Consumes the current and following characters while they match; true for the whole text.
  bool MatchLiteral(const char* text);
  std::int32_t NextToken();
  // NextToken; another token raises "Expected: <description>".
  void Expect(std::int32_t token, const char* description);
  // As Expect with keywords recognised; with 0 it only reads the token.
  void ExpectKeyword(std::int32_t token, const char* description);
  std::int32_t ScanName(const char* description);
  // Character data up to "<", the extra terminator, the end or kTextTokenBytes, white space
  // folded; pr and gr are the parameter and general reference characters (kNoChar: none).
  std::int32_t ScanText(std::int32_t pr, std::int32_t gr);
  void ScanLiteral(std::int32_t terminator, std::int32_t pr, std::int32_t gr,
                   std::int32_t forbidden);
  // Expect a quote ("Url") and the literal up to the same quote, without references.
  const char* ScanQuotedLiteral();
  void ScanCharRef();
  void ScanEntityRef(bool parameter);
  // Names separated by the separator (kNoChar: none) while the tokens are names; *array gets a
  // registry array (it grows once, to twice the capacity). Returns the count; the current token
  // is the one that ended the list.
  std::int32_t ScanNameList(Name** array, std::int32_t capacity, std::int32_t separator);

  // --- Errors ---
  // Records the message: formatted by id through the interaction manager's string manager when
  // the parser has a manager, else the plain text formatted printf-style. An id of a validity
  // error (IsValidityErrorId) marks the recorded error as one.
  template <class... Args>
  void RaiseError(std::uint32_t id, const char* default_text, const char* plain, Args... args);
  // The text of an error without arguments, rendered as RaiseError would, made into an
  // exception at the current position that is not recorded (yet).
  ParseException* PrepareError(std::uint32_t id, const char* default_text, const char* plain);
  // True when errors take the catalogue rendering.
  bool HasManager() const { return manager_ != nullptr; }
  // An error without a message id: its plain text in both renderings.
  template <class... Args>
  ParseException* RaisePlain(const char* plain, Args... args);

  // --- The document parser (document_parser.cpp) ---
  void ParseXmlDecl();
  void ParseMisc();
  void ParseDocType();
  void ParseContent();
  std::int32_t ParseAttributes(Element* element);
  void ParseText(std::int32_t pr, std::int32_t gr);
  void ParseComment();
  void ParsePI();
  void ParseCData();

  // --- The DTD declarations (dtd_parser.cpp) ---
  void ParseMarkupDecls();
  void ParseEntityDecl();
  void ParseNotationDecl();
  void ParseElementDecl();
  void ParseAttListDecl();

  // --- State the declarations read ---
  std::int32_t Token() const { return token_; }
  std::int32_t CurrentChar() const { return ch_; }
  const Name& CurrentName() const { return *name_; }
  // True while the tokens still belong to a declaration or tag: not at its ">" or the end, and
  // still inside the tag (outside it a text token consumes nothing, so a loop would stay on it).
  bool InDeclaration() const { return token_ != kTagEndToken && token_ != kEndToken && in_tag_; }
  std::int32_t QuoteChar() const { return quote_; }
  // The last literal or text, and its length: valid until the next scan, so whoever keeps it
  // keeps a copy.
  const char* LastText() const { return last_; }
  std::size_t LastTextLength() const { return last_length_; }
  Document* GetDocument() const { return document_; }
  Context* CurrentContext() const { return current_; }
  EntityReader* CurrentReader() const { return reader_; }
  std::int32_t SavedContextCount() const { return saved_.Count(); }

  // Counters that widen the scanner's rules while above zero, raised and lowered in pairs.
  std::int32_t keywords_ = 0;
  std::int32_t preserve_case_ = 0;
  std::int32_t dtd_level_ = 0;
  std::int32_t name_list_ = 0;
  std::int32_t leading_digits_ = 0;
  // ']' while the internal subset is read.
  std::int32_t extra_terminator_ = kNoChar;
  bool in_tag_ = false;
  // References in entity-value literals are kept while this is off.
  bool expand_entities_ = false;

  static constexpr std::int32_t kNoChar = -2;

 private:
  ParseException* Record(const char* text);
  // Scans a name's characters into the name buffer (see ScanName); returns where they start.
  std::size_t ScanNameChars(const char* description);
  // A reader from the pool, or a new one.
  EntityReader* NewEntityReader();
  // Reads the current reader's next character, making parents current at the ends of texts.
  void ReadCurrent() {
    ch_ = reader_->Read();
    if (ch_ < 0) EndOfReader();
  }
  // At the end of a replacement text its parent becomes current and is read on.
  void EndOfReader();
  // The entity a preference of that name stands for, made and added; null when none.
  Entity* PreferenceEntity(const Name& name);
  // Appends to the character buffer, up to the literal limit (one error past it).
  void AppendLiteralChar(std::int32_t c) {
    if (text_.Size() < kMaxLiteralBytes) {
      text_.Push(static_cast<char>(c));
    } else {
      LiteralTooLong();
    }
  }
  void LiteralTooLong();
  // Gathers characters up to the end text (or the end of input) into nodes of type 6 with the
  // tag (or none), one for every kTextTokenBytes and one for the rest, appended to the parent;
  // then expects the ">" that closes it. "--" followed by anything but ">" stays in a comment.
  void GatherChunks(const char* end, Element* parent, const char* tag, const char* description);

  Document* document_;
  ngi_InteractionManagerI* manager_;
  ElementFactory* factory_ = nullptr;
  stl_StackC saved_;
  Context* current_ = nullptr;
  std::int32_t* load_argument_ = nullptr;

  std::int32_t ch_ = -1;
  EntityReader* reader_ = nullptr;
  EntityReader* file_reader_ = nullptr;
  EntityReader* free_readers_ = nullptr;  // popped readers, linked through their parents
  std::int32_t depth_ = 0;                // readers above the file's
  std::size_t expansion_bytes_ = 0;
  std::int32_t token_ = 0;
  Name* name_;
  std::int32_t quote_ = 0;
  bool white_space_seen_ = false;
  ScanBufferC text_;   // the character buffer
  ScanBufferC names_;  // the name buffer
  bool literal_cut_ = false;
  const char* last_ = nullptr;
  std::size_t last_length_ = 0;
};

template <class... Args>
void Parser::RaiseError(std::uint32_t id, const char* default_text, const char* plain,
                        Args... args) {
  ParseException* recorded = nullptr;
  if (manager_ != nullptr) {
    ngi_OutputStringC formatted;
    FormatMessageById(manager_->GetStringManager(), &formatted, 0, id, default_text, args...);
    recorded = Record(formatted.GetText());
    manager_->ReleaseStringManager();
  } else {
    recorded = RaisePlain(plain, args...);
  }
  if (IsValidityErrorId(id)) recorded->MarkValidityError();
}

template <class... Args>
ParseException* Parser::RaisePlain(const char* plain, Args... args) {
  char buffer[kPlainErrorBufferSize];
  if constexpr (sizeof...(Args) == 0) {
    std::snprintf(buffer, sizeof buffer, "%s", plain);
  } else {
    std::snprintf(buffer, sizeof buffer, plain, args...);
  }
  return Record(buffer);
}

}  // namespace descparser
