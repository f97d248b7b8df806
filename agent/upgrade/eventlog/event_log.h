// The upgrade agent's event files: one EVENTLOG document per file, an EVENT block per install or
// patch outcome, handed to the uploader once the run has written them.
//
// An event is four groups of named texts (event, source, result, properties); names compare
// without regard to case, and a name a group lacks reads as empty. The writer opens its file
// with the first event it writes (in the temporary folder when it was given no path), writes the
// head then, and the tail when it is closed or destroyed; a writer that never wrote an event
// leaves no document behind. Every text is escaped for XML and written as UTF-8; lines end in
// CR LF on disk (the file is written in text mode).
#pragma once

#include <cstdio>
#include <memory>

#include "common/files/circular_list.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"

// One event: its four groups of values.
class EvlEventC {
 public:
  EvlEventC();
  ~EvlEventC();
  EvlEventC(const EvlEventC&) = delete;
  EvlEventC& operator=(const EvlEventC&) = delete;

  env_EnvironmentC* EventGroup() { return event_.get(); }
  env_EnvironmentC* SourceGroup() { return source_.get(); }
  env_EnvironmentC* ResultGroup() { return result_.get(); }
  env_EnvironmentC* PropertiesGroup() { return properties_.get(); }

  // Writes the EVENT block; the properties in ascending order of their names without regard to
  // case. Write errors are the stream's.
  void Write(std::FILE* file);

 private:
  std::unique_ptr<env_EnvironmentC> event_;
  std::unique_ptr<env_EnvironmentC> source_;
  std::unique_ptr<env_EnvironmentC> result_;
  std::unique_ptr<env_EnvironmentC> properties_;
};

// Creates the name in the group when it is missing and sets its value.
void EvlSetValue(env_EnvironmentC* group, const StringC& name, const StringC& value);
// The value of the name in the group; empty when the group lacks it.
StringC EvlGetValue(env_EnvironmentC* group, const StringC& name);

// The text as an attribute value: '"', '<' and '>' become entities, an '&' becomes "&amp;"
// unless a ';' follows it somewhere (an entity already), and control characters below 0x20 are
// dropped.
StringC XmlEscapeText(const StringC& text);

// Writes one EVENTPROPERTY line for every entry of a properties group it is applied to.
class EvlOutputEventPropertyC : public env_OptFunctionI {
 public:
  explicit EvlOutputEventPropertyC(std::FILE* file) : file_(file) {}
  bool Apply(const StringC& name, KrlEnvParamI* parameter) override;

 private:
  std::FILE* file_;
};

// The writer of one event file. Events are handed over one at a time: Add, WriteFirst,
// RemoveFirst. The writer never owns an event.
class EvlEventLogWriterC {
 public:
  EvlEventLogWriterC() = default;
  // Closes the file (writing its tail).
  ~EvlEventLogWriterC();
  EvlEventLogWriterC(const EvlEventLogWriterC&) = delete;
  EvlEventLogWriterC& operator=(const EvlEventLogWriterC&) = delete;

  // Closes an open file first. An empty path stands for a new file of a unique name with the
  // prefix "krt" in the temporary folder. The parent folders are made; the head is written when
  // the file opens. A file that cannot be opened leaves the writer closed. Always true.
  bool Open(const StringC& path);
  // Writes the tail and closes an open file; the path stays. Always true.
  bool Close();
  // Puts the event at the front of the pending list.
  void Add(EvlEventC* event);
  // The event at the front of the list; null when it is empty.
  EvlEventC* First();
  // Opens a file of its own when none is open, then writes the first event's block and notes
  // that an event was written. Nothing when no file could be opened or the list is empty.
  void WriteFirst();
  // Takes the front event off the list and gives it back; null when the list is empty.
  EvlEventC* RemoveFirst();

  // The file's path: empty until a file was opened.
  const StringC& GetPath() const { return path_; }
  bool IsOpen() const { return file_ != nullptr; }
  // Whether an event was written (and so whether the path names a document).
  bool HasWritten() const { return written_; }

 private:
  CircularListC events_;
  StringC path_;
  std::FILE* file_ = nullptr;
  bool written_ = false;
};
