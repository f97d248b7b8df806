// Option scanning in the classic getopt style, with its scanning state in process-wide variables,
// and GetoptC, which gives each parser its own saved copy of that state so that several parsers
// can be stepped in turn without disturbing each other.
//
// Option string syntax: each option letter, followed by the argument marker (':') when it takes
// a required argument, or by the optional-argument marker (';' once a PtgLibGetoptStateC has been
// reset) when it takes an optional one. Options start with a character of the marker set ("-/").
#pragma once

#include <memory>
#include <vector>

// The process-wide scanning state, with the start values of GetDefaultOptionState.
struct GetoptVariablesT {
  int flag_word;              // 0: a caller-settable word; the scan does not read it
  int index;                  // 1: index of the next argument to examine
  int option_letter;          // 0: the letter examined last
  char* argument;             // null: the argument of the last option
  int error_result;           // '?': returned for errors
  int marker_used;            // 0: the marker that introduced the current argument
  int argument_marker;        // ':': after a letter, a required argument
  int optional_marker;        // 0 (none): after a letter, an optional argument
  const char* marker_set;     // "-/": characters that introduce options
  const char* scan_position;  // "": the rest of the current cluster of letters
};

// The variables NextOption works on. Not locked: one scan at a time.
GetoptVariablesT& GetoptVariables();

// The start values of the variables.
void GetDefaultOptionState(GetoptVariablesT* state);

// Examines the next option of the arguments with the process-wide variables: the option letter,
// the error result (unknown letter, missing required argument), or -1 when the options end (no
// more arguments, an argument that is not an option, a lone marker, or a doubled marker such as
// "--", which is skipped). Writes no messages.
int NextOption(int count, char* const* arguments, const char* option_string);

// The first four variables: flag word, index, option letter, argument.
class GetoptStateC {
 public:
  // Saves the current process-wide variables.
  GetoptStateC();
  virtual ~GetoptStateC();
  GetoptStateC(const GetoptStateC&) = delete;
  GetoptStateC& operator=(const GetoptStateC&) = delete;

  // Flag word 0, index 1.
  virtual void Reset();
  // Copies the process-wide variables into the object.
  virtual void Save();
  // Copies the object's values into the process-wide variables.
  virtual void Restore();

  int FlagWord() const { return flag_word_; }
  void SetFlagWord(int value) { flag_word_ = value; }
  int Index() const { return index_; }
  int OptionLetter() const { return option_letter_; }
  char* Argument() const { return argument_; }

 protected:
  int flag_word_ = 0;
  int index_ = 1;
  int option_letter_ = 0;
  char* argument_ = nullptr;
};

// All ten variables.
class PtgLibGetoptStateC : public GetoptStateC {
 public:
  // Saves all ten current process-wide variables.
  PtgLibGetoptStateC();
  ~PtgLibGetoptStateC() override;

  // The start values of every variable, then ';' as the optional-argument marker.
  void Reset() override;
  void Save() override;
  void Restore() override;

  const char* ScanPosition() const { return scan_position_; }

 private:
  int error_result_ = '?';
  int marker_used_ = 0;
  int argument_marker_ = ':';
  int optional_marker_ = 0;
  const char* marker_set_ = "-/";
  const char* scan_position_ = "";
};

// One option parser over its own copy of the arguments.
class GetoptC {
 public:
  // Copies the arguments and translates the option string ("::" after a letter becomes ';', the
  // optional-argument marker); the parser starts at the argument after the program path.
  GetoptC(int count, const char* const* arguments, const char* option_string);
  virtual ~GetoptC();
  GetoptC(const GetoptC&) = delete;
  GetoptC& operator=(const GetoptC&) = delete;

  // NextOption for this parser: the option letter, '?' for an unknown letter or a missing
  // argument, -1 at the end; 0 when the parser has no state. The process-wide variables hold
  // the same values afterwards as before.
  int Next();
  // The index of the first argument not consumed (0 without a state).
  int GetIndex() const;
  // The argument of the last option, inside the parser's own copies (null when none).
  char* GetArgument() const;
  // Stores the value into the saved flag word; the scan position is not changed by it.
  void SetIndex(int value);

  // The translated option string, for tests.
  const char* OptionString() const { return option_string_.data(); }

 private:
  // A new state holding the current process-wide variables.
  static std::unique_ptr<PtgLibGetoptStateC> CreateState();

  std::unique_ptr<PtgLibGetoptStateC> state_;
  int count_ = 0;
  std::vector<std::unique_ptr<char[]>> copies_;
  std::vector<char*> arguments_;  // null-terminated; points into copies_
  std::vector<char> option_string_;
};
