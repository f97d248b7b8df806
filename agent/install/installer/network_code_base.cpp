#include "agent/install/installer/network_code_base.h"

#include <atomic>
#include <cstddef>
#include <string_view>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/install_package.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/runtime/error_report.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The text with its %XX escapes undone once.
std::string Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The text with its escapes undone until none is left: a server or a later reader may undo
// them once more, so an escape of an escape ("%255C") hides as much as the escape itself.
std::string FullyUnescaped(std::string_view text) {
  std::string current(text);
  // Each round makes the text shorter; the bound only ends a pathological one early.
  for (int round = 0; round < 16; ++round) {
    std::string next = Unescaped(current);
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

// The scheme of the text: the letters, digits, '+', '-' and '.' before its first ':', beginning
// with a letter and at least two long (one letter is a drive); empty when it has none.
std::string_view SchemeOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || !IsLetter(text[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return text.substr(0, colon);
}

bool IsNetworkScheme(std::string_view scheme) {
  return EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https") ||
         EqualsNoCase(scheme, "ftp");
}

CodeBaseFaultE SegmentFault(std::string_view segment) {
  const std::string plain = FullyUnescaped(segment);
  if (plain.size() >= 2 && IsLetter(plain[0]) && plain[1] == ':') return CodeBaseFaultE::kDrive;
  if (plain.find_first_of("/\\") != std::string::npos) {
    return CodeBaseFaultE::kEncodedSeparator;
  }
  if (plain == "..") return CodeBaseFaultE::kDotDotSegment;
  return CodeBaseFaultE::kNone;
}

}  // namespace

bool IsNetworkUrlText(const std::string& text) {
  const std::string_view scheme = SchemeOf(text);
  return !scheme.empty() && IsNetworkScheme(scheme) &&
         std::string_view(text).substr(scheme.size(), 3) == "://";
}

bool IsWholeDrivePath(const std::string& text) {
  return text.size() >= 2 && IsLetter(text[0]) && text[1] == ':' &&
         (text.size() == 2 || IsSeparator(text[2]));
}

CodeBaseFaultE NetworkCodeBaseFault(const std::string& reference) {
  std::string_view path(reference);
  const std::string_view scheme = SchemeOf(reference);
  if (!scheme.empty()) {
    if (!IsNetworkUrlText(reference)) return CodeBaseFaultE::kLocalScheme;
    // The host and the user part name the server, not a file: the path begins after them.
    path.remove_prefix(scheme.size() + 3);
    const std::size_t end = path.find_first_of("/\\?#");
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("/\\");
    const CodeBaseFaultE fault = SegmentFault(path.substr(0, end));
    if (fault != CodeBaseFaultE::kNone) return fault;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return CodeBaseFaultE::kNone;
}

const char* CodeBaseFaultReason(CodeBaseFaultE fault) {
  switch (fault) {
    case CodeBaseFaultE::kDrive:
      return "a local drive";
    case CodeBaseFaultE::kEncodedSeparator:
      return "an encoded separator (%5C or %2F)";
    case CodeBaseFaultE::kDotDotSegment:
      return "a \"..\" segment";
    case CodeBaseFaultE::kLocalScheme:
      return "a location that is not on the network (only http, https and ftp are)";
    case CodeBaseFaultE::kNone:
      break;
  }
  return "";
}

namespace {

// Whether the description of the package now being run was asked for by a network URL.
std::atomic<bool> g_asked_from_network{false};

}  // namespace

DescriptionLocationNoteC::DescriptionLocationNoteC(const std::string& location)
    : before_(g_asked_from_network.exchange(IsNetworkUrlText(location))) {}

DescriptionLocationNoteC::~DescriptionLocationNoteC() { g_asked_from_network = before_; }

bool PackageDescribedFromNetwork() {
  return g_asked_from_network || IsNetworkUrlText(ToSystem8(zud_BaseUrlC().PeekCurrentRoot()));
}

bool RefuseNetworkCodeBase(const char* href, const std::string& package) {
  if (href == nullptr || href[0] == '\0' || !PackageDescribedFromNetwork()) return false;
  const CodeBaseFaultE fault = NetworkCodeBaseFault(href);
  if (fault == CodeBaseFaultE::kNone) return false;
  const char* reason = CodeBaseFaultReason(fault);
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kCodeBaseRefused, kCodeBaseRefusedText, href,
                              package.c_str(), reason);
  ReportError(kCodeBaseRefused, kCodeBaseRefusedText,
              ArgListC().AddTextArg(href).AddTextArg(package.c_str()).AddTextArg(reason));
  return true;
}
