// What the tests of the installer's rules share: descriptions written to C:\rules\ in the test's
// machine root and loaded through a factory, and the log's lines with their category and level.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"

namespace rules_testing {

// A loaded description that goes back to its factory with the pointer.
struct DocumentReleaserT {
  osd_DocumentFactoryC* factory;
  void operator()(osd_DocumentI* document) const { factory->ReleaseDocument(document); }
};
using DocumentT = std::unique_ptr<osd_DocumentI, DocumentReleaserT>;

// Loads descriptions through a factory of its own; the files go to C:\rules\ of the machine root
// that the test has set up (log_testing::LogTestEnvironment).
class DescriptionsC {
 public:
  // Writes the text to C:\rules\<name> and returns that path.
  static std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = "C:\\rules\\" + name;
    EXPECT_TRUE(log_testing::WriteFile(path.c_str(), bytes)) << path;
    return path;
  }
  // The text written to a file of its own and loaded; fails the test when no document results.
  DocumentT Load(const std::string& text) {
    const std::string path = Write("d" + std::to_string(++files_) + ".osd", text);
    DocumentT document(factory_.LoadDocument(path.c_str(), nullptr), DocumentReleaserT{&factory_});
    EXPECT_NE(document, nullptr) << text;
    return document;
  }

 private:
  osd_DocumentFactoryC factory_;
  int files_ = 0;
};

// The children of the object that are of the class, in document order.
template <typename ClassT>
std::vector<ClassT*> ChildrenOf(const osd_BaseI* object) {
  std::vector<ClassT*> children;
  osd_IteratorC it;
  osd_IteratorC end;
  for (object->Begin(&it); it.NotEquals(*object->End(&end)); it.Next()) {
    if (osd_IsA<ClassT>(it.Current())) children.push_back(static_cast<ClassT*>(it.Current()));
  }
  return children;
}

// The log's lines after their time stamps: "(G, 2)] text"; the log manager is closed first so
// that everything is written.
inline std::vector<std::string> LogLines() {
  ReleaseLogManager(true);
  std::vector<std::string> lines;
  for (const std::string& line : log_testing::ReadLines(log_testing::kLogFile)) {
    if (line.empty()) continue;
    const std::size_t start = line.find(" (");
    lines.push_back(start == std::string::npos ? line : line.substr(start + 1));
  }
  return lines;
}

}  // namespace rules_testing
