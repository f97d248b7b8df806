/*
 * Routes general entity references in XML content and attribute values through an overridable hook
 * before expat acts on them, while the bytes fed to expat stay unchanged. Static callbacks recover
 * the object from expat's user data and forward to virtual Raw methods. Content references arrive
 * through the skipped-entity callback, or as a one-character data event whose raw token is read
 * back from the input. Start tags holding an ampersand have their values rebuilt from raw text.
 * Replacement text is parsed by a nested parser kept in current_, and the first stop is recorded
 * so later events are dropped and Parse reports it. XmlParserC converts the UTF-8 arguments to
 * StringC and forwards them to a second set of virtuals.
 */
#include "common/xml/xml_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"

namespace {

// How deep the text of one reference may hold further references whose text is parsed.
constexpr int kMaxReferenceDepth = 16;

// Lowercases each byte before comparing and stops at the first terminator, so the strings match
// only when both end together: "iso-8859-1" matches "ISO-8859-1", but "ISO-8859-15" does not,
// because '5' is compared with 0.
bool EqualsIgnoreAsciiCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// Chooses one to four bytes by range; for example, U+00E9 is below 0x800, so it becomes 0xC0|0x03
// = 0xC3 followed by 0x80|0x29 = 0xA9.
void AppendUtf8(std::uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// UTF-16 in the given byte order to UTF-8. The parser has checked the text already.
void Utf16ToUtf8(const char* bytes, std::size_t length, bool big_endian, std::string* out) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  // Steps one 16-bit unit at a time; a trailing odd byte is dropped because i + 1 must stay inside
  // the text.
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    std::uint32_t unit = big_endian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
    // A high surrogate with another unit after it is combined with that unit: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the second unit is skipped.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
      const std::uint32_t low =
          big_endian ? (b[i + 2] << 8 | b[i + 3]) : (b[i + 3] << 8 | b[i + 2]);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(unit, out);
  }
}

// The character of a predefined entity (exact name), or 0.
char PredefinedCharacter(std::string_view name) {
  // The comparison is case-sensitive, so "AMP" is not predefined and is looked up as a declared
  // entity instead.
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return 0;
}

// Used to find where the element name ends in a raw start tag and to skip spaces after an
// attribute's equals sign.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The counted UTF-8 text a parser callback hands over; none when it gives no length.
std::string_view Counted(const char* text, int length) {
  // A null pointer or a length of zero or less gives an empty view, so nothing is read without a
  // count.
  return text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                       : std::string_view();
}

}  // namespace

// ---- XmlExpatParserC -----------------------------------------------------------------------

XmlExpatParserC::XmlExpatParserC(const char* encoding)
    : parser_(XML_ParserCreate(encoding != nullptr && *encoding != 0 ? encoding : nullptr)),
      current_(parser_) {
  // When expat could not create a parser, no handler is set and every Parse call reports
  // XML_ERROR_NO_MEMORY.
  if (parser_ == nullptr) return;
  // Each static callback casts this pointer back to the object; parsers made by
  // XML_ExternalEntityParserCreate inherit it along with the handlers, so events from replacement
  // text reach the same object.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(parser_, OnCharacterData);
  XML_SetProcessingInstructionHandler(parser_, OnProcessingInstruction);
  XML_SetCommentHandler(parser_, OnComment);
  XML_SetCdataSectionHandler(parser_, OnStartCdata, OnEndCdata);
  // Not the expanding variant: references to declared entities in content come to
  // OnSkippedEntity instead of being expanded by the parser.
  XML_SetDefaultHandler(parser_, OnDefault);
  XML_SetUnparsedEntityDeclHandler(parser_, OnUnparsedEntityDecl);
  XML_SetNotationDeclHandler(parser_, OnNotationDecl);
  XML_SetNamespaceDeclHandler(parser_, OnStartNamespace, OnEndNamespace);
  XML_SetNotStandaloneHandler(parser_, OnNotStandalone);
  XML_SetExternalEntityRefHandler(parser_, OnExternalEntityRef);
  XML_SetSkippedEntityHandler(parser_, OnSkippedEntity);
  XML_SetEntityDeclHandler(parser_, OnEntityDecl);
  XML_SetXmlDeclHandler(parser_, OnXmlDecl);
  // The third argument is what OnUnknownEncoding later receives as self.
  XML_SetUnknownEncodingHandler(parser_, OnUnknownEncoding, this);
  // An external subset that is always there and reads as empty: the parser then reports the
  // references it cannot resolve instead of failing on them.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_ALWAYS);
  // Makes expat act as if an external subset were declared, which calls OnExternalEntityRef for
  // the subset before content is parsed.
  XML_UseForeignDTD(parser_, XML_TRUE);
}

