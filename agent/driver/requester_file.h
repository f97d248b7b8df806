// The package description file of a worker run that only its requester can read.
//
// The service host's worker runs for a requesting user without being that user, so a description
// named on the command line as a plain file may lie where only the requester reaches it (a drive
// mapped in the requester's logon session alone). The main run then gives the file again as a -r
// option with a "file" URL of its absolute path, and parses the rewritten arguments once more.
//
// The requester is reached through the current kit context's client proxy. Without one (not a
// worker run) nothing is requester-only and nothing is rewritten. Every impersonation is reverted
// before a function returns. Texts are in the system code page. A name that is empty or holds a
// NUL names no file: it is never looked for, and nothing is rewritten for it.
#pragma once

#include <string>
#include <vector>

class zud_CommandLineProcessorC;

// When the processor took a trailing file name, no -r was given and the file is requester-only,
// the text and the arguments rewritten for the file (RewriteCommandLineText,
// RewriteArgumentVector); otherwise copies of them. True when the arguments were rewritten. The
// arguments are the whole vector the processor parsed, the program's path first.
bool RemapRequesterFileArgument(const std::string& text, const std::vector<std::string>& arguments,
                                const zud_CommandLineProcessorC& processor, std::string* out_text,
                                std::vector<std::string>* out_arguments);

// True when the name, made absolute as the requester sees it, is not a regular file for the
// worker but is one for the requester. False without a requester and when the requester cannot
// be impersonated.
bool IsRequesterOnlyFile(const std::string& name);

// The name as an absolute path as the requester sees it: an absolute path as it is; a
// drive-relative one ("X:dir\file", or "X:" alone) against the current directory of that drive;
// any other against the process's current directory. The name unchanged when that directory
// cannot be read. Separators are '\', '/' and ':'.
std::string MakeRequesterAbsolutePath(const std::string& name);

// The command-line text with the last occurrence of the name that stands as a whole word
// (between blanks or the text's ends, opening and closing double quotes allowed) rewritten as
// '"-r" ', the word's opening quotes and the file URL of the name. The text unchanged when the
// name does not stand there as a word.
std::string RewriteCommandLineText(const std::string& name, const std::string& text);

// The arguments with the first one that equals the name replaced by "-r" and the file URL of the
// name; a copy when none equals it.
std::vector<std::string> RewriteArgumentVector(const std::string& name,
                                               const std::vector<std::string>& arguments);
