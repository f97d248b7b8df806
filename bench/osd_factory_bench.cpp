// Loading a package description with an internal DTD (1,000 implementations, 5,000 IDs with
// references to them, a content model of 30 positions) through the document factory: the file
// read in text mode, the validating parse, the element objects, the raw text and the sweep. The
// peer is libxml2 parsing and validating the same bytes from memory (DTD validation, entities
// substituted). The agent's parser alone on the bytes in memory is shown beside them.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/parser/document.h"
#include "agent/describe/parser/entity_reader.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser_registry.h"
#include "bench/bench_run.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace {

// The children of an implementation, in the order of its content model: 30 positions (each name
// once; a "+" would count its name twice).
const char kImplementationModel[] =
    "(OS*, OSVERSION?, PROCESSOR?, LANGUAGE*, LOCALE?, ARCHITECTURE?, DISKSIZE?, MEMSIZE?, "
    "IMPLTYPE?, VM?, BANNER?, BANNERHYPERLINK?, DIGEST?, (CODEBASE | FILE)*, DEPENDENCY*, "
    "SYMBOL*, CALLOUT*, REGISTRY*, SHORTCUT*, SERVICE?, FONT*, ENVVAR*, FOLDER*, ICON?, LINK*, "
    "SIGNATURE?, README?, NOTES?, DESCRIPTION?)";