// Only the top parser is owned for the object's lifetime; nested parsers are freed before the
// functions that create them return.
XmlExpatParserC::~XmlExpatParserC() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XmlExpatParserC::RawStartElement(const char*, const char**, int) {}
void XmlExpatParserC::RawEndElement(const char*) {}
void XmlExpatParserC::RawCharacterData(const char*, int) {}
void XmlExpatParserC::RawProcessingInstruction(const char*, const char*) {}
void XmlExpatParserC::RawComment(const char*) {}
void XmlExpatParserC::RawStartCdata() {}
void XmlExpatParserC::RawEndCdata() {}
void XmlExpatParserC::RawDefault(const char*, int) {}
void XmlExpatParserC::RawUnparsedEntityDecl(const char*, const char*, const char*, const char*,
                                            const char*) {}
void XmlExpatParserC::RawNotationDecl(const char*, const char*, const char*, const char*) {}
void XmlExpatParserC::RawStartNamespace(const char*, const char*) {}
void XmlExpatParserC::RawEndNamespace(const char*) {}
// Returning 0 would make expat stop with XML_ERROR_NOT_STANDALONE, and the foreign DTD makes every
// document count as not standalone.
int XmlExpatParserC::RawNotStandalone() { return 1; }
int XmlExpatParserC::RawExternalEntityRef(const char*, const char*, const char*, const char*) {
  return 1;
}
// A result below 0 with no text makes ContentReference and AppendAttributeText fall back to
// predefined characters, declared internal text, or an undefined-entity error.
int XmlExpatParserC::RawEntityReference(int, const char*, char** text, int* length) {
  *text = nullptr;
  *length = 0;
  return -1;
}
int XmlExpatParserC::RawUnknownEncoding(const char*, XML_Encoding*) { return 0; }

bool XmlExpatParserC::Parse(const char* data, int length, bool last, std::uint32_t* error) {
  if (parser_ == nullptr) {
    *error = XML_ERROR_NO_MEMORY;
    return false;
  }
  // Only a failed parse changes *error.
  if (XML_Parse(parser_, data, length, last ? 1 : 0) == XML_STATUS_OK) return true;
  *error = stop_error_ != 0 ? stop_error_ : static_cast<std::uint32_t>(XML_GetErrorCode(parser_));
  return false;
}

std::int32_t XmlExpatParserC::CurrentLine() const {
  // After a stop, the position saved by Stop is reported, which is the position of the event where
  // the reference was met.
  if (stop_error_ != 0) return stop_line_;
  return parser_ == nullptr ? 0 : static_cast<std::int32_t>(XML_GetCurrentLineNumber(parser_));
}

std::int32_t XmlExpatParserC::CurrentColumn() const {
  if (stop_error_ != 0) return stop_column_;
  return parser_ == nullptr ? 0 : static_cast<std::int32_t>(XML_GetCurrentColumnNumber(parser_));
}

void XmlExpatParserC::Stop(std::uint32_t error) {
  // Only the first error and its position are kept; later calls still stop the parser that is
  // running.
  if (stop_error_ == 0) {
    stop_error_ = error;
    // The document's own position: a reference's text parsed apart has positions of its own.
    stop_line_ = static_cast<std::int32_t>(XML_GetCurrentLineNumber(parser_));
    stop_column_ = static_cast<std::int32_t>(XML_GetCurrentColumnNumber(parser_));
  }
  // Stops the innermost parser. When that is a nested one, its XML_Parse fails, and
  // ParseContentText calls Stop again on the next parser out, so the stop climbs up to parser_.
  XML_StopParser(current_, XML_FALSE);
}

