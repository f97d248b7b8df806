// Conditional directives of description files ("#if", "#elif", "#else", "#endif"), the condition
// language they use and the nesting state that decides which lines of a file are in effect.
//
// A condition compares operands with "==" and "!=" (letter case ignored) and combines the
// comparisons with "!", "&&", "||" and parentheses. An operand is a word of ASCII letters, digits
// and '_', a quoted text with backslash escapes, or "$(" name ")", the value of a preference.
// Words and quoted texts have their references $(Name) expanded; the left operands "OS" and
// "GUIType" stand for the operating-system name and GUI type given to the line. References to
// ServerAuthentication read as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/describe/lines/web_line.h"

// Errors of directives (reported through the program-wide error report).
inline constexpr std::uint32_t kWebInvalidClause = 0xE05B0069;
inline constexpr char kWebInvalidClauseText[] = "\1\1e\1Invalid %1$s clause";
inline constexpr std::uint32_t kWebUnexpectedDirective = 0xE05B006A;
inline constexpr char kWebUnexpectedDirectiveText[] =
    "\1\1e\1Unexpected %1$s conditional directive";
inline constexpr std::uint32_t kWebMalformedCondition = 0xE05B0096;
inline constexpr char kWebMalformedConditionText[] =
    "\1\1e\1Incorrectly formed conditional expression";

// Token kinds of the condition language.
enum class WebCondTokenE : std::int32_t {
  kEnd = 0,
  kEqual = 1,
  kNotEqual = 2,
  kNot = 3,
  kAnd = 4,
  kOr = 5,
  kPreference = 6,  // "$("
  kOpen = 7,
  kClose = 8,
  kOperand = 9,
};

struct WebCondTokenT {
  WebCondTokenE kind = WebCondTokenE::kEnd;
  std::string text;  // an operand's text, escapes decoded
};

class WebCondC : public WebLineC {
 public:
  // A directive line (kind 2): the directive is found by prefix, in the order "#if", "#elif",
  // "#else", "#endif" (kWebDirectiveNone when none); the condition of "#if" and "#elif" is the
  // text after the directive and the one character after it. The names may be null.
  WebCondC(const char* text, const char* os_name, const char* gui_type);

  // "#if" and "#elif" become the directive, a blank and the condition; "#else" and "#endif" the
  // directive alone; any other line keeps its text.
  void Format() override;

  // The condition text (empty for "#else", "#endif" and unknown directives).
  const char* GetCondition() const { return GetComment(); }
  // The names the condition is evaluated against (null: none; "OS" and "GUIType" then read as
  // themselves).
  void SetPlatformNames(const char* os_name, const char* gui_type);
  // True when the character after "#if" or "#elif" is white space, as it must be.
  bool HasSeparatedCondition() const;

  // The truth of the condition. A malformed one (text left over included) reports
  // kWebMalformedCondition and is false.
  bool Evaluate();

  // The tokenizer: the next token from the current position (a pushed-back one first), and the
  // push-back of one token. A line without a known directive gives only end tokens.
  WebCondTokenT NextToken();
  void PushBack(WebCondTokenT token);

 private:
  struct ParseT;

  std::optional<bool> ParseOr(ParseT& parse);
  std::optional<bool> ParseAnd(ParseT& parse);
  std::optional<bool> ParseChain(ParseT& parse, WebCondTokenE joiner,
                                 std::optional<bool> (WebCondC::*operand)(ParseT&));
  std::optional<bool> ParseUnary(ParseT& parse);
  std::optional<bool> ParseComparison(ParseT& parse);
  std::optional<std::string> ParseOperand(ParseT& parse);

  std::size_t position_ = 0;
  std::optional<WebCondTokenT> pushed_back_;
  std::optional<std::string> os_name_;
  std::optional<std::string> gui_type_;
};

// Which lines of a description file are in effect: a stack of the open "#if" levels, the bottom
// entry standing for the lines outside any of them.
class WebCondStackC {
 public:
  // States of a level.
  static constexpr std::int32_t kIfTaken = 0;      // "#if" or "#elif" branch in effect
  static constexpr std::int32_t kIfSkipped = 1;    // "#if" or "#elif" branch not in effect
  static constexpr std::int32_t kElseTaken = 2;    // "#else" branch in effect
  static constexpr std::int32_t kElseSkipped = 3;  // "#else" branch not in effect
  static constexpr std::int32_t kOutside = 4;      // outside any "#if"
  // The "#if" levels that can be open at once; one more is a directive error.
  static constexpr std::int32_t kMaxLevels = 30;

  WebCondStackC() { Push(kOutside); }

  std::int32_t GetState() const { return states_[depth_ - 1]; }
  std::int32_t GetDepth() const { return depth_; }
  // Lines are in effect outside any "#if" and in a branch in effect.
  bool InEffect() const {
    const std::int32_t state = GetState();
    return state == kOutside || state == kIfTaken || state == kElseTaken;
  }

  // Applies the directive line: true when it was applied; false after reporting
  // kWebInvalidClause (also for an "#if" beyond the levels kept) or kWebUnexpectedDirective,
  // which end the reading of the file. Conditions are evaluated only where they can decide.
  bool Apply(WebCondC* line);

 private:
  bool Push(std::int32_t state);

  std::int32_t states_[kMaxLevels + 1] = {};
  bool taken_[kMaxLevels + 1] = {};
  std::int32_t depth_ = 0;
};
