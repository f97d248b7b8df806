/*
 * Maps a path to a package file kind by its extension, and maps a kind to its extension and to a
 * short description for progress titles. GetPackageFileType lower-cases the extension that
 * GetPackageFileExtension returns, puts a dot in front and compares the result with the rows of
 * kKinds. PackageFileExtension and DescribePackageFileType look up the same table through
 * FindKind. A kind without a row gives the caller's fallback text or the generic archive-file
 * message.
 */
#include "agent/install/installer/package_file_kind.h"

#include <cctype>
#include <string>

#include "agent/install/records/install_text.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"

namespace {

// One row per kind. The extension keeps its leading dot and must equal the lower-cased, dotted
// extension exactly. The id and default text are what FormatMessageById receives.
struct KindTextT {
  PackageFileKind kind;
  const char* extension;
  std::uint32_t description_id;
  const char* description;
};

// In the order the extensions are compared. "%1$s" is given the empty text, so it disappears.
constexpr KindTextT kKinds[] = {
    {kPackageKindImplementation, ".krc", 0xE07500AD, "\1\1i\1%1$simplementation archive"},
    {kPackageKindCatalog, ".osd", 0xE07500AC, "\1\1i\1%1$scatalog"},
    {kPackageKindCabinet, ".cab", 0xE07500AE, "\1\1i\1%1$scabinet file"},
    {kPackageKindZip, ".zip", 0xE07500AF, "\1\1i\1%1$scompressed archive"},
    {kPackageKindSetup, ".exe", 0xE07500B0, "\1\1i\1%1$ssetup program"},
    {kPackageKindSchedule, ".krs", 0xE07500C9, "\1\1i\1%1$sschedule file"},
    {kPackageKindPolicy, ".npl", 0xE07500CA, "\1\1i\1%1$spolicy file"},
};
constexpr std::uint32_t kArchiveFileId = 0xE07500B2;
constexpr char kArchiveFileText[] = "\1\1i\1archive file";

// Linear search of kKinds. It returns null for kNone, for the unused 6 and for anything above 8,
// so callers use their fallback or the archive-file text.
const KindTextT* FindKind(std::int32_t kind) {
  for (const KindTextT& entry : kKinds) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

}  // namespace

PackageFileKind GetPackageFileType(const char* path) {
  const Sys8StringBufC extension(GetPackageFileExtension(FromSystem8(path)));
  // A path without an extension stops here with kNone, before anything is built or compared.
  if (extension.Text()[0] == '\0') return kPackageKindNone;
  // For example, "contents.KRC.Gz" gives the extension "KRC", which becomes ".krc" and matches
  // kPackageKindImplementation.
  std::string dotted = ".";
  for (const char* c = extension.Text(); *c != '\0'; ++c) {
    // The cast to unsigned char comes first because std::tolower is undefined for negative char
    // values other than EOF.
    dotted += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  for (const KindTextT& entry : kKinds) {
    if (dotted == entry.extension) return entry.kind;
  }
  return kPackageKindNone;
}

QVTStringC PackageFileExtension(std::int32_t kind, const QVTStringC& fallback) {
  const KindTextT* entry = FindKind(kind);
  return entry != nullptr ? QVTStringC::FromText(entry->extension) : fallback;
}

QVTStringC& DescribePackageFileType(QVTStringC* out, const char* path,
                                    ngi_InteractionManagerI* manager) {
  const KindTextT* entry = FindKind(GetPackageFileType(path));
  // The string manager is taken only when a manager is given. With a null manager the formatter
  // gets null, and the tests expect empty text.
  ngi_StringManagerI* strings = manager != nullptr ? manager->GetStringManager() : nullptr;
  ngi_OutputStringC text;
  if (entry != nullptr) {
    // The trailing "" is the argument for %1$s.
    FormatMessageById(strings, &text, 0, entry->description_id, entry->description, "");
  } else {
    FormatMessageById(strings, &text, 0, kArchiveFileId, kArchiveFileText);
  }
  *out = QVTStringC::FromText(text.GetText() != nullptr ? text.GetText() : "");
  // This pairs with the GetStringManager above on every path; the tests count takes against
  // returns.
  if (manager != nullptr) manager->ReleaseStringManager();
  return *out;
}