bool XmlExpatParserC::CurrentRawText(std::string* text) const {
  const int count = XML_GetCurrentByteCount(current_);
  int offset = 0;
  int size = 0;
  const char* buffer = XML_GetInputContext(current_, &offset, &size);
  // The event must lie wholly inside the buffer expat exposes; a zero byte count or a span past
  // the end gives false, and callers then keep expat's own values.
  if (count <= 0 || buffer == nullptr || offset < 0 || offset + count > size) return false;
  const char* raw = buffer + offset;
  text->clear();
  // The encoding is judged from the bytes themselves: a zero first byte means big-endian UTF-16
  // (for example, "<" is 00 3C), and a zero second byte means little-endian.
  if (count >= 2 && raw[0] == 0) {
    Utf16ToUtf8(raw, count, true, text);
  } else if (count >= 2 && raw[1] == 0) {
    Utf16ToUtf8(raw, count, false, text);
  } else if (latin1_ && current_ == parser_) {
    for (int i = 0; i < count; ++i) AppendUtf8(static_cast<unsigned char>(raw[i]), text);
  } else {
    // Any other input is taken to be UTF-8 already.
    text->assign(raw, count);
  }
  return true;
}

// Asks the hook with in_attribute 0. A result above 0 stops parsing with that error; 0 emits the
// text as character data; below 0, any text is parsed as content, and otherwise the predefined
// character, then the declared internal text, then an undefined-entity error are tried in order.
void XmlExpatParserC::ContentReference(const char* name, char predefined) {
  char* text = nullptr;
  int length = 0;
  const int result = RawEntityReference(0, name, &text, &length);
  // The answer is copied before the buffer is freed; a length of zero or less yields an empty
  // answer even when text is set.
  const std::string answer(text != nullptr ? text : "", text != nullptr && length > 0 ? length : 0);
  std::free(text);
  if (result > 0) {
    Stop(static_cast<std::uint32_t>(result));
  } else if (result == 0) {
    if (!answer.empty()) RawCharacterData(answer.data(), static_cast<int>(answer.size()));
  } else if (!answer.empty()) {
    ParseContentText(answer);
  } else if (predefined != 0) {
    RawCharacterData(&predefined, 1);
  } else if (auto found = internal_entities_.find(name); found != internal_entities_.end()) {
    ParseContentText(found->second);
  } else if (declared_entities_.find(name) == declared_entities_.end()) {
    // For example, "&foo;" with no declaration of foo stops with XML_ERROR_UNDEFINED_ENTITY.
    Stop(XML_ERROR_UNDEFINED_ENTITY);
  }
  // A declared external entity is accepted and not read.
}

