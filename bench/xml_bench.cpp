// Saving a document of 200,000 elements (about 20 MB) with WriteXmlFile against writing the same
// text with fputs on a text-mode C stream of the platform layer. Both end with the file flushed
// to the disk, as a save does.
//
// Loading that file with ReadXmlFile into a tree (and deleting it) against expat parsing the same
// bytes (as text mode reads them) with no handlers, given in blocks of 64 KB.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_model.h"
#include "common/xml/xml_reader.h"
#include "common/xml/xml_writer.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr int kElementCount = 200000;
constexpr char kXmlPath[] = "C:\\bench\\document.xml";
constexpr char kPlainPath[] = "C:\\bench\\plain.xml";
constexpr char kLoadPath[] = "C:\\bench\\load.xml";

StringC U8(const char* text) { return StringC::FromText(text, kEncUtf8); }

// An element class answers with a name it holds, as the system's element classes do.
class EntryC : public XmlChildAndTextC {
 public:
  explicit EntryC(const StringC& name) : name_(name) {}
  void GetName(StringC* name) override { *name = name_; }

 private:
  const StringC& name_;
};

class BenchDocumentC : public XmlDocumentC {
 public:
  void GetName(StringC* name) override { *name = U8("Entries"); }
  void GetPublicId(StringC* id) override { *id = StringC(); }
  void GetSystemId(StringC* id) override { *id = StringC(); }
};

// Entries of 80 characters of text, one with each escaped character in every tenth.
std::unique_ptr<XmlDocumentI> MakeDocument() {
  static const StringC kEntryName = U8("Entry");
  auto document = std::make_unique<BenchDocumentC>();
  const StringC plain =
      U8("C:\\Program Files\\Veldrane\\cache\\pkg-0042\\setup.msi size=1048576 digest=ok......");
  const StringC special =
      U8("C:\\Program Files\\Veldrane\\cache\\pkg-0042\\setup.msi <a & b> \"q\" 'p' digest=ok..");
  for (int i = 0; i < kElementCount; ++i) {
    auto* entry = new EntryC(kEntryName);
    (void)entry->AddText(i % 10 == 0 ? special : plain);
    (void)document->AddChild(entry);
  }
  return document;
}

// The text the writer makes, with LF line ends.
class StringOutputStreamC : public XmlOutputStreamC {
 public:
  std::uint32_t WriteRaw(const StringC& text) override {
    UTF8StringBufC bytes(text);
    out.append(bytes.Text(), bytes.Length());
    return 0;
  }
  std::uint32_t WriteRawBytes(std::string_view utf8) override {
    out.append(utf8);
    return 0;
  }
  std::string out;
};

void FlushToDisk(const char16_t* path) {
  plat::HANDLE file =
      plat::CreateFileW(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                        nullptr, plat::OPEN_EXISTING, 0, nullptr);
  plat::FlushFileBuffers(file);
  plat::CloseHandle(file);
}

class XmlSaveFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    plat::CreateDirectoryW(u"C:\\bench", nullptr);
    document_ = MakeDocument();
    StringOutputStreamC text;
    (void)text.WriteDocument(document_.get());
    text_ = std::move(text.out);
  }
  void TearDown(const benchmark::State&) override {
    document_.reset();
    root_.reset();
  }

 protected:
  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  std::unique_ptr<XmlDocumentI> document_;
  std::string text_;
};

BENCHMARK_DEFINE_F(XmlSaveFixture, WriteXmlFile)(benchmark::State& state) {
  const FileNameC path(StringC::FromText(kXmlPath, kEncAscii));
  for (auto _ : state) {
    if (WriteXmlFile(&path, document_.get()) != 0) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_.size());
}

// The writer alone on the target, without the temporary file and the rename of a save.
BENCHMARK_DEFINE_F(XmlSaveFixture, XmlStdioOutputStream)(benchmark::State& state) {
  for (auto _ : state) {
    XmlStdioOutputStreamC writer(kPlainPath, "w");
    if (writer.WriteDocument(document_.get()) != 0 || writer.Close() != 0) {
      state.SkipWithError("write failed");
    }
    FlushToDisk(u"C:\\bench\\plain.xml");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_.size());
}

BENCHMARK_DEFINE_F(XmlSaveFixture, FputsOfTheSameText)(benchmark::State& state) {
  for (auto _ : state) {
    std::FILE* file = plat::crt::fopen(kPlainPath, "w");
    if (file == nullptr) state.SkipWithError("open failed");
    std::fputs(text_.c_str(), file);
    std::fclose(file);
    FlushToDisk(u"C:\\bench\\plain.xml");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_.size());
}

// Builds the bench documents back: every element is an entry.
class BenchHandlerC : public XmlDocTypeHandlerI {
 public:
  void GetName(StringC* name) override { *name = U8("Entries"); }
  std::uint32_t CreateDocument(const StringC&, XmlDocumentI** document) override {
    *document = new BenchDocumentC;
    return 0;
  }
  std::uint32_t CreateElement(XmlNodeI*, const StringC&, XmlNodeI** node) override {
    static const StringC kEntryName = U8("Entry");
    *node = new EntryC(kEntryName);
    return 0;
  }
  void ResolveEntity(StringC* text, const StringC&) override { *text = StringC(); }
};

class XmlLoadFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    root_ = std::make_unique<plat::testing::TempMachineRoot>();
    plat::CreateDirectoryW(u"C:\\bench", nullptr);
    const FileNameC path(StringC::FromText(kLoadPath, kEncAscii));
    if (WriteXmlFile(&path, MakeDocument().get()) != 0) return;
    std::FILE* file = plat::crt::fopen(kLoadPath, "r");
    if (file == nullptr) return;
    char block[65536];
    std::size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) text_.append(block, count);
    std::fclose(file);
  }
  void TearDown(const benchmark::State&) override {
    text_.clear();
    root_.reset();
  }

 protected:
  std::unique_ptr<plat::testing::TempMachineRoot> root_;
  std::string text_;  // the file as text mode reads it
};

BENCHMARK_DEFINE_F(XmlLoadFixture, ReadXmlFile)(benchmark::State& state) {
  const FileNameC path(StringC::FromText(kLoadPath, kEncAscii));
  BenchHandlerC handler;
  for (auto _ : state) {
    XmlDocumentI* document = nullptr;
    if (ReadXmlFile(&path, &handler, true, &document, nullptr, nullptr) != 0) {
      state.SkipWithError("load failed");
    }
    delete document;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_.size());
}

BENCHMARK_DEFINE_F(XmlLoadFixture, ExpatWithoutHandlers)(benchmark::State& state) {
  if (text_.empty()) state.SkipWithError("no file");
  for (auto _ : state) {
    // In blocks, as a program reading a file gives them: one call with the whole text would
    // have expat copy it into a buffer of its own first, a 20 MB allocation per load.
    XML_Parser parser = XML_ParserCreate(nullptr);
    constexpr std::size_t kBlock = 65536;
    for (std::size_t at = 0; at < text_.size(); at += kBlock) {
      const std::size_t length = std::min(kBlock, text_.size() - at);
      const int last = at + length == text_.size() ? 1 : 0;
      if (XML_Parse(parser, text_.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
        state.SkipWithError("parse failed");
        break;
      }
    }
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_.size());
}

BENCHMARK_REGISTER_F(XmlSaveFixture, WriteXmlFile)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(XmlSaveFixture, XmlStdioOutputStream)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(XmlSaveFixture, FputsOfTheSameText)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(XmlLoadFixture, ReadXmlFile)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(XmlLoadFixture, ExpatWithoutHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
