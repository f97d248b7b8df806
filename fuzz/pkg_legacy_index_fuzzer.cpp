// The older package cache index "dir2pkg.txt": the input is the file's bytes, converted into the
// index document as a cache does once.
//
// Checks: the file stays (the cache deletes it once the converted index is saved); every entry has
// a name-bearing line's directory, "pkg" and a number above 0 in at least five digits; an index of
// printable texts is written as "dir2pkg.xml" and read back with the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/install/pkgcache/pkg_index.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

FileNameC InputName(const std::string& path) {
  return FileNameC(StringC::FromText(path.c_str(), kEncSystem8));
}

std::string FieldText(const StringC& text) { return Sys8StringBufC(text).Text(); }

bool IsPrintable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const FileNameC legacy = InputName(fuzz::WriteInputFile("dir2pkg.txt", bytes));
  lod_PkgXmlDocC document;
  FUZZ_CHECK(ConvertLegacyIndex(legacy, &document));
  FUZZ_CHECK(GetFileService()->Exists(&legacy));

  bool printable = true;
  for (std::uint32_t i = 0; i < document.EntryCount(); ++i) {
    const lod_XmlPkgC* entry = document.Entry(i);
    const std::string directory = FieldText(entry->Get(kPkgDirectory));
    FUZZ_CHECK(directory.size() >= 8 && directory.compare(0, 3, "pkg") == 0);
    FUZZ_CHECK(std::strtol(directory.c_str() + 3, nullptr, 10) > 0);
    for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
      printable =
          printable && IsPrintable(FieldText(entry->Get(static_cast<PkgEntryFieldT>(field))));
    }
  }
  if (!printable) return 0;

  const FileNameC index = InputName(fuzz::InputPath("dir2pkg.xml"));
  FUZZ_CHECK(WriteXmlFile(&index, &document) == 0);
  lod_PackageTypeHandlerC handler;
  XmlDocumentI* read = nullptr;
  FUZZ_CHECK(ReadXmlFile(&index, &handler, true, &read, nullptr, nullptr) == 0 && read != nullptr);
  auto* again = static_cast<lod_PkgXmlDocC*>(read);
  FUZZ_CHECK(again->EntryCount() == document.EntryCount());
  for (std::uint32_t i = 0; i < document.EntryCount(); ++i) {
    for (std::uint32_t field = 0; field < kPkgFieldCount; ++field) {
      const auto name = static_cast<PkgEntryFieldT>(field);
      FUZZ_CHECK(again->Entry(i)->Get(name).Compare(document.Entry(i)->Get(name)) == 0);
    }
  }
  delete read;
  return 0;
}
