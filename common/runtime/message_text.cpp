#include "common/runtime/message_text.h"

#include <algorithm>

#include "common/foundation/text_conversions.h"

namespace {

// The severity letters, indexed by severity.
constexpr std::string_view kSeverityLetters = "#miwef";

// Fields of one variant, in order.
enum VariantFieldE { kSelector, kFlags, kProblem, kReason, kSolution, kFieldsPerVariant };

// The variant list after its leading 0x01.
StringC SelectFromVariantList(std::string_view list, std::int32_t* severity, const char* selector) {
  std::string_view taken_text;
  bool taken = false;
  std::size_t position = 0;
  bool at_end = false;
  while (!at_end) {
    // One variant: up to five fields, the last one possibly cut short by the end of the text.
    std::string_view fields[kFieldsPerVariant];
    std::size_t problem_start = std::string_view::npos;
    std::size_t variant_end = position;
    for (int field = kSelector; field < kFieldsPerVariant && !at_end; ++field) {
      const std::size_t end = list.find(kVariantMark, position);
      if (field == kProblem) problem_start = position;
      if (end == std::string_view::npos) {
        fields[field] = list.substr(position);
        variant_end = list.size();
        at_end = true;
      } else {
        fields[field] = list.substr(position, end - position);
        variant_end = end;
        position = end + 1;
        // A list that ends with the separator of a variant's last field has no more variants.
        if (field == kSolution && position >= list.size()) at_end = true;
      }
    }
    const std::string_view variant_selector = fields[kSelector];
    const bool selector_matches =
        variant_selector.empty() || (selector != nullptr && variant_selector == selector);
    if (!selector_matches) continue;
    taken = true;
    *severity = SeverityOfFlags(fields[kFlags]);
    taken_text = problem_start == std::string_view::npos
                     ? std::string_view()
                     : list.substr(problem_start, variant_end - problem_start);
    if (!variant_selector.empty()) break;
  }
  if (!taken) return StringC();
  return FromUtf8(taken_text);
}

}  // namespace

std::int32_t SeverityOfFlags(std::string_view flags) {
  std::int32_t severity = kDefaultMessageSeverity;
  // No condition letter is ever active, so a letter behind one does not count.
  bool behind_condition = false;
  for (char c : flags) {
    const std::size_t letter = kSeverityLetters.find(c);
    if (letter != std::string_view::npos) {
      if (!behind_condition) severity = static_cast<std::int32_t>(letter);
      behind_condition = false;
    } else {
      behind_condition = c >= 'A' && c <= 'Z';
    }
  }
  return severity;
}

bool HasMessageMarker(const char* text) {
  return text != nullptr && (text[0] == kVariantMark || text[0] == kFlagsOpen);
}

StringC SelectMessageVariant(std::string_view text, std::int32_t* severity, const char* selector) {
  std::int32_t ignored = 0;
  if (severity == nullptr) severity = &ignored;
  *severity = kDefaultMessageSeverity;
  // Texts are C texts: a stored NUL ends them.
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  if (!text.empty() && text.front() == kVariantMark) {
    return SelectFromVariantList(text.substr(1), severity, selector);
  }
  if (!text.empty() && text.front() == kFlagsOpen) {
    const std::size_t close = text.find(kFlagsClose, 1);
    if (close == std::string_view::npos) {
      *severity = SeverityOfFlags(text.substr(1));
      return StringC();
    }
    *severity = SeverityOfFlags(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    return FromUtf8(rest);
  }
  return FromUtf8(text);
}
