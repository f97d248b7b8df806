/*
 * Splits a directive line into its keyword and condition, evaluates the condition, and keeps the
 * nesting of "#if" blocks. NextToken reads the condition one token at a time and can push one
 * token back. A recursive-descent parser (or, and, unary, comparison, operand) builds the truth
 * value from those tokens. In a comparison, a left operand "OS" or "GUIType" is replaced by the
 * platform name held, and "$(name)" reads a preference. A malformed condition reports a fatal
 * error and counts as false. WebCondStackC::Apply takes the directive lines in file order and
 * keeps, for each level, its state and whether one of its branches has been taken, so only the
 * first true branch of a chain is in effect.
 */
#include "agent/describe/lines/web_cond.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/fatal_error.h"
#include "common/kit/variables.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/text_utils.h"

namespace {

// Each entry's index is stored as the directive, so the order must match the kWebDirective
// constants. A text only has to start with an entry to match it.
constexpr std::string_view kDirectives[] = {"#if", "#elif", "#else", "#endif"};

// The token texts of kinds 0 to 8, tried in this order (the end token matches only at the end).
constexpr std::string_view kTokenTexts[] = {"", "==", "!=", "!", "&&", "||", "$(", "(", ")"};

// Parentheses and "!" nest at most this deep; deeper conditions are malformed.
constexpr int kMaxNesting = 200;

bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<std::string> CopyOf(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Same length and equal after lower-case mapping.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  const StringC x = FromSystem8(a);
  const StringC y = FromSystem8(b);
  // Lengths are compared first, so only texts of equal length can match.
  return x.Length() == y.Length() && x.CompareIgnoreCase(y) == 0;
}

// The raw value of the preference when the current context's store has it (then marked to be
// saved in every layer), else the empty text. ServerAuthentication is not read.
std::string PreferenceValue(const std::string& name) {
  if (IsWithheldFromOutsideText(name)) return {};
  env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
  if (store == nullptr) return {};
  const StringC key = FromSystem8(name);
  if (!store->Contains(key)) return {};
  const env_EnvOptsC opts(key, 0);
  const std::string value = Sys8StringBufC(store->Get(opts)->GetValue()).Text();
  // Reading a preference marks it to be saved in every layer, so a condition that reads a
  // preference has that effect even when its value is not needed.
  store->SetFlagsInAllLayers(opts, kEnvOptToBeSaved);
  return value;
}

// A word or quoted operand with its references expanded (no bare names, no normalising).
std::string ExpandedOperand(const std::string& text) {
  const krk_VariableListC list;
  const std::unique_ptr<char[]> expanded = ExpandVariables(&list, text.c_str(), false, false);
  return expanded.get();
}

}  // namespace

// The state of one parse: the nesting of parentheses and "!".
struct WebCondC::ParseT {
  int nesting = 0;
};

// The condition starts one character after the keyword, whatever that character is;
// HasSeparatedCondition checks later that it was white space. A bare "#if" gets an empty
// condition.
WebCondC::WebCondC(const char* text, const char* os_name, const char* gui_type)
    : WebLineC(text, kWebLineDirective), os_name_(CopyOf(os_name)), gui_type_(CopyOf(gui_type)) {
  directive_ = kWebDirectiveNone;
  comment_ = std::string();
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kDirectives)); ++i) {
    const std::string_view directive = kDirectives[i];
    if (text_.compare(0, directive.size(), directive) != 0) continue;
    directive_ = i;
    if ((i == kWebDirectiveIf || i == kWebDirectiveElif) && text_.size() > directive.size()) {
      comment_ = text_.substr(directive.size() + 1);
    }
    break;
  }
}

// Rebuilds the text from the directive and its condition with one space between them, discarding
// the original spacing.
void WebCondC::Format() {
  if (directive_ == kWebDirectiveNone) return;
  text_ = std::string(kDirectives[directive_]);
  if (directive_ == kWebDirectiveIf || directive_ == kWebDirectiveElif) text_ += " " + *comment_;
}

void WebCondC::SetPlatformNames(const char* os_name, const char* gui_type) {
  os_name_ = CopyOf(os_name);
  gui_type_ = CopyOf(gui_type);
}

bool WebCondC::HasSeparatedCondition() const {
  if (directive_ != kWebDirectiveIf && directive_ != kWebDirectiveElif) return false;
  const std::size_t length = kDirectives[directive_].size();
  return text_.size() > length && IsLineSpace(text_[length]);
}

