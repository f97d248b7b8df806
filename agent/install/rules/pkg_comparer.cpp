/*
 * Compares versions and digests for package rules: version texts are parsed into four numbers and
 * compared number by number, digest texts are matched character by character without regard to
 * ASCII letter case, and the two logging comparisons gather their inputs from descriptions, an
 * implementation and a file before handing them to CompareVersions or CompareDigests. Those calls
 * go through the object, so an override of a plain comparison also decides the logged outcome.
 * Each logging comparison writes a line naming both sides, then one outcome line.
 */
#include "agent/install/rules/pkg_comparer.h"

#include <cstring>

#include "agent/describe/osd/osd_objects.h"
#include "common/files/md5_file.h"
#include "common/log/log_manager.h"

namespace {

constexpr std::int32_t kComparerLogLevel = 2;

// The text, or "" for an absent one.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Empty for a null description or for a name that GetName leaves null, so the log never gets a
// null text.
const char* DocumentName(const osd_DocumentI* document) {
  const char* name = nullptr;
  if (document != nullptr) document->GetName(&name);
  return OrEmpty(name);
}

// The length of the text, counted no further than the limit.
std::size_t LengthUpTo(const char* text, std::size_t limit) {
  // Never reads past limit characters, so a long text is not scanned to its end; a result equal to
  // limit means the text has at least that many characters.
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

// Folds only A to Z and reads exactly length characters of each text; the caller has already
// checked that both are that long.
bool EqualIgnoringAsciiCase(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The :: reaches the free ParseVersion, which this member's own name would otherwise hide inside
// the class.
bool lod_PkgComparerC::ParseVersion(const char* text, VersionNumbersT* numbers) const {
  return ::ParseVersion(text, numbers);
}

int lod_PkgComparerC::CompareVersions(const char* first, const char* second) const {
  // The second is checked first, so two nulls give kVersionCannotCompare; a null first is then
  // older without parsing the second, even against "abc".
  if (second == nullptr) return kVersionCannotCompare;
  if (first == nullptr) return kVersionOlder;
  VersionNumbersT a;
  VersionNumbersT b;
  // The same text is the same version when it is one; the most frequent question (is the
  // installed version the offered one?) needs one parse, not two.
  if (first == second || (first[0] == second[0] && std::strcmp(first, second) == 0)) {
    return ParseVersion(first, &a) ? kVersionSame : kVersionCannotCompare;
  }
  if (!ParseVersion(first, &a) || !ParseVersion(second, &b)) return kVersionCannotCompare;
  // Missing numbers are 0, so "1.2" against "1.10" compares {1,2,0,0} with {1,10,0,0}; the first
  // difference, 2 < 10, gives kVersionOlder.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? kVersionOlder : kVersionNewer;
  }
  return kVersionSame;
}

int lod_PkgComparerC::CompareDocumentVersions(const osd_DocumentI* first,
                                              const osd_DocumentI* second) const {
  int result = kVersionCannotCompare;
  const char* first_name = "";
  const char* second_name = "";
  const char* first_version = nullptr;
  const char* second_version = nullptr;
  if (second == nullptr) {
    result = kVersionCannotCompare;
  } else if (first == nullptr) {
    result = kVersionOlder;
  } else {
    // Names are read only when both descriptions exist, so a null on either side logs both names
    // as empty.
    first_name = DocumentName(first);
    second_name = DocumentName(second);
    // The second VERSION is not read when the first is missing.
    if (first->GetVersion(&first_version) && second->GetVersion(&second_version)) {
      result = CompareVersions(first_version, second_version);
    } else {
      result = kVersionCannotCompare;
    }
  }
  // Done after the comparison so the log never receives a null; a missing version shows as empty.
  first_version = OrEmpty(first_version);
  second_version = OrEmpty(second_version);

  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kCompareVersionLine,
                  kCompareVersionLineText, first_name, first_version, second_name, second_version);
  switch (result) {
    case kVersionSame:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kVersionSameLine,
                      kVersionSameLineText);
      break;
    case kVersionOlder:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kVersionOlderLine,
                      kVersionOlderLineText, first_version, second_version);
      break;
    case kVersionNewer:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kVersionNewerLine,
                      kVersionNewerLineText, first_version, second_version);
      break;
    default:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kVersionNotComparedLine,
                      kVersionNotComparedLineText);
      break;
  }
  return result;
}

int lod_PkgComparerC::CompareDigests(const char* first, const char* second) const {
  if (first == nullptr || second == nullptr) return kDigestCannotCompare;
  // A text longer than a digest is refused without reading it to its end.
  if (LengthUpTo(first, kDigestTextLength + 1) != kDigestTextLength ||
      LengthUpTo(second, kDigestTextLength + 1) != kDigestTextLength) {
    // With the tests' 32-character digests, a 31-character text counts 31 and any longer one stops
    // counting at 33; neither is 32, so both are refused.
    return kDigestCannotCompare;
  }
  return EqualIgnoringAsciiCase(first, second, kDigestTextLength) ? kDigestSame : kDigestDifferent;
}

int lod_PkgComparerC::CompareFileDigest(const osd_DocumentI* first, const osd_DocumentI* second,
                                        const QVTStringC& path,
                                        const osd_ImplementationI* implementation) const {
  int result = kDigestCannotCompare;
  bool possible = true;
  char file_digest[Md5C::kHexSize] = {};
  // A nonzero return, as for a missing file or a directory, empties the buffer so the log shows an
  // empty file digest.
  if (ComputeFileMd5Hex(path.CStr(), file_digest) != 0) {
    file_digest[0] = '\0';
    possible = false;
  }
  const char* implementation_digest = nullptr;
  if (implementation == nullptr || !implementation->GetDigest(&implementation_digest) ||
      implementation_digest == nullptr) {
    implementation_digest = "";
    possible = false;
  }

  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kCompareDigestLine,
                  kCompareDigestLineText, DocumentName(first), file_digest, DocumentName(second),
                  implementation_digest);
  // Without both digests CompareDigests is never called and the result stays kDigestCannotCompare;
  // when it is called, a digest of the wrong length is still refused inside it.
  if (possible) result = CompareDigests(file_digest, implementation_digest);
  switch (result) {
    case kDigestSame:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kDigestSameLine, kDigestSameLineText);
      break;
    case kDigestDifferent:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kDigestDifferentLine,
                      kDigestDifferentLineText);
      break;
    default:
      log->LogMessage(kLogCategoryGeneral, kComparerLogLevel, kDigestNotComparedLine,
                      kDigestNotComparedLineText);
      break;
  }
  return result;
}
