// The declarations of the internal DTD subset: entities, notations, elements and attribute lists.
#include <string>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"

namespace descparser {
namespace {

// Reads past the rest of a declaration up to its ">" (left as the token) or the end; quoted texts
// are read whole, so a ">" inside one does not end it.
void SkipDeclaration(Parser* parser) {
  // InDeclaration is the loop's only stop. Each pass reads one token, and a quoted literal is
  // first scanned whole so that its contents are never taken as tokens.
  while (parser->InDeclaration()) {
    if (parser->Token() == kQuoteToken) {
      parser->ScanLiteral(parser->QuoteChar(), Parser::kNoChar, Parser::kNoChar, Parser::kNoChar);
    }
    parser->NextToken();
  }
}

}  // namespace

void Parser::ParseMarkupDecls() {
  // dtd_level_ is raised while inside the subset and lowered again on the one way out, the break
  // below.
  ++dtd_level_;
  for (;;) {
    // Comments, instructions and text between declarations are read as they are in content; any
    // other token ends the subset.
    NextToken();
    if (token_ == kCommentToken) {
      ParseComment();
    } else if (token_ == kPiStartToken) {
      ParsePI();
    } else if (token_ == kTextToken) {
      ParseText('%', kNoChar);
    } else if (token_ == kDeclStartToken) {
      // The keyword after "<!" selects the declaration. An unknown keyword is only reported, and
      // the loop reads on from the next token.
      ExpectKeyword(0, "ENTITY|...");
      if (token_ == kNotationKeyword) {
        ParseNotationDecl();
      } else if (token_ == kEntityKeyword) {
        ParseEntityDecl();
      } else if (token_ == kAttlistKeyword) {
        ParseAttListDecl();
      } else if (token_ == kElementKeyword) {
        ParseElementDecl();
      } else {
        RaiseError(kUnknownDtdKeyword, "Unknown DTD keyword %1$s", "Unknown DTD keyword %s",
                   name_->GetText());
      }
    } else {
      break;  // "]" in the internal subset, or the end; left for the caller
    }
  }
  --dtd_level_;
}

void Parser::ParseEntityDecl() {
  // preserve_case_ is a counter raised only around reading the name, so the entity's name keeps
  // its case and the counter is back down before the value.
  ++preserve_case_;
  NextToken();
  bool parameter = false;
  if (token_ == kPercentToken) {
    parameter = true;
    Expect(kNameToken, "Entity name");
  } else if (token_ != kNameToken) {
    RaiseError(kExpectedEntityName, "Expected: Entity name", "Expected: Entity name");
  }
  --preserve_case_;
  const Name& name = *name_;
  // A redefinition is reported but not refused: ReplaceEntity puts the new entity in place of the
  // old one, as the message says.
  if (document_->FindEntity(name) != nullptr) {
    RaiseError(kEntityRedefined, "Entity <%1$s> already defined, using new definition.",
               "Entity <%s> already defined, using new definition.", name.GetText());
  }
  Entity* entity = ParserNew<Entity>(kEntityCode, name, parameter);
  document_->ReplaceEntity(entity);
  ExpectKeyword(0, "String or SYSTEM");
  if (token_ == kPublicKeyword || token_ == kSystemKeyword) {
    // PUBLIC is followed by two literals. The first is read and dropped, and the second becomes
    // the system identifier, just as after SYSTEM.
    if (token_ == kPublicKeyword) ScanQuotedLiteral();  // the public identifier is not kept
    entity->SetSystemId(ScanQuotedLiteral());
    // An optional NDATA name after the identifier names the entity's notation.
    ExpectKeyword(0, "ndata");
    if (token_ == kNdataKeyword) {
      Expect(kNameToken, "ndata");
      entity->SetNotation(*name_);
      NextToken();
    }
  } else if (token_ == kQuoteToken) {
    // The reader's position where the value starts is stored with its text.
    const std::int32_t line = reader_->GetLine();
    const std::int32_t column = reader_->GetColumn();
    // General references stay in the value; they are expanded where the entity is used.
    expand_entities_ = false;
    ScanLiteral(quote_, '%', '&', kNoChar);
    expand_entities_ = true;
    entity->SetText(last_, last_length_, line, column);
    NextToken();
  } else {
    RaiseError(kExpectedStringOrSystem, "Expected String or SYSTEM", "Expected String or SYSTEM");
  }
  // Every branch leaves the token after the declaration; anything other than '>' is reported with
  // that token printed as a character.
  if (token_ != kTagEndToken) {
    RaiseError(kExpectedCloseGot, "Expected > got %1$c", "Expected > got %c",
               static_cast<int>(token_));
  }
}

void Parser::ParseNotationDecl() {
  // A repeated notation is reported, and a new Notation is still created and passed to
  // AddNotation.
  Expect(kNameToken, "Notation name");
  const Name& name = *name_;
  if (document_->FindNotation(name) != nullptr) {
    RaiseError(kNotationDeclared, "Notation already declared %1$s", "Notation already declared %s",
               name.GetText());
  }
  Notation* notation = ParserNew<Notation>(kNotationCode, name, 0, nullptr);
  document_->AddNotation(notation);
  ExpectKeyword(0, "SYSTEM or PUBLIC");
  if (token_ != kSystemKeyword && token_ != kPublicKeyword) {
    RaiseError(kSystemOrPublic, "SYSTEM or PUBLIC", "SYSTEM or PUBLIC");
  }
  // The kind is taken from the token even when it was neither keyword and has just been reported.
  notation->SetKind(token_);
  notation->SetId(ScanQuotedLiteral());
  Expect(kTagEndToken, ">");
}

void Parser::ParseElementDecl() {
  NextToken();
  // A missing name is reported, and the declaration goes on with whatever name_ currently holds.
  if (token_ != kNameToken) {
    RaiseError(kExpectedElementName, "Expected element name", "Expected element name");
  }
  const Name& name = *name_;
  if (document_->FindElementDecl(name) != nullptr) {
    RaiseError(kElementDeclared, "Element already declared %1$s", "Element already declared %s",
               name.GetText());
  }
  // A redeclaration is read and then ignored: the table keeps the first.
  ElementDecl* decl = ParserNew<ElementDecl>(kElementDeclCode, name);
  // The content specification is always read, so the tokens stay in step even for a declaration
  // that is ignored.
  document_->AddElementDecl(decl);
  decl->ParseContentSpec(this);
  // ParseContentSpec stops only when InDeclaration turns false, and any token other than '>' at
  // that point is reported.
  if (token_ != kTagEndToken) RaiseError(kExpectedTagClose, "Expected >", "Expected >");
}

void Parser::ParseAttListDecl() {
  NextToken();
  if (token_ != kNameToken) {
    RaiseError(kExpectedElementName, "Expected element name", "Expected element name");
  }
  // An attribute list attaches only to an element declared before it; an ATTLIST that comes before
  // its ELEMENT is refused.
  ElementDecl* decl = document_->FindElementDecl(*name_);
  if (decl == nullptr) {
    RaiseError(kElementNotDeclared, "Element not declared yet %1$s", "Element not declared yet %s",
               name_->GetText());
    // The definitions are read into a declaration of their own, which nothing keeps.
    decl = ParserNew<ElementDecl>(kElementDeclCode, *name_);
  }
  // ParseAttDefs stops at the first token that is not an attribute name, and anything other than
  // '>' is then read past so the next declaration starts in step. For example, "#IMPLIED 'y'"
  // leaves the 'y' literal, which gives "Expected >" and is skipped.
  decl->ParseAttDefs(this);
  if (token_ != kTagEndToken) {
    RaiseError(kExpectedTagClose, "Expected >", "Expected >");
    SkipDeclaration(this);
  }
}

void ElementDecl::ParseContentSpec(Parser* parser) {
  // A fresh model replaces any earlier one, and the loop runs until the declaration ends.
  model_ = ParserNew<ContentModel>(kContentModelCode);
  parser->ExpectKeyword(0, "EMPTY|...");
  while (parser->InDeclaration()) {
    // One content specification per declaration: a second one is a stray token (building the
    // model twice would mix two automata in one table).
    const bool first = model_->GetKind() == kUnsetContent;
    if (first && parser->Token() == kEmptyKeyword) {
      model_->SetKind(kEmptyContent);
      parser->NextToken();
    } else if (first && parser->Token() == kAnyKeyword) {
      model_->SetKind(kAnyContent);
      parser->NextToken();
    } else if (first && parser->Token() == '(') {
      model_->SetKind(kElementContent);
      model_->Build(parser);
    } else {
      // %1$d and %2$c print the same token, once as a number and once as a character.
      parser->RaiseError(kUnknownTokenInElementDecl, "Unknown token in element decl %1$d%2$c",
                         "Unknown token in element decl %d%c", static_cast<int>(parser->Token()),
                         static_cast<int>(parser->Token()));
      parser->NextToken();  // never stays on the same token
    }
  }
}

void ElementDecl::ParseAttDefs(Parser* parser) {
  parser->NextToken();
  // Each pass reads one definition: its name, its type and an optional default. The loop ends at
  // the first token that is not a name, normally '>'.
  while (parser->Token() == kNameToken) {
    // The definition is created before its type is known and is added only at the end of the pass.
    AttDef* def = ParserNew<AttDef>(kAttDefCode, parser->CurrentName());
    parser->ExpectKeyword(0, "Attdef");
    const std::int32_t type = parser->Token();
    if (type == '(' || type == kNotationKeyword) {
      Name* names = nullptr;
      std::int32_t count = 0;
      if (type == '(') {
        // leading_digits_ is raised around the scan of enumerated values, just as for NMTOKEN
        // values in ParseValue. ScanNameList reads at most kNameListCapacity names separated by
        // '|'.
        ++parser->leading_digits_;
        count = parser->ScanNameList(&names, kNameListCapacity, '|');
        --parser->leading_digits_;
      } else {
        // After NOTATION the '(' is required, and each listed notation must already be declared;
        // an undeclared one is reported but kept.
        parser->Expect('(', "(");
        count = parser->ScanNameList(&names, kNameListCapacity, '|');
        for (std::int32_t i = 0; i < count; ++i) {
          if (parser->GetDocument()->FindNotation(names[i]) == nullptr) {
            parser->RaiseError(kNotationNotDeclared, "Notation not declared %1$s",
                               "Notation not declared %s", names[i].GetText());
          }
        }
      }
      // The names are copied into memory the definition keeps. At least one slot is allocated so
      // that a zero count still gets a block, and each Name is constructed in place.
      Name* values = static_cast<Name*>(ParserAlloc(
          sizeof(Name) * static_cast<std::size_t>(count > 0 ? count : 1), kNameArrayCode));
      for (std::int32_t i = 0; i < count; ++i) new (&values[i]) Name(names[i]);
      def->SetValues(values, count);
      def->SetType(type == '(' ? kEnumerationAtt : kNotationAtt);
      // A missing ')' is reported through RaisePlain for an enumeration, and through RaiseError
      // with a code for NOTATION.
      if (parser->Token() != ')') {
        if (type == '(') {
          parser->RaisePlain("Expected )");
        } else {
          parser->RaiseError(kExpected, "Expected: %1$s", "Expected: %s", ")");
        }
      }
    } else {
      // A keyword's position in this table is its AttType value: CDATA at 0 gives kCdataAtt, and
      // IDREFS at 3 gives kIdrefsAtt.
      static constexpr std::int32_t kTypeKeywords[] = {
          kCdataKeyword,  kIdKeyword,       kIdrefKeyword,   kIdrefsKeyword,
          kEntityKeyword, kEntitiesKeyword, kNmtokenKeyword, kNmtokensKeyword};
      std::int32_t found = -1;
      // All eight entries are compared, and the last match wins.
      for (std::int32_t i = 0; i < 8; ++i) {
        if (kTypeKeywords[i] == type) found = i;
      }
      if (found < 0) {
        parser->RaiseError(kUnknownTokenInAttlist, "Unknown token in attlist declaration %1$d",
                           "Unknown token in attlist declaration %d", static_cast<int>(type));
        // There is no definition to complete: the declaration is read past up to its ">".
        SkipDeclaration(parser);
        // Returning drops this definition without adding it, while definitions added earlier in
        // the list stay.
        return;
      }
      def->SetType(static_cast<std::uint8_t>(found));
    }
    // Steps past the type keyword or the closing ')'.
    parser->NextToken();
    // '#' introduces IMPLIED, REQUIRED or FIXED. Any other keyword after it leaves the kind at
    // kNoDefault, and a literal is then required.
    if (parser->Token() == '#') {
      parser->ExpectKeyword(0, "attribute default");
      if (parser->Token() == kImpliedKeyword) {
        def->SetDefaultKind(kImpliedDefault);
        parser->NextToken();
      } else if (parser->Token() == kRequiredKeyword) {
        def->SetDefaultKind(kRequiredDefault);
        parser->NextToken();
      } else if (parser->Token() == kFixedKeyword) {
        def->SetDefaultKind(kFixedDefault);
        parser->NextToken();
      }
    }
    // A literal must follow when there was no keyword, or after #FIXED. After #IMPLIED or
    // #REQUIRED no literal is read, so a literal that follows ends the loop.
    if (def->GetDefaultKind() == kNoDefault || def->GetDefaultKind() == kFixedDefault) {
      if (parser->Token() == kQuoteToken) {
        parser->ScanLiteral(parser->QuoteChar(), '&', '&', '<');
        def->SetDefaultValue(parser->LastText());
        parser->NextToken();
      } else {
        // A missing literal is reported, and the definition is still added with no default.
        parser->RaiseError(kExpectedDefault, "Expected default for attdef %1$s",
                           "Expected default for attdef %s", def->GetName().GetText());
      }
    }
    AddAttDef(def);
  }
}

void ElementDecl::CheckAttribute(Element* element, const Name& name, Parser* parser) {
  // The name is looked up among this declaration's definitions only.
  const AttDef* def = FindAttDef(name);
  if (def == nullptr) {
    parser->RaiseError(kIllegalAttributeName, "Illegal attribute name %1$s",
                       "Illegal attribute name %s", name.GetText());
    // The value is read and dropped, so that the attributes after it are read in step.
    parser->Expect(kQuoteToken, "string");
    if (parser->Token() == kQuoteToken) {
      parser->ScanLiteral(parser->QuoteChar(), '&', '&', '<');
    }
    return;
  }
  // ParseValue reads the value according to the definition's type, and the text it returns is
  // stored under the attribute's name.
  element->SetAttribute(name.GetText(), def->ParseValue(element, parser));
}

void ElementDecl::InitContent(Context* context, Parser*) const {
  // Without a model, the context starts at state 0 and is already complete, and CheckContent
  // accepts every child.
  if (model_ == nullptr) {
    context->state = 0;
    context->complete = true;
    return;
  }
  model_->InitState(context);
}

bool ElementDecl::CheckContent(Context* context, Element* child, Parser* parser) const {
  if (model_ == nullptr) return true;
  return model_->Check(context, child, name_, parser);
}

namespace {

// Declared ahead so that ReadSingleName, defined above it, can call it.
void ExpectClosingQuote(Parser* parser);

// A value of one name (keeping its case when asked): the name, or none when the value is not a
// name; the closing quote is read.
Name ReadSingleName(Parser* parser, const char* description, bool preserve_case) {
  // value stays empty when the token after the quote is not a name.
  Name value;
  // Only ID values keep their case. Enumeration and notation values are read without
  // preserve_case_, which is why 'some' is reported as SOME.
  if (preserve_case) ++parser->preserve_case_;
  parser->Expect(kNameToken, description);
  if (preserve_case) --parser->preserve_case_;
  if (parser->Token() == kNameToken) {
    value = parser->CurrentName();
    parser->NextToken();
  }
  ExpectClosingQuote(parser);
  return value;
}

// After a value that should have ended: a closing quote that is not there yet is looked for up to
// the end of the tag, so that the attributes after the value are read in step.
void ExpectClosingQuote(Parser* parser) {
  // Only the quote token counts as closing. Any other token is reported once, and tokens are then
  // read until a quote or the end of the declaration.
  if (parser->Token() == kQuoteToken) return;
  parser->RaiseError(kExpected, "Expected: %1$s", "Expected: %s", "string");
  while (parser->Token() != kQuoteToken && parser->InDeclaration()) parser->NextToken();
}

// The names joined by single blanks (registry memory).
const char* JoinNames(const Name* names, std::int32_t count) {
  // A null name adds nothing but still gets its separator, so the names A, null and B join as "A
  // B".
  std::string joined;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i > 0) joined += ' ';
    if (names[i].GetText() != nullptr) joined += names[i].GetText();
  }
  return ParserStrDup(joined.c_str());
}

}  // namespace

