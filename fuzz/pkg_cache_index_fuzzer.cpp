// A package cache opened over an index of arbitrary bytes: the input is written as "dir2pkg.xml"
// (read, or repaired when it does not parse) and, in a second cache, as the legacy "dir2pkg.txt"
// (converted). Each cache has one application directory with a description, so that a repair
// also rebuilds.
//
// Checks: the cache opens; no entry it hands out has a Directory other than "pkg" and digits;
// a damaged index is kept byte for byte beside the repaired one; the legacy file goes once the
// index is saved; the saved index reads back as it is (no second repair) with the same entries;
// nothing outside the cache directory is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/xml/xml_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr char kCache[] = "C:\\fuzz\\cache";
constexpr char kOutside[] = "C:\\fuzz\\outside.txt";
constexpr char kDescription[] =
    "<?xml version=\"1.0\"?>\r\n<SOFTPKG NAME=\"Rebuilt\" VERSION=\"1,0\"/>\r\n";

FileNameC Path(const std::string& path) { return FileNameC(FromSystem8(path.c_str())); }

// A fresh cache directory holding the file and the application directory pkg00001.
void MakeCache(const char* file, const std::string& bytes) {
  FileServiceI* files = GetFileService();
  const FileNameC cache = Path(kCache);
  FUZZ_CHECK(files->Delete(&cache, true, true));
  const FileNameC application = Path(std::string(kCache) + "\\pkg00001");
  FUZZ_CHECK(files->CreateDirectory(&application, true));
  FUZZ_CHECK(
      plat::testing::WriteLayerFile(std::string(kCache) + "\\pkg00001\\pkg.osd", kDescription));
  FUZZ_CHECK(plat::testing::WriteLayerFile(std::string(kCache) + "\\" + file, bytes));
}

// The Directory values of one iteration.
std::vector<std::string> Iterate(lod_PkgCacheC* cache) {
  std::vector<std::string> directories;
  FUZZ_CHECK(cache->Open());
  for (; !cache->AtEnd(); cache->Next()) {
    LaunchRequestC request;
    cache->GetCurrent(&request);
    const std::string directory = request.GetApplicationDirectory();
    const std::string prefix = std::string(kCache) + "\\";
    FUZZ_CHECK(directory.compare(0, prefix.size(), prefix) == 0);
    const std::string name = directory.substr(prefix.size());
    FUZZ_CHECK(IsPkgDirectoryName(name));
    directories.push_back(name);
  }
  cache->Close();
  return directories;
}

// Whether the index file reads as it is.
bool IndexReads() {
  lod_PackageTypeHandlerC handler;
  XmlDocumentI* read = nullptr;
  const FileNameC index = Path(std::string(kCache) + "\\" + kPkgIndexFile);
  const bool reads = ReadXmlFile(&index, &handler, true, &read, nullptr, nullptr) == 0;
  delete read;
  return reads;
}

void OpenOver(const char* file, const std::string& bytes) {
  MakeCache(file, bytes);
  const bool was_index = std::string(file) == kPkgIndexFile;
  const bool parsed = was_index && IndexReads();
  const QVTStringC profile = QVTStringC::FromText("Public");
  lod_PkgCacheC cache(kCache, nullptr, nullptr, profile);
  const std::vector<std::string> first = Iterate(&cache);

  const std::string damaged = std::string(kCache) + "\\" + kPkgDamagedIndexFile;
  if (was_index && !parsed) {
    FUZZ_CHECK(plat::testing::ReadLayerFile(damaged) == bytes);
  } else {
    FUZZ_CHECK(!plat::testing::LayerPathExists(damaged));
  }
  if (!was_index) {
    FUZZ_CHECK(!plat::testing::LayerPathExists(std::string(kCache) + "\\" + kPkgLegacyIndexFile));
  }
  if (plat::testing::LayerPathExists(std::string(kCache) + "\\" + kPkgIndexFile)) {
    FUZZ_CHECK(IndexReads());
  }
  // A second open reads what the first left, entry for entry.
  lod_PkgCacheC again(kCache, nullptr, nullptr, profile);
  FUZZ_CHECK(Iterate(&again) == first);
  FUZZ_CHECK(!plat::testing::LayerPathExists(damaged) || (was_index && !parsed));
  FUZZ_CHECK(plat::testing::LayerPathExists(std::string(kCache) + "\\pkg00001\\pkg.osd"));
  FUZZ_CHECK(plat::testing::ReadLayerFile(kOutside) == "outside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const bool ready = [] {
    fuzz::WriteInputFile("outside.txt", "outside");
    return true;
  }();
  FUZZ_CHECK(ready);
  OpenOver(kPkgIndexFile, bytes);
  OpenOver(kPkgLegacyIndexFile, bytes);
  return 0;
}
