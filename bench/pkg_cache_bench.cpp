// A package cache of 10,000 entries: opening it (lock and index read), iterating every entry as
// a launch request and closing it, against expat parsing the same index file with handlers that
// collect every element's attributes as strings. Both read the file from disk on every round.
// Target: the cache within three times expat's time.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/xml/xml_file.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int kEntryCount = 10000;
constexpr char kCache[] = "C:\\bench\\Common";
constexpr char kIndex[] = "C:\\bench\\Common\\dir2pkg.xml";

StringC S(const std::string& text) { return SystemText(text.c_str()); }

// Entries as installs leave them: a name, a directory, a catalog URL, an install date, and for
// every third a policy with its flags.
std::unique_ptr<lod_PkgXmlDocC> MakeIndex() {
  auto document = std::make_unique<lod_PkgXmlDocC>();
  for (int i = 1; i <= kEntryCount; ++i) {
    auto* entry = new lod_XmlPkgC;
    const std::string name = "Package number " + std::to_string(i);
    entry->Set(kPkgName, S(name));
    entry->Set(kPkgDirectory, PkgDirectoryName(i));
    entry->Set(kPkgCatalogName,
               S("http://packages.example.com/catalog/" + std::to_string(i) + "/package.osd"));
    entry->Set(kPkgInstallDate, S("20240102T030405"));
    if (i % 3 == 0) {
      entry->Set(kPkgPolicyName, S("Office workstations"));
      entry->Set(kPkgPolicyGuid, S("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
      entry->Set(kPkgPolicyVersion, S("12"));
      entry->Set(kPkgPolicyType, S("Mandatory"));
      entry->Set(kPkgInstallType, S("Forced"));
      entry->Set(kPkgExclusive, S("False"));
      entry->Set(kPkgRemovable, S("True"));
      entry->Set(kPkgPolicyInstalled, S("True"));
    }
    (void)document->AddChild(entry);
  }
  return document;
}

class PkgCacheFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    const FileNameC directory(SystemText(kCache));
    GetFileService()->CreateDirectory(&directory, true);
    const FileNameC index(SystemText(kIndex));
    written_ = WriteXmlFile(&index, MakeIndex().get()) == 0;
    std::FILE* file = plat::crt::fopen(kIndex, "rb");
    if (file == nullptr) return;
    size_ = 0;
    char block[65536];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) size_ += count;
    std::fclose(file);
  }
  void TearDown(const benchmark::State&) override { root_.reset(); }

 protected:
  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  bool written_ = false;
  std::size_t size_ = 0;
};

BENCHMARK_DEFINE_F(PkgCacheFixture, OpenIterateClose)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  lod_PkgCacheC cache(kCache, nullptr, nullptr, QVTStringC::FromText("Public"));
  for (auto _ : state) {
    if (!cache.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    int count = 0;
    for (; !cache.AtEnd(); cache.Next()) {
      LaunchRequestC request;
      cache.GetCurrent(&request);
      benchmark::DoNotOptimize(request.GetName());
      ++count;
    }
    cache.Close();
    if (count != kEntryCount) state.SkipWithError("entries missing");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
  state.SetItemsProcessed(state.iterations() * kEntryCount);
}

// The open and the close alone: the lock and the index read.
BENCHMARK_DEFINE_F(PkgCacheFixture, OpenClose)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  lod_PkgCacheC cache(kCache, nullptr, nullptr, QVTStringC::FromText("Public"));
  for (auto _ : state) {
    if (!cache.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    cache.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
}

// What the peer's handlers keep: every element's name and its attributes as strings.
struct CollectedT {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> elements;
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* collected = static_cast<CollectedT*>(data);
  auto& element =
      collected->elements.emplace_back(name, std::vector<std::pair<std::string, std::string>>());
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    element.second.emplace_back(attributes[i], attributes[i + 1]);
  }
}

void XMLCALL EndElement(void*, const XML_Char*) {}

BENCHMARK_DEFINE_F(PkgCacheFixture, ExpatCollectingAttributes)(benchmark::State& state) {
  if (!written_) state.SkipWithError("no index");
  for (auto _ : state) {
    std::FILE* file = plat::crt::fopen(kIndex, "rb");
    if (file == nullptr) {
      state.SkipWithError("cannot open");
      break;
    }
    CollectedT collected;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &collected);
    XML_SetElementHandler(parser, StartElement, EndElement);
    char block[1024];
    bool ok = true;
    for (;;) {
      const std::size_t count = std::fread(block, 1, sizeof block, file);
      const int last = count < sizeof block ? 1 : 0;
      if (XML_Parse(parser, block, static_cast<int>(count), last) != XML_STATUS_OK) ok = false;
      if (!ok || last) break;
    }
    XML_ParserFree(parser);
    std::fclose(file);
    if (!ok || collected.elements.size() != kEntryCount + 1) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(collected.elements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_));
  state.SetItemsProcessed(state.iterations() * kEntryCount);
}

BENCHMARK_REGISTER_F(PkgCacheFixture, OpenIterateClose)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(PkgCacheFixture, OpenClose)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(PkgCacheFixture, ExpatCollectingAttributes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
