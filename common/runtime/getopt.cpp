/*
 * Scans command-line options in the classic getopt manner, keeping all scanning state in one
 * process-wide block that NextOption reads and advances on every call. A cluster such as "-abc" is
 * walked through scan_position, and index moves on only when a cluster, or an option with its
 * argument, is used up. The state classes copy four or all ten of those variables in and out, and
 * GetoptC pairs its own copy of the arguments with such a state. GetoptC::Next holds a lock while
 * it saves the caller's variables, loads the parser's, steps once, stores them back and restores
 * the caller's, so interleaved parsers keep separate positions.
 */
#include "common/runtime/getopt.h"

#include <cstring>
#include <mutex>

namespace {

constexpr char kEmptyText[] = "";

// The start values, known at compile time so that the variables need no code before main.
constexpr GetoptVariablesT kDefaultVariables = {
    /*flag_word=*/0,
    /*index=*/1,
    /*option_letter=*/0,
    /*argument=*/nullptr,
    /*error_result=*/'?',
    /*marker_used=*/0,
    /*argument_marker=*/':',
    /*optional_marker=*/0,
    /*marker_set=*/"-/",
    /*scan_position=*/kEmptyText};

constinit GetoptVariablesT g_variables = kDefaultVariables;

// Serialises GetoptC::Next, which swaps a parser's state through the process-wide variables.
std::mutex& StepLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Whether the character is one of the set; the NUL never is.
bool IsOneOf(int c, const char* set) {
  // Excluding 0 matters because strchr finds the terminating NUL, which would make an empty
  // argument look like an option.
  return c != 0 && set != nullptr && std::strchr(set, c) != nullptr;
}

}  // namespace

GetoptVariablesT& GetoptVariables() { return g_variables; }

void GetDefaultOptionState(GetoptVariablesT* state) { *state = kDefaultVariables; }

int NextOption(int count, char* const* arguments, const char* option_string) {
  GetoptVariablesT& v = g_variables;
  if (v.scan_position == nullptr) v.scan_position = kEmptyText;
  // A negative index would read before the vector: it ends the scan like one past the end.
  if (arguments == nullptr || count <= 0 || v.index < 0 || v.index >= count ||
      arguments[v.index] == nullptr) {
    v.scan_position = kEmptyText;
    return -1;
  }

  if (*v.scan_position == '\0') {
    const char* current = arguments[v.index];
    // An argument that does not begin with a marker ends the options without moving index, so the
    // caller finds it at index.
    if (!IsOneOf(static_cast<unsigned char>(current[0]), v.marker_set)) return -1;
    v.marker_used = static_cast<unsigned char>(current[0]);
    if (current[1] == '\0') return -1;  // a lone marker stays for the caller
    // Only a doubled identical marker counts. "--" and "//" end the options, while "-/" starts a
    // cluster holding the letter '/'.
    if (current[1] == current[0]) {     // "--": skipped, and the options end
      ++v.index;
      return -1;
    }
    v.scan_position = current + 1;
  }

  const int letter = static_cast<unsigned char>(*v.scan_position++);
  v.option_letter = letter;
  const char* place = option_string ? std::strchr(option_string, letter) : nullptr;
  if (letter == v.argument_marker || (v.optional_marker != 0 && letter == v.optional_marker) ||
      place == nullptr) {
    // Index advances only when the cluster is used up. In "-xa" an unknown x is reported, and a is
    // still read on the next call.
    if (*v.scan_position == '\0') ++v.index;
    return v.error_result;
  }

  const int kind = static_cast<unsigned char>(place[1]);
  const bool required = kind != 0 && kind == v.argument_marker;
  const bool optional = kind != 0 && v.optional_marker != 0 && kind == v.optional_marker;
  if (!required && !optional) {
    if (*v.scan_position == '\0') ++v.index;
    v.argument = nullptr;
    return letter;
  }

  if (*v.scan_position != '\0') {  // "-ofile"
    v.argument = const_cast<char*>(v.scan_position);
    ++v.index;
  } else {
    char* next = v.index + 1 < count ? arguments[v.index + 1] : nullptr;
    if (required) {
      // With {"prog", "-o"} and count 2, the separate argument would be at index 2, which is out
      // of range. Index becomes 2 and the error result is returned, with option_letter still 'o'.
      if (next == nullptr) {
        ++v.index;
        v.scan_position = kEmptyText;
        return v.error_result;
      }
      v.argument = next;
      v.index += 2;
    } else if (next == nullptr || IsOneOf(static_cast<unsigned char>(next[0]), v.marker_set)) {
      v.argument = nullptr;  // the next argument is left for the following call
      ++v.index;
    } else {
      v.argument = next;
      v.index += 2;
    }
  }
  v.scan_position = kEmptyText;
  return letter;
}

// ---- Saved states ------------------------------------------------------------------------------