void XmlExpatParserC::ParseContentText(std::string_view text) {
  // Stops at depth 16, which ends cycles such as an entity a whose text refers to b, whose text
  // refers back to a.
  if (depth_ >= kMaxReferenceDepth) {
    Stop(XML_ERROR_RECURSIVE_ENTITY_REF);
    return;
  }
  // The nested parser is created from current_, so it shares the entity declarations and handlers;
  // UTF-8 is forced because the hook and the entity map hold UTF-8 text.
  XML_Parser inner = XML_ExternalEntityParserCreate(current_, "", "UTF-8");
  if (inner == nullptr) {
    Stop(XML_ERROR_NO_MEMORY);
    return;
  }
  XML_Parser outer = current_;
  // While current_ points at the inner parser, CurrentRawText and Stop act on it, and OnXmlDecl
  // ignores its declarations.
  current_ = inner;
  ++depth_;
  const bool parsed =
      XML_Parse(inner, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // The error is read before the parser is freed; after a stop from the hook it is
  // XML_ERROR_ABORTED, but Stop keeps the first error it was given.
  const auto error = static_cast<std::uint32_t>(XML_GetErrorCode(inner));
  --depth_;
  // current_ is restored before the free, so no later callback reaches a freed parser.
  current_ = outer;
  XML_ParserFree(inner);
  if (!parsed) Stop(error);
}

// Normalizes a raw attribute value the way XML requires for plain attributes: each line end and
// each tab becomes one space, character references become UTF-8, and each named reference is
// passed to the hook with in_attribute 1.
bool XmlExpatParserC::AppendAttributeText(std::string_view raw, int depth, std::string* out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out->push_back(' ');
      // CR LF counts as one line end, so "a\r\nb" becomes "a b", not two spaces.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out->push_back(' ');
      continue;
    }
    if (c != '&') {
      out->push_back(c);
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) {
      out->append(raw.substr(i));  // cannot happen in text the parser accepted
      break;
    }
    // The name is the text between '&' and ';', for example "lt" in "&lt;"; scanning continues
    // after the semicolon.
    const std::string name(raw.substr(i + 1, semicolon - i - 1));
    i = semicolon;
    // Character references never reach the hook: "&#x41;" is read in base 16 and "&#65;" in base
    // 10, and both append 'A'.
    if (!name.empty() && name[0] == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      AppendUtf8(static_cast<std::uint32_t>(
                     std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10)),
                 out);
      continue;
    }
    char* text = nullptr;
    int length = 0;
    const int result = RawEntityReference(1, name.c_str(), &text, &length);
    const std::string answer(text != nullptr ? text : "",
                             text != nullptr && length > 0 ? length : 0);
    std::free(text);
    if (result > 0) {
      Stop(static_cast<std::uint32_t>(result));
      return false;
    }
    // A literal answer is appended as it is, without normalization or further expansion.
    if (result == 0) {
      out->append(answer);
      continue;
    }
    std::string_view replacement;
    if (!answer.empty()) {
      replacement = answer;
    } else if (const char predefined = PredefinedCharacter(name); predefined != 0) {
      out->push_back(predefined);
      continue;
    } else if (auto found = internal_entities_.find(name); found != internal_entities_.end()) {
      replacement = found->second;
    } else {
      // A declared entity with no internal text is external, and XML forbids external entities in
      // attribute values, hence the separate error.
      Stop(declared_entities_.count(name) != 0 ? XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF
                                               : XML_ERROR_UNDEFINED_ENTITY);
      return false;
    }
    if (depth >= kMaxReferenceDepth) {
      Stop(XML_ERROR_RECURSIVE_ENTITY_REF);
      return false;
    }
    // Replacement text is normalized and expanded again one level deeper; a reference met at depth
    // 16 stops parsing instead.
    if (!AppendAttributeText(replacement, depth + 1, out)) return false;
  }
  return true;
}

bool XmlExpatParserC::RebuildAttributeValues(std::size_t count, std::string* values) {
  std::string tag;
  if (!CurrentRawText(&tag)) return true;  // inside a reference's text: the parser's values
  // Starts after '<' and skips the element name. For example, in "<a x = '&lt;'>", the scan passes
  // "a", finds '=', skips the spaces, takes ' as the quote, and rebuilds "&lt;" into "<".
  std::size_t at = 1;
  while (at < tag.size() && !IsXmlSpace(tag[at]) && tag[at] != '/' && tag[at] != '>') ++at;
  for (std::size_t i = 0; i < count; ++i) {
    at = tag.find('=', at);
    // A tag that does not have the expected shape leaves the remaining values as expat gave them
    // and counts as success.
    if (at == std::string::npos) return true;
    ++at;
    while (at < tag.size() && IsXmlSpace(tag[at])) ++at;
    if (at >= tag.size()) return true;
    const char quote = tag[at++];
    const std::size_t end = tag.find(quote, at);
    if (end == std::string::npos) return true;
    values[i].clear();
    if (!AppendAttributeText(std::string_view(tag).substr(at, end - at), 0, &values[i])) {
      return false;
    }
    // The next search starts after the closing quote, so a '=' inside a value is never taken for
    // the next attribute.
    at = end + 1;
  }
  return true;
}

