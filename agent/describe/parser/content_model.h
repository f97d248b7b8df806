// Content models of declared elements: the expression's syntax tree, the positions and follow
// sets computed over it, and the automaton made from them by subset construction, against which
// the children of a declared element are matched one by one.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/describe/parser/parser_name.h"
#include "common/files/file_stream.h"

namespace descparser {

class ContentModel;
class Element;
class Parser;
struct Context;

// A set of positions 0 to 31: position i is bit i.
using BitSet = std::uint32_t;
// Positions a model can hold, the end marker and the copies made for "+" included.
inline constexpr std::int32_t kMaxPositions = 32;
// States of one automaton; a model whose automaton would need more is left unchecked (a few
// positions can need exponentially many subsets).
inline constexpr std::int32_t kMaxStates = 256;
// Nesting of parentheses in one model.
inline constexpr std::int32_t kMaxModelDepth = 64;

// The empty expression; the base of the syntax tree's nodes. Sets are computed on first use and
// kept, so a tree is only asked once its positions are final.
class Node {
 public:
  static constexpr bool kReleasesNothing = true;
  Node() = default;
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual bool IsNullable() { return true; }
  // A copy with new positions in the model.
  virtual Node* Clone(ContentModel* model);
  virtual BitSet FirstPos() { return 0; }
  virtual BitSet LastPos() { return 0; }
  // Adds to follow[p] what may come after position p inside this expression.
  virtual void CalcFollow(BitSet* /*follow*/) {}
  virtual void Write(OutputStreamC* /*out*/) {}
  // True only for the empty expression itself.
  virtual bool IsEmpty() const { return true; }
};

class Terminal : public Node {
 public:
  // Takes the model's next position; a named terminal registers its name as a symbol.
  Terminal(ContentModel* model, const Name* name);
  bool IsNullable() override { return false; }
  Node* Clone(ContentModel* model) override;
  BitSet FirstPos() override { return Bit(); }
  BitSet LastPos() override { return Bit(); }
  void Write(OutputStreamC* out) override;
  bool IsEmpty() const override { return false; }

  std::int32_t GetPosition() const { return position_; }
  // The symbol number, or -1 for the end marker.
  std::int32_t GetSymbol() const { return symbol_; }
  const Name& GetName() const { return name_; }

 private:
  BitSet Bit() const { return position_ < kMaxPositions ? BitSet{1} << position_ : 0; }

  std::int32_t position_;
  std::int32_t symbol_ = -1;
  Name name_;
};

// A node of two parts, each with its own follow sets.
class PairNode : public Node {
 public:
  PairNode(Node* left, Node* right) : left_(left), right_(right) {}
  void CalcFollow(BitSet* follow) override {
    left_->CalcFollow(follow);
    right_->CalcFollow(follow);
  }
  bool IsEmpty() const override { return false; }

 protected:
  Node* left_;
  Node* right_;
};

class Sequence : public PairNode {
 public:
  using PairNode::PairNode;
  bool IsNullable() override { return left_->IsNullable() && right_->IsNullable(); }
  Node* Clone(ContentModel* model) override;
  BitSet FirstPos() override;
  BitSet LastPos() override;
  // Also: what may end the left part may be followed by what begins the right one.
  void CalcFollow(BitSet* follow) override;
  void Write(OutputStreamC* out) override;

 private:
  bool cached_ = false;
  BitSet first_ = 0;
  BitSet last_ = 0;
};

class Choice : public PairNode {
 public:
  using PairNode::PairNode;
  bool IsNullable() override { return left_->IsNullable() || right_->IsNullable(); }
  Node* Clone(ContentModel* model) override;
  BitSet FirstPos() override { return left_->FirstPos() | right_->FirstPos(); }
  BitSet LastPos() override { return left_->LastPos() | right_->LastPos(); }
  // "x?" for a choice with the empty expression, "(x|y)" otherwise.
  void Write(OutputStreamC* out) override;
};

class Closure : public Node {
 public:
  explicit Closure(Node* child) : child_(child) {}
  bool IsNullable() override { return true; }
  Node* Clone(ContentModel* model) override;
  BitSet FirstPos() override { return child_->FirstPos(); }
  BitSet LastPos() override { return child_->LastPos(); }
  void CalcFollow(BitSet* follow) override;
  void Write(OutputStreamC* out) override;
  bool IsEmpty() const override { return false; }

 private:
  Node* child_;
};

// Content kinds of ContentModel.
enum ContentKind : std::uint8_t {
  kUnsetContent = 0,
  kEmptyContent = 1,
  kAnyContent = 2,
  kElementContent = 4,
};

// The content model of an element declaration: its kind and, for element (and mixed) content,
// the expression and its automaton.
class ContentModel {
 public:
  std::uint8_t GetKind() const { return kind_; }
  void SetKind(std::uint8_t kind) { kind_ = kind; }
  // Parses the expression at the current "(" and builds the automaton; the token after the
  // expression becomes current. A model too large for the automaton records an error and is
  // left without one: its elements' content is then not checked.
  void Build(Parser* parser);
  // Binds the model to the context of a newly opened element.
  void InitState(Context* context) const;
  // Matches the child as the next one of the context's element; false when it is refused (an
  // error is recorded and the state stays).
  bool Check(Context* context, Element* child, const Name& owner, Parser* parser) const;
  // The expression without the end marker; nothing for a model without one.
  void Write(OutputStreamC* out) const;
  bool HasAutomaton() const { return !rows_.empty(); }
  std::int32_t StateCount() const;

  // --- What the tree's terminals use while the expression is read ---
  // The next position (counted past the limit too).
  std::int32_t AddPosition(Terminal* terminal);
  // The symbol number of the name, registered when new.
  std::int32_t AddSymbol(const Name& name);
  // True once the expression no longer fits (too many positions or too deep).
  bool IsOversized() const { return oversized_; }
  void SetOversized() { oversized_ = true; }

 private:
  Node* ParseTerm(Parser* parser, std::int32_t depth);
  Node* ParseGroup(Parser* parser, std::int32_t depth);
  // Subset construction from the tree's first set; false when it needs more than kMaxStates.
  bool BuildAutomaton(BitSet start, const BitSet* follow, std::int32_t end);
  // The symbol number of the name, or -1.
  std::int32_t FindSymbol(const Name& name) const;

  std::uint8_t kind_ = kUnsetContent;
  bool oversized_ = false;
  Node* expression_ = nullptr;
  std::vector<Terminal*> positions_;
  // At most kMaxPositions symbols: a linear search is one short scan.
  std::vector<Name> symbols_;
  // One row per state: the next state per symbol (-1: none), then 1 for an accepting state.
  std::vector<std::int32_t> rows_;
};

}  // namespace descparser