GetoptStateC::GetoptStateC() { GetoptStateC::Save(); }

GetoptStateC::~GetoptStateC() = default;

// Only the flag word and index go back to their start values; the option letter and argument keep
// what was saved.
void GetoptStateC::Reset() {
  flag_word_ = 0;
  index_ = 1;
}

void GetoptStateC::Save() {
  flag_word_ = g_variables.flag_word;
  index_ = g_variables.index;
  option_letter_ = g_variables.option_letter;
  argument_ = g_variables.argument;
}

void GetoptStateC::Restore() {
  g_variables.flag_word = flag_word_;
  g_variables.index = index_;
  g_variables.option_letter = option_letter_;
  g_variables.argument = argument_;
}

PtgLibGetoptStateC::PtgLibGetoptStateC() { PtgLibGetoptStateC::Save(); }

PtgLibGetoptStateC::~PtgLibGetoptStateC() = default;

void PtgLibGetoptStateC::Reset() {
  GetoptVariablesT start;
  GetDefaultOptionState(&start);
  flag_word_ = start.flag_word;
  index_ = start.index;
  option_letter_ = start.option_letter;
  argument_ = start.argument;
  error_result_ = start.error_result;
  marker_used_ = start.marker_used;
  argument_marker_ = start.argument_marker;
  marker_set_ = start.marker_set;
  scan_position_ = start.scan_position;
  // Differs from the default 0 so that the ';' GetoptC writes for "::" is recognised as the
  // optional-argument marker.
  optional_marker_ = ';';
}

void PtgLibGetoptStateC::Save() {
  GetoptStateC::Save();
  error_result_ = g_variables.error_result;
  marker_used_ = g_variables.marker_used;
  argument_marker_ = g_variables.argument_marker;
  optional_marker_ = g_variables.optional_marker;
  marker_set_ = g_variables.marker_set;
  // Keeping the position per state lets a parser resume inside a cluster after another parser has
  // used the variables.
  scan_position_ = g_variables.scan_position;
}

void PtgLibGetoptStateC::Restore() {
  GetoptStateC::Restore();
  g_variables.error_result = error_result_;
  g_variables.marker_used = marker_used_;
  g_variables.argument_marker = argument_marker_;
  g_variables.optional_marker = optional_marker_;
  g_variables.marker_set = marker_set_;
  g_variables.scan_position = scan_position_;
}

// ---- GetoptC -----------------------------------------------------------------------------------

GetoptC::GetoptC(int count, const char* const* arguments, const char* option_string)
    : state_(CreateState()) {
  // CreateState captured the current variables. Reset replaces them with start values, so each
  // parser begins at index 1 whatever other scans did.
  if (state_) state_->Reset();

  count_ = count > 0 ? count : 0;
  copies_.resize(count_);
  arguments_.assign(count_ + 1, nullptr);
  for (int i = 0; arguments != nullptr && i < count_; ++i) {
    if (arguments[i] == nullptr) continue;
    const std::size_t length = std::strlen(arguments[i]);
    copies_[i] = std::make_unique<char[]>(length + 1);
    std::memcpy(copies_[i].get(), arguments[i], length + 1);
    arguments_[i] = copies_[i].get();
  }

  // "::" after a letter (the doubled argument marker) becomes the optional-argument marker.
  const char* source = option_string ? option_string : kEmptyText;
  for (std::size_t i = 0; source[i] != '\0'; ++i) {
    // "a::b" becomes "a;b". The i > 0 test leaves a leading "::" as written, and reading source[i
    // + 1] stays in range because source[i] is not the NUL.
    if (i > 0 && source[i] == ':' && source[i + 1] == ':' && source[i - 1] != ':') {
      option_string_.push_back(';');
      ++i;
    } else {
      option_string_.push_back(source[i]);
    }
  }
  option_string_.push_back('\0');
}

GetoptC::~GetoptC() = default;

std::unique_ptr<PtgLibGetoptStateC> GetoptC::CreateState() {
  return std::make_unique<PtgLibGetoptStateC>();
}

int GetoptC::Next() {
  if (!state_) return 0;
  std::lock_guard guard(StepLock());
  // Its constructor saves all ten variables before the parser's own are loaded. Restoring it
  // afterwards leaves the caller's view unchanged, while this parser's progress stays in state_.
  PtgLibGetoptStateC outer;  // the variables as another user of the scan left them
  state_->Restore();
  const int result = NextOption(count_, arguments_.data(), option_string_.data());
  state_->Save();
  outer.Restore();
  return result;
}

int GetoptC::GetIndex() const { return state_ ? state_->Index() : 0; }

char* GetoptC::GetArgument() const { return state_ ? state_->Argument() : nullptr; }

void GetoptC::SetIndex(int value) {
  if (state_) state_->SetFlagWord(value);
}
