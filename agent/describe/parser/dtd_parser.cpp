// The declarations of the internal DTD subset: entities, notations, elements and attribute lists.
#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"

namespace descparser {
namespace {

// True while the tokens still belong to the declaration: not at its ">" or the end, and still
// inside its tag (outside it a text token consumes nothing, so a loop would stay on it).
bool InDeclaration(const Parser* parser) {
  return parser->Token() != kTagEndToken && parser->Token() != kEndToken && parser->in_tag_;
}

// Reads past the rest of a declaration up to its ">" (left as the token) or the end; quoted texts
// are read whole, so a ">" inside one does not end it.
void SkipDeclaration(Parser* parser) {
  while (InDeclaration(parser)) {
    if (parser->Token() == kQuoteToken) {
      parser->ScanLiteral(parser->QuoteChar(), Parser::kNoChar, Parser::kNoChar, Parser::kNoChar);
    }
    parser->NextToken();
  }
}

}  // namespace

void Parser::ParseMarkupDecls() {
  ++dtd_level_;
  for (;;) {
    NextToken();
    if (token_ == kCommentToken) {
      ParseComment();
    } else if (token_ == kPiStartToken) {
      ParsePI();
    } else if (token_ == kTextToken) {
      ParseText('%', kNoChar);
    } else if (token_ == kDeclStartToken) {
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
  if (document_->FindEntity(name) != nullptr) {
    RaiseError(kEntityRedefined, "Entity <%1$s> already defined, using new definition.",
               "Entity <%s> already defined, using new definition.", name.GetText());
  }
  Entity* entity = ParserNew<Entity>(kEntityCode, name, parameter);
  document_->ReplaceEntity(entity);
  ExpectKeyword(0, "String or SYSTEM");
  if (token_ == kPublicKeyword || token_ == kSystemKeyword) {
    if (token_ == kPublicKeyword) ScanQuotedLiteral();  // the public identifier is not kept
    entity->SetSystemId(ScanQuotedLiteral());
    ExpectKeyword(0, "ndata");
    if (token_ == kNdataKeyword) {
      Expect(kNameToken, "ndata");
      entity->SetNotation(*name_);
      NextToken();
    }
  } else if (token_ == kQuoteToken) {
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
  if (token_ != kTagEndToken) {
    RaiseError(kExpectedCloseGot, "Expected > got %1$c", "Expected > got %c",
               static_cast<int>(token_));
  }
}

void Parser::ParseNotationDecl() {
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
  notation->SetKind(token_);
  notation->SetId(ScanQuotedLiteral());
  Expect(kTagEndToken, ">");
}

void Parser::ParseElementDecl() {
  NextToken();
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
  document_->AddElementDecl(decl);
  decl->ParseContentSpec(this);
  if (token_ != kTagEndToken) RaiseError(kExpectedTagClose, "Expected >", "Expected >");
}

void Parser::ParseAttListDecl() {
  NextToken();
  if (token_ != kNameToken) {
    RaiseError(kExpectedElementName, "Expected element name", "Expected element name");
  }
  ElementDecl* decl = document_->FindElementDecl(*name_);
  if (decl == nullptr) {
    RaiseError(kElementNotDeclared, "Element not declared yet %1$s", "Element not declared yet %s",
               name_->GetText());
    // The definitions are read into a declaration of their own, which nothing keeps.
    decl = ParserNew<ElementDecl>(kElementDeclCode, *name_);
  }
  decl->ParseAttDefs(this);
  if (token_ != kTagEndToken) {
    RaiseError(kExpectedTagClose, "Expected >", "Expected >");
    SkipDeclaration(this);
  }
}

void ElementDecl::ParseContentSpec(Parser* parser) {
  model_ = ParserNew<ContentModel>(kContentModelCode);
  parser->ExpectKeyword(0, "EMPTY|...");
  while (InDeclaration(parser)) {
    if (parser->Token() == kEmptyKeyword) {
      model_->SetKind(kEmptyContent);
      parser->NextToken();
    } else if (parser->Token() == kAnyKeyword) {
      model_->SetKind(kAnyContent);
      parser->NextToken();
    } else if (parser->Token() == '(') {
      model_->SetKind(kElementContent);
      model_->Build(parser);
    } else {
      parser->RaiseError(kUnknownTokenInElementDecl, "Unknown token in element decl %1$d%2$c",
                         "Unknown token in element decl %d%c", static_cast<int>(parser->Token()),
                         static_cast<int>(parser->Token()));
      parser->NextToken();  // never stays on the same token
    }
  }
}

void ContentModel::Build(Parser* parser) {
  parser->NextToken();
  SkipDeclaration(parser);
}

void ElementDecl::ParseAttDefs(Parser* parser) {
  parser->NextToken();
  while (parser->Token() == kNameToken) {
    AttDef* def = ParserNew<AttDef>(kAttDefCode, parser->CurrentName());
    parser->ExpectKeyword(0, "Attdef");
    const std::int32_t type = parser->Token();
    if (type == '(' || type == kNotationKeyword) {
      Name* names = nullptr;
      std::int32_t count = 0;
      if (type == '(') {
        ++parser->leading_digits_;
        count = parser->ScanNameList(&names, kNameListCapacity, '|');
        --parser->leading_digits_;
      } else {
        parser->Expect('(', "(");
        count = parser->ScanNameList(&names, kNameListCapacity, '|');
        for (std::int32_t i = 0; i < count; ++i) {
          if (parser->GetDocument()->FindNotation(names[i]) == nullptr) {
            parser->RaiseError(kNotationNotDeclared, "Notation not declared %1$s",
                               "Notation not declared %s", names[i].GetText());
          }
        }
      }
      Name* values = static_cast<Name*>(ParserAlloc(
          sizeof(Name) * static_cast<std::size_t>(count > 0 ? count : 1), kNameArrayCode));
      for (std::int32_t i = 0; i < count; ++i) new (&values[i]) Name(names[i]);
      def->SetValues(values, count);
      def->SetType(type == '(' ? kEnumerationAtt : kNotationAtt);
      if (parser->Token() != ')') {
        if (type == '(') {
          parser->RaisePlain("Expected )");
        } else {
          parser->RaiseError(kExpected, "Expected: %1$s", "Expected: %s", ")");
        }
      }
    } else {
      static constexpr std::int32_t kTypeKeywords[] = {
          kCdataKeyword,  kIdKeyword,       kIdrefKeyword,   kIdrefsKeyword,
          kEntityKeyword, kEntitiesKeyword, kNmtokenKeyword, kNmtokensKeyword};
      std::int32_t found = -1;
      for (std::int32_t i = 0; i < 8; ++i) {
        if (kTypeKeywords[i] == type) found = i;
      }
      if (found < 0) {
        parser->RaiseError(kUnknownTokenInAttlist, "Unknown token in attlist declaration %1$d",
                           "Unknown token in attlist declaration %d", static_cast<int>(type));
        // There is no definition to complete: the declaration is read past up to its ">".
        SkipDeclaration(parser);
        return;
      }
      def->SetType(static_cast<std::uint8_t>(found));
    }
    parser->NextToken();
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
    if (def->GetDefaultKind() == kNoDefault || def->GetDefaultKind() == kFixedDefault) {
      if (parser->Token() == kQuoteToken) {
        parser->ScanLiteral(parser->QuoteChar(), '&', '&', '<');
        def->SetDefaultValue(parser->LastText());
        parser->NextToken();
      } else {
        parser->RaiseError(kExpectedDefault, "Expected default for attdef %1$s",
                           "Expected default for attdef %s", def->GetName().GetText());
      }
    }
    AddAttDef(def);
  }
}

void ElementDecl::CheckAttribute(Element* element, const Name& name, Parser* parser) {
  const AttDef* def = FindAttDef(name);
  if (def == nullptr) {
    // The value is not read: its opening quote ends the attribute list.
    parser->RaiseError(kIllegalAttributeName, "Illegal attribute name %1$s",
                       "Illegal attribute name %s", name.GetText());
    return;
  }
  parser->Expect(kQuoteToken, "string");
  if (def->GetType() == kNotationAtt || def->GetType() == kEnumerationAtt) {
    parser->Expect(kNameToken, "name");
    const Name value = parser->CurrentName();
    parser->Expect(kQuoteToken, "string");
    bool allowed = false;
    for (std::int32_t i = def->GetValueCount() - 1; i >= 0 && !allowed; --i) {
      allowed = def->GetValues()[i].Equals(value);
    }
    if (!allowed) {
      parser->RaiseError(kAttributeValueMismatch, "Attribute value mismatch %1$s",
                         "Attribute value mismatch %s", value.GetText());
    }
    element->SetAttribute(name.GetText(), value.GetText());
    return;
  }
  parser->ScanLiteral(parser->QuoteChar(), '&', '&', '<');
  element->SetAttribute(name.GetText(), parser->LastText());
}

}  // namespace descparser
