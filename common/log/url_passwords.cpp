#include "common/log/url_passwords.h"

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSchemeEnd = "://";

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The authority that starts at the text's beginning.
std::string_view AuthorityAt(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && !EndsAuthority(text[length])) ++length;
  return text.substr(0, length);
}

// The password in the authority: from the first ":" of the user information up to the
// authority's last "@" (the ":" included, the "@" not). False when there is none.
bool FindPassword(std::string_view authority, std::size_t* begin, std::size_t* end) {
  const std::size_t last_at = authority.rfind('@');
  if (last_at == std::string_view::npos) return false;
  const std::size_t first_colon = authority.substr(0, last_at).find(':');
  if (first_colon == std::string_view::npos) return false;
  *begin = first_colon;
  *end = last_at;
  return true;
}

// Appends the text to `out` with the passwords of its URLs removed; with first_only, only that of
// its first URL.
void AppendWithoutPasswords(std::string_view in, bool first_only, std::string* out) {
  std::size_t copied = 0;
  std::size_t search = 0;
  for (;;) {
    const std::size_t mark = in.find(kSchemeEnd, search);
    if (mark == std::string_view::npos) break;
    const std::size_t start = mark + kSchemeEnd.size();
    const std::string_view authority = AuthorityAt(in.substr(start));
    std::size_t begin = 0;
    std::size_t end = 0;
    if (FindPassword(authority, &begin, &end)) {
      out->append(in.substr(copied, start + begin - copied));
      copied = start + end;
    }
    if (first_only) break;
    search = start + authority.size();
  }
  out->append(in.substr(copied));
}

std::string_view View(const QVTStringC& text) {
  return std::string_view(text.CStr(), static_cast<std::size_t>(text.Length()));
}

}  // namespace

std::string HideUrlPasswordsInBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendWithoutPasswords(text, false, &out);
  return out;
}

QVTStringC HideUrlPasswords(const QVTStringC& text) {
  const std::string_view in = View(text);
  if (in.find(kSchemeEnd) == std::string_view::npos) return text;
  return QVTStringC::FromText(HideUrlPasswordsInBytes(in).c_str());
}

QVTStringC RemoveUrlPassword(const QVTStringC& part) {
  const std::string_view in = View(part);
  if (in.substr(0, kSchemeEnd.size()) != kSchemeEnd) return part;
  std::string out;
  out.reserve(in.size());
  AppendWithoutPasswords(in, true, &out);
  return QVTStringC::FromText(out.c_str());
}
