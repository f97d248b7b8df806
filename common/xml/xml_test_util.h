// Element and document classes of the xml tests: the ready-made classes with a name (and
// identifiers) given at construction, and a counter of destroyed nodes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/xml/xml_model.h"

namespace xml_testing {

// One of the ready-made node classes with a fixed name. When a log is given, the node appends
// its name to it when it is destroyed.
template <class Base>
class NamedM : public Base {
 public:
  explicit NamedM(std::string name, std::vector<std::string>* destroyed = nullptr)
      : name_(std::move(name)), destroyed_(destroyed) {}
  ~NamedM() override {
    if (destroyed_ != nullptr) destroyed_->push_back(name_);
  }

  void GetName(StringC* name) override { *name = foundation_testing::S(name_); }

 private:
  std::string name_;
  std::vector<std::string>* destroyed_;
};

using ParentC = NamedM<XmlParentAndAttrsC>;
using AttrsC = NamedM<XmlChildAndAttrsC>;
using TextNodeC = NamedM<XmlChildAndTextC>;

class DocumentC : public XmlDocumentC {
 public:
  DocumentC(std::string name, std::string public_id, std::string system_id,
            std::vector<std::string>* destroyed = nullptr)
      : name_(std::move(name)),
        public_id_(std::move(public_id)),
        system_id_(std::move(system_id)),
        destroyed_(destroyed) {}
  ~DocumentC() override {
    if (destroyed_ != nullptr) destroyed_->push_back(name_);
  }

  void GetName(StringC* name) override { *name = foundation_testing::S(name_); }
  void GetPublicId(StringC* id) override { *id = foundation_testing::S(public_id_); }
  void GetSystemId(StringC* id) override { *id = foundation_testing::S(system_id_); }

 private:
  std::string name_;
  std::string public_id_;
  std::string system_id_;
  std::vector<std::string>* destroyed_;
};

// A leaf with the text.
inline XmlNodeI* TextNode(const char* name, const char* text) {
  auto* node = new TextNodeC(name);
  (void)node->AddText(foundation_testing::S(text));
  return node;
}

}  // namespace xml_testing