WebCondTokenT WebCondC::NextToken() {
  // A line with no known directive has no tokens; it gives the end token at once.
  if (directive_ == kWebDirectiveNone) return {};
  const std::string& text = *comment_;
  while (position_ < text.size() && IsLineSpace(text[position_])) ++position_;
  // White space is skipped before the pushed-back token is returned, so the position is the same
  // either way.
  if (pushed_back_) {
    WebCondTokenT token = std::move(*pushed_back_);
    pushed_back_.reset();
    return token;
  }
  if (position_ == text.size()) return {};
  const std::string_view rest = std::string_view(text).substr(position_);
  for (std::size_t kind = 1; kind < std::size(kTokenTexts); ++kind) {
    if (rest.starts_with(kTokenTexts[kind])) {
      position_ += kTokenTexts[kind].size();
      return {static_cast<WebCondTokenE>(kind), {}};
    }
  }
  WebCondTokenT operand{WebCondTokenE::kOperand, {}};
  if (text[position_] == '"') {
    std::string raw;
    ++position_;
    while (position_ < text.size() && text[position_] != '"') {
      // A backslash is kept together with the character after it, so an escaped quote does not end
      // the operand; DecodeEscapes resolves the pair. A quote without its closing quote runs to
      // the end of the text.
      if (text[position_] == '\\' && position_ + 1 < text.size()) raw += text[position_++];
      raw += text[position_++];
    }
    if (position_ < text.size()) ++position_;
    std::vector<char> buffer(raw.begin(), raw.end());
    buffer.push_back('\0');
    operand.text = DecodeEscapes(buffer.data());
    return operand;
  }
  const std::size_t start = position_;
  while (position_ < text.size() && IsWordCharacter(text[position_])) ++position_;
  operand.text = text.substr(start, position_ - start);
  return operand;
}

void WebCondC::PushBack(WebCondTokenT token) { pushed_back_ = std::move(token); }

bool WebCondC::Evaluate() {
  // Resetting the position and the pushed-back token lets the same line be evaluated again.
  position_ = 0;
  pushed_back_.reset();
  ParseT parse;
  std::optional<bool> value = ParseOr(parse);
  // The whole condition must be used up: "a == b )" leaves ")" over and is malformed.
  if (value && NextToken().kind != WebCondTokenE::kEnd) value.reset();
  if (!value) {
    ReportFatalError(kWebMalformedCondition, kWebMalformedConditionText);
    return false;
  }
  return *value;
}

// or-expression: and-expression { "||" and-expression }.
std::optional<bool> WebCondC::ParseOr(ParseT& parse) {
  return ParseChain(parse, WebCondTokenE::kOr, &WebCondC::ParseAnd);
}

// and-expression: unary { "&&" unary }.
std::optional<bool> WebCondC::ParseAnd(ParseT& parse) {
  return ParseChain(parse, WebCondTokenE::kAnd, &WebCondC::ParseUnary);
}

// Operands joined by "||" or "&&"; every operand is parsed and evaluated.
std::optional<bool> WebCondC::ParseChain(ParseT& parse, WebCondTokenE joiner,
                                         std::optional<bool> (WebCondC::*operand)(ParseT&)) {
  // Both sides are always parsed and evaluated, with no short cut, because the tokens have to be
  // consumed and a bad right side must still make the condition malformed.
  std::optional<bool> value = (this->*operand)(parse);
  if (!value) return std::nullopt;
  for (;;) {
    WebCondTokenT token = NextToken();
    if (token.kind != joiner) {
      PushBack(std::move(token));
      return value;
    }
    const std::optional<bool> right = (this->*operand)(parse);
    if (!right) return std::nullopt;
    value = joiner == WebCondTokenE::kOr ? (*value || *right) : (*value && *right);
  }
}

// unary: "!" unary | "(" or-expression ")" | comparison.
std::optional<bool> WebCondC::ParseUnary(ParseT& parse) {
  WebCondTokenT token = NextToken();
  if (token.kind != WebCondTokenE::kNot && token.kind != WebCondTokenE::kOpen) {
    PushBack(std::move(token));
    return ParseComparison(parse);
  }
  // Every "!" and "(" adds a level, so 201 nested "!" or parentheses make the condition malformed
  // rather than recursing deeper.
  if (++parse.nesting > kMaxNesting) return std::nullopt;
  std::optional<bool> value;
  if (token.kind == WebCondTokenE::kNot) {
    value = ParseUnary(parse);
    if (value) value = !*value;
  } else {
    value = ParseOr(parse);
    if (value && NextToken().kind != WebCondTokenE::kClose) value.reset();
  }
  --parse.nesting;
  return value;
}

