// The scanner of the description parser: characters through the stack of entity readers,
// tokens, names, texts, literals and references.
#include <cstring>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/kit/variables.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"

namespace descparser {
namespace {

// Space means the blank and the control characters tab through carriage return (9 to 13).
bool IsSpace(std::int32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLetter(std::int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(std::int32_t c) { return c >= '0' && c <= '9'; }
// Names take only ASCII letters, digits and - . : _; a byte at or above 128 ends a name.
bool IsNameChar(std::int32_t c) {
  return IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}
std::int32_t HexValue(std::int32_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Folds ASCII letters only; any other value is narrowed to a char unchanged.
char UpperCase(std::int32_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

// One byte more than the capacity is allocated, leaving room for the terminating NUL.
ScanBufferC::ScanBufferC()
    : data_(static_cast<char*>(ParserAlloc(kTextTokenBytes + 1, kTextCode))),
      capacity_(kTextTokenBytes) {}

void ScanBufferC::Grow() {
  // The old buffer is left to the registry sweep; the doubled buffer keeps the same extra byte for
  // the NUL.
  char* larger = static_cast<char*>(ParserAlloc(capacity_ * 2 + 1, kTextCode));
  std::memcpy(larger, data_, size_);
  data_ = larger;
  capacity_ *= 2;
}

void Parser::EndOfReader() {
  // Pops every reader whose text has ended, so an entity text that ends at the end of its parent's
  // text unwinds the parent too; it stops at the file's reader.
  while (ch_ < 0 && reader_ != file_reader_) {
    EntityReader* ended = reader_;
    reader_ = ended->GetParent();
    --depth_;
    // The pool links its readers through the parent field; StartText sets it again.
    ended->StartText(nullptr, 0, 0, 0, free_readers_, nullptr);
    free_readers_ = ended;
    ch_ = reader_->Read();
  }
}

EntityReader* Parser::NewEntityReader() {
  // The pool is a stack linked through the parent field, so the reader that ended most recently is
  // reused first.
  if (free_readers_ == nullptr) return ParserNew<EntityReader>(kEntityReaderCode, nullptr);
  EntityReader* reader = free_readers_;
  free_readers_ = reader->GetParent();
  return reader;
}

bool Parser::MatchLiteral(const char* text) {
  for (; *text != '\0'; ++text) {
    // Characters that already matched stay consumed when a later character fails.
    if (ch_ != static_cast<unsigned char>(*text)) return false;
    Advance();
  }
  return true;
}

std::int32_t Parser::NextToken() {
  for (;;) {
    white_space_seen_ = false;
    while (IsSpace(ch_)) {
      white_space_seen_ = true;
      Advance();
    }
    if (!in_tag_) {
      if (ch_ == 0) {
        token_ = kNulToken;
        Advance();
      } else if (ch_ == '<') {
        // in_tag_ switches the scanner to tag tokens; the '>', '/>' and '?>' cases below clear it
        // again.
        in_tag_ = true;
        Advance();
        if (ch_ == '!') {
          token_ = kDeclStartToken;
          Advance();
          // '<!-' without a second '-' is reported, and the token stays kDeclStartToken.
          if (ch_ == '-') {
            Advance();
            if (ch_ == '-') {
              token_ = kCommentToken;
              Advance();
            } else {
              RaiseError(kBadCommentStart, "Incorrect comment start syntax",
                         "Bad comment start syntax");
            }
          } else if (ch_ == '[' && MatchLiteral("[CDATA[")) {
            token_ = kCdataToken;
          }
        } else if (ch_ == '/') {
          token_ = kEndTagToken;
          Advance();
        } else if (ch_ == '?') {
          token_ = kPiStartToken;
          Advance();
        } else {
          token_ = kStartTagToken;
        }
      } else if (ch_ == extra_terminator_) {
        token_ = ch_;
        Advance();
      } else if (ch_ < 0) {
        token_ = kEndToken;
      } else {
        token_ = kTextToken;  // read by the caller with ScanText
      }
      return token_;
    }
    switch (ch_) {
      case 0:
        token_ = kNulToken;
        Advance();
        return token_;
      case '"':
      case '\'':
        quote_ = ch_;
        token_ = kQuoteToken;
        Advance();
        return token_;
      case '#':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case '=':
      case '[':
      case ']':
      case '|':
        token_ = ch_;
        Advance();
        return token_;
      case '%':
        Advance();
        // Inside the DTD, a '%' followed by a name character is a parameter-entity reference: its
        // replacement text is pushed as a reader and the loop starts over on it. Anywhere else,
        // '%' is a token of its own.
        if (dtd_level_ > 0 && IsNameChar(ch_)) {
          ScanEntityRef(true);
          continue;  // the token is scanned again from the expanded text
        }
        token_ = kPercentToken;
        return token_;
      case '/':
        Advance();
        if (ch_ == '>') {
          token_ = kEmptyEndToken;
          in_tag_ = false;
          Advance();
        }
        return token_;
      case '>':
        token_ = kTagEndToken;
        in_tag_ = false;
        // After the '>', any run of CR and LF right after the tag is skipped as well.
        Advance();
        while (ch_ == '\r' || ch_ == '\n') Advance();
        return token_;
      case '?':
        Advance();
        if (ch_ == '>') {
          token_ = kPiEndToken;
          in_tag_ = false;
          Advance();
        } else {
          token_ = kQuestionToken;
        }
        return token_;
      case -1:
        token_ = kEndToken;
        return token_;
      default:
        break;
    }
    if (IsNameChar(ch_)) {
      ScanName("name");
      // Keywords are recognized only while keywords_ is raised by ExpectKeyword; elsewhere a word
      // such as DOCTYPE or ID scans as a plain name.
      const std::int32_t keyword = keywords_ > 0 ? FindKeyword(*name_) : 0;
      token_ = keyword != 0 ? keyword : kNameToken;
      return token_;
    }
    RaiseError(kUnknownTokenInTag, "Unknown token inside tag <%1$s>",
               "Unknown token inside tag <%s>", current_->element->GetTagName());
    Advance();  // the character is passed, and the next token read
  }
}

void Parser::Expect(std::int32_t token, const char* description) {
  if (NextToken() != token) {
    RaiseError(kExpected, "Expected: %1$s", "Expected: %s", description);
  }
}

void Parser::ExpectKeyword(std::int32_t token, const char* description) {
  ++keywords_;
  // A zero token accepts whatever comes next, keyword or not.
  if (token == 0) {
    NextToken();
  } else {
    Expect(token, description);
  }
  --keywords_;
}

std::int32_t Parser::ScanName(const char* description) {
  const std::size_t start = ScanNameChars(description);
  name_ = ParserNew<Name>(kNameCode, names_.Data() + start, names_.Size() - start);
  token_ = kNameToken;
  return token_;
}

std::size_t Parser::ScanNameChars(const char* description) {
  // Inside ScanNameList the buffer is not cleared here, and the new name starts at the buffer's
  // current end.
  if (name_list_ == 0) names_.Clear();
  const std::size_t start = names_.Size();
  // Names are folded to upper case unless preserve_case_ is raised, as it is for entity
  // references: "softpkg" becomes "SOFTPKG".
  const bool fold = preserve_case_ == 0;
  bool cut = false;
  auto append = [&](std::int32_t c) {
    // Past kMaxNameBytes, further characters are still consumed but dropped, with one error per
    // name.
    if (names_.Size() - start < kMaxNameBytes) {
      names_.Push(fold ? UpperCase(c) : static_cast<char>(c));
    } else if (!cut) {
      cut = true;
      RaiseError(kTextTooLong, "Text too long, cut after %1$d", "Text too long, cut after %d",
                 static_cast<int>(kMaxNameBytes));
    }
  };
  // A name must start with a letter or '-', or with a digit while leading_digits_ is raised. A bad
  // first character is reported but kept, unless the input has ended.
  if (!(IsLetter(ch_) || ch_ == '-' || (leading_digits_ > 0 && IsDigit(ch_)))) {
    RaiseError(kBadCharWhenScanning, "Incorrect character '%1$c' when scanning %2$s",
               "Bad character '%c' when scanning %s", static_cast<int>(ch_ < 0 ? ' ' : ch_),
               description);
    if (ch_ >= 0) {  // taken anyway
      append(ch_);
      Advance();
    }
  }
  while (IsNameChar(ch_)) {
    append(ch_);
    Advance();
  }
  return start;
}

std::int32_t Parser::ScanText(std::int32_t pr, std::int32_t gr) {
  text_.Clear();
  white_space_seen_ = false;
  bool pending_blank = false;
  // Each run of white space becomes one blank, written only when more text follows it: "  a \n b
  // " gives " a b", and the trailing run is dropped.
  auto write_pending = [&] {
    if (pending_blank) text_.Push(' ');
    pending_blank = false;
  };
  // Stops at markup, at the end of input, at extra_terminator_ or when the buffer holds
  // kTextTokenBytes; the rest of a long text is read by the next call.
  while (ch_ >= 0 && ch_ != '<' && ch_ != extra_terminator_ && text_.Size() < kTextTokenBytes) {
    if (ch_ == gr) {
      write_pending();
      Advance();
      if (ch_ == '#') {
        ScanCharRef();
      } else {
        // A general reference pushes the entity's reader, so its replacement text is read by this
        // same loop; single-character entities are appended directly instead.
        ScanEntityRef(false);
      }
    } else if (ch_ == pr) {
      write_pending();
      Advance();
      ScanEntityRef(true);
    } else if (IsSpace(ch_)) {
      pending_blank = true;
      Advance();
    } else {
      write_pending();
      text_.Push(static_cast<char>(ch_));
      Advance();
    }
  }
  last_ = text_.CString();
  last_length_ = text_.Size();
  token_ = kTextToken;
  return token_;
}

void Parser::LiteralTooLong() {
  if (!literal_cut_) {
    literal_cut_ = true;
    RaiseError(kTextTooLong, "Text too long, cut after %1$d", "Text too long, cut after %d",
               static_cast<int>(kMaxLiteralBytes));
  }
}

void Parser::ScanLiteral(std::int32_t terminator, std::int32_t pr, std::int32_t gr,
                         std::int32_t forbidden) {
  text_.Clear();
  literal_cut_ = false;
  // depth_ marks the reader the literal began in, so a quote met inside an entity's replacement
  // text is kept as a character and does not end the literal.
  const std::int32_t start_depth = depth_;
  for (;;) {
    // Ordinary characters first: the rest of the loop decides about the special ones.
    while (ch_ > 0 && ch_ != terminator && ch_ != forbidden && ch_ != gr && ch_ != pr &&
           depth_ >= start_depth) {
      AppendLiteralChar(ch_);
      Advance();
    }
    if (depth_ < start_depth) break;  // began inside a replacement text, which ended
    if (ch_ < 0) {
      RaiseError(kUnterminatedString, "Unterminated string", "Unterminated string");
      break;
    }
    if (ch_ == terminator && depth_ == start_depth) {
      Advance();
      break;
    }
    if (ch_ == forbidden) {
      RaiseError(kIllegalCharInString, "Illegal character in string %1$c",
                 "Illegal character in string %c", static_cast<int>(ch_));
      Advance();
    } else if (ch_ == gr) {
      Advance();
      if (ch_ == '#') {
        ScanCharRef();
      } else if (expand_entities_) {
        ScanEntityRef(false);
      } else {
        AppendLiteralChar(gr);  // the name that follows is read as ordinary characters
      }
    } else if (ch_ == pr) {
      Advance();
      ScanEntityRef(true);
    } else {
      AppendLiteralChar(ch_);
      Advance();
    }
  }
  last_ = text_.CString();
  last_length_ = text_.Size();
}

const char* Parser::ScanQuotedLiteral() {
  Expect(kQuoteToken, "Url");
  // No reference characters and no forbidden character are given, so only the matching quote ends
  // the literal.
  ScanLiteral(quote_, kNoChar, kNoChar, kNoChar);
  return last_;
}

void Parser::ScanCharRef() {
  Advance();  // the "#"
  std::uint32_t value = 0;
  if (ch_ == 'x' || ch_ == 'X') {
    Advance();
    // Exactly four positions are read after the "x", and each is consumed even when it is not a
    // hex digit: "&#x00e9;" gives 0xE9.
    for (int i = 0; i < 4; ++i) {
      const std::int32_t digit = HexValue(ch_);
      if (digit < 0) {
        RaiseError(kBadCharRef, "Incorrect character reference syntax",
                   "Bad character reference syntax");
      } else {
        value = value * 16 + static_cast<std::uint32_t>(digit);
      }
      Advance();
    }
  } else {
    while (IsDigit(ch_)) {
      value = value * 10 + static_cast<std::uint32_t>(ch_ - '0');
      Advance();
    }
  }
  if (ch_ == ';') {
    // Only the low byte is appended: "&#8364;" gives 8364 & 0xFF = 172.
    AppendLiteralChar(static_cast<std::int32_t>(value & 0xFF));
  } else {
    RaiseError(kBadCharRef, "Incorrect character reference syntax",
               "Bad character reference syntax");
  }
  // Consumes the ';', or whatever character stood in its place.
  Advance();
}

Entity* Parser::PreferenceEntity(const Name& name) {
  // Every saved server password sits in a preference that a description never reads.
  if (IsWithheldFromOutsideText(name.GetText())) return nullptr;
  // A name that the document does not declare is looked up in the current context's preferences; a
  // value found there becomes a new entity added to the document.
  KRContextC* context = GetCurrentContext();
  env_EnvironmentC* store = context != nullptr ? context->GetEnvironment() : nullptr;
  if (store == nullptr) return nullptr;
  const StringC preference = StringC::FromText(name.GetText(), kEncSystem8);
  if (!store->Contains(preference)) return nullptr;
  const env_EnvOptsC opts(preference, 0);
  const StringC value = store->Get(opts)->GetValue();
  char* text = value.GetSys8Buffer();
  Entity* entity = ParserNew<Entity>(kEntityCode, name, false);
  // The entity is given the position of the reference.
  entity->SetText(text, std::strlen(text), reader_->GetLine(), reader_->GetColumn());
  value.ReleaseSys8Buffer(text);
  document_->AddEntity(entity);
  store->SetFlagsInAllLayers(opts, 0x10);
  return entity;
}

void Parser::ScanEntityRef(bool parameter) {
  // preserve_case_ is raised for this name only, so entity names keep their case.
  ++preserve_case_;
  const std::size_t start = ScanNameChars("entity ref");
  --preserve_case_;
  // Looked up without a copy: a reference makes nothing unless it declares a missing entity.
  const Name name(Name::kBorrowed, names_.CString() + start);
  if (ch_ != ';') {
    RaiseError(kEntityRefSyntax, "Entity reference syntax error %1$s",
               "Entity reference syntax error %s", name.GetText());
  }
  Entity* entity = document_->FindEntity(name);
  if (entity == nullptr) entity = PreferenceEntity(name);
  // A missing entity is reported and added to the document as an empty entity, so the reference
  // expands to nothing.
  if (entity == nullptr) {
    RaiseError(kMissingEntity, "Missing entity %1$s", "Missing entity %s", name.GetText());
    entity = ParserNew<Entity>(kEntityCode, name, false);
    entity->SetText("", 0, reader_->GetLine(), reader_->GetColumn());
    document_->AddEntity(entity);
  }
  // A parameter entity used with '&', or a general entity used with '%', is reported but still
  // expanded.
  if (entity->IsParameter() != parameter) {
    RaiseError(kBadEntityUsage, "Incorrect usage for entity %1$s", "Bad usage for entity %s",
               name.GetText());
  }
  if (entity->IsSingleChar()) {
    if (entity->IsParameter()) {
      ch_ = entity->SingleChar();  // in place of the ";", which is thereby consumed
    } else {
      Advance();
      AppendLiteralChar(entity->SingleChar());
    }
    return;
  }
  // Expansion nests and grows only so far: past either limit the reference expands to nothing.
  const std::size_t length = entity->GetTextLength();
  // The limit is written as a subtraction so that adding the length cannot overflow. Once the
  // budget is exceeded, it is set to full, so every later non-empty reference is refused as well.
  if (depth_ >= kMaxEntityDepth || length > kMaxExpansionBytes - expansion_bytes_) {
    if (length > kMaxExpansionBytes - expansion_bytes_) expansion_bytes_ = kMaxExpansionBytes;
    RaiseError(kBadEntityUsage, "Incorrect usage for entity %1$s", "Bad usage for entity %s",
               name.GetText());
    // Consumes the ';' without pushing a reader.
    Advance();
    return;
  }
  expansion_bytes_ += length;
  EntityReader* reader = NewEntityReader();
  reader->StartText(entity->GetText(), length, entity->GetLine(), entity->GetColumn(), reader_,
                    entity);
  reader_ = reader;
  ++depth_;
  ReadCurrent();  // the ";" is dropped
}

std::int32_t Parser::ScanNameList(Name** array, std::int32_t capacity, std::int32_t separator) {
  // Names are copied out one at a time; name_list_ keeps ScanNameChars from clearing the buffer
  // itself.
  ++name_list_;
  names_.Clear();
  std::int32_t count = 0;
  std::int32_t limit = capacity;
  Name* names = static_cast<Name*>(ParserAlloc(sizeof(Name) * capacity, kNameArrayCode));
  bool grown = false;
  bool cut = false;
  while (NextToken() == kNameToken) {
    // The array grows only once, to twice the capacity. With capacity 4, the fifth name copies the
    // first four into a new array of 8, and a ninth name is dropped with an error.
    if (count == limit && !grown) {
      Name* larger = static_cast<Name*>(ParserAlloc(sizeof(Name) * capacity * 2, kNameArrayCode));
      for (std::int32_t i = 0; i < count; ++i) new (&larger[i]) Name(names[i]);
      names = larger;
      limit = capacity * 2;
      grown = true;
    }
    if (count < limit) {
      new (&names[count++]) Name(*name_);
    } else if (!cut) {
      cut = true;  // the list keeps its first names; the others are read and dropped
      RaiseError(kTextTooLong, "Text too long, cut after %1$d", "Text too long, cut after %d",
                 static_cast<int>(limit));
    }
    names_.Clear();  // each name is copied out; the buffer holds the current one only
    // With a separator, each name must be followed by it or the list ends; the token that ended
    // the list stays in token_ for the caller.
    if (separator != kNoChar && NextToken() != separator) break;
  }
  --name_list_;
  *array = names;
  return count;
}

}  // namespace descparser