void XmlExpatParserC::OnStartElement(void* self, const XML_Char* name,
                                     const XML_Char** attributes) {
  auto* me = static_cast<XmlExpatParserC*>(self);
  // Once parsing has stopped, events that expat still delivers are dropped.
  if (me->stop_error_ != 0) return;
  // The count includes names and values, two entries per attribute, and excludes attributes
  // defaulted from the DTD, which follow in the array and are not rebuilt.
  const int count = XML_GetSpecifiedAttributeCount(me->current_);
  bool has_reference = false;
  // The values the parser gives have their references resolved already; only the raw text
  // shows where references were.
  if (count > 0) {
    int offset = 0;
    int size = 0;
    const char* buffer = XML_GetInputContext(me->current_, &offset, &size);
    const int length = XML_GetCurrentByteCount(me->current_);
    has_reference = buffer != nullptr && length > 0 &&
                    std::memchr(buffer + offset, '&', static_cast<std::size_t>(length)) != nullptr;
  }
  if (!has_reference) {
    me->RawStartElement(name, attributes, count);
    return;
  }
  std::size_t total = 0;
  while (attributes[total] != nullptr) ++total;
  // rebuilt points into values, so both must live until RawStartElement returns.
  std::vector<std::string> values(static_cast<std::size_t>(count / 2));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = attributes[2 * i + 1];
  // A failed rebuild has already stopped parsing, so the element is not reported.
  if (!me->RebuildAttributeValues(values.size(), values.data())) return;
  // The copy carries over the null terminator and any defaulted attributes unchanged.
  std::vector<const char*> rebuilt(attributes, attributes + total + 1);
  for (std::size_t i = 0; i < values.size(); ++i) rebuilt[2 * i + 1] = values[i].c_str();
  me->RawStartElement(name, rebuilt.data(), count);
}

void XmlExpatParserC::OnEndElement(void* self, const XML_Char* name) {
  auto* me = static_cast<XmlExpatParserC*>(self);
  // The end of an empty element comes with its start tag, even when that stopped the parser.
  if (me->stop_error_ == 0) me->RawEndElement(name);
}

void XmlExpatParserC::OnCharacterData(void* self, const XML_Char* text, int length) {
  auto* me = static_cast<XmlExpatParserC*>(self);
  if (me->stop_error_ != 0) return;
  // A predefined reference arrives as its one character; its raw token ("&lt;", at least four
  // bytes) tells it from the character itself or a character reference.
  if (length == 1 && XML_GetCurrentByteCount(me->current_) >= 4) {
    std::string raw;
    // The '#' check keeps "&#60;" as plain character data; "&lt;" gives the name "lt" with '<' as
    // the predefined character.
    if (me->CurrentRawText(&raw) && raw.size() >= 3 && raw[0] == '&' && raw[1] != '#' &&
        raw.back() == ';') {
      me->ContentReference(raw.substr(1, raw.size() - 2).c_str(), text[0]);
      return;
    }
  }
  me->RawCharacterData(text, length);
}

void XmlExpatParserC::OnProcessingInstruction(void* self, const XML_Char* target,
                                              const XML_Char* data) {
  static_cast<XmlExpatParserC*>(self)->RawProcessingInstruction(target, data);
}

void XmlExpatParserC::OnComment(void* self, const XML_Char* text) {
  static_cast<XmlExpatParserC*>(self)->RawComment(text);
}

void XmlExpatParserC::OnStartCdata(void* self) {
  static_cast<XmlExpatParserC*>(self)->RawStartCdata();
}

void XmlExpatParserC::OnEndCdata(void* self) { static_cast<XmlExpatParserC*>(self)->RawEndCdata(); }

void XmlExpatParserC::OnDefault(void* self, const XML_Char* text, int length) {
  static_cast<XmlExpatParserC*>(self)->RawDefault(text, length);
}

void XmlExpatParserC::OnUnparsedEntityDecl(void* self, const XML_Char* name, const XML_Char* base,
                                           const XML_Char* system_id, const XML_Char* public_id,
                                           const XML_Char* notation) {
  static_cast<XmlExpatParserC*>(self)->RawUnparsedEntityDecl(name, base, system_id, public_id,
                                                             notation);
}

void XmlExpatParserC::OnNotationDecl(void* self, const XML_Char* name, const XML_Char* base,
                                     const XML_Char* system_id, const XML_Char* public_id) {
  static_cast<XmlExpatParserC*>(self)->RawNotationDecl(name, base, system_id, public_id);
}

