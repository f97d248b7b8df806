// What the description parser's tests share: a fixture that tracks allocations and sweeps after
// each case, loading from bytes, the errors of a load, and a canonical dump of a tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/entity_reader.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser_registry.h"
#include "common/interact_api/interaction_manager.h"

namespace parser_testing {

using namespace descparser;

// Every case parses with tracking on and ends with a sweep, as the document factory does.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAllocationTracking(true); }
  void TearDown() override {
    FreeTrackedAllocations();
    SetAllocationTracking(false);
  }

  // A document loaded from the bytes (kept alive until the case ends).
  Document* Load(const std::string& bytes, ngi_InteractionManagerI* manager = nullptr) {
    inputs_.push_back(std::make_unique<std::string>(bytes));
    MemoryInputStreamC input(inputs_.back()->data(), inputs_.back()->size());
    Document* document = CreateDocument();
    document->Load(&input, manager);
    return document;
  }

 private:
  std::vector<std::unique_ptr<std::string>> inputs_;
};

// The messages recorded since the last sweep, oldest first.
inline std::vector<std::string> ErrorTexts() {
  std::vector<std::string> texts;
  for (const ParseException* e = GetLastParseError(); e != nullptr; e = e->Previous()) {
    texts.insert(texts.begin(), e->GetMessage());
  }
  return texts;
}

// A text with backslash, control characters and bytes from 0x7F escaped, so dumps compare as
// lines.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One line per node, indented by depth: "E NAME", "A NAME=value" (attributes in name order),
// "T text", "C comment", "P TARGET data" and "D cdata"; comment and instruction chunks joined.
inline void DumpNode(Element* node, int depth, std::string* out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  auto chunks = [](Element* parent) {
    std::string text;
    Enumeration* children = parent->GetChildren();
    while (children->HasMoreElements()) {
      text += static_cast<Element*>(children->NextElement())->GetText();
    }
    return text;
  };
  switch (node->GetType()) {
    case kElementType:
    case kDeclarationType: {
      *out += indent + "E " + node->GetTagName() + "\n";
      Enumeration* attributes = node->GetAttributes();
      while (attributes->HasMoreElements()) {
        auto* attribute = static_cast<Attribute*>(attributes->NextElement());
        *out += indent + "A " + attribute->GetName() + "=" + Escaped(attribute->GetValue()) + "\n";
      }
      std::vector<Element*> children;
      Enumeration* walk = node->GetChildren();
      while (walk->HasMoreElements())
        children.push_back(static_cast<Element*>(walk->NextElement()));
      for (Element* child : children) DumpNode(child, depth + 1, out);
      break;
    }
    case kTextType:
      *out += indent + "T " + Escaped(node->GetText()) + "\n";
      break;
    case kCommentType:
      *out += indent + "C " + Escaped(chunks(node)) + "\n";
      break;
    case kProcessingType:
      *out += indent + "P " + node->GetTagName() + " " + Escaped(chunks(node)) + "\n";
      break;
    case kChunkType:
      *out += indent + "D " + Escaped(node->GetText()) + "\n";
      break;
    default:
      *out += indent + "? " + std::to_string(node->GetType()) + "\n";
  }
}

inline std::string Dump(Element* node) {
  std::string out;
  if (node != nullptr) DumpNode(node, 0, &out);
  return out;
}

}  // namespace parser_testing