const char* AttDef::ParseValue(Element* element, Parser* parser) const {
  Document* document = parser->GetDocument();
  // Every branch starts after the opening quote, and the switch picks how the value is read.
  parser->Expect(kQuoteToken, "string");
  switch (type_) {
    case kIdAtt: {
      const Name id = ReadSingleName(parser, "ID", true);
      // A value that is not a name is neither recorded nor checked, and an empty string is stored
      // for it.
      if (id.GetText() == nullptr) {
        // Not a name: nothing to record.
      } else if (Element* holder = document->FindId(id); holder != nullptr) {
        parser->RaiseError(kIdAlreadyUsed, "ID %S is already used on element %1$S",
                           "ID %s is already used on element %s", id.GetText(),
                           holder->GetTagName());
      } else {
        document->AddId(id, element);
      }
      return ParserStrDup(id.GetText() != nullptr ? id.GetText() : "");
    }
    case kIdrefAtt:
    case kIdrefsAtt:
    case kEntityAtt:
    case kEntitiesAtt:
    case kNmtokenAtt:
    case kNmtokensAtt: {
      // NMTOKEN and NMTOKENS values are scanned with leading_digits_ raised and with no separator
      // character.
      const bool tokens = type_ == kNmtokenAtt || type_ == kNmtokensAtt;
      Name* names = nullptr;
      if (tokens) ++parser->leading_digits_;
      const std::int32_t count = parser->ScanNameList(&names, kNameListCapacity, Parser::kNoChar);
      if (tokens) --parser->leading_digits_;
      ExpectClosingQuote(parser);
      // Names are checked from last to first, and the count is not limited by type, so IDREF and
      // ENTITY values are checked name by name just like their plural forms.
      for (std::int32_t i = count - 1; i >= 0; --i) {
        if (type_ == kIdrefAtt || type_ == kIdrefsAtt) {
          // Checked when the parse ends: an ID may be defined after its reference.
          if (document->FindId(names[i]) == nullptr) {
            // The prepared error is stored with the name for the check at the end of the parse.
            document->AddIdCheck(names[i],
                                 parser->PrepareError(kIdNotFound, "Couldn't find element with ID ",
                                                      "Couldn't find element with ID "));
          }
        } else if ((type_ == kEntityAtt || type_ == kEntitiesAtt) &&
                   document->FindEntity(names[i]) == nullptr) {
          parser->RaiseError(kEntityNotFound, "Couldn't find entity %1$s",
                             "Couldn't find entity %s", names[i].GetText());
        }
      }
      // The stored value is the names joined by single blanks, whatever spacing the source had.
      return JoinNames(names, count);
    }
    case kNotationAtt:
    case kEnumerationAtt: {
      const Name value = ReadSingleName(parser, "name", false);
      bool allowed = false;
      // The value is compared with each allowed name from last to first, and the loop stops at the
      // first match.
      for (std::int32_t i = value_count_ - 1; i >= 0 && !allowed; --i) {
        allowed = values_[i].Equals(value);
      }
      // A refused value is reported but is still returned and stored.
      if (!allowed) {
        parser->RaiseError(kAttributeValueMismatch, "Attribute value mismatch %1$s",
                           "Attribute value mismatch %s", value.GetText());
      }
      return ParserStrDup(value.GetText() != nullptr ? value.GetText() : "");
    }
    default:
      // Any other type, CDATA included, is read as a literal with '&' and '<' passed to
      // ScanLiteral, and a copy of LastText is stored.
      parser->ScanLiteral(parser->QuoteChar(), '&', '&', '<');
      return ParserStrDup(parser->LastText());
  }
}

}  // namespace descparser
