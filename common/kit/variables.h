// Named variables of the kit and the sorted variable list, and the environment as the requester
// of the run sees it.
//
// Texts are NUL-terminated in the system code page.
#pragma once

#include <optional>
#include <string>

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

  // Replaces the owner text with a copy (null clears it) and returns the copy.
  const char* SetOwnerText(const char* text);
  const char* GetOwnerText() const { return owner_text_ ? owner_text_->c_str() : nullptr; }

 private:
  std::optional<std::string> owner_text_;
};

// The value of an environment variable for the run: in a plain run the process's own (names
// compare ignoring case), null when it is not set. In a worker run the value belongs to the
// requester and is asked for over the worker pipe; without that pipe the answer is null. The
// result lives in one process-wide buffer that the next call replaces.
const char* GetRequesterEnvironmentVariable(const char* name);
