// The error channel of the description parser: every syntax or validity error becomes a
// ParseException with the position of the innermost input reader and is recorded as the
// process's last parse error. An error never stops the parse.
#pragma once

#include <cstdint>

namespace descparser {

// Message ids of the parser (severity "e"), with their catalogue default texts and their plain
// texts (the rendering without an interaction manager) beside them where they are raised.
enum ParseErrorId : std::uint32_t {
  kIllegalCharInString = 0xE0770002,
  kNotationDeclared = 0xE0770003,
  kUnknownDtdKeyword = 0xE0770004,
  kUnknownTokenInTag = 0xE0770005,
  kBadCommentStart = 0xE0770006,
  kBadEntityUsage = 0xE0770007,
  kBadCharWhenScanning = 0xE0770008,
  kEntityRefSyntax = 0xE0770009,
  kEntityRedefined = 0xE077000A,
  kMissingEntity = 0xE077000B,
  kExpected = 0xE077000C,
  kExpectedTagClose = 0xE077000E,
  kExpectedCloseGot = 0xE077000F,
  kExpectedTagEndGot = 0xE0770010,
  kExpectedEntityName = 0xE0770011,
  kElementDeclared = 0xE0770012,
  kElementNotDeclared = 0xE0770013,
  kContentMismatch = 0xE0770014,
  kBadContentToken = 0xE0770016,
  kBadCharRef = 0xE0770017,
  kUnterminatedString = 0xE0770018,
  kExpectedPiEnd = 0xE0770019,
  kExpectedStringOrSystem = 0xE077001A,
  kSystemOrPublic = 0xE077001B,
  kExpectedElementName = 0xE077001C,
  kEntityNotFound = 0xE0770032,
  kIdAlreadyUsed = 0xE0770033,
  kAttributeValueMismatch = 0xE0770034,
  kIdNotFound = 0xE0770035,
  kIllegalTokenInModel = 0xE077004B,
  kUnknownElementInContent = 0xE077004C,
  kInvalidElementInContent = 0xE077004D,
  kIllegalAttributeName = 0xE0770068,
  kUnknownTokenInElementDecl = 0xE0770064,
  kNotationNotDeclared = 0xE0770065,
  kUnknownTokenInAttlist = 0xE0770066,
  kExpectedDefault = 0xE0770067,
  // A name, literal or attribute value longer than the parser keeps; the rest is dropped.
  kTextTooLong = 0xE0770069,
  // A content model past the automaton's limits (positions, states or nesting); the content of
  // its elements is not checked.
  kContentModelTooLarge = 0xE077006A,
};

// A recorded error: the message (own copy), the line and the column (the reader's column minus
// one). Lives in the allocation registry.
class ParseException {
 public:
  ParseException(const char* message, std::int32_t line, std::int32_t column,
                 const ParseException* previous);
  ~ParseException() = default;

  const char* GetMessage() const { return message_; }
  std::int32_t GetLine() const { return line_; }
  std::int32_t GetColumn() const { return column_; }
  // The error recorded before this one since the last sweep, or null.
  const ParseException* Previous() const { return previous_; }
  // A validity error: the text is well-formed and read as written, but it breaks what its
  // declarations say (or declares a thing twice). Every other error means the text is not
  // well-formed and the parser made something of it that its author did not write.
  bool IsValidityError() const { return validity_; }
  void MarkValidityError() { validity_ = true; }

 private:
  char* message_;
  std::int32_t line_;
  std::int32_t column_;
  const ParseException* previous_;
  bool validity_ = false;
};

// Whether the message id is that of a validity error (see ParseException::IsValidityError).
bool IsValidityErrorId(std::uint32_t id);

// Records a copy of the text at the position as the last parse error; returns it.
ParseException* RecordParseError(const char* text, std::int32_t line, std::int32_t column);
// The last recorded error, or null (never recorded, or forgotten at the sweep).
const ParseException* GetLastParseError();
// True once an error has been recorded (the flag is never cleared).
bool ParseErrorRecorded();
// The number of errors recorded since the last sweep.
std::int32_t ParseErrorCountSinceSweep();
// Forgets the last error; the sweep calls it, since the exception is released there.
void ClearLastParseError();

// The size of the plain rendering's buffer: longer texts are cut to one byte less.
inline constexpr int kPlainErrorBufferSize = 1024;

}  // namespace descparser
