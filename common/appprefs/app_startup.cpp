/*
 * Completes an application context in a fixed order: the process information record, the removal
 * of the preference and instance options from the arguments, a fresh preference set when one is
 * needed, and the caller's initialisers. The argument array is edited in place, and the count the
 * caller passed is lowered to match.
 */
#include "common/appprefs/app_startup.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/appprefs/app_preferences.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_info.h"
#include "platform/module.h"

namespace {

constexpr char kPreferencesOption[] = "-ouiprefs";
constexpr char kInstanceOption[] = "-zoz";
constexpr char kInstancePrefix[] = "hInstance=";

// Removes the argument at the index and the one after it; the terminating null moves too.
void RemovePair(int* count, char** arguments, int index) {
  // The copy runs up to and including arguments[count], the terminating null. With count 5 and
  // index 2, x and the null move down to 2 and 3, and the count becomes 3.
  for (int i = index; i + 2 <= *count; ++i) arguments[i] = arguments[i + 2];
  *count -= 2;
}

}  // namespace

AppContextC* InitApplication(int* argument_count, char** arguments, const char* application_name,
                             int number, const AppInitFunctionT* init_functions, int init_count) {
  return InitApplicationContext(GetOrCreateAppContext(), argument_count, arguments,
                                application_name, number, init_functions, init_count);
}

AppContextC* InitApplicationContext(AppContextC* context, int* argument_count, char** arguments,
                                    const char* application_name, int number,
                                    const AppInitFunctionT* init_functions, int init_count) {
  if (context == nullptr) return nullptr;
  // A null count pointer or null arguments leave no arguments to scan.
  int count = argument_count ? *argument_count : 0;
  if (arguments == nullptr) count = 0;
  // An existing record is kept, so a second start does not rebuild it from the new arguments.
  if (context->GetProcessInfo() == nullptr) {
    context->SetProcessInfo(
        std::make_unique<ProcessInfoC>(count, arguments, application_name, number));
  }

  const char* preference_file = nullptr;
  // The bound keeps a successor for every option. When -ouiprefs appears more than once, the last
  // one wins.
  for (int i = 1; i < count - 1; ++i) {
    if (std::strcmp(arguments[i], kPreferencesOption) == 0) {
      preference_file = arguments[i + 1];
      RemovePair(&count, arguments, i);
    }
    // The removal may have left no successor at this index.
    if (i < count - 1 && std::strcmp(arguments[i], kInstanceOption) == 0) {
      const char* setting = arguments[i + 1];
      // The length without the NUL, 10 for "hInstance=".
      const std::size_t prefix_length = sizeof kInstancePrefix - 1;
      if (std::strncmp(setting, kInstancePrefix, prefix_length) == 0 &&
          setting[prefix_length] != '\0') {
        // atol gives 0 when no digits follow; the pair is removed whenever the prefix is followed
        // by anything at all.
        const long value = std::atol(setting + prefix_length);
        context->SetInstance(reinterpret_cast<plat::HINSTANCE>(static_cast<std::intptr_t>(value)));
        RemovePair(&count, arguments, i);
      }
    }
  }
  if (argument_count) *argument_count = count;

  if (context->GetPreferences() == nullptr || preference_file != nullptr) {
    std::unique_ptr<AppPreferencesC> previous(context->GetPreferences());
    // The context is cleared before the old set is deleted, so it never holds a deleted set.
    context->SetPreferences(nullptr);
    previous.reset();
    auto* preferences = new AppPreferencesC();  // the context keeps it from here on
    // Stored before the search so that lookups during loading reach the new set through the
    // context.
    context->SetPreferences(preferences);
    preferences->LoadPreferenceFiles(preference_file);
  }

  for (int i = 0; init_functions != nullptr && i < init_count; ++i) {
    // Null entries are skipped. A failing initialiser returns null, but the context keeps the
    // changes already made.
    if (init_functions[i] != nullptr && !init_functions[i](context)) return nullptr;
  }
  return context;
}
