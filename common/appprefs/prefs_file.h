// PrefsC: one INI-style preference file held in memory as an ordered list of sections, each an
// ordered list of key and value entries. It reads such a file, answers lookups, takes changes and
// writes the file back either as a fresh rendering of everything it holds or as a merge that
// copies the existing file line by line and changes only what the program changed, so that
// comments, blank lines, order and untouched keys survive.
//
// Texts are NUL-terminated, in the system code page. Section names and keys compare ignoring
// ASCII letter case; the first match in list order wins and stored texts keep the case they were
// first given. Values are stored without leading spaces and tabs and without trailing spaces,
// tabs, LF and CR.
//
// Files are read and written through the current file service as text in the system code page,
// every line end written as CR LF. A file is never rewritten in place: the new content goes to a
// temporary file in the same directory, which then replaces the file by a rename, so the file
// holds either its old or its new content.
//
// A PrefsC takes no lock; callers that share one across threads serialise every access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"

class FileNameC;

// Where an entry or a section came from.
inline constexpr std::int32_t kPrefsFromFile = 0;  // read from a file, or set as unchanged
inline constexpr std::int32_t kPrefsSetByProgram = 1;

// One line kept in a section: a key with its value, or a plain line (empty key, the whole line
// as value).
class PrefsEntryC {
 public:
  explicit PrefsEntryC(std::string key) : key(std::move(key)) {}

  std::string key;
  std::string value;
  std::int32_t origin = kPrefsFromFile;
  std::unique_ptr<PrefsEntryC> next;
  bool written = false;  // used only while a merge runs
};

// The entries of one section in list order, with an iteration cursor.
class PrefsEntryListC {
 public:
  PrefsEntryListC() = default;
  ~PrefsEntryListC();
  PrefsEntryListC(const PrefsEntryListC&) = delete;
  PrefsEntryListC& operator=(const PrefsEntryListC&) = delete;

  // Clears the cursor.
  void Rewind() { cursor_ = nullptr; }
  // The first entry when the cursor is clear, else the one after it; null at the end, which also
  // clears the cursor.
  PrefsEntryC* Next();

  PrefsEntryC* First() const { return first_.get(); }
  // The first entry whose key matches ignoring ASCII case; an empty or null key never matches.
  PrefsEntryC* Find(const char* key) const;
  // Finds the entry (appending a new one at the end when there is none; an empty key always
  // appends), stores the trimmed value, origin kPrefsSetByProgram when changed (else
  // kPrefsFromFile) and clears the written flag. False, doing nothing, for a pair that a file
  // could not hold as given (see PrefsC::Set).
  bool Set(const char* key, const char* value, bool changed);

 private:
  std::unique_ptr<PrefsEntryC> first_;
  PrefsEntryC* last_ = nullptr;  // appends take constant time
  PrefsEntryC* cursor_ = nullptr;
};

class PrefsSectionC {
 public:
  PrefsSectionC(std::string name, std::int32_t origin) : name(std::move(name)), origin(origin) {}

  std::string name;  // never empty
  PrefsEntryListC entries;
  std::unique_ptr<PrefsSectionC> next;
  std::int32_t origin;
  bool written = false;  // used only while a merge runs
};

class PrefsC {
 public:
  PrefsC();
  // Records a copy of the file name; nothing is read.
  explicit PrefsC(const char* file_name);
  // The same as a new object.
  static std::unique_ptr<PrefsC> FromFile(const char* file_name);
  virtual ~PrefsC();
  PrefsC(const PrefsC&) = delete;
  PrefsC& operator=(const PrefsC&) = delete;

  // ---- Changes (virtual so that a derived set sees every value stored, reading included) ----

  // False, doing nothing, when the section or the key is null or empty, or when the text cannot
  // be stored (see Set); otherwise Set. A null value counts as the empty text.
  virtual bool SetValue(const char* section, const char* key, const char* value, bool changed);
  // Appends a plain line to the section (created when absent). False when the section is null
  // or empty or when the text cannot be stored.
  virtual bool AddLine(const char* section, const char* text, bool changed);

  // Stores the value under the key in the section, creating the section (as made by the
  // program) when absent. False, doing nothing, for a text that a file could not hold as given,
  // so that whatever is stored reads back as written: a CR or LF in the section or the key, or
  // left in the value once it is trimmed (it would start new lines, even sections, in the written
  // file), a ']' in the section name, a '=' in the key, a key that starts with ';' or '[', a
  // space, tab, CR or LF at either end of the section name or the key (reading trims them), or
  // bytes in any of the three that the system code page would not give back.
  bool Set(const char* section, const char* key, const char* value, bool changed);
  // The section's entries, or null when the name is null or empty or no section matches.
  PrefsEntryListC* FindSection(const char* name) const;
  // A section that exists becomes "from file" again (written flag cleared); otherwise a new one
  // is appended with origin kPrefsFromFile when from_file, else kPrefsSetByProgram. Null when
  // the name is null or empty or cannot be a section name (CR, LF or ']' in it, blanks at an
  // end, bytes the system code page would not give back).
  PrefsEntryListC* AddSection(const char* name, bool from_file);
  // Frees the file name and every section.
  void Clear();

