// Test helper: the test suite's Windows Installer packages, built with msitools' wixl from the
// project's testdata/suite.wxs, and the files they hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace msidb_testing {

struct SuitePackageS {
  std::string code;                // braced product code
  std::string version;             // ProductVersion
  bool embed_cabinet = true;       // false: the cabinet is named beside the package, and missing
  std::string content_tag = "v1";  // written into each file, so that versions differ
};

// The files of the suite as the package installs them below its INSTALLDIR (relative paths with
// "/"), and their content for the tag.
std::vector<std::string> SuiteFiles();
std::string SuiteFileContent(const std::string& relative, const std::string& tag);

// Builds <folder>/<file> from suite.wxs; the package's Linux path, or nothing (with the reason
// in *error) when wixl fails.
std::optional<std::string> BuildSuitePackage(const std::string& folder, const std::string& file,
                                             const SuitePackageS& package, std::string* error);

// Builds <folder>/<file> holding the count files data/fNNNN.bin (size bytes each) in one
// directory below INSTALLDIR, from a .wxs written for it.
std::optional<std::string> BuildManyFilePackage(const std::string& folder, const std::string& file,
                                                const std::string& code, int count, int size,
                                                std::string* error);

// A file that carries only summary information, as a transform's does: the template, and the
// revision number naming the product it was made from and the one it makes; the character
// count holds the validation bits (high word) and the error conditions (low word). Built with
// msibuild.
std::optional<std::string> BuildSummaryOnlyFile(const std::string& folder, const std::string& file,
                                                const std::string& template_text,
                                                const std::string& revision, std::string* error,
                                                int character_count = 0);

// A patch of the suite as the layer's msiexec applies one: the suite's package of the version
// and tag (its files and cabinet), whose summary information names the target products
// (template) and its patch code followed by the codes it makes obsolete (revision number).
std::optional<std::string> BuildSuitePatch(const std::string& folder, const std::string& file,
                                           const SuitePackageS& package,
                                           const std::string& template_text,
                                           const std::string& revision, std::string* error);

}  // namespace msidb_testing
