// The URL record's parser: the input is an option byte (bit 0: parse against a base), the base, a
// line feed and the URL text (texts end at a NUL, as the C texts they are).
//
// Checks: a parsed record has a lower-case scheme, a host and a path that begins with '/' or '\'
// (or, for a file URL, a drive); its host holds no control byte, blank or one of ?#\<>", its user
// and password no control byte or blank; its text exists, a copy prints the same, and the text
// parsed again gives the same user, password, host, path and fragment (and port, with a host);
// its local path is not longer than the path plus the '\' put first. A local path made into a file
// URL and back gives the same path with its separators (and every ':' after a drive) as '\', and a
// '\' first when it began with neither a separator nor a drive.
#include <cstring>
#include <memory>
#include <string>

#include "common/netlib/url_record.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasControlOrBlank(const char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c <= ' ' || c == 0x7F) return true;
  }
  return false;
}

bool SameField(const char* a, const char* b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || std::strcmp(a, b) == 0);
}

// The text of a record read again. Not for a host with a ':' (printed without its port it reads
// as a host and a port) nor for the scheme "url" (its text reads as one with a "url:" prefix).
void CheckReparsed(const URLRecordC& record, const char* text) {
  if (std::strchr(record.Host(), ':') != nullptr || std::strcmp(record.Scheme(), "url") == 0) {
    return;
  }
  URLRecordC again(text, nullptr);
  FUZZ_CHECK(again.Scheme() != nullptr && std::strcmp(again.Scheme(), record.Scheme()) == 0);
  FUZZ_CHECK(SameField(again.User(), record.User()));
  FUZZ_CHECK(SameField(again.Password(), record.Password()));
  FUZZ_CHECK(SameField(again.Host(), record.Host()));
  FUZZ_CHECK(SameField(again.Fragment(), record.Fragment()));
  if (record.Path()[0] == '/') FUZZ_CHECK(SameField(again.Path(), record.Path()));
  if (record.Host()[0] != '\0') FUZZ_CHECK(again.Port() == record.Port());
}

void CheckParsed(const URLRecordC& record) {
  if (record.Scheme() == nullptr) {
    FUZZ_CHECK(record.Host() == nullptr && record.Path() == nullptr);
    FUZZ_CHECK(record.ToText(true) == nullptr);
    return;
  }
  for (const char* c = record.Scheme(); *c != '\0'; ++c) FUZZ_CHECK(!(*c >= 'A' && *c <= 'Z'));
  FUZZ_CHECK(record.Host() != nullptr && record.Path() != nullptr);
  const std::string path = record.Path();
  const bool drive = std::strcmp(record.Scheme(), "file") == 0 && path.size() >= 2 &&
                     IsLetter(path[0]) && path[1] == ':';
  FUZZ_CHECK(!path.empty() && (path[0] == '/' || path[0] == '\\' || drive));
  const std::string host = record.Host();
  FUZZ_CHECK(!HasControlOrBlank(host.c_str()) &&
             host.find_first_of("?#\\<>\"") == std::string::npos);
  FUZZ_CHECK(!HasControlOrBlank(record.User()) && !HasControlOrBlank(record.Password()));
  const std::unique_ptr<char[]> text = record.ToText(true);
  FUZZ_CHECK(text != nullptr);
  fuzz::ReadAll(text.get(), std::strlen(text.get()));
  URLRecordC copy;
  copy.CopyFrom(record);
  const std::unique_ptr<char[]> copied = copy.ToText(true);
  FUZZ_CHECK(copied != nullptr && std::strcmp(text.get(), copied.get()) == 0);
  CheckReparsed(record, text.get());
  const std::unique_ptr<char[]> local = record.GetFilePath();
  FUZZ_CHECK(local != nullptr && std::strlen(local.get()) <= path.size() + 1);
  IsURLText(text.get());
}

void CheckFilePath(const std::string& path) {
  URLRecordC record;
  record.SetFromFilePath(path.c_str());
  const std::string url_path = record.Path();
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    const char c = url_path[i];
    FUZZ_CHECK(IsLetter(c) || (c >= '0' && c <= '9') || std::strchr("-_./%", c) != nullptr ||
               (c == ':' && i == 1));
  }
  const bool drive = path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
  std::string expected;
  if (!drive && (path.empty() || std::strchr("\\/:", path[0]) == nullptr)) expected = "\\";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    expected.push_back((drive && i < 2) || std::strchr("\\/:", c) == nullptr ? c : '\\');
  }
  const std::unique_ptr<char[]> local = record.GetFilePath();
  FUZZ_CHECK(local != nullptr && expected == local.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const bool with_base = input.Bool();
  std::string base = input.TextUntil('\n');
  std::string text = input.Rest();
  base.resize(std::strlen(base.c_str()));
  text.resize(std::strlen(text.c_str()));

  URLRecordC record(text.c_str(), with_base ? base.c_str() : nullptr);
  CheckParsed(record);
  CheckFilePath(text);
  return 0;
}
