// The private cache folders of a run that asks for no application cache ("noappcache") or no
// package cache ("nocache"): the switched-off cache is pointed into a new temporary folder for
// the run, and the folder is removed when the run ends, also when the run ends early.
#pragma once

#include <string>

class zud_CommandLineProcessorC;

// With both caches in use: the empty text, nothing changed. Otherwise a new name in
// TempDirectory (not created: the caches make their folders when they are checked) that becomes
// the run's temporary cache folder: CacheDirectory is set to <name>\Cache when the application
// cache is off, PkgCacheDirectory to <name>\PkgCache when the package cache is off, straight in
// the store (a fixed value does not hold them back). Returns the name, and remembers it as the
// run's for RemoveRunTemporaryCaches.
std::string SetUpTemporaryCaches(const zud_CommandLineProcessorC& processor);

// With a cache switched off and a folder named: leaves the folder (the current directory becomes
// its parent) and removes its tree, a file that cannot go now at the next restart unless
// NeverMoveOnReboot says otherwise. An empty name removes nothing. The run's remembered folder
// is forgotten.
void RemoveTemporaryCaches(const zud_CommandLineProcessorC& processor,
                           const std::string& directory);

// For the run's early exits: removes the run's temporary cache folder, when one was set up and
// not yet removed, as RemoveTemporaryCaches does.
void RemoveRunTemporaryCaches();
