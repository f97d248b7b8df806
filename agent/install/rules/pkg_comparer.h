// lod_PkgComparerC: the comparisons the agent makes when it meets a package it may already have:
// is one version text older or newer than another, are two descriptions of the same version, and
// is a file on disk the one an implementation names by its MD5 digest. It also owns the parse of
// a version text into four numbers.
//
// The comparer holds no state; make one where it is needed. The two comparisons of descriptions
// and files log what they compare and the outcome (category 'G', level 2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/describe/lines/version_text.h"
#include "common/files/md5.h"
#include "common/runtime/com_string.h"

class osd_DocumentI;
class osd_ImplementationI;

// Results of CompareVersions and CompareDocumentVersions.
inline constexpr int kVersionSame = 0;
inline constexpr int kVersionOlder = 1;  // the first is older than the second
inline constexpr int kVersionNewer = 2;  // the first is newer than the second
inline constexpr int kVersionCannotCompare = 3;

// Results of CompareDigests and CompareFileDigest.
inline constexpr int kDigestSame = 0;
inline constexpr int kDigestDifferent = 1;
inline constexpr int kDigestCannotCompare = 2;

// The length of a digest text: the hexadecimal form of an MD5 digest.
inline constexpr std::size_t kDigestTextLength = Md5C::kHexSize - 1;

// Log lines of the comparer.
inline constexpr std::uint32_t kCompareVersionLine = 0xE002006E;
inline constexpr char kCompareVersionLineText[] =
    "\1\1i\1Compare version %2$s (%1$s) to %4$s (%3$s)";
inline constexpr std::uint32_t kVersionOlderLine = 0xE002006F;
inline constexpr char kVersionOlderLineText[] = "\1\1i\1  Version %1$s is OLDER than %2$s";
inline constexpr std::uint32_t kVersionNewerLine = 0xE0020070;
inline constexpr char kVersionNewerLineText[] = "\1\1i\1  Version %1$s is NEWER than %2$s";
inline constexpr std::uint32_t kVersionSameLine = 0xE0020071;
inline constexpr char kVersionSameLineText[] = "\1\1i\1  Versions are the SAME";
inline constexpr std::uint32_t kVersionNotComparedLine = 0xE0020072;
inline constexpr char kVersionNotComparedLineText[] = "\1\1w\1  Versions COULD NOT be compared";
inline constexpr std::uint32_t kCompareDigestLine = 0xE0020073;
inline constexpr char kCompareDigestLineText[] =
    "\1\1i\1Compare MD5 checksum %2$s (%1$s) against %4$s (%3$s)";
inline constexpr std::uint32_t kDigestDifferentLine = 0xE0020074;
inline constexpr char kDigestDifferentLineText[] = "\1\1i\1  MD5 checksums are DIFFERENT";
inline constexpr std::uint32_t kDigestSameLine = 0xE0020075;
inline constexpr char kDigestSameLineText[] = "\1\1i\1  MD5 checksums are the SAME";
inline constexpr std::uint32_t kDigestNotComparedLine = 0xE0020076;
inline constexpr char kDigestNotComparedLineText[] = "\1\1w\1  MD5 checksums COULD NOT be compared";

class lod_PkgComparerI {
 public:
  virtual ~lod_PkgComparerI() = default;
  // kVersionSame, kVersionOlder or kVersionNewer number by number (missing numbers count as 0);
  // kVersionCannotCompare when the second is null or either does not parse. A null first
  // version (nothing installed) is older than any second one.
  virtual int CompareVersions(const char* first, const char* second) const = 0;
  // CompareVersions of the descriptions' VERSIONs: kVersionCannotCompare when the second
  // description is null or either has no VERSION; kVersionOlder for a null first one. Logged.
  virtual int CompareDocumentVersions(const osd_DocumentI* first,
                                      const osd_DocumentI* second) const = 0;
  // kDigestSame when both are digest texts (kDigestTextLength characters) equal apart from ASCII
  // letter case, kDigestDifferent when they differ, kDigestCannotCompare for a null text or one
  // of another length.
  virtual int CompareDigests(const char* first, const char* second) const = 0;
  // CompareDigests of the file's MD5 digest and the implementation's; kDigestCannotCompare when
  // the file cannot be read or the implementation names no digest. The descriptions (either may
  // be null) only name the two sides in the log.
  virtual int CompareFileDigest(const osd_DocumentI* first, const osd_DocumentI* second,
                                const QVTStringC& path,
                                const osd_ImplementationI* implementation) const = 0;
};

class lod_PkgComparerC : public lod_PkgComparerI {
 public:
  lod_PkgComparerC() = default;
  ~lod_PkgComparerC() override = default;

  // The version text's four numbers (see ParseVersion of the line format; a number beyond the
  // signed 32-bit range does not parse).
  bool ParseVersion(const char* text, VersionNumbersT* numbers) const;

  int CompareVersions(const char* first, const char* second) const override;
  int CompareDocumentVersions(const osd_DocumentI* first,
                              const osd_DocumentI* second) const override;
  int CompareDigests(const char* first, const char* second) const override;
  int CompareFileDigest(const osd_DocumentI* first, const osd_DocumentI* second,
                        const QVTStringC& path,
                        const osd_ImplementationI* implementation) const override;
};
