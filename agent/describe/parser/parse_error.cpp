/*
 * Keeps the parser's process-wide error state. Each recorded error becomes a registry-allocated
 * ParseException linked to the one recorded before it, so the last error heads a newest-first
 * chain. ClearLastParseError drops the chain head and the count, but the recorded flag stays set.
 */
#include "agent/describe/parser/parse_error.h"

#include "agent/describe/parser/parser_registry.h"

namespace descparser {
namespace {

struct ErrorStateT {
  const ParseException* last = nullptr;
  bool recorded = false;
  std::int32_t count = 0;
};

// A function-local static, built on the first call, so every caller shares one state.
ErrorStateT& ErrorState() {
  static ErrorStateT state;
  return state;
}

// The errors of a document that is well-formed: declarations given twice or missing, content or
// values the declarations do not allow, and references to IDs or entities that are not there.
constexpr ParseErrorId kValidityErrors[] = {
    kNotationDeclared,        kEntityRedefined,         kElementDeclared,
    kElementNotDeclared,      kContentMismatch,         kEntityNotFound,
    kIdAlreadyUsed,           kAttributeValueMismatch,  kIdNotFound,
    kUnknownElementInContent, kInvalidElementInContent, kNotationNotDeclared,
    kIllegalAttributeName,    kContentModelTooLarge,
};

}  // namespace

bool IsValidityErrorId(std::uint32_t id) {
  // A linear scan of the fourteen ids above; any other id is not a validity error.
  for (const ParseErrorId validity : kValidityErrors) {
    if (validity == id) return true;
  }
  return false;
}

// A null message is copied as an empty string.
ParseException::ParseException(const char* message, std::int32_t line, std::int32_t column,
                               const ParseException* previous)
    : message_(ParserStrDup(message != nullptr ? message : "")),
      line_(line),
      column_(column),
      previous_(previous) {}

ParseException* RecordParseError(const char* text, std::int32_t line, std::int32_t column) {
  ErrorStateT& state = ErrorState();
  ParseException* exception =
      ParserNew<ParseException>(kParseExceptionCode, text, line, column, state.last);
  state.last = exception;
  state.recorded = true;
  ++state.count;
  return exception;
}

const ParseException* GetLastParseError() { return ErrorState().last; }

bool ParseErrorRecorded() { return ErrorState().recorded; }

std::int32_t ParseErrorCountSinceSweep() { return ErrorState().count; }

void ClearLastParseError() {
  ErrorState().last = nullptr;
  ErrorState().count = 0;
}

}  // namespace descparser
