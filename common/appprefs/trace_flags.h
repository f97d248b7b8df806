// TraceC: a set of trace flags addressed by letter and bit, with which a subsystem switches its
// trace lines and log levels on ("N" for the network library, "B" for the download client, ...).
//
// There are 58 words of 32 bits: word i belongs to the character 'A' + i, so "A".."Z" are words
// 0 to 25, the six characters from '[' to '`' words 26 to 31 (reachable only inside a range) and
// "a".."z" words 32 to 57. Letters are case-sensitive.
//
// Flag text syntax (Parse):
//   L         every bit of word L             L-        words L to 'z' whole
//   L-M       words L to M whole              L5        bit 5 of L (numbers are taken mod 32)
//   L0,2-4    bits 0, 2, 3 and 4 of L         L5-       bits 5 to 31 of L
// Items follow each other directly or separated by ','; other characters between items are
// skipped. A range ending in a letter covers the words before that letter whole, and the letter
// is then read as the next item, so "C-F3" covers C, D and E whole and bit 3 of F. A bit range
// whose end is above 31 ends at 31; one whose start is above its end, or above 31, is empty.
#pragma once

#include <cstdint>

class TraceC {
 public:
  static constexpr int kWordCount = 58;

  // Every word 0.
  TraceC();
  virtual ~TraceC();
  TraceC(const TraceC&) = delete;
  TraceC& operator=(const TraceC&) = delete;

  // Clears every word, then writes what the flag text names: ones when set, zeros
  // otherwise. A null or empty flag text succeeds. False on a syntax error (a '-' after a
  // letter followed by neither a letter nor the end, or after a bit number followed by neither
  // ',', a letter, a digit nor the end); words written before it keep their new values.
  bool Parse(const char* flag_text, bool set);

  // The word of a letter ('A' to 'z'); 0 for any other character.
  std::uint32_t Word(char letter) const;
  // Whether bit (0-31) of the letter's word is set.
  bool IsSet(char letter, int bit) const {
    return bit >= 0 && bit < 32 && ((Word(letter) >> bit) & 1u) != 0;
  }
  // The words, for readers that test them directly.
  const std::uint32_t* Words() const { return words_; }

 private:
  std::uint32_t* words_;  // kWordCount words, owned
};

// A trace flag set with a nesting depth, by which trace lines are indented (trace_output.h).
class IndentedTraceC : public TraceC {
 public:
  // The multiplier is the preference "TraceDepthMultiplier" of section "Environment" read as a
  // decimal number (atoi), 2 when there is none.
  explicit IndentedTraceC(int depth);
  ~IndentedTraceC() override;

  int DepthMultiplier() const { return depth_multiplier_; }
  int Depth() const { return depth_; }
  void SetDepth(int depth) { depth_ = depth; }

 private:
  int depth_multiplier_;
  int depth_;
};
