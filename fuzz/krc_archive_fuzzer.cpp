// An implementation archive ("krc") of arbitrary bytes, read as the krc launcher reads it before
// it installs anything, for the package its first "Application" header names (krc_scope_fuzzer
// fuzzes the check of that name against the package's).
//
// Checks: a read that succeeds handed over only files with plain relative names, each once
// (letter case and separators aside), whose bytes have the MD5 digest of their line, and began
// and ended each; a read that fails finished only files that were whole; the line kept in
// contents.krc for each file reads back as a file line of the same name without "length", and a
// contents file of those lines reads back with the same names in the same order. The input read
// as a contents file gives a header section or kNoHeader, and keeps only file lines.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "agent/describe/lines/web_file.h"
#include "agent/describe/archive/krc_archive.h"
#include "common/files/md5.h"
#include "common/foundation/testing/thread_errors.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

std::string Folded(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string LowerDigest(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Digests each file it is handed and checks the order of the calls.
class CheckingSinkC final : public KrcFileSinkI {
 public:
  bool BeginFile(const WebFileC& line) override {
    FUZZ_CHECK(!open_);
    FUZZ_CHECK(line.GetDestination() != nullptr);
    FUZZ_CHECK(IsPlainRelativeName(line.GetDestination()));
    FUZZ_CHECK(names_.insert(Folded(line.GetDestination())).second);
    open_ = true;
    digest_.Init();
    size_ = 0;
    return true;
  }
  bool WriteData(const void* data, std::size_t length) override {
    FUZZ_CHECK(open_);
    FUZZ_CHECK(length > 0);
    digest_.Update(data, length);
    size_ += length;
    return true;
  }
  bool EndFile(const WebFileC& line) override {
    FUZZ_CHECK(open_);
    open_ = false;
    FUZZ_CHECK(size_ == line.GetLength());
    digest_.Final();
    char hex[Md5C::kHexSize];
    digest_.ToHex(hex);
    FUZZ_CHECK(LowerDigest(line.GetDigest()) == hex);
    ++ended_;
    return true;
  }

  std::size_t Ended() const { return ended_; }

 private:
  bool open_ = false;
  Md5C digest_;
  std::uint64_t size_ = 0;
  std::size_t ended_ = 0;
  std::set<std::string> names_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(ready);
  const std::string path = fuzz::WriteInputFile(
      "archive.krc", std::string_view(reinterpret_cast<const char*>(data), size));

  KrcPackageT package;
  {
    KrcArchiveReaderC header;
    if (header.ReadContents(path.c_str()) == KrcReadStatusE::kOk) {
      const char* application = header.GetDescription().FindHeaderValue("Application");
      package.name = application != nullptr ? application : "";
    }
  }
  KrcArchiveReaderC reader;
  CheckingSinkC sink;
  const KrcReadStatusE status = reader.Read(path.c_str(), package, &sink);
  FUZZ_CHECK(reader.GetFileLines().size() == sink.Ended());
  if (status == KrcReadStatusE::kOk) FUZZ_CHECK(reader.GetFailedName().empty());
  std::string contents = "Application: Fuzz\r\n\r\n";
  for (const auto& line : reader.GetFileLines()) {
    const std::string kept = ContentsLineText(*line);
    WebFileC again(kept.c_str(), nullptr, nullptr);
    FUZZ_CHECK(again.GetDestination() != nullptr);
    FUZZ_CHECK(std::string(again.GetDestination()) == line->GetDestination());
    FUZZ_CHECK(again.FindAttribute("length") == nullptr);
    contents += kept + "\r\n";
  }

  const std::string contents_path = fuzz::WriteInputFile("contents.krc", contents);
  KrcArchiveReaderC listed;
  FUZZ_CHECK(listed.ReadContents(contents_path.c_str()) == KrcReadStatusE::kOk);
  FUZZ_CHECK(listed.GetFileLines().size() == reader.GetFileLines().size());
  for (std::size_t i = 0; i < listed.GetFileLines().size(); ++i) {
    FUZZ_CHECK(listed.GetFileLines()[i]->GetDestination() != nullptr);
    FUZZ_CHECK(std::string(listed.GetFileLines()[i]->GetDestination()) ==
               reader.GetFileLines()[i]->GetDestination());
  }

  KrcArchiveReaderC as_contents;
  const KrcReadStatusE contents_status = as_contents.ReadContents(path.c_str());
  FUZZ_CHECK(contents_status == KrcReadStatusE::kOk ||
             contents_status == KrcReadStatusE::kNoHeader);
  for (const auto& line : as_contents.GetFileLines()) FUZZ_CHECK(line->GetKind() == kWebLineFile);
  foundation_testing::ClearThreadErrors();
  return 0;
}
