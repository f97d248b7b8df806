// A program's arguments as WinMain receives them: the command line after the program's name,
// and that text split into a vector behind the program's own path.
#pragma once

#include <string>
#include <vector>

// The text of a command line after its first word (the program's name, in double quotes or up to
// the first blank or tab), from its first character that is no blank or tab.
std::string ArgumentTextOf(const std::string& command_line);
// The module path, then the argument text split at blanks, tabs and line feeds outside double
// quotes (SplitQuotedArguments).
std::vector<std::string> ArgumentVectorOf(const std::string& module_path,
                                          const std::string& argument_text);

// The same for the calling process's command line (GetCommandLineA).
std::string ProgramArgumentText();
std::vector<std::string> ProgramArgumentVector(const std::string& module_path);
