// The fuzz targets' machine: a private machine root (system code page 1252) with the folder
// C:\fuzz for input files, made on the first call and removed by RemoveFuzzRoot. Targets whose
// parsers read files write each input there, so that nothing of the real machine is read or
// changed. Linked into a libFuzzer program, it also defines LLVMFuzzerInitialize, which makes the
// relative paths of the command line absolute, since EnterFuzzFolder moves the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Writes the bytes to C:\fuzz\<name> (replacing the file) and returns that Windows path.
std::string WriteInputFile(const char* name, std::string_view bytes);

// The Windows path of a name in C:\fuzz.
std::string InputPath(const char* name);

// Makes C:\fuzz the process's current directory (the machine made first), once per process;
// false when it cannot be.
bool EnterFuzzFolder();

// Makes the machine's system code page the given one (machine.conf), rewriting the file only when
// it changes.
void UseSystemCodePage(std::uint32_t code_page);

// Removes the machine, if one was made. The replay program calls it before it returns; under
// libFuzzer, whose main ends the process without returning, the machine is in the scratch
// folder that tools/fuzz gives each target (TMPDIR) and removes.
void RemoveFuzzRoot();

}  // namespace fuzz
