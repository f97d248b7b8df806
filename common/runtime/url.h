// Resolution of a relative URL against a base URL.
#pragma once

#include <memory>

// The reference resolved against the base, as a new text:
// - an empty (or null) reference gives a copy of the base, an empty base a copy of the reference,
//   and both empty null;
// - a reference with a scheme (its first '/' or ':' is a ':' after at least one character, before
//   any '?' or '#') is returned as it is;
// - otherwise the reference is resolved as RFC 3986 says: "//host..." keeps only the base's
//   scheme, "/path" replaces the base's path, "?query" its query, "#fragment" its fragment, and a
//   relative path replaces the last segment of the base's path. A base without scheme and
//   authority is a plain path ("office/setup.osd"). In a file URL with an empty authority
//   ("file:////host/share/..."), the host that follows belongs to the authority.
// With normalise, the "." and ".." segments of the resulting path are removed (RFC 3986
// remove_dot_segments): ".." never climbs above the path's root, so the result keeps the base's
// scheme and host.
std::unique_ptr<char[]> ResolveRelativeUrl(const char* reference, const char* base, bool normalise);
