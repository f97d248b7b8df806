/*
 * Implements the document node of a parsed description: an Element whose only child is the root,
 * plus name-keyed tables of entities, element declarations, notations and IDs that the parser
 * fills while reading. Load and LoadBlank build the shared tables, clear the document and bind a
 * fresh Parser to it and its factory. The parser from the latest load is the one ReportError uses.
 * Pending ID references form a linked list that CheckIds consumes at the end of a parse.
 */
#include "agent/describe/parser/document.h"

#include <string>

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"

namespace descparser {

// The factory is made once per document and passed to each Load and LoadBlank, so the main parser
// of every load builds its elements with it.
Document::Document() : factory_(ParserNew<ElementFactoryImpl>(kElementFactoryImplCode)) {}

Document* CreateDocument() { return ParserNew<Document>(kDocumentCode); }

char* Document::GetText() { return root_ != nullptr ? root_->GetText() : nullptr; }

void Document::SetText(const char* text) {
  if (root_ != nullptr) root_->SetText(text);
}

Enumeration* Document::GetChildren() { return ParserNew<EnumWrapper>(kEnumWrapperCode, root_); }

void Document::AddChild(Element* child, Element*) {
  // A null child, or any child once a root is set, is ignored, so later elements never displace
  // the first.
  if (child == nullptr || root_ != nullptr) return;
  // Only an element is the root, and the first one stays it: a description that ends in a
  // comment keeps its element, and one without a start tag has no root (a failed load).
  if (child->GetType() == kElementType || child->GetType() == kDeclarationType) root_ = child;
}

void Document::RemoveChild(Element* child) {
  if (child != nullptr && child == root_) root_ = nullptr;
}

Enumeration* Document::GetAttributes() { return ParserNew<EnumWrapper>(kEnumWrapperCode, nullptr); }

Element* Document::CreateElement(const char* tag, std::int32_t type) {
  return factory_->CreateElement(tag, type);
}

bool Document::Load(InputStreamC* input, ngi_InteractionManagerI* manager) {
  BuildParserTables();
  Clear();
  // The new parser replaces parser_, so a later ReportError writes the context stack of this load.
  parser_ = ParserNew<Parser>(kParserCode, this, manager);
  return parser_->LoadStream(input, factory_);
}

bool Document::LoadBlank(std::int32_t argument, ngi_InteractionManagerI* manager) {
  BuildParserTables();
  Clear();
  parser_ = ParserNew<Parser>(kParserCode, this, manager);
  return parser_->LoadBlank(argument, factory_);
}

void Document::ReportError(const ParseException& exception, OutputStreamC* out) {
  if (parser_ != nullptr) parser_->WriteReport(exception, out);
}

void Document::AddEntity(Entity* entity) { entities_.InsertName(&entity->GetName(), entity); }

void Document::ReplaceEntity(Entity* entity) {
  // Removing the old entry first is what makes this a replacement, since an insert alone keeps the
  // first entity of a name.
  entities_.RemoveName(entity->GetName());
  entities_.InsertName(&entity->GetName(), entity);
}

Entity* Document::FindEntity(const Name& name) const {
  // A document entity that has the name of a predefined one is stored but never returned here.
  Entity* predefined = FindPredefinedEntity(name);
  if (predefined != nullptr) return predefined;
  return static_cast<Entity*>(entities_.FindName(name));
}

void Document::AddElementDecl(ElementDecl* decl) {
  element_decls_.InsertName(&decl->GetName(), decl);
}

ElementDecl* Document::FindElementDecl(const Name& name) const {
  return static_cast<ElementDecl*>(element_decls_.FindName(name));
}

void Document::AddNotation(Notation* notation) {
  notations_.InsertName(&notation->GetName(), notation);
}

Notation* Document::FindNotation(const Name& name) const {
  return static_cast<Notation*>(notations_.FindName(name));
}

void Document::AddId(const Name& name, Element* element) {
  // The ID key is a fresh registry Name built from the argument, so it does not rely on the
  // caller's name outliving the call.
  ids_.InsertName(ParserNew<Name>(kNameCode, name), element);
}

Element* Document::FindId(const Name& name) const {
  return static_cast<Element*>(ids_.FindName(name));
}

Element* Document::FindIdByText(const char* text) const {
  if (text == nullptr) return nullptr;
  // The text is upper-cased before the lookup, so "pkg1" searches for the key "PKG1".
  return FindId(Name(UpperCaseCopy(text)));
}

void Document::AddIdCheck(const Name& name, ParseException* exception) {
  // The check goes to the head of the list, which is why CheckIds sees the newest first.
  IdCheckT* check = ParserNew<IdCheckT>(kIdCheckCode, IdCheckT{name, exception, id_checks_});
  id_checks_ = check;
}

bool Document::CheckIds() {
  // Newest first; the first reference still unresolved is recorded and ends the check.
  while (id_checks_ != nullptr) {
    IdCheckT* check = id_checks_;
    id_checks_ = check->next;
    // The head has already moved past each tested check, so on a false return the older checks
    // stay in id_checks_ until Clear drops them.
    if (FindId(check->name) != nullptr) continue;
    const ParseException* e = check->exception;
    // A reference to an ID that no element has breaks no rule of the syntax.
    RecordParseError(e->GetMessage(), e->GetLine(), e->GetColumn())->MarkValidityError();
    return false;
  }
  return true;
}

void Document::WriteDtd(OutputStreamC* out, std::int32_t indentation) const {
  // A negative indentation is clamped to zero before the size_t conversion, so -2 gives no indent.
  const std::string indent(static_cast<std::size_t>(indentation > 0 ? indentation : 0), ' ');
  for (stl_NodeC* node = entities_.FirstNode(); node != nullptr; node = node->next) {
    WriteText(out, indent.c_str());
    stl_PointerOf<const Entity>(node->value)->WriteDecl(out);
  }
  for (stl_NodeC* node = element_decls_.FirstNode(); node != nullptr; node = node->next) {
    WriteText(out, indent.c_str());
    stl_PointerOf<const ElementDecl>(node->value)->WriteDecl(out, indentation);
  }
}

void Document::Clear() {
  // Only pointers and tables are reset; parser_, factory_ and the input flags stay until the next
  // load replaces parser_ and the flags.
  system_id_ = nullptr;
  public_id_ = nullptr;
  dtd_node_ = nullptr;
  root_ = nullptr;
  xml_decl_ = nullptr;
  entities_.Clear();
  element_decls_.Clear();
  notations_.Clear();
  ids_.Clear();
  id_checks_ = nullptr;
}

void Document::SetSystemId(const char* id) { system_id_ = ParserStrDup(id); }

void Document::SetPublicId(const char* id) { public_id_ = ParserStrDup(id); }

}  // namespace descparser
