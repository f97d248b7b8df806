/*
 * Resolves a relative URL against a base URL. Both texts are split into views of their components,
 * each component of the result is taken from the reference or the base, and the parts are joined
 * again, optionally after dot segments are removed from the path. Split and HasScheme only make
 * views into the caller's text. MergePaths and RemoveDotSegments build the new path as an owned
 * string, and HeapCopy turns the joined result into a NUL-terminated buffer that the caller owns.
 */
#include "common/runtime/url.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// The components of a URL as views into its text; each keeps its delimiter ("scheme:", "//host",
// "?query", "#fragment"), so joining them gives the text back.
struct UrlPartsC {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
};

// There is a scheme only when the first of '/', ':', '?' or '#' is a ':' with at least one
// character before it. "mailto:x" gives colon 6, while ":x" and "a/b:c" give false and stay
// relative paths. *colon is written only on success.
bool HasScheme(std::string_view text, std::size_t* colon) {
  const std::size_t pos = text.find_first_of("/:?#");
  if (pos == std::string_view::npos || pos == 0 || text[pos] != ':') return false;
  *colon = pos;
  return true;
}

UrlPartsC Split(std::string_view text) {
  UrlPartsC parts;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash);
    text = text.substr(0, hash);
  }
  if (std::size_t colon = 0; HasScheme(text, &colon)) {
    parts.scheme = text.substr(0, colon + 1);
    text = text.substr(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    std::size_t end = text.find_first_of("/?", 2);
    if (end == std::string_view::npos) end = text.size();
    // "file:////host/share": the host after an empty authority is the real authority.
    if (end == 2 && text.substr(2, 2) == "//") {
      end = text.find_first_of("/?", 4);
      if (end == std::string_view::npos) end = text.size();
    }
    parts.authority = text.substr(0, end);
    text = text.substr(end);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// RFC 3986, 5.2.4. A relative path ("office/../x") stays relative.
std::string RemoveDotSegments(std::string_view input) {
  // This is recorded before the loop because segments are copied with their leading '/'. A
  // relative input can therefore gain a leading slash, which is removed at the end.
  const bool absolute = !input.empty() && input[0] == '/';
  std::string output;
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Copies one segment together with its leading '/', up to but not including the next '/'.
      std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = input.size();
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  // Example: "office/../x.osd" appends "office", empties it at "/../", then appends "/x.osd". Here
  // the leading '/' is removed, which gives "x.osd".
  if (!absolute && !output.empty() && output[0] == '/') output.erase(0, 1);
  return output;
}

// RFC 3986, 5.2.3.
std::string MergePaths(const UrlPartsC& base, std::string_view reference_path) {
  if (!base.authority.empty() && base.path.empty()) {
    return "/" + std::string(reference_path);
  }
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(reference_path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(reference_path);
}

std::unique_ptr<char[]> HeapCopy(std::string_view text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

std::unique_ptr<char[]> ResolveRelativeUrl(const char* reference, const char* base,
                                           bool normalise) {
  // Null pointers count as empty texts. The result is a new heap copy owned by the caller, or null
  // when both inputs are empty.
  const std::string_view ref_text = reference ? reference : "";
  const std::string_view base_text = base ? base : "";
  if (ref_text.empty()) return base_text.empty() ? nullptr : HeapCopy(base_text);
  std::size_t colon = 0;
  if (base_text.empty() || HasScheme(ref_text, &colon)) return HeapCopy(ref_text);

  const UrlPartsC b = Split(base_text);
  const UrlPartsC r = Split(ref_text);
  std::string_view authority = b.authority;
  std::string path;
  std::string_view query = r.query;
  // An authority in the reference brings its own path, which is not merged. An empty reference
  // path keeps the base's path, and also the base's query unless the reference has one. Only the
  // reference's fragment is ever appended, so a base fragment such as "#old" is dropped.
  if (!r.authority.empty()) {
    authority = r.authority;
    path = r.path;
  } else if (r.path.empty()) {
    path = b.path;
    if (r.query.empty()) query = b.query;
  } else if (r.path[0] == '/') {
    path = r.path;
  } else {
    path = MergePaths(b, r.path);
  }
  // A reference that changes only the query or the fragment keeps the base's path as it is.
  if (normalise && !r.path.empty()) path = RemoveDotSegments(path);

  std::string result;
  result.reserve(base_text.size() + ref_text.size());
  result.append(b.scheme).append(authority).append(path).append(query).append(r.fragment);
  return HeapCopy(result);
}
