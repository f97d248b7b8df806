/*
 * Turns the upgrade agent's command line into a mode word and reads setup.ini.
 * CheckPrivilegedInstance decides whether this process is the privileged one and keeps a semaphore
 * for it. DetectUpgradeMode takes that result and checks element 3 for a restart marker; it
 * rewrites the vector and starts the matching pipe role. Without a marker it joins the trailing
 * arguments after a getopt scan.
 */
#include "programs/upgradesvc/upgrade_modes.h"

#include <cstring>
#include <memory>

#include "common/appprefs/prefs_file.h"
#include "common/runtime/getopt.h"
#include "platform/fs.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "programs/upgradesvc/upgrade_pipe.h"
#include "programs/upgradesvc/upgrade_utilities.h"

namespace {

// The semaphore of the first privileged instance, open until the process ends.
plat::HANDLE g_upgrader_semaphore = nullptr;

std::string Decoded(const std::string& text) { return DecodeArgument(text.c_str()).get(); }

// Elements 4 and up decoded and moved down over the marker at 3.
void DecodeOverMarker(std::vector<std::string>* arguments) {
  std::vector<std::string>& vector = *arguments;
  // Example: {prog, a, b, marker, x, y} becomes {prog, a, b, x', y'} with x' and y' decoded; with
  // the marker last, the loop does nothing and pop_back just drops it.
  for (std::size_t i = 4; i < vector.size(); ++i) vector[i - 1] = Decoded(vector[i]);
  vector.pop_back();
}

// The command line without a marker: the first element after the agent's options (scanned from
// element 3, element 2 standing for the scan's program name) takes every further element, each
// after one blank.
void JoinTrailingArguments(std::vector<std::string>* arguments) {
  std::vector<std::string>& vector = *arguments;
  if (vector.size() <= 2) return;
  // The scan works on its own copies: it never changes the texts, but wants them writable.
  std::vector<std::vector<char>> texts;
  std::vector<char*> scan;
  for (std::size_t i = 2; i < vector.size(); ++i) {
    texts.emplace_back(vector[i].begin(), vector[i].end());
    texts.back().push_back('\0');
  }
  for (auto& text : texts) scan.push_back(text.data());
  scan.push_back(nullptr);
  GetoptVariablesT& state = GetoptVariables();
  // Saved and restored around the scan so the caller's own option parsing is left as it was.
  const GetoptVariablesT saved = state;
  GetDefaultOptionState(&state);
  const int scan_count = static_cast<int>(texts.size());
  while (NextOption(scan_count, scan.data(), kAgentOptionString) != -1) {
  }
  // The scan counts from element 2, so adding 2 maps its index back: a scan that stops at scan
  // element 3 makes vector element 5 the head.
  const std::size_t first = static_cast<std::size_t>(state.index) + 2;
  state = saved;
  if (first == 0 || first >= vector.size()) return;

  const std::string& head = vector[first];
  // Only the head loses its leading whitespace; each later element is appended as is, after
  // exactly one blank.
  const std::size_t text_start = head.find_first_not_of(" \t\r\n\v\f");
  std::string joined = text_start == std::string::npos ? std::string() : head.substr(text_start);
  for (std::size_t i = first + 1; i < vector.size(); ++i) joined += " " + vector[i];
  // The joined text is held to the length the restarted program's command line is given.
  if (joined.size() > kJoinedArgumentMax) joined.resize(kJoinedArgumentMax);
  vector[first] = joined;
  vector.resize(first + 1);
}

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

int CheckPrivilegedInstance() {
  // Full access to the service manager is the privilege test; the handle is only probed, then
  // closed.
  plat::SC_HANDLE manager = plat::OpenSCManagerA(nullptr, nullptr, plat::GENERIC_ALL);
  if (!manager) return 2;
  plat::CloseServiceHandle(manager);
  plat::HANDLE semaphore = plat::CreateSemaphoreA(nullptr, 0, 1, kUpgraderSemaphore);
  // ERROR_ALREADY_EXISTS means another instance made the semaphore first, so this one closes its
  // handle and reports 2; the last error has to be read before any other call.
  if (semaphore && plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) {
    if (g_upgrader_semaphore) plat::CloseHandle(g_upgrader_semaphore);
    g_upgrader_semaphore = semaphore;
    return 1;
  }
  if (semaphore) plat::CloseHandle(semaphore);
  return 2;
}

void ReleasePrivilegedInstanceForTesting() {
  if (g_upgrader_semaphore) plat::CloseHandle(g_upgrader_semaphore);
  g_upgrader_semaphore = nullptr;
}

std::uint32_t DetectUpgradeMode(std::vector<std::string>* arguments, int privileged,
                                UpgradePipeRolesI* pipe) {
  std::vector<std::string>& vector = *arguments;
  const std::uint32_t start = privileged == 1 ? 1u : 2u;
  if (vector.size() >= 4) {
    const std::string& marker = vector[3];
    if (marker == kRestartMarker) {
      DecodeOverMarker(arguments);
      // A privileged instance gets install plus user restart (3); any other gets only the user
      // restart (2).
      return start == 1 ? kModeInstall | kModeUserRestart : kModeUserRestart;
    }
    const bool patch = marker == kPatchRestartMarker;
    if (patch || marker == kServiceRestartMarker) {
      // The pipe name is taken from the whole vector before it is cut to three elements.
      const std::string name = MakeUpgradePipeNameFor(vector);
      vector[3].clear();
      vector.resize(3);
      if (pipe) pipe->ServePartner(name);
      return patch ? kModePatch : kModeInstall;
    }
    if (marker == kUserRestartMarker) {
      const std::string name = MakeUpgradePipeNameFor(vector);
      DecodeOverMarker(arguments);
      if (pipe) pipe->AnswerPrivileged(name);
      return kModeUserRestart;
    }
  }
  // Vectors shorter than four elements or with an unknown marker come here: a start of 1 becomes
  // 3, while 2 stays 2.
  std::uint32_t mode = start;
  if (mode & 1) mode |= kModeUserRestart;
  JoinTrailingArguments(arguments);
  return mode;
}

std::string SetupIniPath(const std::string& element1) {
  const std::size_t slash = element1.find_last_of("\\/");
  // Example: "C:\\Setup\\stage.idx" gives "C:\\Setup\\setup.ini"; a bare file name gives just
  // "setup.ini".
  if (slash == std::string::npos) return "setup.ini";
  return element1.substr(0, slash + 1) + "setup.ini";
}

std::vector<std::string> SplitNameList(const std::string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    // Example: "a; b;;" yields "a", "b", "" and "", because each ';' ends a piece and the final
    // piece is taken even when empty.
    names.push_back(Trimmed(text.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

SetupSettingsC ReadSetupSettings(const std::string& path, bool read_patches) {
  SetupSettingsC settings;
  PrefsC prefs;
  if (!prefs.ReadFile(path.c_str(), true, false)) return settings;
  const char* name = prefs.GetValue("Startup", "PackageName", nullptr);
  // An empty value counts as absent: the default name stays and package_name_given stays false.
  if (name && *name) {
    settings.package_name = name;
    settings.package_name_given = true;
  }
  const char* level = prefs.GetValue("Startup", "UserInteractionLevel", nullptr);
  if (level && *level) settings.interaction_level = level;
  if (const char* transforms = prefs.GetValue("Startup", "Transforms", nullptr)) {
    settings.transforms = SplitNameList(transforms);
  }
  if (read_patches) {
    if (const char* patches = prefs.GetValue("Startup", "Patches", nullptr)) {
      settings.patches = SplitNameList(patches);
    }
  }
  return settings;
}
