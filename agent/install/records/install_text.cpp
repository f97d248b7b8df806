/*
 * Implements the installer's line reader and its preference access. ForEachTextLine joins
 * fixed-size reads into whole lines. The three preference functions go through the current kit
 * context's environment, reading raw, reading expanded, or writing raw.
 */
#include "agent/install/records/install_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/foundation/text_conversions.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/text_utils.h"

void ForEachTextLine(std::FILE* stream, int piece_size,
                     const std::function<void(const std::string&)>& visit) {
  std::vector<char> piece(static_cast<std::size_t>(piece_size) + 1);
  std::string line;
  bool pending = false;
  while (true) {
    // Zeroing each piece means the memchr below can find only a line end written by this read,
    // never one left over from a longer earlier piece.
    std::fill(piece.begin(), piece.end(), '\0');
    if (ReadTextLine(piece.data(), static_cast<int>(piece.size()), stream) == nullptr) break;
    // A NUL byte ends what the piece contributes; its line end still ends the line.
    line.append(piece.data(), std::strcspn(piece.data(), "\n"));
    pending = true;
    // memchr scans the whole piece, past any NUL. With "x\0y\n", only "x" is appended, yet the
    // '\n' after the NUL is still found, so "x" is visited and "y" is dropped.
    if (std::memchr(piece.data(), '\n', piece.size()) == nullptr) continue;
    visit(line);
    line.clear();
    pending = false;
  }
  // Visits a last line that has no line end. On empty input nothing was read, so nothing is
  // visited.
  if (pending) visit(line);
}

std::string RawPreferenceValue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const StringC key = FromSystem8(name);
  if (!preferences.ExistsByName(key)) return std::string();
  return Sys8StringBufC(preferences.GetValueByName(key, false)).Text();
}

std::string PreferenceValue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return Sys8StringBufC(preferences.GetValueByName(FromSystem8(name))).Text();
}

void SetRawPreference(const char* name, const std::string& value) {
  GetCurrentContext()
      ->GetEnvironment()
      ->Get(env_EnvOptsC(FromSystem8(name), 0))
      ->SetValue(FromSystem8(value.c_str()));
}
