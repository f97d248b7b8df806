// The agent's command-line record: the switches and texts one run is given, and the named settings
// of -o, -x and the "Symbols" section of a -f preference file.
//
// The record only records; it changes no preference. The main run and the dispatcher read its
// fields, and the command-line preference layer (user_opt_processor_builder.h) turns part of it
// into preferences. zud_CommandLineProcessorC (command_line_processor.h) fills it from the
// argument vector; the installer fills one from the symbols it restores for a package.
//
// Texts are copies in the system code page, owned by the record; std::nullopt stands for a text
// that was not given.
//
// Named settings: a text is split at its first '=' into a name and a value (no value without
// '='); nothing is trimmed. Names are compared ignoring ASCII letter case. A boolean value reads
// true unless it is "False" or "No" (ParseBoolText with default true; no value reads true).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/kit/kit_list.h"
#include "common/kit/variables.h"

// An unsorted list of variables that keeps duplicates in the order they were added and owns its
// entries.
class zud_OptionListC : public krk_ListC {
 public:
  zud_OptionListC() : krk_ListC(false, false) {}
  // Deletes every entry.
  ~zud_OptionListC() override;

  // Appends a variable of the name and value (copies; a null value stays absent) without the
  // environment and override flags, and returns it.
  krk_VariableC* Append(const char* name, const char* value);
  // The entry at the position (0 first); null past the end.
  const krk_VariableC* At(std::int32_t index) const;
  std::int32_t Count() const;
};

class zud_UserOptionsProcessorI {
 public:
  // Every field as listed below; both lists empty.
  zud_UserOptionsProcessorI() = default;
  virtual ~zud_UserOptionsProcessorI();
  zud_UserOptionsProcessorI(const zud_UserOptionsProcessorI&) = delete;
  zud_UserOptionsProcessorI& operator=(const zud_UserOptionsProcessorI&) = delete;

  // Called once before the first option is read; nothing here.
  virtual void BeginParse();
  // The finishing rules, once after a parse that ran to its end: no package cache means no
  // application cache and no cached version; no application cache means no staging; a cached
  // version adds the variable StagedPrefix = "pkg"; "stagedinstall" wins over "stagedonly".
  virtual void FinishOptions();

  // Appends a variable of the name and value to `variables` and another to `options`.
  void AddOptionVariable(const StringC& name, const StringC& value);
  // One -o text (also each "Symbols" entry of a -f file); null does nothing. A keyword sets its
  // field; any other name becomes a variable (value absent: the empty text), an empty name is a
  // usage error and adds none. Every entry, keywords and errors included, goes to `options`
  // with its value as given. Errors set usageError and return.
  void AddUserOption(const char* text);
  // One -x text; null does nothing. Keys outside SilentDelete, CheckMIME, restart, position and
  // migrateapps are ignored; -x entries go to neither list.
  void AddExtendedOption(const char* text);

  // ---- The record ----
  bool deleteGiven = false;  // -d
  std::optional<std::string> deleteName;
  bool eSwitch = false;       // -e: accepted, nothing reads it
  bool noExecGiven = false;   // -o noexec
  bool noExec = false;        // -o noexec, or -i alone
  bool logFileGiven = false;  // -l, -o LogFile
  std::optional<std::string> logFile;
  bool logLevelGiven = false;  // -o LogLevel
  std::optional<std::string> logLevel;
  bool packageGiven = false;  // -p, -a
  bool updateGiven = false;   // -a: update from the last download location, then run
  std::optional<std::string> packageName;
  bool retrieveGiven = false;  // -r
  std::optional<std::string> retrieveUrl;
  bool restartGiven = false;  // -c, -x restart: passed on to the upgrade agent
  std::optional<std::string> restartArgs;
  bool positionGiven = false;  // -s, -x position: where to resume after a restart
  std::optional<std::string> position;
  bool helpRequested = false;  // the scan stopped at -h
  bool usageError = false;     // the command line is wrong: the run shows the usage text
  bool fileGiven = false;      // the first argument after the options
  std::optional<std::string> fileName;
  bool migrateApps = false;    // -x migrateapps
  bool silentDelete = false;   // -x SilentDelete
  bool checkMime = false;      // -x CheckMIME: stored, nothing reads it
  bool checkRegistry = false;  // -o reg
  bool tSwitchGiven = false;   // -t: accepted, nothing reads it
  std::optional<std::string> tSwitchText;
  bool interactionGiven = false;  // -q, -o UIlevel, -x SilentDelete
  std::optional<std::string> interactionLevel;
  bool networkTimeoutGiven = false;  // -o NetworkTimeout
  std::int32_t networkTimeout = 0;
  // The base name of the package the run is about: -a, -p, -d, -r or the file argument.
  std::optional<std::string> targetName;
  std::optional<std::string> urlOverride;  // -o url: where a local description came from
  bool useAppCache = true;                 // -o noappcache
  bool usePackageCache = true;             // -o nocache
  bool stage = true;                       // -o nostage
  bool stagedOnly = false;                 // -o stagedonly
  bool stagedInstall = false;              // -o stagedinstall
  bool cachedVersion = false;              // -o cachedversion
  std::string addRemove;                   // -o addremove: "Create", "NoCreate" or empty
  // The names that become preferences: MainCmdLine, -o names that are no keywords,
  // StagedPrefix.
  zud_OptionListC variables;
  // MainCmdLine and every -o entry, for the log.
  zud_OptionListC options;

 private:
  // Copies the value into the text; sets the flag when it is present and not empty, else
  // usageError.
  void SetRequiredText(const std::optional<std::string>& value, bool* given,
                       std::optional<std::string>* text);
};
