// The search for the application's preference files.
#include <memory>
#include <string>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/prefs_file.h"
#include "common/appprefs/search_list.h"
#include "common/foundation/arg_list.h"
#include "common/runtime/c_text.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"

namespace {

constexpr char kEnvironmentSection[] = "Environment";
constexpr char kSearchPathName[] = "OUIPREFSPATH";
// A candidate holding any of these characters counts as a path; one without any is a bare file
// name, looked for in the default directories.
constexpr char kSeparators[] = "\\/:";

// Each text starts with a tag that the printed diagnostics leave out, as the tests' expected
// output shows; the %1$s places take the texts given through Texts, in order.
constexpr char kNotFoundText[] = "{i}File \"%1$s\" not found, continuing search";
constexpr char kIgnoredText[] = "{i}File \"%1$s\" ignored (search already stopped)";
constexpr char kFoundText[] = "{i}File \"%1$s\" found, continuing search";
constexpr char kSettingText[] = "{i}%1$s%2$s = %3$s";
constexpr char kStoppedText[] = "{i}Search stopped in \"%1$s\"";
constexpr char kCannotOpenText[] = "{e}Unknown error occured while opening \"%1$s\"";

ArgListC Texts(std::initializer_list<const char*> texts) {
  ArgListC arguments;
  for (const char* text : texts) arguments.AddTextArg(text);
  return arguments;
}

bool HasSeparator(const std::string& path) {
  return path.find_first_of(kSeparators) != std::string::npos;
}

// The directory, a '\' unless it is empty or ends in a separator, then the name.
std::string Join(const std::string& directory, const std::string& name) {
  std::vector<char> buffer(directory.begin(), directory.end());
  buffer.push_back('\0');
  // Room for both parts, one separator and the NUL: "C:\Prefs" and "agent.ini" give 8 + 9 + 2 = 19
  // bytes. When JoinPath reports failure, plain concatenation is used instead.
  const std::size_t size = directory.size() + name.size() + 2;
  std::vector<char> out(size);
  if (JoinPath(buffer.data(), name.c_str(), out.data(), size) == nullptr) return directory + name;
  return out.data();
}

}  // namespace

bool AppPreferencesC::Search(const char* search_path, SearchListC* found,
                             const PrefsC* owning_file) {
  SearchListC candidates;
  candidates.Expand(kSearchPathName, nullptr, kPrefsFileSuffix, search_path, kSearchAddPath,
                    owning_file);
  // With nothing to try, the result is only whether the expansion of the search path was complete.
  if (candidates.Count() == 0) return candidates.IsComplete();

  // Set by the first LoadFile that returns true; from then on each later file is only reported as
  // ignored, so no file after a stopping one is read.
  bool stopped = false;
  const auto try_path = [&](const std::string& path) {
    if (stopped) {
      Debug(kPrefsMsgIgnored, kIgnoredText, Texts({path.c_str()}));
    } else {
      stopped = LoadFile(path.c_str(), kPrefsFileSuffix, found);
    }
  };

  for (const std::string& candidate : candidates.Paths()) {
    // An existing directory named by a path is tried with each default file name inside it.
    if (HasSeparator(candidate) && IsExistingDirectory(candidate.c_str())) {
      SearchListC names;
      names.Expand(nullptr, nullptr, kPrefsFileSuffix, kPrefsDefaultFiles, kSearchAddPath, nullptr);
      for (const std::string& name : names.Paths()) try_path(Join(candidate, name));
    } else if (!HasSeparator(candidate)) {
      SearchListC directories;
      directories.Expand(nullptr, candidate.c_str(), kPrefsFileSuffix, kPrefsDefaultDirectories,
                         kSearchAddPath, nullptr);
      for (const std::string& directory : directories.Paths()) {
        // Per expanded entry: a directory gets the name appended; an entry already ending in the
        // suffix is used as it is; one that exists once the suffix is added is used with it.
        if (IsExistingDirectory(directory.c_str())) {
          try_path(Join(directory, candidate));
        } else if (EndsWithNoCase(directory.c_str(), kPrefsFileSuffix)) {
          try_path(directory);
        } else if (IsExistingRegularFile((directory + kPrefsFileSuffix).c_str())) {
          try_path(directory + kPrefsFileSuffix);
        } else {
          // Neither a directory nor a file: LoadFile adds the suffix and reports it as not found.
          try_path(directory);
        }
      }
    } else {
      // A path that is not a directory is read as a file; LoadFile adds a missing suffix, so
      // "C:\Other\extra" becomes "C:\Other\extra.ini".
      try_path(candidate);
    }
  }
  // True tells the caller to stop. A false result from a nested search makes the owning file's
  // LoadFile return false, so the outer search goes on.
  return stopped || candidates.IsComplete();
}

bool AppPreferencesC::LoadFile(const char* path, const char* suffix, SearchListC* found) {
  std::string file_path = path;
  // The suffix test ignores case, so "AGENT.INI" gets no second ".ini".
  if (!EndsWithNoCase(file_path.c_str(), suffix)) file_path += suffix;

  const std::size_t before = found->Count();
  // False covers a missing file and, as the test of a file reached twice shows, a file already in
  // found, so no file is read twice.
  if (!found->AddMatches(file_path.c_str(), nullptr, suffix, kSearchFirstFileMatch)) {
    Debug(kPrefsMsgNotFound, kNotFoundText, Texts({file_path.c_str()}));
    // Only a miss while the chain is still empty adds an empty set; later misses add nothing to
    // the chain.
    if (FirstFile() == nullptr) {
      // The place where a later save writes.
      main_file_name_ = file_path;
      AppendFile(PrefsC::FromFile(file_path.c_str()));
    }
    return false;
  }
  // The first entry added by this call, which is the name as found on disk rather than as written.
  last_found_ = found->At(before);
  Debug(kPrefsMsgFound, kFoundText, Texts({last_found_.c_str()}));

  auto file = std::make_unique<PrefsC>();
  // A file that cannot be read stops the search (true) but is not appended, and main_file_name_
  // stays as it was.
  if (!file->ReadFile(last_found_.c_str(), false, false)) {
    Debug(kPrefsMsgCannotOpen, kCannotOpenText, Texts({last_found_.c_str()}));
    return true;
  }
  PrefsC* loaded = file.get();
  // The main file is the first in the chain, so a read file takes the name only when no empty set
  // came before it.
  if (FirstFile() == nullptr) main_file_name_ = last_found_;
  AppendFile(std::move(file));

  // Only the loaded file's own Environment section is asked, not the whole set.
  const char* value = loaded->GetValue(kEnvironmentSection, kSearchPathName, nullptr);
  if (value == nullptr) return false;
  const std::string search_path = value;  // the set may change while the path is searched
  Debug(kPrefsMsgSetting, kSettingText, Texts({"  ", kSearchPathName, search_path.c_str()}));
  // An empty path stops here at once. A non-empty one is searched with this file as its owner, and
  // this file stops the search only if that search stops or completes.
  if (!search_path.empty() && !Search(search_path.c_str(), found, loaded)) return false;
  Debug(kPrefsMsgStopped, kStoppedText, Texts({search_path.c_str()}));
  return true;
}
