// Application start-up: InitApplication completes the process's application context (the
// process information record, the module instance handle passed on the command line and the
// application preference set).
#pragma once

#include <cstdint>

class AppContextC;

// An initialiser run at the end of start-up; false makes InitApplication fail.
using AppInitFunctionT = bool (*)(AppContextC* context);

// InitApplicationContext on the process's context (GetOrCreateAppContext).
AppContextC* InitApplication(int* argument_count, char** arguments, const char* application_name,
                             int number, const AppInitFunctionT* init_functions, int init_count);

// Completes the context:
// 1. Without a process information record, makes one from the arguments, the application name
//    and the number.
// 2. Removes from the arguments (moving later ones and the terminating null down, lowering the
//    count) "-ouiprefs" with the preference file after it, and "-zoz" with an "hInstance=<n>"
//    argument after it, which sets the context's module instance handle to n. Only options that
//    have a successor are taken; the scan goes on at the next index after a removal.
// 3. Without a preference set, or when a preference file was given, replaces the set with a new
//    one, stored in the context before it searches its files.
// 4. Runs the initialisers in order; the first that fails makes the result null.
// Returns the context.
AppContextC* InitApplicationContext(AppContextC* context, int* argument_count, char** arguments,
                                    const char* application_name, int number,
                                    const AppInitFunctionT* init_functions, int init_count);
