#include "agent/describe/parser/parse_error.h"

#include "agent/describe/parser/parser_registry.h"

namespace descparser {
namespace {

struct ErrorStateT {
  const ParseException* last = nullptr;
  bool recorded = false;
  std::int32_t count = 0;
};

ErrorStateT& ErrorState() {
  static ErrorStateT state;
  return state;
}

}  // namespace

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