std::string MakeDescription() {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE SOFTPKG [\n"
      "  <!ENTITY vendor \"Veldrane Corp\">\n"
      "  <!ENTITY base \"http://packages.example.test/hello\">\n"
      "  <!ELEMENT SOFTPKG (TITLE, ABSTRACT, IMPLEMENTATION+)>\n"
      "  <!ATTLIST SOFTPKG NAME CDATA #REQUIRED VERSION CDATA #IMPLIED>\n"
      "  <!ELEMENT TITLE (#PCDATA)>\n"
      "  <!ELEMENT ABSTRACT (#PCDATA)>\n"
      "  <!ELEMENT IMPLEMENTATION ";
  text += kImplementationModel;
  text +=
      ">\n"
      "  <!ATTLIST IMPLEMENTATION ID ID #REQUIRED>\n"
      "  <!ELEMENT OS EMPTY>\n"
      "  <!ATTLIST OS VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT OSVERSION EMPTY>\n"
      "  <!ATTLIST OSVERSION VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT PROCESSOR EMPTY>\n"
      "  <!ATTLIST PROCESSOR VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT LANGUAGE EMPTY>\n"
      "  <!ATTLIST LANGUAGE VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT DISKSIZE EMPTY>\n"
      "  <!ATTLIST DISKSIZE VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT DIGEST EMPTY>\n"
      "  <!ATTLIST DIGEST ALGORITHM (MD5|SHA1) #REQUIRED VALUE CDATA #REQUIRED>\n"
      "  <!ELEMENT CODEBASE EMPTY>\n"
      "  <!ATTLIST CODEBASE HREF CDATA #REQUIRED SIZE CDATA #IMPLIED>\n"
      "  <!ELEMENT FILE EMPTY>\n"
      "  <!ATTLIST FILE ID ID #REQUIRED NAME CDATA #REQUIRED>\n"
      "  <!ELEMENT DEPENDENCY (CODEBASE?)>\n"
      "  <!ATTLIST DEPENDENCY ACTION CDATA #IMPLIED REF IDREF #IMPLIED FILES IDREFS #IMPLIED>\n"
      "  <!ELEMENT SYMBOL EMPTY>\n"
      "  <!ATTLIST SYMBOL NAME CDATA #REQUIRED VALUE CDATA #IMPLIED>\n"
      "  <!ELEMENT REGISTRY EMPTY>\n"
      "  <!ATTLIST REGISTRY KEY CDATA #REQUIRED VALUE CDATA #IMPLIED DATA CDATA #IMPLIED>\n"
      "  <!ELEMENT SHORTCUT EMPTY>\n"
      "  <!ATTLIST SHORTCUT NAME CDATA #REQUIRED TARGET CDATA #REQUIRED>\n"
      "  <!ELEMENT NOTES (#PCDATA)>\n"
      "  <!ELEMENT DESCRIPTION (#PCDATA)>\n";
  // Declared for the model, not used below.
  for (const char* name :
       {"LOCALE", "ARCHITECTURE", "MEMSIZE", "IMPLTYPE", "VM", "BANNER", "BANNERHYPERLINK",
        "CALLOUT", "SERVICE", "FONT", "ENVVAR", "FOLDER", "ICON", "LINK", "SIGNATURE", "README"}) {
    text += std::string("  <!ELEMENT ") + name + " EMPTY>\n";
  }
  text +=
      "]>\n"
      "<SOFTPKG NAME=\"hello\" VERSION=\"1,0,2,0\">\n"
      "  <TITLE>Hello from &vendor;</TITLE>\n"
      "  <ABSTRACT>A package that says hello &amp; goodbye, in &lt;many&gt; forms.</ABSTRACT>\n";
  constexpr int kImplementations = 1000;
  for (int i = 0; i < kImplementations; ++i) {
    const std::string n = std::to_string(i);
    const std::string next = std::to_string((i + 1) % kImplementations);
    text += "  <IMPLEMENTATION ID=\"I" + n +
            "\">\n"
            "    <OS VALUE=\"winnt\"/>\n"
            "    <OS VALUE=\"win95\"/>\n"
            "    <OSVERSION VALUE=\"5,1,0," +
            n +
            "\"/>\n"
            "    <PROCESSOR VALUE=\"x86\"/>\n"
            "    <LANGUAGE VALUE=\"en\"/>\n"
            "    <DISKSIZE VALUE=\"10240\"/>\n"
            "    <DIGEST ALGORITHM=\"MD5\" VALUE=\"0123456789abcdef0123456789abcdef\"/>\n"
            "    <CODEBASE HREF=\"&base;/impl-" +
            n + "/hello.cab\" SIZE=\"1048576\"/>\n";
    for (const char* file : {"A", "B", "C", "D"}) {
      text += "    <FILE ID=\"F" + n + file + "\" NAME=\"hello-" + file + ".dll\"/>\n";
    }
    // A reference forward (to the next implementation) and references back to the files.
    text += "    <DEPENDENCY ACTION=\"Install\" REF=\"I" + next + "\" FILES=\"F" + n + "A F" + n +
            "C\"><CODEBASE HREF=\"&base;/runtime.osd\"/></DEPENDENCY>\n"
            "    <SYMBOL NAME=\"InstallDir\" VALUE=\"C:\\Program Files\\Hello\"/>\n"
            "    <REGISTRY KEY=\"HKLM\\Software\\&vendor;\\Hello\" VALUE=\"Build\" DATA=\"" +
            n +
            "\"/>\n"
            "    <SHORTCUT NAME=\"Hello\" TARGET=\"hello.exe\"/>\n"
            "    <NOTES>Installs the hello program for the platform above; it needs about ten\n"
            "      megabytes of disk space and no restart &amp; no user input.</NOTES>\n"
            "    <DESCRIPTION>The &vendor; build " +
            n +
            " for Windows NT on x86, signed.</DESCRIPTION>\n"
            "  </IMPLEMENTATION>\n";
  }
  text += "</SOFTPKG>\n";
  return text;
}

const std::string& Description() {
  static const std::string* text = new std::string(MakeDescription());
  return *text;
}

// The description as the file C:\bench\description.osd of a machine root of the process's own.
const std::string& DescriptionPath() {
  static const std::string* path = [] {
    bench::ForTheRun<plat::testing::TempMachineRoot>();
    plat::CreateDirectoryW(u"C:\\bench", nullptr);
    auto* written = new std::string("C:\\bench\\description.osd");
    if (!plat::testing::WriteLayerFile(*written, Description())) {
      std::fprintf(stderr, "cannot write %s\n", written->c_str());
    }
    return written;
  }();
  return *path;
}

void BM_OsdFactory(benchmark::State& state) {
  const std::string& path = DescriptionPath();
  osd_DocumentFactoryC factory;
  for (auto _ : state) {
    osd_DocumentI* document = factory.LoadDocument(path.c_str(), nullptr);
    if (document == nullptr) state.SkipWithError("no document");
    benchmark::DoNotOptimize(document);
    factory.ReleaseDocument(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Description().size()));
}
BENCHMARK(BM_OsdFactory)->Unit(benchmark::kMillisecond);

// The parser alone, validating, on the bytes in memory; its errors would make the comparison
// one of unequal work, so a description it finds invalid is no result.
void BM_ParserFromMemory(benchmark::State& state) {
  const std::string& text = Description();
  osd_DocumentFactoryC factory;  // the tables, and tracking on
  for (auto _ : state) {
    descparser::MemoryInputStreamC input(text.data(), text.size());
    descparser::Document* document = descparser::CreateDocument();
    document->Load(&input, nullptr);
    if (descparser::GetLastParseError() != nullptr) {
      state.SkipWithError(descparser::GetLastParseError()->GetMessage());
    }
    benchmark::DoNotOptimize(document->GetRoot());
    descparser::FreeTrackedAllocations();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParserFromMemory)->Unit(benchmark::kMillisecond);

void BM_LibXml2Validating(benchmark::State& state) {
  const std::string& text = Description();
  xmlInitParser();
  for (auto _ : state) {
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    xmlDocPtr document =
        xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "bench.osd", nullptr,
                          XML_PARSE_DTDVALID | XML_PARSE_NOENT | XML_PARSE_NONET);
    if (document == nullptr || context->valid == 0) state.SkipWithError("libxml2: not valid");
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
    xmlFreeParserCtxt(context);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LibXml2Validating)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