void XmlExpatParserC::OnStartNamespace(void* self, const XML_Char* prefix, const XML_Char* uri) {
  static_cast<XmlExpatParserC*>(self)->RawStartNamespace(prefix, uri);
}

void XmlExpatParserC::OnEndNamespace(void* self, const XML_Char* prefix) {
  static_cast<XmlExpatParserC*>(self)->RawEndNamespace(prefix);
}

int XmlExpatParserC::OnNotStandalone(void* self) {
  return static_cast<XmlExpatParserC*>(self)->RawNotStandalone();
}

int XmlExpatParserC::OnExternalEntityRef(XML_Parser parser, const XML_Char* context,
                                         const XML_Char* base, const XML_Char* system_id,
                                         const XML_Char* public_id) {
  // The parser given may be a nested one, but the user data it carries is the same object.
  auto* me = static_cast<XmlExpatParserC*>(XML_GetUserData(parser));
  if (context == nullptr) {
    // The external subset: parsed as empty, so that the parser counts it as read.
    XML_Parser subset = XML_ExternalEntityParserCreate(parser, nullptr, nullptr);
    // Returning 0 makes expat stop with XML_ERROR_EXTERNAL_ENTITY_HANDLING.
    if (subset == nullptr) return 0;
    // The result of the empty parse is ignored; what matters is that the subset counts as read.
    XML_Parse(subset, "", 0, 1);
    XML_ParserFree(subset);
  }
  // The hook is asked about the subset too, so its answer decides whether the document continues.
  return me->RawExternalEntityRef(context, base, system_id, public_id);
}

void XmlExpatParserC::OnSkippedEntity(void* self, const XML_Char* name, int is_parameter_entity) {
  auto* me = static_cast<XmlExpatParserC*>(self);
  // Parameter-entity references in the DTD are ignored; only general references in content reach
  // the hook.
  if (is_parameter_entity == 0 && me->stop_error_ == 0) me->ContentReference(name, 0);
}

void XmlExpatParserC::OnEntityDecl(void* self, const XML_Char* name, int is_parameter_entity,
                                   const XML_Char* value, int value_length, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
  if (is_parameter_entity != 0) return;
  auto* me = static_cast<XmlExpatParserC*>(self);
  // The first declaration of a name binds.
  if (!me->declared_entities_.emplace(name, value != nullptr).second) return;
  // value is null for external and unparsed entities, so those appear only in declared_entities_;
  // value is counted, not terminated, hence the explicit length.
  if (value != nullptr) me->internal_entities_.emplace(name, std::string(value, value_length));
}

void XmlExpatParserC::OnXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
  auto* me = static_cast<XmlExpatParserC*>(self);
  // Only the document's own declaration counts; a text declaration inside replacement text parsed
  // by a nested parser leaves latin1_ unchanged.
  if (me->current_ == me->parser_ && encoding != nullptr) {
    me->latin1_ = EqualsIgnoreAsciiCase(encoding, "ISO-8859-1");
  }
}

int XmlExpatParserC::OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info) {
  return static_cast<XmlExpatParserC*>(self)->RawUnknownEncoding(name, info);
}

// ---- XmlParserC ----------------------------------------------------------------------------

StringC XmlParserC::KeptName(const char* name) {
  if (name == nullptr) return StringC();
  for (const KeptNameS& kept : kept_names_) {
    if (kept.bytes == name) return kept.name;
  }
  StringC decoded = FromUtf8(name);
  if (kept_names_.size() < kKeptNames) {
    kept_names_.push_back({name, decoded});
  } else {
    kept_names_[next_kept_] = {name, decoded};
    next_kept_ = (next_kept_ + 1) % kKeptNames;
  }
  return decoded;
}

void XmlParserC::RawStartElement(const char* name, const char** attributes, int count) {
  StringArrayC names;
  StringArrayC values;
  // count holds names and values together, so 6 gives 3 pairs; defaulted attributes after them are
  // not passed on.
  const int pairs = count / 2;
  for (int i = 0; i < pairs; ++i) {
    names.Add(KeptName(attributes[2 * i]));
    values.Add(FromUtf8(attributes[2 * i + 1]));
  }
  StartElement(KeptName(name), names, values, static_cast<std::uint32_t>(pairs));
}

