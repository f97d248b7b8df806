// The process-wide tables of the description parser: its keywords, the predefined entities, the
// built-in declaration of the XML declaration's attributes and the tag names of comments and
// CDATA sections. They are made once, outside the allocation registry, and never swept.
#pragma once

#include <cstdint>

#include "agent/describe/parser/dtd_model.h"
#include "agent/describe/parser/parser_name.h"

namespace descparser {

// Makes the tables when they are not made yet (tracking is suspended meanwhile).
void BuildParserTables();
// The token code of a keyword, or 0 when the name is none.
std::int32_t FindKeyword(const Name& name);
// apos, quot, amp, lt, gt and nbsp (one character each); null for any other name.
Entity* FindPredefinedEntity(const Name& name);
// The declaration "XML" with VERSION, ENCODING and RMD.
ElementDecl* XmlDeclDeclaration();
// "--", "[CDATA[" and "PCDATA".
const Name& CommentTagName();
const Name& CdataTagName();
const Name& PcdataName();

}  // namespace descparser
