/*
 * Parses a content-model expression into a tree of nodes, gives each terminal the next position
 * number and each distinct name a symbol number, then appends an end marker and computes first,
 * last and follow sets over the whole tree. BuildAutomaton turns those sets into a flat table by
 * subset construction: one row per reachable set of positions, one column per symbol plus an
 * accepting flag. InitState and Check then walk that table one child at a time. The oversized flag
 * is shared by every parsing step, and once set it discards the tree so that no table is built.
 */
#include "agent/describe/parser/content_model.h"

#include <map>

#include "agent/describe/parser/dtd_model.h"
#include "agent/describe/parser/element_tree.h"
#include "agent/describe/parser/parser.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"

namespace descparser {
namespace {

// Adds the set to the follow set of every position in `at`.
void AddFollow(BitSet* follow, BitSet at, BitSet set) {
  // Each bit p set in `at` gets `set` ORed into follow[p]; for example, at = 0b101 adds to
  // follow[0] and follow[2].
  for (std::int32_t p = 0; p < kMaxPositions; ++p) {
    if ((at >> p) & 1u) follow[p] |= set;
  }
}

// Joins two terms; a missing term (a syntax error) leaves the other.
template <class T>
Node* Join(Node* left, Node* right, ParserTypeCode code) {
  // A term lost to a syntax error drops out, so "(a,=,b)" still joins a and b into one sequence.
  if (left == nullptr) return right;
  if (right == nullptr) return left;
  return ParserNew<T>(code, left, right);
}

}  // namespace

// The empty expression has no positions, so its clone is a new empty node and the model is not
// touched.
Node* Node::Clone(ContentModel*) { return ParserNew<Node>(kNodeCode); }

Terminal::Terminal(ContentModel* model, const Name* name) {
  // A position is taken even past kMaxPositions, so positions_ keeps counting for the size checks
  // in ParseTerm. Only a named terminal gets a symbol; the end marker keeps -1 and so never
  // matches a column of the table.
  position_ = model->AddPosition(this);
  if (name != nullptr) {
    name_ = *name;
    symbol_ = model->AddSymbol(*name);
  }
}

Node* Terminal::Clone(ContentModel* model) {
  // A clone has a new position but the same symbol, because AddSymbol finds the name already
  // registered; "+" relies on this to make its second copy.
  return ParserNew<Terminal>(kTerminalCode, model, name_.GetText() != nullptr ? &name_ : nullptr);
}

void Terminal::Write(OutputStreamC* out) { WriteText(out, name_.GetText()); }

Node* Sequence::Clone(ContentModel* model) {
  // The left part is cloned into a local first because argument evaluation order is unspecified;
  // this keeps the copies' positions in left-to-right order.
  Node* left = left_->Clone(model);
  return ParserNew<Sequence>(kSequenceCode, left, right_->Clone(model));
}

BitSet Sequence::FirstPos() {
  if (!cached_) {
    // Both sets are filled at once and cached. For (a?,b), the nullable left part gives first =
    // {a,b}, and the right part, which is not nullable, gives last = {b}.
    first_ = left_->IsNullable() ? left_->FirstPos() | right_->FirstPos() : left_->FirstPos();
    last_ = right_->IsNullable() ? left_->LastPos() | right_->LastPos() : right_->LastPos();
    cached_ = true;
  }
  return first_;
}

BitSet Sequence::LastPos() {
  // Called for its side effect of filling last_.
  FirstPos();
  return last_;
}

void Sequence::CalcFollow(BitSet* follow) {
  PairNode::CalcFollow(follow);
  // For (a,b), follow[a] gains {b}.
  AddFollow(follow, left_->LastPos(), right_->FirstPos());
}

void Sequence::Write(OutputStreamC* out) {
  WriteText(out, "(");
  left_->Write(out);
  WriteText(out, ",");
  right_->Write(out);
  WriteText(out, ")");
}

Node* Choice::Clone(ContentModel* model) {
  Node* left = left_->Clone(model);
  return ParserNew<Choice>(kChoiceCode, left, right_->Clone(model));
}

void Choice::Write(OutputStreamC* out) {
  // Only a choice with the empty expression is an optional term; (A|B*) keeps both parts.
  if (right_->IsEmpty()) {
    left_->Write(out);
    WriteText(out, "?");
    return;
  }
  WriteText(out, "(");
  left_->Write(out);
  WriteText(out, "|");
  right_->Write(out);
  WriteText(out, ")");
}

Node* Closure::Clone(ContentModel* model) {
  return ParserNew<Closure>(kClosureCode, child_->Clone(model));
}

void Closure::CalcFollow(BitSet* follow) {
  child_->CalcFollow(follow);
  // This is the loop back: each last position of the child may be followed by each of its first
  // positions. For (a,b)*, follow[b] gains {a}.
  AddFollow(follow, LastPos(), FirstPos());
}

void Closure::Write(OutputStreamC* out) {
  child_->Write(out);
  WriteText(out, "*");
}

std::int32_t ContentModel::AddPosition(Terminal* terminal) {
  // The position is the index in positions_, so positions_.size() is the number of positions used
  // so far.
  const auto position = static_cast<std::int32_t>(positions_.size());
  positions_.push_back(terminal);
  return position;
}

std::int32_t ContentModel::FindSymbol(const Name& name) const {
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (symbols_[i].Equals(name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t ContentModel::AddSymbol(const Name& name) {
  const std::int32_t found = FindSymbol(name);
  // A name repeated in the model, such as "(a,a)", keeps a single symbol number.
  if (found >= 0) return found;
  symbols_.push_back(name);
  return static_cast<std::int32_t>(symbols_.size() - 1);
}

Node* ContentModel::ParseTerm(Parser* parser, std::int32_t depth) {
  Node* term = nullptr;
  // Past the limit the names are read but make no terminals, so that the model stays small.
  if (parser->Token() == kNameToken) {
    if (!oversized_) term = ParserNew<Terminal>(kTerminalCode, this, &parser->CurrentName());
  } else if (parser->Token() == '#') {
    // After "#" the keyword must be PCDATA, and its terminal uses PcdataName so that text children
    // match it in Check.
    parser->ExpectKeyword(kPcdataKeyword, "PCDATA");
    if (!oversized_) term = ParserNew<Terminal>(kTerminalCode, this, &PcdataName());
  } else if (parser->Token() == '(') {
    // Each "(" adds one to the depth. The first group past kMaxModelDepth marks the model
    // oversized and raises the only error; the tests use 5000 nested groups to reach this.
    if (depth >= kMaxModelDepth) {
      SetOversized();
      parser->RaiseError(kContentModelTooLarge, "Content model too large, not checked",
                         "Content model too large, not checked");
      // The rest of the declaration is passed; the enclosing groups end at its ">".
      while (parser->InDeclaration()) parser->NextToken();
      return nullptr;
    }
    parser->NextToken();
    term = ParseGroup(parser, depth + 1);
    if (parser->Token() != ')') {
      // Once the model is oversized, the error stays the single "too large" report.
      if (!oversized_) parser->RaisePlain("Expected )");
      return term;  // the ">" or the end stays for the declaration
    }
  } else {
    parser->RaisePlain("Expected name or (");
    // A ")" or the ">" stays for the group or the declaration that it ends.
    if (parser->Token() != ')' && parser->InDeclaration()) parser->NextToken();
    return nullptr;
  }
  // More than 31 positions leaves none for the end marker. Thirty-one names in sequence fit (31 +
  // end = 32), while 32 names do not.
  if (positions_.size() > static_cast<std::size_t>(kMaxPositions - 1) && !oversized_) {
    SetOversized();  // the end marker needs a position too
    parser->RaiseError(kContentModelTooLarge, "Content model too large, not checked",
                       "Content model too large, not checked");
  }
  // The indicator is the very next character: "A *" is A followed by a stray token. It is
  // passed character by character so that "?" before the ">" does not read as "?>".
  const std::int32_t indicator = parser->CurrentChar();
  if (indicator == '*' || indicator == '+' || indicator == '?') {
    if (term != nullptr && !oversized_) {
      if (indicator == '*') {
        term = ParserNew<Closure>(kClosureCode, term);
      } else if (indicator == '+') {
        // "b+" becomes (B,B*) and doubles the positions the term uses. This is why sixteen names
        // under "+" already overflow: 32 positions plus the end marker.
        Node* again = term->Clone(this);
        term = ParserNew<Sequence>(kSequenceCode, term, ParserNew<Closure>(kClosureCode, again));
      } else {
        // "x?" becomes a choice with the empty node, which Choice::Write prints back as "x?".
        term = ParserNew<Choice>(kChoiceCode, term, ParserNew<Node>(kNodeCode));
      }
    }
    // Advance passes only the indicator character, and NextToken below then reads the token after
    // it.
    parser->Advance();
  }
  // Checked again because the "+" clone has just added positions.
  if (positions_.size() > static_cast<std::size_t>(kMaxPositions - 1) && !oversized_) {
    SetOversized();
    parser->RaiseError(kContentModelTooLarge, "Content model too large, not checked",
                       "Content model too large, not checked");
  }
  parser->NextToken();
  // An oversized model returns nothing, even for a term that was built.
  return oversized_ ? nullptr : term;
}

Node* ContentModel::ParseGroup(Parser* parser, std::int32_t depth) {
  Node* group = ParseTerm(parser, depth);
  // Operators fold left to right without precedence: "a,b|c" yields ((a,b)|c).
  while (parser->Token() != ')' && parser->InDeclaration()) {
    const std::int32_t token = parser->Token();
    if (token == ',' || token == '|') {
      parser->NextToken();
      Node* term = ParseTerm(parser, depth);
      if (oversized_) {
        // Later terms are still parsed so that their tokens are consumed, but the group stays
        // empty.
        group = nullptr;
      } else if (token == ',') {
        group = Join<Sequence>(group, term, kSequenceCode);
      } else {
        group = Join<Choice>(group, term, kChoiceCode);
      }
    } else {
      parser->RaiseError(kIllegalTokenInModel, "Illegal token in content model %1$d%2$c",
                         "Illegal token in content model %d%c", static_cast<int>(token),
                         static_cast<int>(token));
      parser->NextToken();  // the token is passed
    }
  }
  return group;
}

void ContentModel::Build(Parser* parser) {
  expression_ = ParseTerm(parser, 0);
  if (oversized_) {
    expression_ = nullptr;
    return;
  }
  // A missing expression, as in "()", becomes the empty node. The start set is then {end} alone,
  // so the element accepts only no children.
  Node* expression = expression_ != nullptr ? expression_ : ParserNew<Node>(kNodeCode);
  // The end marker is the last position, and a state whose set holds it accepts.
  auto* end = ParserNew<Terminal>(kTerminalCode, this, nullptr);
  Node* tree = ParserNew<Sequence>(kSequenceCode, expression, end);
  BitSet follow[kMaxPositions] = {};
  tree->CalcFollow(follow);
  // On failure rows_ stays empty, HasAutomaton is false, and Check passes element content
  // unchecked.
  if (!BuildAutomaton(tree->FirstPos(), follow, end->GetPosition())) {
    parser->RaiseError(kContentModelTooLarge, "Content model too large, not checked",
                       "Content model too large, not checked");
  }
}

bool ContentModel::BuildAutomaton(BitSet start, const BitSet* follow, std::int32_t end) {
  // There is one column per symbol, plus a final column for the accepting flag.
  const std::size_t width = symbols_.size() + 1;
  // The sets found so far with their state numbers; the empty set is no state.
  std::map<BitSet, std::int32_t> known{{start, 0}};
  std::vector<BitSet> states{start};
  std::vector<std::int32_t> rows;
  // states grows while it is walked, so each new set is expanded once, in discovery order, and
  // state 0 is the start set.
  for (std::size_t s = 0; s < states.size(); ++s) {
    const BitSet set = states[s];
    const std::size_t row = rows.size();
    rows.resize(row + width, -1);
    for (std::size_t j = 0; j + 1 < width; ++j) {
      BitSet next = 0;
      // For symbol j, the next set is the union of the follow sets of the positions in the set
      // that carry j. For (a,b)* the start is {a,end}; A leads to {b} (state 1), and B from state
      // 1 leads back to {a,end} (state 0).
      for (const Terminal* terminal : positions_) {
        const std::int32_t p = terminal->GetPosition();
        if (((set >> p) & 1u) && terminal->GetSymbol() == static_cast<std::int32_t>(j)) {
          next |= follow[p];
        }
      }
      // No successor leaves -1, which means the child is refused.
      if (next == 0) continue;
      auto [found, added] = known.emplace(next, static_cast<std::int32_t>(states.size()));
      if (added) {
        // The new set is counted against kMaxStates before it is stored. Returning here leaves
        // rows_ unchanged.
        if (states.size() >= static_cast<std::size_t>(kMaxStates)) return false;
        states.push_back(next);
      }
      rows[row + j] = found->second;
    }
    rows[row + width - 1] = ((set >> end) & 1u) ? 1 : 0;
  }
  rows_ = std::move(rows);
  return true;
}

std::int32_t ContentModel::StateCount() const {
  // The entry count divided by the width gives the state count: two states over two symbols give 6
  // / 3 = 2.
  return rows_.empty() ? 0 : static_cast<std::int32_t>(rows_.size() / (symbols_.size() + 1));
}

void ContentModel::InitState(Context* context) const {
  context->state = 0;
  // Row 0's last entry sits at index symbols_.size() and tells whether no children at all are
  // acceptable.
  context->complete = !HasAutomaton() || rows_[symbols_.size()] > 0;
}

bool ContentModel::Check(Context* context, Element* child, const Name& owner,
                         Parser* parser) const {
  // ANY content, and element content whose automaton is missing, take any child. Other kinds fall
  // through to the symbol lookup, where a model with no symbols reports every child as unknown, as
  // the EMPTY cases show.
  if (kind_ == kAnyContent || (kind_ == kElementContent && !HasAutomaton())) {
    context->complete = true;
    return true;
  }
  // Text children are matched under the PCDATA name.
  const char* symbol = child->GetType() == kTextType ? PcdataName().GetText() : child->GetTagName();
  const std::int32_t number = FindSymbol(Name(Name::kBorrowed, symbol));
  if (number < 0) {
    parser->RaiseError(kUnknownElementInContent, "Unknown element <%1$s> in content <%2$s>",
                       "Unknown element <%s> in content <%s>", symbol, owner.GetText());
    return false;
  }
  const std::size_t width = symbols_.size() + 1;
  const std::int32_t next =
      rows_[static_cast<std::size_t>(context->state) * width + static_cast<std::size_t>(number)];
  // A refused child leaves context->state where it was.
  if (next < 0) {
    if (parser->HasManager()) {
      parser->RaiseError(kInvalidElementInContent, "Invalid element in content %1$s",
                         "Invalid element in content %s", "REVISIT");
    } else {
      parser->RaisePlain("Pattern mismatch: %s at state %d", symbol,
                         static_cast<int>(context->state));
    }
    return false;
  }
  context->state = next;
  // complete follows the accepting flag of the new state.
  context->complete = rows_[static_cast<std::size_t>(next) * width + width - 1] > 0;
  return true;
}

void ContentModel::Write(OutputStreamC* out) const {
  // expression_ holds no end marker; it is null after an oversized model or a missing expression,
  // and then nothing is written.
  if (expression_ != nullptr) expression_->Write(out);
}

}  // namespace descparser
