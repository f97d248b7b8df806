// What kind of package file a path names, judged by its extension: the file names a package's
// files get from their kind, and the short description of each kind that progress titles show.
#pragma once

#include <cstdint>

#include "common/runtime/com_string.h"

class ngi_InteractionManagerI;

// The kinds of package file; 6 is not used, and kinds above 8 are treated like kNone.
enum PackageFileKind : std::int32_t {
  kPackageKindNone = 0,            // none of the extensions below
  kPackageKindCatalog = 1,         // ".osd"
  kPackageKindImplementation = 2,  // ".krc"
  kPackageKindCabinet = 3,         // ".cab"
  kPackageKindZip = 4,             // ".zip"
  kPackageKindSetup = 5,           // ".exe"
  kPackageKindSchedule = 7,        // ".krs"
  kPackageKindPolicy = 8,          // ".npl"
};

// The kind of the path's package file extension (GetPackageFileExtension: the one before a last
// ".gz"), compared after lower-casing; kPackageKindNone without one or for any other extension.
PackageFileKind GetPackageFileType(const char* path);
// The kind's extension (".osd", ...); for a kind without one, a copy of the fallback text.
QVTStringC PackageFileExtension(std::int32_t kind, const QVTStringC& fallback);
// *out := the description of the path's kind ("catalog", "cabinet file", ..., "archive file"),
// formatted through the manager's string manager (empty without manager). Returns *out.
QVTStringC& DescribePackageFileType(QVTStringC* out, const char* path,
                                    ngi_InteractionManagerI* manager);
