// The symbol files of an installed package: next to its description in the application directory,
// a preference file whose section "Symbols" keeps the persistent preferences ("symbols") that were
// in force for the package, so that a later repair, reinstall or removal runs with the same values.
//
// pkg.sym is written at the end of an ordinary install, stg.sym at the end of a staging run
// (run flag 0x01 set, 0x02 clear) and tmp.sym for an install not yet committed. A file is
// rewritten whole; its other sections and keys are kept.
#pragma once

// The section of a symbol file.
inline constexpr char kSymbolsSection[] = "Symbols";

// Writes every persistent preference of the current context's store (both persistence bits set),
// and PolicyType when it is not empty, into the section "Symbols" of <directory>\<file name>; the
// file name, when null, is "stg.sym" or "pkg.sym" by the run when committed, else "tmp.sym". A file
// that exists but cannot be read is left as it is, as is one that cannot be written; nothing is
// reported. Nothing happens without a directory.
void SavePersistentSymbols(const char* file_name, const char* directory, bool committed);

// Sets name to value in the section "Symbols" of the file at path (a missing file is made), the
// rest of the file kept. Nothing happens without a path or a name, or when the file exists but
// cannot be read; a file that cannot be written stays as it was.
void SaveSymbolToFile(const char* path, const char* name, const char* value);
