// The start of the application runtime for the agent's process: the module instance handle and
// the program's name handed to it (which brings up the application preference files it
// manages), the kit trace as the context's trace object, and the program's directory recorded.
#pragma once

// Called once by the entry with the program's own long path, before the command line is parsed.
// The program's name is the one the entry set with SetAgentBuild.
void InitPreferenceLibrary(const char* program_path);