void XmlParserC::RawEndElement(const char* name) { EndElement(KeptName(name)); }

void XmlParserC::RawCharacterData(const char* text, int length) {
  // Counted makes a null pointer or a non-positive length convert as empty text.
  CharacterData(FromUtf8(Counted(text, length)));
}

void XmlParserC::RawProcessingInstruction(const char* target, const char* data) {
  ProcessingInstruction(FromUtf8(target), FromUtf8(data));
}

void XmlParserC::RawComment(const char* text) { Comment(FromUtf8(text)); }

void XmlParserC::RawDefault(const char* text, int length) {
  DefaultData(FromUtf8(Counted(text, length)));
}

void XmlParserC::RawUnparsedEntityDecl(const char* name, const char* base, const char* system_id,
                                       const char* public_id, const char* notation) {
  UnparsedEntityDecl(FromUtf8(name), FromUtf8(base), FromUtf8(system_id), FromUtf8(public_id),
                     FromUtf8(notation));
}

void XmlParserC::RawNotationDecl(const char* name, const char* base, const char* system_id,
                                 const char* public_id) {
  NotationDecl(FromUtf8(name), FromUtf8(base), FromUtf8(system_id), FromUtf8(public_id));
}

void XmlParserC::RawStartNamespace(const char* prefix, const char* uri) {
  StartNamespace(FromUtf8(prefix), FromUtf8(uri));
}

void XmlParserC::RawEndNamespace(const char* prefix) { EndNamespace(FromUtf8(prefix)); }

int XmlParserC::RawExternalEntityRef(const char* context, const char* base, const char* system_id,
                                     const char* public_id) {
  return ExternalEntityRef(FromUtf8(context), FromUtf8(base), FromUtf8(system_id),
                           FromUtf8(public_id));
}

// Copies the answer as malloc'ed UTF-8 with its terminator, because the caller frees it with free;
// a result above 0 carries no text.
int XmlParserC::RawEntityReference(int in_attribute, const char* name, char** text, int* length) {
  *text = nullptr;
  *length = 0;
  StringC replacement;
  const int result = EntityReference(in_attribute != 0, KeptName(name), &replacement);
  if (result <= 0) {
    UTF8StringBufC bytes(replacement);
    *text = static_cast<char*>(std::malloc(bytes.Length() + 1));
    // A failed allocation turns any answer into XML_ERROR_NO_MEMORY, which the caller treats as a
    // stop.
    if (*text == nullptr) return XML_ERROR_NO_MEMORY;
    std::memcpy(*text, bytes.Text(), bytes.Length() + 1);
    *length = static_cast<int>(bytes.Length());
  }
  return result;
}

int XmlParserC::RawUnknownEncoding(const char* name, XML_Encoding* info) {
  return UnknownEncoding(FromUtf8(name), info);
}

// Default handlers ignore each event, and EntityReference's -1 with empty text leaves the
// reference to the built-in fallbacks.
void XmlParserC::StartElement(const StringC&, const StringArrayC&, const StringArrayC&,
                              std::uint32_t) {}
void XmlParserC::EndElement(const StringC&) {}
void XmlParserC::CharacterData(const StringC&) {}
void XmlParserC::ProcessingInstruction(const StringC&, const StringC&) {}
void XmlParserC::Comment(const StringC&) {}
void XmlParserC::DefaultData(const StringC&) {}
void XmlParserC::UnparsedEntityDecl(const StringC&, const StringC&, const StringC&, const StringC&,
                                    const StringC&) {}
void XmlParserC::NotationDecl(const StringC&, const StringC&, const StringC&, const StringC&) {}
void XmlParserC::StartNamespace(const StringC&, const StringC&) {}
void XmlParserC::EndNamespace(const StringC&) {}
int XmlParserC::ExternalEntityRef(const StringC&, const StringC&, const StringC&, const StringC&) {
  return 1;
}
int XmlParserC::EntityReference(bool, const StringC&, StringC*) { return -1; }
int XmlParserC::UnknownEncoding(const StringC&, XML_Encoding*) { return 0; }
