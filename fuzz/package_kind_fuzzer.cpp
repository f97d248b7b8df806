// Package type lists and package file names: the input's text (up to its first NUL) is read as
// the list of an AllowedPkgTypes preference or a dependency's TYPE, and as the path of a package
// file.
//
// Checks: a list gives only the bits of known types; for ASCII text, exactly the bits of the
// pieces between ';' and ',' that, blanks and tabs trimmed, equal a type name without regard to
// case. A path's kind is one of the defined kinds; for ASCII text, it is the kind of the text
// after the last '.' (or, when that is "gz" in any case, of the one before it) when that holds
// only letters and digits, compared without regard to case; the kind's extension is then what
// PackageFileExtension gives for it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/install/installer/allowed_types.h"
#include "agent/install/installer/package_file_kind.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string LowerName(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

PackageTypeMask ExpectedMask(const std::string& list) {
  static const struct {
    const char* name;
    PackageTypeMask bit;
  } kNames[] = {{"application", 1},    {"package", 1},  {"clientsettings", 2},
                {"uploadsettings", 2}, {"policy", 4},   {"policyprofile", 4},
                {"profile", 8},        {"schedule", 16}};
  PackageTypeMask mask = 0;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(";,", start);
    if (end == std::string::npos) end = list.size();
    std::string_view piece(list.data() + start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    for (const auto& entry : kNames) {
      if (LowerName(piece) == entry.name) {
        mask |= entry.bit;
        break;
      }
    }
    start = end + 1;
  }
  return mask;
}

std::string AfterLastDot(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
}

PackageFileKind ExpectedKind(const std::string& path) {
  std::string extension = AfterLastDot(path);
  if (LowerName(extension) == "gz")
    extension = AfterLastDot(std::string_view(path).substr(0, path.size() - 3));
  if (extension.empty()) return kPackageKindNone;
  for (char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return kPackageKindNone;
  }
  static const struct {
    const char* extension;
    PackageFileKind kind;
  } kKinds[] = {{"krc", kPackageKindImplementation}, {"osd", kPackageKindCatalog},
                {"cab", kPackageKindCabinet},        {"zip", kPackageKindZip},
                {"exe", kPackageKindSetup},          {"krs", kPackageKindSchedule},
                {"npl", kPackageKindPolicy}};
  for (const auto& entry : kKinds) {
    if (LowerName(extension) == entry.extension) return entry.kind;
  }
  return kPackageKindNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool entered = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(entered);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.c_str();

  const PackageTypeMask mask = ParsePackageTypeMask(QVTStringC::FromText(text.c_str()));
  FUZZ_CHECK((mask & ~PackageTypeMask{31}) == 0);
  if (IsAscii(text)) FUZZ_CHECK(mask == ExpectedMask(text));

  const PackageFileKind kind = GetPackageFileType(text.c_str());
  FUZZ_CHECK(kind >= kPackageKindNone && kind <= kPackageKindPolicy && kind != 6);
  if (IsAscii(text)) FUZZ_CHECK(kind == ExpectedKind(text));
  const QVTStringC extension = PackageFileExtension(kind, QVTStringC::FromText("?"));
  if (kind == kPackageKindNone) {
    FUZZ_CHECK(std::string(extension.CStr()) == "?");
  } else {
    FUZZ_CHECK(extension.Length() == 4 && extension.CStr()[0] == '.');
  }
  return 0;
}
