/*
 * Chooses the class name an archive's launcher is created under, binds the built-in launcher
 * names, and derives a package file's extension. Create gets the name from ChooseName, which may
 * also set "encoding" on the archive. It then asks the process registry's name interface for that
 * class, tracing before and after under the 'L' flag.
 */
#include "agent/objectmodel/objects/launcher_choice.h"

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/object_trace.h"
#include "agent/objectmodel/objects/task.h"
#include "common/appprefs/trace_output.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/file_helpers.h"

namespace {

// The text after the last '.', empty when there is none.
StringC TextAfterLastDot(const StringC& text) {
  // FindLastChar is negative without a dot. A dot at the very end gives an empty substring too, so
  // "pkg." and "pkg" both yield "".
  const std::int32_t dot = text.FindLastChar('.');
  return dot < 0 ? StringC() : text.Substring(dot + 1);
}

bool IsGz(const StringC& extension) { return StringEqualsIgnoreCase(extension, FromAscii("gz")); }

}  // namespace

// RegisterLauncherClassNames binds these in this order and stops at the first refusal.
const BuiltInNameT kBuiltInLauncherNames[4] = {
    {kTaskClassName, CLSID_KrlTask},
    {kContextClassName, CLSID_KrlContext},
    {u"QVT.kR.Launcher.nop",
     {0x30F5BBA4, 0x4DFD, 0x42F4, {0x9F, 0xC5, 0xA0, 0x6E, 0x58, 0x23, 0x99, 0xFA}}},
    {u"QVT.kR.Launcher.NOPInstallTaskBuilder",
     {0xDA9627C8, 0x9DED, 0x4859, {0xB3, 0xED, 0x82, 0x5A, 0xE8, 0xF6, 0x19, 0x72}}},
};

bool RegisterLauncherClassNames(ComNameRegistryI* names) {
  if (names == nullptr) return false;
  // A refused binding ends the loop, and names bound before it stay bound.
  for (const BuiltInNameT& entry : kBuiltInLauncherNames) {
    if (names->RegisterName(entry.name, entry.clsid) != plat::S_OK) return false;
  }
  return true;
}

StringC GetPackageFileExtension(const StringC& path) {
  StringC extension = TextAfterLastDot(path);
  // Drops the three characters ".gz" and takes the extension before them. So "pkg.zip.gz" gives
  // "zip", while "pkg.gz" leaves "pkg", which has no dot and gives "".
  if (IsGz(extension)) extension = TextAfterLastDot(path.Left(path.Length() - 3));
  for (std::int32_t i = 0; i < extension.Length(); ++i) {
    // Only each character's low byte is checked. "dir.v2/pkg" yields "v2/pkg", whose '/' empties
    // the result.
    const std::uint32_t low = extension.CharAt(i) & 0xFF;
    const bool alphanumeric =
        (low >= '0' && low <= '9') || (low >= 'A' && low <= 'Z') || (low >= 'a' && low <= 'z');
    if (!alphanumeric) return StringC();
  }
  return extension;
}

StringC KrlLauncherC::ChooseName(QVTKRLComponentI* archive) {
  StringC name = FromAscii(kLauncherNamePrefix);
  const StringC stage = GetComponentAttribute(archive, FromAscii("stageName"));
  const StringC type = GetComponentAttribute(archive, FromAscii("archiveType"));
  // A non-empty "archiveType" is appended with its case kept. An empty one falls back to the
  // staged file.
  if (!type.IsEmpty()) {
    name += type;
  } else {
    const Sys8StringBufC stage_path(stage);
    if (IsPackageFileOfKind(stage_path.Text(), kPackageFileDescription)) {
      name += FromAscii("osd");
    } else if (IsPackageFileOfKind(stage_path.Text(), kPackageFileCatalog)) {
      name += FromAscii("krc");
    } else {
      name += TextAfterLastDot(stage).ToLower();
    }
  }
  // This runs whatever chose the name. Only a last extension of exactly "gz" counts, not "tgz" or
  // "gzip".
  if (IsGz(TextAfterLastDot(GetComponentAttribute(archive, FromAscii("href"))))) {
    SetComponentAttribute(archive, FromAscii("encoding"), FromAscii("gzip"));
  }
  return name;
}

ArchiveLauncherI* KrlLauncherC::Create(QVTKRLComponentI* archive) {
  // The flag is read once, so both trace lines are written or neither is.
  const bool trace = IsObjectTraceOn('L', 5);
  const Sys8StringBufC stage(GetComponentAttribute(archive, FromAscii("stageName")));
  if (trace) TracePrintf("KrlLauncherC::Create(%s)\n", stage.Text());
  const StringC name = ChooseName(archive);
  void* launcher = nullptr;
  void* names = nullptr;
  // The name interface is released after its single creation. If the query fails, launcher stays
  // null.
  if (plat::SUCCEEDED(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names))) {
    auto* name_registry = static_cast<ComNameRegistryI*>(names);
    name_registry->CreateInstanceByName(WideStringBufC(name).Text(), IID_ArchiveLauncherI,
                                        &launcher);
    name_registry->Release();
  }
  if (trace) {
    TracePrintf("KrlLauncherC::Create(%s) => (%s %p)\n", stage.Text(), Sys8StringBufC(name).Text(),
                launcher);
  }
  return static_cast<ArchiveLauncherI*>(launcher);
}
