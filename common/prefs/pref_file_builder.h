// The preference-file builder: a preference layer read from a preference file (the section and
// key syntax of PrefsC, common/runtime/prefs_file.h), into which registered preferences can be
// written back.
//
// Layout of the file as the builder uses it (section names and keys compare without regard to
// letter case):
//   [Launcher]      the main preference names but http_proxy, PROXY and no_proxy, and the
//                   security preference names; next to a key X its lock companion X + "Fixed" or
//                   X + "Fxd"
//   [Environment]   http_proxy, PROXY and no_proxy, with their companions (and BROWSER and
//                   BROWSEREXE when they are saved)
//   [Symbols]       keys of any name, with their companions
//   [TrustLocation<c><name>], [ExcludeLocation<c><name>]
//                   one trusted or excluded location named <name> (<c> is one separating
//                   character of any kind): keys "Protocol", "Host", "Port", "Directory"
//
// A companion found under either suffix is stored as the preference X + "Fixed". A name whose
// companion in the store already reads true is skipped with its companion, so the first layer
// that locks a value decides it.
//
// The file is opened by its path (local or on a share) and read again by every Build and Save;
// the builder downloads nothing. It reports nothing: a missing file or section contributes
// nothing. Its PrefsC exists only while one Build or Save runs.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/save_name_list.h"
#include "common/runtime/com_string.h"

class PrefsC;
class TrustListsC;
class TrustedLocationC;

class env_EnvPrefFileBuilderC : public env_EnvBuilderI {
 public:
  // The names kept in [Environment] instead of [Launcher]: 5 names, null-terminated.
  static constexpr const PreferenceNameC* const* EnvironmentSectionNames =
      PreferenceNames::EnvironmentSectionNames;
  static constexpr std::int32_t kEnvironmentSectionNameCount = 5;

  static constexpr char kLauncherSection[] = "Launcher";
  static constexpr char kEnvironmentSection[] = "Environment";
  static constexpr char kSymbolsSection[] = "Symbols";
  static constexpr char kTrustLocationPrefix[] = "TrustLocation";
  static constexpr char kExcludeLocationPrefix[] = "ExcludeLocation";

  // The path of the preference file; empty: the first Build takes it from GlobalConfigSource.
  explicit env_EnvPrefFileBuilderC(const StringC& file_name);
  ~env_EnvPrefFileBuilderC() override;
  env_EnvPrefFileBuilderC(const env_EnvPrefFileBuilderC&) = delete;
  env_EnvPrefFileBuilderC& operator=(const env_EnvPrefFileBuilderC&) = delete;

  // Reads nothing; returns the store.
  env_EnvironmentI* BuildNamed(env_EnvironmentI* store, StringArrayC* names) override;
  // With an empty file name, first takes the raw value of GlobalConfigSource as the file name
  // (kept for later calls). When the file exists and reads, the full build of env_EnvBuilderI
  // runs over it (BuildValues, BuildSecurity, BuildSymbols). Returns the store.
  env_EnvironmentI* Build(env_EnvironmentI* store) override;
  // Writes the raw values of the registered names that the store holds into the file, merged
  // into its existing lines, comments and order: a name of EnvironmentSectionNames (letter case
  // significant) into [Environment], any other into [Launcher]. After a value the file cannot
  // hold no further name is stored. True with no name registered or no file at the path
  // (nothing is written, no file is made); false when the file exists but does not read, when a
  // value was refused or when the file could not be written back.
  bool Save(env_EnvironmentI* store) override;
  // Registers a copy of the name for Save (once, letter case ignored); true.
  bool AddSaveName(const StringC& name) override;
  // MainPreferenceNames from [Launcher], those of EnvironmentSectionNames from [Environment].
  env_EnvironmentI* BuildValues(env_EnvironmentI* store) override;
  // SecurityPreferenceNames from [Launcher].
  env_EnvironmentI* BuildSecurityValues(env_EnvironmentI* store) override;
  // The sections named with the prefix "TrustLocation" / "ExcludeLocation", in file order.
  void ReadTrustedLocations(TrustListsC* lists) override;
  void ReadExcludedLocations(TrustListsC* lists) override;
  // Every key of [Symbols] in file order but the "Fixed" companions (keys longer than 5
  // characters ending in "Fixed", letter case ignored), each read with its lock test and
  // companion from [Symbols]. A key ending in "Fxd" is read as a symbol too.
  env_EnvironmentI* BuildSymbols(env_EnvironmentI* store) override;

  // For each name in order: skipped when the store's "Fixed" companion, or else its "Fxd" one,
  // reads true; otherwise read from second_section when the name is exactly one of
  // second_section_names, else from main_section, into the store's parameter of the name, and
  // the companion key X + "Fixed" of that section, or when absent X + "Fxd", into the parameter
  // X + "Fixed". Nothing without a file or a store.
  static void ReadSections(env_EnvironmentI* store, const PrefsC* file, const StringC& main_section,
                           const StringC& second_section, const StringArrayC* names,
                           const StringArrayC* second_section_names);
  // ReadLocationSection of every section whose name starts with the prefix (letter case
  // ignored), in file order.
  static void ReadLocationSections(TrustListsC* lists, const PrefsC* file, const char* prefix);
  // The location of one section: its keys "Protocol", "Host", "Port" and "Directory" (letter
  // case ignored; a later key replaces an earlier one) give the parts, "*" (any) for each part
  // no key gives. A trusted section with none of the four keys would trust everything: it is
  // skipped, and the skip is traced.
  static void ReadLocationSection(TrustListsC* lists, const PrefsC* file, const char* section);
  // Names the location after its section (ClassifyLocationSection) and appends it to the
  // trusted or the excluded list.
  static void AddLocation(TrustListsC* lists, const TrustedLocationC& location,
                          const char* section);
  // True (trusted) when the section name starts with "TrustLocation", letter case ignored; the
  // name is then the text after the prefix and one separating character. Otherwise excluded:
  // after "ExcludeLocation" and one character, or the empty name for any other section.
  static bool ClassifyLocationSection(const char* section, QVTStringC* name);

  const StringC& GetFileName() const { return file_name_; }
  // The registered names in the list's order (letter case ignored).
  StringArrayC GetSaveNames() const;

 private:
  env_SaveNameListC save_names_;
  StringC file_name_;
  // The file's contents while Build or Save runs; null at all other times.
  std::unique_ptr<PrefsC> preference_file_;
};
