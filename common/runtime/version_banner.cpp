/*
 * Builds the banner texts from version values. Only the first line of each value is used, and
 * compiled-in texts take over where a value is empty. ComposeText composes over any lookup
 * function, and ComposeVersionBannerText hands its result to StringC::FromText with kEncSystem8.
 * GetVersionBannerText supplies GetOwnVersionText as the lookup and turns a null text into an
 * empty one.
 */
#include "common/runtime/version_banner.h"

#include <cstdio>
#include <memory>

#include "common/foundation/encoding_names.h"
#include "common/runtime/version_info.h"

namespace {

// The lines of a text, ended by CR, LF or CR LF.
std::string LineOf(const std::string& text, int index) {
  // A line ends at CR, at LF, or at a CR LF pair, which counts as one break. An index past the
  // last line gives an empty text. Example: "12\r\n34" gives "12" for index 0 and "34" for index
  // 1.
  std::size_t start = 0;
  for (int line = 0;; ++line) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (line == index) return text.substr(start, end == std::string::npos ? end : end - start);
    if (end == std::string::npos) return {};
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

bool HasSecondLine(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// An empty first line gives the fallback, and that includes a value that starts with a line break.
std::string FirstLineOr(const std::string& text, const char* fallback) {
  std::string line = LineOf(text, 0);
  return line.empty() ? fallback : line;
}

std::string ComposeText(int kind, const std::function<std::string(int)>& value) {
  switch (kind) {
    case kBannerVersion:
    case kBannerNameVersion: {
      std::string text =
          FirstLineOr(value(VersionC::kProductVersion), kBannerDefaultProductVersion);
      const std::string build = value(VersionC::kBuildNumber);
      if (!build.empty()) {
        const std::string first = LineOf(build, 0);
        text += " (" + first;
        // The second build line is added only when it differs from the first: "12\n34" gives "
        // (12,34)", while "12\r\n12" gives " (12)".
        if (HasSecondLine(build)) {
          const std::string second = LineOf(build, 1);
          if (second != first) text += "," + second;
        }
        text += ")";
      }
      if (kind == kBannerVersion) return text;
      return FirstLineOr(value(VersionC::kProductName), kBannerDefaultProductName) + " " + text;
    }
    case kBannerName:
      return FirstLineOr(value(VersionC::kProductName), kBannerDefaultProductName);
    case kBannerNumber: {
      // The number is always formatted from 0, so this kind always yields "000".
      char number[16];
      std::snprintf(number, sizeof number, "%03d", 0);
      return number;
    }
    case kBannerCopyright:
      return FirstLineOr(value(VersionC::kLegalCopyright), kBannerDefaultCopyright);
    case kBannerBuiltInCopyright:
      return kBannerDefaultCopyright;
    case kBannerPlatform:
      return FirstLineOr(value(VersionC::kTargetPlatform), kBannerDefaultPlatform);
    default:
      return {};
  }
}

}  // namespace

StringC ComposeVersionBannerText(int kind, const std::function<std::string(int)>& value) {
  return StringC::FromText(ComposeText(kind, value).c_str(), kEncSystem8);
}

StringC GetVersionBannerText(int kind) {
  return ComposeVersionBannerText(kind, [](int key_index) {
    std::unique_ptr<char[]> text = GetOwnVersionText(key_index);
    return std::string(text ? text.get() : "");
  });
}
