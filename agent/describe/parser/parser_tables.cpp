/*
 * Builds one set of process-wide tables on first use: the keyword map, the predefined-entity map,
 * the built-in declaration of the XML declaration and three fixed tag names. Registry tracking is
 * suspended while they are made, so they are never swept. Every lookup function goes through
 * Tables(), so whichever one is called first builds the tables; BuildParserTables only forces
 * that.
 */
#include "agent/describe/parser/parser_tables.h"

#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"

namespace descparser {
namespace {

struct TablesT {
  map_NameKey keywords;
  map_NameKey predefined;
  ElementDecl* xml_decl = nullptr;
  Name comment_tag{"--"};
  Name cdata_tag{"[CDATA["};
  Name pcdata{"PCDATA"};
};

struct KeywordT {
  const char* name;
  std::int32_t code;
};

constexpr KeywordT kKeywords[] = {
    {"DOCTYPE", kDoctypeKeyword},
    {"SYSTEM", kSystemKeyword},
    {"PUBLIC", kPublicKeyword},
    {"ENTITY", kEntityKeyword},
    {"ELEMENT", kElementKeyword},
    {"EMPTY", kEmptyKeyword},
    {"ANY", kAnyKeyword},
    {"PCDATA", kPcdataKeyword},
    {"ATTLIST", kAttlistKeyword},
    {"CDATA", kCdataKeyword},
    {"ID", kIdKeyword},
    {"IDREF", kIdrefKeyword},
    {"IDREFS", kIdrefsKeyword},
    {"ENTITIES", kEntitiesKeyword},
    {"NMTOKEN", kNmtokenKeyword},
    {"NMTOKENS", kNmtokensKeyword},
    {"NOTATION", kNotationKeyword},
    {"FIXED", kFixedKeyword},
    {"REQUIRED", kRequiredKeyword},
    {"IMPLIED", kImpliedKeyword},
    {"NDATA", kNdataKeyword},
};

constexpr KeywordT kPredefined[] = {
    {"apos", 39}, {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"nbsp", 160},
};

AttDef* NewAttDef(const char* name, std::uint8_t type, std::uint8_t kind, const char* value) {
  AttDef* def = ParserNew<AttDef>(kAttDefCode, Name(name));
  def->SetType(type);
  def->SetDefaultKind(kind);
  def->SetDefaultValue(value);
  return def;
}

TablesT* MakeTables() {
  // This scope covers the whole function, including the new TablesT below, so the texts of the
  // Name members and every ParserNew object go to permanent memory, not to the current load's
  // registry.
  UntrackedScopeC untracked;
  TablesT* tables = new TablesT;
  // With 21 keywords the map passes kIndexedCount (16), so the seventeenth insert builds its
  // index, and FindKeyword later searches the index instead of walking the list.
  for (const KeywordT& keyword : kKeywords) {
    // The code is kept in the value word; every code is non-zero.
    tables->keywords.InsertName(CreateName(keyword.name),
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(keyword.code)));
  }
  for (const KeywordT& entity : kPredefined) {
    Entity* predefined = ParserNew<Entity>(kEntityCode, Name(entity.name), false);
    predefined->SetCharValue(entity.code);
    tables->predefined.InsertName(&predefined->GetName(), predefined);
  }
  ElementDecl* xml = ParserNew<ElementDecl>(kElementDeclCode, Name("XML"));
  xml->AddAttDef(NewAttDef("VERSION", kCdataAtt, kFixedDefault, "1.0"));
  xml->AddAttDef(NewAttDef("ENCODING", kCdataAtt, kImpliedDefault, "UTF-8"));
  AttDef* rmd = NewAttDef("RMD", kEnumerationAtt, kImpliedDefault, "NONE");
  // ParserAlloc returns raw memory, so each Name is placement-constructed; the array is then
  // handed to the attribute definition together with its count of three.
  Name* values = static_cast<Name*>(ParserAlloc(3 * sizeof(Name), kNameArrayCode));
  new (&values[0]) Name("NONE");
  new (&values[1]) Name("INTERNAL");
  new (&values[2]) Name("ALL");
  rmd->SetValues(values, 3);
  xml->AddAttDef(rmd);
  tables->xml_decl = xml;
  return tables;
}

TablesT& Tables() {
  // C++ runs this initialization once, at the first call to any of the lookups below.
  static TablesT* tables = MakeTables();  // made on first use, kept for the process
  return *tables;
}

}  // namespace

void BuildParserTables() { Tables(); }

std::int32_t FindKeyword(const Name& name) {
  // A name that is absent gives a null value, which converts to 0, the no-keyword result.
  return static_cast<std::int32_t>(
      reinterpret_cast<std::intptr_t>(Tables().keywords.FindName(name)));
}

Entity* FindPredefinedEntity(const Name& name) {
  return static_cast<Entity*>(Tables().predefined.FindName(name));
}

ElementDecl* XmlDeclDeclaration() { return Tables().xml_decl; }
const Name& CommentTagName() { return Tables().comment_tag; }
const Name& CdataTagName() { return Tables().cdata_tag; }
const Name& PcdataName() { return Tables().pcdata; }

}  // namespace descparser
