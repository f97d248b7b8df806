// A downloaded license agreement of arbitrary bytes, read as the install question shows it: the
// file in text mode with CR LF line ends; the same bytes through the CR LF conversion of texts;
// a file that grew after its size was taken; and the bytes as the source of a retrieval.
//
// Checks: the file's text is what text mode gives (up to a Ctrl-Z; CR LF read as LF) with every
// LF written as CR LF, up to its first NUL; a file that grew is cut to a prefix of that text
// within the room for the size taken; the converted text has no CR but before an LF, and with
// its CRs dropped equals the input without CRs; a source text without a scheme is a local path as
// it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "agent/download/client/file_retriever.h"
#include "agent/install/installer/install_question.h"
#include "agent/install/installer/pkg_installer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/fs.h"

namespace {

// The text a text-mode read gives, every LF then written as CR LF, up to its first NUL.
std::string ExpectedText(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1a') break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text.substr(0, text.find('\0'));
}

std::string WithoutCr(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c != '\r') result.push_back(c);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(ready);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string path = fuzz::WriteInputFile("license.txt", bytes);
  std::unique_ptr<char[]> text = lod_PkgInstallerC::ReadTextFileCrLf(path.c_str());
  FUZZ_CHECK(text != nullptr);
  const std::string expected = ExpectedText(bytes);
  FUZZ_CHECK(expected == text.get());

  // The file as if it had been smaller when its size was taken.
  std::FILE* file = plat::crt::fopen(path.c_str(), "rt");
  FUZZ_CHECK(file != nullptr);
  const std::uint64_t taken = size / 3;
  std::unique_ptr<char[]> cut = ReadCrLfText(file, taken);
  std::fclose(file);
  const std::size_t cut_length = std::strlen(cut.get());
  FUZZ_CHECK(cut_length < taken * 2 + 3);
  FUZZ_CHECK(cut_length <= expected.size() && expected.compare(0, cut_length, cut.get()) == 0);

  const std::string input = bytes.substr(0, bytes.find('\0'));
  std::unique_ptr<char[]> converted = lod_PkgInstallerC::ToCrLf(input.c_str());
  const std::string result = converted.get();
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] == '\r') FUZZ_CHECK(i + 1 < result.size() && result[i + 1] == '\n');
  }
  FUZZ_CHECK(WithoutCr(result) == WithoutCr(input));

  std::string local;
  if (LocalPathOfSource(input.c_str(), &local)) FUZZ_CHECK(!local.empty());
  const std::size_t colon = input.find(':');
  if (!input.empty() && (colon == std::string::npos || colon < 2)) {
    FUZZ_CHECK(LocalPathOfSource(input.c_str(), &local) && local == input);
  }
  return 0;
}
