// What the package cache's tests share: the cache directory of a test machine, files and links
// planted in it, the entries a cache iterates as text, and the index as xmllint reads it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/records/install_text.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/run_program.h"

namespace pkgcache_testing {

inline constexpr char kCache[] = "C:\\pkgs\\Application\\Common";
inline constexpr char kIndex[] = "C:\\pkgs\\Application\\Common\\dir2pkg.xml";
inline constexpr char kDamaged[] = "C:\\pkgs\\Application\\Common\\dir2pkg.xml.damaged";
inline constexpr char kLegacy[] = "C:\\pkgs\\Application\\Common\\dir2pkg.txt";

// A path below the cache directory; an absolute path ("C:...") as it is.
inline std::string InCache(const std::string& path) {
  return path.rfind("C:", 0) == 0 ? path : std::string(kCache) + "\\" + path;
}

// A package description with the NAME.
inline std::string Osd(const std::string& name) {
  return "<?xml version=\"1.0\"?>\r\n<SOFTPKG NAME=\"" + name +
         "\" VERSION=\"1,0,0,0\"><TITLE>t</TITLE></SOFTPKG>\r\n";
}

// An index file with the Package elements given.
inline std::string IndexText(const std::string& packages, const char* version = "1.0") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE CachedPackages>\r\n"
             "\r\n<CachedPackages Version=\"") +
         version + "\">\r\n" + packages + "</CachedPackages>\r\n";
}

// A request as "Name|directory's last component|alias" and every policy text and true flag.
inline std::string RequestLine(const LaunchRequestC& request) {
  auto text = [](const char* value) { return std::string(value != nullptr ? value : "-"); };
  std::string directory = text(request.GetApplicationDirectory());
  directory = directory.substr(directory.rfind('\\') + 1);
  std::string line = text(request.GetName()) + "|" + directory + "|" + text(request.GetAlias());
  const LaunchPolicyT& policy = request.GetPolicy();
  const std::pair<const char*, const StringC*> texts[] = {
      {"InstallDate", &policy.install_date},
      {"PolicyName", &policy.policy_name},
      {"PolicyGuid", &policy.policy_guid},
      {"PolicyVersion", &policy.policy_version},
      {"PolicyType", &policy.policy_type},
      {"PackageObjectId", &policy.package_object_id},
      {"InstallType", &policy.install_type},
      {"PostponedVersion", &policy.postponed_version},
      {"PostponePeriodStart", &policy.postpone_period_start},
      {"PostponePeriodEnd", &policy.postpone_period_end},
      {"SecurityPatchName", &policy.security_patch_name}};
  for (const auto& [name, value] : texts) {
    const std::string shown = Sys8StringBufC(*value).Text();
    if (!shown.empty()) line += std::string("|") + name + "=" + shown;
  }
  if (policy.exclusive) line += "|Exclusive";
  if (policy.removable) line += "|Removable";
  if (policy.policy_installed) line += "|PolicyInstalled";
  return line;
}

// The entries of one iteration of the cache, as RequestLine; {"<not open>"} when it does not open.
inline std::vector<std::string> EntryLines(lod_PkgCacheC* cache) {
  std::vector<std::string> lines;
  if (!cache->Open()) return {"<not open>"};
  for (; !cache->AtEnd(); cache->Next()) {
    LaunchRequestC request;
    lines.push_back(RequestLine(*cache->GetCurrent(&request)));
  }
  cache->Close();
  return lines;
}

// The index file as xmllint reads it: whether it is well-formed, and the Directory values of its
// Package elements in order (their count checked against xmllint's own count).
struct XmllintIndexT {
  bool well_formed = false;
  std::vector<std::string> directories;
};

// The text without the white space at its ends (xmllint ends what it prints with a line end).
inline std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

inline XmllintIndexT XmllintIndex(const char* windows_path) {
  XmllintIndexT index;
  const std::string path = files_testing::LinuxPathOf(windows_path);
  auto checked = plat::testing::RunProgram({"xmllint", "--noout", path});
  if (!checked || checked->exit_code != 0) return index;
  auto count =
      plat::testing::RunProgram({"xmllint", "--xpath", "count(/CachedPackages/Package)", path});
  auto values =
      plat::testing::RunProgram({"xmllint", "--xpath", "/CachedPackages/Package/@Directory", path});
  if (!count || !values) return index;
  const std::string marker = "Directory=\"";
  for (std::size_t at = values->out.find(marker); at != std::string::npos;
       at = values->out.find(marker, at)) {
    at += marker.size();
    const std::size_t end = values->out.find('"', at);
    index.directories.push_back(values->out.substr(at, end - at));
  }
  // Every Package element has a Directory in these tests: the two answers agree.
  if (Trimmed(count->out) != std::to_string(index.directories.size())) return index;
  index.well_formed = true;
  return index;
}

// Files to plant below the cache directory (or at absolute paths) and symbolic links from a path
// to a target.
struct PlantedT {
  std::vector<std::pair<std::string, std::string>> files = {};
  std::vector<std::pair<std::string, std::string>> links = {};
};

inline void Plant(const PlantedT& planted) {
  for (const auto& [path, bytes] : planted.files) {
    ASSERT_TRUE(log_testing::WriteFile(InCache(path).c_str(), bytes)) << path;
  }
  for (const auto& [link, target] : planted.links) {
    ASSERT_TRUE(plat::testing::PlantSymbolicLink(InCache(link), InCache(target))) << link;
  }
}

// A test machine with a kit context and a log, and an inform that records what it is shown.
class PkgCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override { foundation_testing::ClearThreadErrors(); }
  // The log goes with the test's machine.
  void TearDown() override { ReleaseLogManager(true); }

  std::vector<std::uint32_t> ReportedStatuses() const {
    std::vector<std::uint32_t> statuses;
    for (const auto& report : inform_.reports) statuses.push_back(report.status);
    return statuses;
  }

  log_testing::LogTestEnvironment env_;
  ui_testing::RecordingInformC inform_;
};

}  // namespace pkgcache_testing
