// The rewrite of a requester-only file argument: the input is a mode byte, the file name, two
// NULs, the command-line text, two NULs, and the arguments, each ended by a NUL. The mode's low
// bits choose a plain run, a worker run whose requester is impersonated (the identity stays as
// it is), or one whose requester cannot be. Nothing reads a file: names are only made absolute
// against the current directories (C:\fuzz, and each drive's root).
//
// Checks, against a plain search of every position: the text is rewritten at the last place
// where the name stands as a whole word (between blanks or the text's ends, opening and closing
// double quotes allowed) and nowhere else, and unchanged when there is none or the name is empty
// or holds a NUL; the vector has "-r" and the URL in place of the first equal argument and is
// otherwise a copy; the URL is a "file" URL that holds no blank, quote or NUL, so the rewritten
// text still splits into the same words; an absolute path made for the name is rooted; every
// impersonation is reverted.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/driver/requester_file.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::string_view kPartSeparator("\0\0", 2);
constexpr std::size_t kMaxRequestArguments = 64;

// The test requester (its impersonation changes nothing), or one whose impersonation fails.
class RequesterC : public env_test::FakeClientProxyC {
 public:
  explicit RequesterC(bool accepts) : accepts_(accepts) {}
  bool ImpersonateClient() override { return FakeClientProxyC::ImpersonateClient() && accepts_; }

  // Each impersonation taken was reverted before the next and by now; a failed one never is.
  bool Reverted() const {
    const std::vector<std::string>& calls = Calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == "impersonate") {
        const bool reverted = i + 1 < calls.size() && calls[i + 1] == "revert";
        if (reverted != accepts_) return false;
      } else if (i == 0 || calls[i - 1] != "impersonate" || !accepts_) {
        return false;
      }
    }
    return true;
  }

 private:
  bool accepts_;
};

bool IsCSpace(char c) { return std::strchr(" \t\n\r\v\f", c) != nullptr && c != '\0'; }

bool NamesAFile(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// The last position where the name stands as a whole word, found by testing every position.
std::size_t LastWholeWord(const std::string& name, const std::string& text) {
  std::size_t found = std::string::npos;
  for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (text.compare(at, name.size(), name) != 0) continue;
    std::size_t word = at;
    while (word > 0 && text[word - 1] == '"') --word;
    const std::size_t end = at + name.size();
    if ((word == 0 || IsCSpace(text[word - 1])) &&
        (end == text.size() || IsCSpace(text[end]) || text[end] == '"')) {
      found = at;
    }
  }
  return found;
}

std::string UrlOf(const std::string& path) {
  URLRecordC record;
  record.SetFromFilePath(path.c_str());
  const std::unique_ptr<char[]> text = record.ToText(true);
  FUZZ_CHECK(text != nullptr);
  return text.get();
}

void CheckPath(const std::string& name, const std::string& path) {
  if (path == name) return;
  FUZZ_CHECK(NamesAFile(name));
  FUZZ_CHECK(FileNameC(StringC::FromText(path.c_str(), kEncSystem8)).IsRooted());
}

void CheckUrl(const std::string& url) {
  FUZZ_CHECK(url.compare(0, 5, "file:") == 0);
  for (const char c : url) FUZZ_CHECK(c != '\0' && c != '"' && !IsCSpace(c));
}

void CheckText(const std::string& name, const std::string& text, const std::string& url) {
  const std::string out = RewriteCommandLineText(name, text);
  const std::size_t at = NamesAFile(name) ? LastWholeWord(name, text) : std::string::npos;
  if (at == std::string::npos) {
    FUZZ_CHECK(out == text);
    return;
  }
  std::size_t word = at;
  while (word > 0 && !IsCSpace(text[word - 1])) --word;
  const std::string expected = text.substr(0, word) + "\"-r\" " + text.substr(word, at - word) +
                               url + text.substr(at + name.size());
  FUZZ_CHECK(out == expected);
}

void CheckVector(const std::string& name, const std::vector<std::string>& arguments,
                 const std::string& url) {
  const std::vector<std::string> out = RewriteArgumentVector(name, arguments);
  std::size_t first = 0;
  while (first < arguments.size() && arguments[first] != name) ++first;
  if (!NamesAFile(name) || first == arguments.size()) {
    FUZZ_CHECK(out == arguments);
    return;
  }
  FUZZ_CHECK(out.size() == arguments.size() + 1);
  for (std::size_t i = 0; i < first; ++i) FUZZ_CHECK(out[i] == arguments[i]);
  FUZZ_CHECK(out[first] == "-r" && out[first + 1] == url);
  for (std::size_t i = first + 1; i < arguments.size(); ++i) FUZZ_CHECK(out[i + 1] == arguments[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(fuzz::EnterFuzzFolder());

  FuzzInputC input(data, size);
  const std::uint8_t mode = input.Byte() % 3;
  const std::string name = input.TextUntil(kPartSeparator);
  const std::string text = input.TextUntil(kPartSeparator);
  std::vector<std::string> arguments;
  while (!input.Empty() && arguments.size() < kMaxRequestArguments) {
    arguments.push_back(input.TextUntil('\0'));
  }

  RequesterC proxy(mode == 1);
  KRContextC* context = nullptr;
  if (mode != 0) {
    context = GetCurrentContext()->PushCopy();
    context->SetClientProxy(&proxy);
  }
  const std::string path = MakeRequesterAbsolutePath(name);
  FUZZ_CHECK(proxy.Reverted());
  CheckPath(name, path);
  const std::string url = NamesAFile(name) ? UrlOf(path) : std::string();
  if (!url.empty()) CheckUrl(url);
  CheckText(name, text, url);
  FUZZ_CHECK(proxy.Reverted());
  CheckVector(name, arguments, url);
  FUZZ_CHECK(proxy.Reverted());
  if (context != nullptr) context->Pop();
  return 0;
}