// comparison: operand ("==" | "!=") operand.
std::optional<bool> WebCondC::ParseComparison(ParseT& parse) {
  std::optional<std::string> left = ParseOperand(parse);
  if (!left) return std::nullopt;
  const WebCondTokenE comparison = NextToken().kind;
  if (comparison != WebCondTokenE::kEqual && comparison != WebCondTokenE::kNotEqual) {
    return std::nullopt;
  }
  const std::optional<std::string> right = ParseOperand(parse);
  if (!right) return std::nullopt;
  const std::optional<std::string>* name = nullptr;
  // Only the left operand is looked up: with OS msw2000, "OS == mac" compares "msw2000" with "mac"
  // and is false, while "mac == OS" compares "mac" with "OS". If no name is held, the literal "OS"
  // is compared instead.
  if (EqualIgnoringCase(*left, "OS")) {
    name = &os_name_;
    (void)PreferenceValue("OS");
  } else if (EqualIgnoringCase(*left, "GUIType")) {
    name = &gui_type_;
    (void)PreferenceValue("GUIType");
  }
  if (name != nullptr && name->has_value()) left = **name;
  return EqualIgnoringCase(*left, *right) == (comparison == WebCondTokenE::kEqual);
}

// operand: "$(" name ")" (a preference's value) | an operand token (its references expanded).
std::optional<std::string> WebCondC::ParseOperand(ParseT&) {
  WebCondTokenT token = NextToken();
  if (token.kind == WebCondTokenE::kOperand) return ExpandedOperand(token.text);
  // "$(Base)" gives the preference's value, or the empty text when the store lacks it. Any other
  // token where an operand is expected makes the condition malformed.
  if (token.kind != WebCondTokenE::kPreference) return std::nullopt;
  WebCondTokenT name = NextToken();
  if (name.kind != WebCondTokenE::kOperand) return std::nullopt;
  if (NextToken().kind != WebCondTokenE::kClose) return std::nullopt;
  return PreferenceValue(name.text);
}

// A new level starts with no branch taken; Apply then marks it taken when needed.
bool WebCondStackC::Push(std::int32_t state) {
  if (depth_ > kMaxLevels) return false;
  states_[depth_] = state;
  taken_[depth_] = false;
  ++depth_;
  return true;
}

bool WebCondStackC::Apply(WebCondC* line) {
  const std::int32_t directive = line->GetDirective();
  const std::int32_t state = GetState();
  switch (directive) {
    case kWebDirectiveIf: {
      if (!line->HasSeparatedCondition() || depth_ > kMaxLevels) {
        return ReportFatalError(kWebInvalidClause, kWebInvalidClauseText, "#if");
      }
      // Inside an excluded block the chain is marked taken without evaluating its condition, so no
      // "#elif" or "#else" of it can come into effect.
      if (!InEffect()) {
        Push(kIfSkipped);
        taken_[depth_ - 1] = true;
      } else if (line->Evaluate()) {
        Push(kIfTaken);
        taken_[depth_ - 1] = true;
      } else {
        Push(kIfSkipped);
      }
      return true;
    }
    case kWebDirectiveElif:
      if (!line->HasSeparatedCondition()) {
        return ReportFatalError(kWebInvalidClause, kWebInvalidClauseText, "#elif");
      }
      if (state != kIfTaken && state != kIfSkipped) {
        return ReportFatalError(kWebUnexpectedDirective, kWebUnexpectedDirectiveText, "#elif");
      }
      // Once a branch has been taken, every later "#elif" is skipped without being evaluated.
      if (taken_[depth_ - 1]) {
        states_[depth_ - 1] = kIfSkipped;
      } else if (line->Evaluate()) {
        states_[depth_ - 1] = kIfTaken;
        taken_[depth_ - 1] = true;
      } else {
        states_[depth_ - 1] = kIfSkipped;
      }
      return true;
    case kWebDirectiveElse:
      if (state != kIfTaken && state != kIfSkipped) {
        return ReportFatalError(kWebUnexpectedDirective, kWebUnexpectedDirectiveText, "#else");
      }
      // "#else" is in effect only when no earlier branch of the chain was taken.
      states_[depth_ - 1] = taken_[depth_ - 1] ? kElseSkipped : kElseTaken;
      return true;
    case kWebDirectiveEndif:
      if (state == kOutside) {
        return ReportFatalError(kWebUnexpectedDirective, kWebUnexpectedDirectiveText, "#endif");
      }
      // "#endif" closes the innermost level whatever its branch state, so nesting is matched only
      // by count.
      --depth_;
      return true;
    // Lines that start with '#' but match no directive end up here and are reported with their
    // text.
    default:
      return ReportFatalError(kWebUnexpectedDirective, kWebUnexpectedDirectiveText,
                              line->GetText());
  }
}
