/*
 * Picks one machine-wide data folder and reads a key=value machine.conf from it, caching both in a
 * single process-wide state guarded by one mutex. The root is resolved on first use and kept until
 * an override is set. The configuration is parsed on the first lookup and kept until an override
 * or a reload drops it. Every public reader takes the lock and goes through RootLocked or
 * LoadConfLocked, so callers need no call order. A generation counter is bumped on each drop so
 * callers can tell when values they cached may be stale.
 */
#include "platform/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace plat {
namespace {

struct MachineState {
  std::mutex lock;
  std::string override_root;
  std::string root;  // resolved; empty until first use
  bool conf_loaded = false;
  std::map<std::string, std::string> conf;  // keys in lower case
};

// Counts what SetMachineRootOverride and ReloadMachineConf forget; read without the lock.
std::atomic<std::uint64_t> conf_generation{1};

MachineState& State() {
  static MachineState* state = new MachineState;  // lives until exit, used from destructors
  return *state;
}

// Creates each prefix of the path in turn, so "/var/lib/veldrane" tries "/var", then "/var/lib",
// then the whole path, and skips prefixes that already exist. It succeeds only if the whole path
// ends up a directory, so a regular file in the way gives false.
bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) == 0) {
      // Exactly 0755 whatever the umask: the processes of every user find the machine here.
      ::chmod(partial.c_str(), 0755);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps a lone "/", so "/data//" becomes "/data" while "/" stays "/".
std::string StripSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Tried in order: the override, the environment variable, the system folder if it can be made and
// written, else a folder under HOME (or /tmp when HOME is unset or empty).
std::string ResolveRoot(const MachineState& state) {
  if (!state.override_root.empty()) return StripSlashes(state.override_root);
  if (const char* env = std::getenv("VELDRANE_ROOT"); env && *env) return StripSlashes(env);
  const std::string system_root = "/var/lib/veldrane";
  if (MakeDirectories(system_root) && ::access(system_root.c_str(), W_OK) == 0) return system_root;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/veldrane";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A trailing '\r' is dropped, so files with CRLF line ends parse the same way.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

const std::string& RootLocked(MachineState& state) {
  if (state.root.empty()) {
    state.root = ResolveRoot(state);
    MakeDirectories(state.root);
  }
  return state.root;
}

void LoadConfLocked(MachineState& state) {
  if (state.conf_loaded) return;
  // This is set before reading, so a missing or unreadable file leaves an empty map that is not
  // read again until a reload or an override.
  state.conf_loaded = true;
  state.conf.clear();
  std::ifstream in(RootLocked(state) + "/machine.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view = Trim(line);
    if (view.empty() || view.front() == '#' || view.front() == ';') continue;
    // Splits at the first '=', so "Help_Viewer = a=b" gives the key "help_viewer" and the value
    // "a=b". A later duplicate key overwrites the earlier one.
    size_t eq = view.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = Lower(Trim(view.substr(0, eq)));
    if (key.empty()) continue;
    state.conf[key] = std::string(Trim(view.substr(eq + 1)));
  }
}

}  // namespace

std::string MachineRoot() {
  MachineState& state = State();
  std::lock_guard guard(state.lock);
  return RootLocked(state);
}

std::string MachinePath(std::string_view relative) {
  std::string path = MachineRoot();
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty()) {
    path += '/';
    path += relative;
  }
  return path;
}

std::optional<std::string> MachineConfValue(std::string_view key) {
  MachineState& state = State();
  std::lock_guard guard(state.lock);
  LoadConfLocked(state);
  auto it = state.conf.find(Lower(key));
  if (it == state.conf.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> MachineConfEntries(std::string_view prefix) {
  MachineState& state = State();
  std::lock_guard guard(state.lock);
  LoadConfLocked(state);
  const std::string lower = Lower(prefix);
  std::vector<std::pair<std::string, std::string>> entries;
  // The map is sorted, so every key starting with the prefix sits together from lower_bound
  // onward. An empty prefix yields every entry.
  for (auto it = state.conf.lower_bound(lower);
       it != state.conf.end() && it->first.compare(0, lower.size(), lower) == 0; ++it) {
    entries.emplace_back(it->first, it->second);
  }
  return entries;
}

long MachineConfNumber(std::string_view key, long fallback) {
  std::optional<std::string> value = MachineConfValue(key);
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(value->c_str(), &end, 10);
  // Trailing text such as "12px", or an out-of-range value (ERANGE), gives the fallback instead of
  // a partial number.
  if (errno != 0 || *end != '\0') return fallback;
  return number;
}

void SetMachineRootOverride(std::string root) {
  MachineState& state = State();
  std::lock_guard guard(state.lock);
  state.override_root = std::move(root);
  // Clearing the root makes the next use resolve it again, so an empty override falls back to the
  // environment and the default folders.
  state.root.clear();
  state.conf_loaded = false;
  state.conf.clear();
  conf_generation.fetch_add(1);
}

void ReloadMachineConf() {
  MachineState& state = State();
  std::lock_guard guard(state.lock);
  state.conf_loaded = false;
  state.conf.clear();
  conf_generation.fetch_add(1);
}

std::uint64_t MachineConfGeneration() { return conf_generation.load(); }

}  // namespace plat
