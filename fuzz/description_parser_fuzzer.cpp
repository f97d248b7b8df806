// The description parser: the input is a package description's bytes, loaded as the document
// factory loads one, with allocation tracking on and a sweep afterwards.
//
// Checks: the load ends (no input makes the scanner stall); a recorded error lies at a line and
// column of at least 0; the tree walks to its end with every child's parent its element; the DTD
// and the report of the last error are written; the sweep empties the registry and forgets the
// last error. Under the sanitizers, no byte is read or written past a buffer and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/entity_reader.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser_registry.h"
#include "common/files/testing/string_sink.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

using namespace descparser;

// The number of nodes below the element; every child names the element as its parent.
std::size_t Walk(Element* element, int depth) {
  std::size_t count = 1;
  Enumeration* attributes = element->GetAttributes();
  while (attributes->HasMoreElements()) FUZZ_CHECK(attributes->NextElement() != nullptr);
  if (element->GetType() == kTextType || element->GetType() == kChunkType) {
    FUZZ_CHECK(element->GetChildCount() == 0);
    return count;
  }
  // Each element has one enumeration of its own, so the walk below a child leaves this one.
  std::vector<Element*> children;
  Enumeration* walk = element->GetChildren();
  while (walk->HasMoreElements()) {
    auto* child = static_cast<Element*>(walk->NextElement());
    FUZZ_CHECK(child != nullptr);
    FUZZ_CHECK(child->GetParent() == element);
    children.push_back(child);
  }
  FUZZ_CHECK(children.size() == static_cast<std::size_t>(element->GetChildCount()));
  for (Element* child : children) count += Walk(child, depth + 1);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetAllocationTracking(true);
  MemoryInputStreamC input(data, size);
  Document* document = CreateDocument();
  document->Load(&input, nullptr);
  if (document->GetRoot() != nullptr) {
    FUZZ_CHECK(Walk(document->GetRoot(), 0) >= 1);
    char* text = document->GetRoot()->GetText();
    FUZZ_CHECK(text != nullptr);
  }
  files_testing::StringSinkC sink;
  document->WriteDtd(&sink, 2);
  if (const ParseException* error = GetLastParseError()) {
    FUZZ_CHECK(error->GetLine() >= 0 && error->GetColumn() >= 0);
    document->ReportError(*error, &sink);
    FUZZ_CHECK(!sink.bytes.empty());
  }
  FUZZ_CHECK(FreeTrackedAllocations());
  FUZZ_CHECK(TrackedAllocationCount() == 0);
  FUZZ_CHECK(GetLastParseError() == nullptr);
  return 0;
}