  // ---- Lookups ----

  // The stored value, owned by the set and valid until that entry changes or the set is
  // cleared; the default when either name is null or empty, or the section or key is absent.
  const char* GetValue(const char* section, const char* key, const char* default_value) const;
  // A null-terminated array of the section's keys in list order (a plain line gives the empty
  // text); null when the name is null, empty or absent. The array belongs to the calling thread
  // and stays valid until the thread calls GetKeyNames again or ends.
  const char* const* GetKeyNames(const char* section) const;
  // A null-terminated array of every section name in list order; valid until the calling thread
  // calls GetSectionNames again or ends.
  const char* const* GetSectionNames() const;

  // ---- Files ----

  // Reads the file, replacing the whole content once the file could be opened. Malformed lines
  // are skipped, or with clear_on_error the set is cleared and the result is false. With
  // join_continued_lines a line ending in an odd number of backslashes goes on on the next
  // line. Errors raised on the way are dropped from the thread's error buffer.
  [[nodiscard]] bool ReadFile(const char* path, bool clear_on_error, bool join_continued_lines);
  // Writes everything in a fresh layout: an empty line, then per section "[name]", an empty
  // line and its entries as "key=value" (a plain line as its text alone).
  [[nodiscard]] bool WriteFile(const char* path);
  // Merges the changes into the existing file at the path (MergeIntoFile from it into it).
  [[nodiscard]] bool UpdateFile(const char* path);
  // Copies the source line by line into the destination. Lines are told apart as reading tells
  // them apart (by their first character after spaces and tabs). In a section the set holds, a
  // key line the program changed gets the set's value, and of several lines of one key only the
  // first stays, with the value of the last; the program's new keys go after the section's last
  // line and its new sections at the end (of sections read from another file only the changed
  // keys). Every other line is copied as it is, except that runs of blank lines collapse into
  // one and a header without ']' is dropped (as reading skips it, it does not end the section).
  // A line's text ends at its first NUL, as for reading. A missing source counts as empty; one that
  // exists but cannot be read fails the merge. Source and destination may be the same file.
  [[nodiscard]] bool MergeIntoFile(const FileNameC& source, const FileNameC& destination);
  // Null path: the recorded file name. Without keep_layout: WriteFile; with it, UpdateFile, or
  // MergeIntoFile from the layout source when one is given. Errors raised on the way are dropped
  // from the thread's error buffer.
  [[nodiscard]] bool Save(const char* path, bool keep_layout, const char* layout_source);

  // The recorded file name, null when none.
  const char* GetFileName() const { return file_name_ ? file_name_->c_str() : nullptr; }
  // The first section, for walks in list order.
  PrefsSectionC* FirstSection() const { return first_section_.get(); }

  // The next member of an ordered list of preference files; the list's owner keeps it.
  PrefsC* GetNextFile() const { return next_file_; }
  void SetNextFile(PrefsC* next) { next_file_ = next; }

 private:
  PrefsSectionC* FindSectionRecord(const char* name) const;
  void ClearWrittenFlags();
  // The merged text of the source lines (or of nothing, when absent), LF line ends.
  std::string RenderMerge(const std::vector<std::string>* source_lines);
  std::string RenderFresh() const;

  std::optional<std::string> file_name_;
  std::unique_ptr<PrefsSectionC> first_section_;
  PrefsC* next_file_ = nullptr;
};

// Removes every leading and trailing space, tab, LF and CR from the text in place.
void TrimWhitespace(StringC* text);

// The calling thread's buffers behind GetKeyNames and GetSectionNames, kept in a fiber-local slot
// so that FreePrefsThreadBuffers releases them when the thread ends.
class PrefsThreadBuffersC {
 public:
  PrefsThreadBuffersC();
  ~PrefsThreadBuffersC();
  PrefsThreadBuffersC(const PrefsThreadBuffersC&) = delete;
  PrefsThreadBuffersC& operator=(const PrefsThreadBuffersC&) = delete;

  // The calling thread's record, made on its first call; null when the slot is not available
  // (the process is ending).
  static PrefsThreadBuffersC* ForThisThread();
  // The number of records alive in the process.
  static int LiveCount();

  // Fills the key-name buffers (which grow and never shrink) with the names and returns the
  // null-terminated array.
  const char* const* SetKeyNames(const std::vector<const std::string*>& names);
  // Fills the section-name buffers, made anew at the exact size.
  const char* const* SetSectionNames(const std::vector<const std::string*>& names);
  // Frees every buffer.
  void Free();

 private:
  std::vector<const char*> key_names_;
  std::vector<char> key_text_;
  std::vector<char> section_text_;
  std::vector<const char*> section_names_;
};

// The clean-up callback of the fiber-local slot: deletes a thread's record.
void FreePrefsThreadBuffers(void* buffers);
