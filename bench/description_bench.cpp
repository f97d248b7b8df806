// Loading a package description of a little over 1 MiB (1,000 implementations, an internal subset
// with entities) with the agent's own parser into its element tree, tracked and swept as the
// document factory does, against expat (counting handlers, no tree) and libxml2 (a tree, entities
// substituted) parsing the same bytes from memory.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <cstdint>
#include <string>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/entity_reader.h"
#include "agent/describe/parser/parser_registry.h"
#include "bench/bench_run.h"

namespace {

using namespace descparser;

// A header whose internal subset declares three entities, one of which refers to another, then
// 1,000 implementation blocks that each mix comments, a CDATA section, a processing instruction,
// entity and character references, with the index varying the text.
std::string MakeDescription() {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!-- A description with many implementations. -->\n"
      "<!DOCTYPE softpkg [\n"
      "  <!ENTITY vendor \"Veldrane Corp\">\n"
      "  <!ENTITY base \"http://packages.example.test/hello/&vendor;\">\n"
      "  <!ENTITY lang \"en-US\">\n"
      "  <!ELEMENT softpkg ANY>\n"
      "  <!ATTLIST softpkg name CDATA #REQUIRED version CDATA #IMPLIED>\n"
      "]>\n"
      "<softpkg name=\"hello\" version=\"1,0,2,0\">\n"
      "  <title>Hello from &vendor;</title>\n"
      "  <abstract>A package that says hello &amp; goodbye, in &lt;many&gt; forms.</abstract>\n";
  // 1,000 blocks bring the text past the 1 MiB that BM_DescriptionParser checks for.
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    text +=
        "  <implementation name=\"impl-" + n +
        "\">\n"
        "    <!-- implementation " +
        n +
        " for one platform -->\n"
        "    <os value=\"winnt\"><osversion value=\"5,1,0," +
        n +
        "\"/></os>\n"
        "    <os value=\"win95\"/>\n"
        "    <processor value=\"x86\"/>\n"
        "    <language value=\"&lang;\"/>\n"
        "    <codebase href=\"&base;/impl-" +
        n +
        "/hello.cab\" size=\"1048576\"\n"
        "              md5=\"0123456789abcdef0123456789abcdef\"/>\n"
        "    <installation type=\"msi\" command=\"msiexec /i hello.msi /qn "
        "REBOOT=ReallySuppress\"/>\n"
        "    <dependency action=\"install\"><codebase href=\"&base;/runtime.osd\"/></dependency>\n"
        "    <notes>Installs the hello program for the platform above; it needs about ten\n"
        "      megabytes of disk space and no restart &amp; no user input.</notes>\n"
        "    <![CDATA[ raw notes <kept> as written ]]>\n"
        "    <registry key=\"HKLM\\Software\\&vendor;\\Hello\" value=\"InstallDir\" "
        "data=\"C:\\Program Files\\Hello\"/>\n"
        "    <shortcut name=\"Hello\" target=\"hello.exe\" folder=\"Programs\\Hello\"/>\n"
        "    <?osd-hint keep the cache entry for this implementation ?>\n"
        "    <description>The &vendor; build " +
        n +
        " for Windows NT on x86, signed.</description>\n"
        "  </implementation>\n";
  }
  text += "</softpkg>\n";
  // The size goes to stderr so it shows beside the results.
  std::fprintf(stderr, "the description has %zu bytes\n", text.size());
  return text;
}

const std::string& Description() {
  // Allocated on first use and never deleted, so the text outlives the end of the program's static
  // objects.
  static const std::string* text = new std::string(MakeDescription());
  return *text;
}

void BM_DescriptionParser(benchmark::State& state) {
  const std::string& text = Description();
  // Skipping before the loop means no rounds are run with a description smaller than described.
  if (text.size() < 1024 * 1024) state.SkipWithError("the description is under 1 MiB");
  // With tracking on, the parser's allocations during Load are recorded so FreeTrackedAllocations
  // can sweep the whole tree at the end of each round; the document is released only through that
  // sweep.
  SetAllocationTracking(true);
  for (auto _ : state) {
    // A new stream over the same bytes each round, so every Load starts at the beginning.
    MemoryInputStreamC input(text.data(), text.size());
    Document* document = CreateDocument();
    document->Load(&input, nullptr);
    if (document->GetRoot() == nullptr) state.SkipWithError("no root");
    benchmark::DoNotOptimize(document->GetRoot());
    FreeTrackedAllocations();
  }
  SetAllocationTracking(false);
  // Both factors are cast to 64 bits before multiplying.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DescriptionParser)->Unit(benchmark::kMillisecond);

void BM_Expat(benchmark::State& state) {
  const std::string& text = Description();
  for (auto _ : state) {
    // A new parser each round; null lets the document's own declaration choose the encoding.
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::int64_t events = 0;
    // The handlers add one to this counter for each start tag, end tag and character-data chunk,
    // so there is work expat cannot skip without building a tree.
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<std::int64_t*>(data); },
        [](void* data, const XML_Char*) { ++*static_cast<std::int64_t*>(data); });
    XML_SetCharacterDataHandler(
        parser, [](void* data, const XML_Char*, int) { ++*static_cast<std::int64_t*>(data); });
    // The whole text in one call with isFinal set.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat failed");
    }
    benchmark::DoNotOptimize(events);
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

void BM_LibXml2(benchmark::State& state) {
  const std::string& text = Description();
  // Initialized once before the rounds rather than inside each parse.
  xmlInitParser();
  for (auto _ : state) {
    // XML_PARSE_NOENT substitutes the entities, as the agent's parser must resolve them, and
    // XML_PARSE_NONET keeps libxml2 off the network; "bench.osd" only names the document.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.osd",
                                       nullptr, XML_PARSE_NOENT | XML_PARSE_NONET);
    if (document == nullptr) state.SkipWithError("libxml2 failed");
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LibXml2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
