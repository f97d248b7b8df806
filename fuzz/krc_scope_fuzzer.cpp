// An implementation archive ("krc") of arbitrary bytes read for a package of an arbitrary name:
// the check that the archive installs only into the package's own application.
//
// Input: one byte of flags (bit 0: the package goes to the launcher profile), the package's name
// up to the first LF, then the archive's bytes.
//
// Checks, against a model of how Windows resolves a path (separators '\' and '/', empty and "."
// components dropped, ".." going up, trailing dots and spaces of a name dropped, letters compared
// without regard to case, ':' leading to a drive or a stream): when the header section is
// accepted, every "Application" header names a folder that is exactly the package's own folder
// in the cache (the package's name, or in the launcher profile the last dotted part of it for a
// self-update archive); every file handed over resolves to a place strictly inside that folder;
// an archive whose header names the package exactly is accepted; the header alone (ReadHeader)
// and the whole read agree on a refusal and its name, and a refused archive hands over no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_file.h"
#include "agent/describe/archive/krc_archive.h"
#include "common/foundation/testing/thread_errors.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr char kCacheRoot[] = "C:\\cache";

std::string LowerKey(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The path as Windows resolves it, in lower case, '\' between its components; "" when it leads
// to a drive or a stream (a ':' in a component past the first).
std::string Resolved(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  bool first = true;
  const auto finish = [&]() -> bool {
    // "." and ".." are kept as they are; other names lose their trailing dots and spaces.
    if (part != "." && part != "..") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    if (!first && part.find(':') != std::string::npos) return false;
    if (part == "..") {
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    first = false;
    return true;
  };
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      if (!finish()) return std::string();
    } else {
      part += c;
    }
  }
  if (!finish()) return std::string();
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "\\") + p;
  return LowerKey(joined);
}

bool StrictlyInside(const std::string& path, const std::string& folder) {
  return !path.empty() && !folder.empty() && path.size() > folder.size() + 1 &&
         path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}

// The cache's folders the package owns (its name's, and in the launcher profile for a self-update
// archive its last dotted part's), each exactly one level below the cache.
std::vector<std::string> OwnFolders(const KrcPackageT& package, bool self_update) {
  std::vector<std::string> folders;
  std::vector<std::string> names = {package.name};
  if (self_update && package.launcher_profile) {
    names.push_back(GetLastDottedPart(package.name.c_str()));
  }
  const std::string cache = Resolved(kCacheRoot);
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const std::string folder = Resolved(std::string(kCacheRoot) + "\\" + name);
    const std::string below = folder.size() > cache.size() ? folder.substr(cache.size() + 1) : "";
    if (StrictlyInside(folder, cache) && below.find('\\') == std::string::npos) {
      folders.push_back(folder);
    }
  }
  return folders;
}

bool IsOneOf(const std::string& folder, const std::vector<std::string>& folders) {
  for (const std::string& own : folders) {
    if (folder == own) return true;
  }
  return false;
}

// The folder an application name leads to in the cache, as Windows resolves it.
std::string FolderOf(const std::string& application) {
  return Resolved(std::string(kCacheRoot) + "\\" + application);
}

// Checks that each file it is handed lands inside the application's folder.
class ScopeSinkC final : public KrcFileSinkI {
 public:
  ScopeSinkC(std::string folder, std::vector<std::string> own)
      : folder_(std::move(folder)), own_(std::move(own)) {}

  bool BeginFile(const WebFileC& line) override {
    ++begun_;
    FUZZ_CHECK(line.GetDestination() != nullptr);
    const std::string target = Resolved(folder_ + "\\" + line.GetDestination());
    bool inside = false;
    for (const std::string& own : own_) inside = inside || StrictlyInside(target, own);
    FUZZ_CHECK(inside);
    return true;
  }
  bool WriteData(const void* data, std::size_t length) override {
    fuzz::ReadAll(data, length);
    return true;
  }
  bool EndFile(const WebFileC&) override { return true; }

  std::size_t Begun() const { return begun_; }

 private:
  std::string folder_;
  std::vector<std::string> own_;
  std::size_t begun_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(ready);
  FuzzInputC input(data, size);
  KrcPackageT package;
  package.launcher_profile = (input.Byte() & 1) != 0;
  package.name = input.TextUntil('\n');
  const std::string path = fuzz::WriteInputFile("archive.krc", input.Rest());

  KrcArchiveReaderC header;
  const KrcReadStatusE header_status = header.ReadHeader(path.c_str(), package);
  FUZZ_CHECK(header_status == KrcReadStatusE::kOk || header_status == KrcReadStatusE::kNoHeader ||
             header_status == KrcReadStatusE::kOtherApplication);
  const WebAppC& description = header.GetDescription();
  const bool self_update = (description.GetFlags() & kWebAppSelfUpdate) != 0;
  const std::vector<std::string> own = OwnFolders(package, self_update);

  // The header's applications: all the package's own when accepted, and one that is not when
  // refused, which the refusal names.
  std::vector<std::string> applications;
  for (const auto& line : description.GetHeaderLines()) {
    if (line->GetKey() == nullptr || LowerKey(line->GetKey()) != "application") continue;
    applications.push_back(line->GetValue() != nullptr ? line->GetValue() : "");
  }
  if (header_status == KrcReadStatusE::kOk) {
    for (const std::string& application : applications) {
      FUZZ_CHECK(IsOneOf(FolderOf(application), own));
      FUZZ_CHECK(IsOwnApplication(application, package, self_update));
    }
  }
  if (header_status == KrcReadStatusE::kOtherApplication) {
    bool named = false;
    for (const std::string& application : applications) {
      named = named || application == header.GetFailedName();
    }
    FUZZ_CHECK(named);
    FUZZ_CHECK(!IsOwnApplication(header.GetFailedName(), package, self_update));
  }
  // The package's name itself is always its own, when it can name a folder at all.
  if (!package.name.empty() && IsPlainRelativeName(package.name) &&
      package.name.find_first_of("\\/") == std::string::npos) {
    FUZZ_CHECK(IsOwnApplication(package.name, package, self_update));
    FUZZ_CHECK(IsOneOf(FolderOf(package.name), own));
  }

  // The whole read refuses what the header refused, before any file; what it accepts lands in
  // the folder of the first application named, or without one in a folder of the package's own
  // (the launcher then installs into the folder the archive is staged in, when that is the
  // package's).
  const char* first = description.FindHeaderValue("Application");
  const std::string folder = first != nullptr ? std::string(kCacheRoot) + "\\" + first
                             : own.empty()    ? std::string()
                                              : own.front();
  KrcArchiveReaderC reader;
  ScopeSinkC sink(folder, own);
  const bool checked = first != nullptr || !own.empty();
  const KrcReadStatusE status = reader.Read(path.c_str(), package, checked ? &sink : nullptr);
  FUZZ_CHECK((status == KrcReadStatusE::kOtherApplication) ==
             (header_status == KrcReadStatusE::kOtherApplication));
  if (status == KrcReadStatusE::kOtherApplication) {
    FUZZ_CHECK(reader.GetFailedName() == header.GetFailedName());
    FUZZ_CHECK(sink.Begun() == 0);
    FUZZ_CHECK(reader.GetFileLines().empty());
  }
  if (header_status == KrcReadStatusE::kNoHeader) FUZZ_CHECK(status == KrcReadStatusE::kNoHeader);
  foundation_testing::ClearThreadErrors();
  return 0;
}
