// Named variables of the kit and the sorted variable list, and the environment as the requester
// of the run sees it.
//
// Texts are NUL-terminated in the system code page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/kit/kit_list.h"

// A name and a value, each an owned copy or null.
class krk_TagC {
 public:
  krk_TagC(const char* name, const char* value);
  virtual ~krk_TagC();
  krk_TagC(const krk_TagC&) = delete;
  krk_TagC& operator=(const krk_TagC&) = delete;

  // Store a copy (null stays null).
  virtual void SetName(const char* name);
  virtual void SetValue(const char* value);
  // The stored texts; null when unset.
  virtual const char* GetName() const;
  virtual const char* GetValue() const;

 private:
  std::optional<std::string> name_;
  std::optional<std::string> value_;
};

// A variable: a tag with the environment flag (an environment variable of started programs) and
// the override flag (it replaces an inherited environment variable of the same name). An
// override variable is always an environment variable too.
class krk_VariableC : public krk_TagC {
 public:
  krk_VariableC(const char* name, const char* value, bool environment, bool override);

  bool IsEnvironment() const { return environment_; }
  bool IsOverride() const { return override_; }

  // "NAME=value" (a null value counts as empty).
  std::string FormatAssignment() const;
  // Compares an environment entry "NAME=value" with the name: 1 for a null text; otherwise the
  // difference of the first of the name's characters that differs ignoring ASCII case; on equal
  // prefixes 0 when '=' follows, else the code of the character that follows.
  int MatchAssignment(const char* text) const;

 private:
  bool environment_;
  bool override_;
};

// A sorted list without duplicates that owns its variables: ordered by name ignoring case, then
// override variables first, then those without the environment flag first. Adding a variable
// equal to one present adds nothing (the caller keeps it). Also holds one owner text.
class krk_VariableListC : public krk_ListC {
 public:
  krk_VariableListC();
  ~krk_VariableListC() override;

  // a is the element in the list, b the one being added.
  int Compare(const void* a, const void* b) const override;

  // The value of the first variable of that name (ignoring case): its own value, except that a
  // variable with the environment flag only answers the environment variable of that name when
  // there is one. A name not in the list answers the environment variable. Not a copy; may be
  // null; valid until the list or the requester environment changes.
  const char* Lookup(const char* name) const;

  // The environment of a program the run starts, as "NAME=value" entries sorted by name ignoring
  // case: the inherited environment (the requester's when one is set, else the process's own),
  // every preference of the current context's store but the secret ones (secret_preferences.h)
  // as a variable that replaces an inherited one of the same name, and the list's environment
  // variables: one with the override flag replaces the inherited variable of its name, one with the
  // environment flag only is written when nothing is inherited under its name. A name is written
  // once: for variables of the same name the first in the list's order wins.
  std::vector<std::string> BuildEnvironmentBlock() const;

  // Replaces the owner text with a copy (null clears it) and returns the copy.
  const char* SetOwnerText(const char* text);
  const char* GetOwnerText() const { return owner_text_ ? owner_text_->c_str() : nullptr; }

 private:
  std::optional<std::string> owner_text_;
};

// The value of an environment variable for the run: in a plain run the process's own (names
// compare ignoring case), null when it is not set. In a worker run the value belongs to the
// requester and is asked of it through the current context's client proxy (a null name is asked
// as the empty name); a failed write or read, another reply, a reply whose text has no end
// within its field, an empty value and a name too long for the record all answer null. The
// result lives in one process-wide buffer that the next call replaces.
const char* GetRequesterEnvironmentVariable(const char* name);

// The text with every reference replaced, as a new heap text; null for a null text.
//
// "$(" name ")" is replaced by the value of the name (the ')' is optional; the name is the run of
// ASCII letters, digits and '_' after "$("); "$(~" name ")" by the short form of that value
// (ShortPathOf). With bare_names, '$' followed by a letter starts a reference without
// parentheses. "$$" gives '$', "$%" '%', "%%" '%', "%$" '$' and "%;" ';'; any other '%' or '$'
// stays, except that a '%' ending the text is dropped. A name is resolved by the preference of
// that name in the current context's store (whose to-be-saved bit is then set in every layer),
// else by the list's Lookup (a null list: the environment variable), else to nothing. Inserted
// values are not scanned again. With normalise_separators every '/' first becomes '\'; a
// result of the form "\C:..." loses its leading '\'. Every text is taken as one that may have
// come from elsewhere (a downloaded description, a line-format file): a name that
// IsWithheldFromOutsideText holds reads as empty text, and a preference's value is its expanded
// read, in which a saved password reads as empty at every depth (env_preferences.h).
std::unique_ptr<char[]> ExpandVariables(const krk_VariableListC* list, const char* text,
                                        bool normalise_separators, bool bare_names);

// True for the names that a text from elsewhere may not read: the secret preferences, which hold
// saved passwords (IsSecretPreference: letter case and blanks at either end ignored).
bool IsWithheldFromOutsideText(std::string_view name);

// The short (8.3) form of an existing path through the current file service, without the base
// text when it begins with it (letter case ignored); empty when the service gives no short form,
// which is then logged (the errors the service records are dropped).
std::string ShortPathOf(const char* path, const char* base);

// Takes the requester's environment block (strings "NAME=value" each ended by a NUL, the block
// ended by an empty string; the bytes after that end are not looked at) as the requester
// environment of the run, and, with take_temp_folder, puts the requester's TMP, or when it has
// none its TEMP, into the process's own environment (a requester that may not choose where the
// worker writes keeps the worker's own). An empty block gives an empty requester environment. A
// block that has no empty string ending it within the bytes given is refused: false, nothing
// changes.
[[nodiscard]] bool SetRequesterEnvironment(std::string_view block, bool take_temp_folder = true);

// Puts the requester environment's variable of that name (letter case ignored) into the
// process's own environment. False when no requester environment is set, it has no such
// variable, or the process environment refuses it.
bool PutRequesterVariable(const char* name);

