// The SecurityPatchName value: the input, taken as ISO-8859-1 text, is split as the preference's
// value would be; then the input, cut at NUL bytes into a bulletin, a patch name and a download
// location, is joined and split again.
//
// Checks: a value is accepted exactly when it has three parts, and only then are the outputs
// set; accepted parts carry no blanks or tabs at their ends (the first two) and no separator
// that was not escaped. Joining three texts and splitting the result gives them back whenever
// the join can carry them: bulletin and patch name without "|" and not ending in "\", and no
// text with blanks or tabs at its ends.
#include <string>

#include "agent/security/secan/security_patch_package.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

StringC Latin1(const std::string& bytes) {
  return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncLatin1);
}

bool IsSpaceOrTab(std::uint32_t c) { return c == ' ' || c == '\t'; }

bool HasBlankEnds(const StringC& text) {
  return !text.IsEmpty() &&
         (IsSpaceOrTab(text.CharAt(0)) || IsSpaceOrTab(text.CharAt(text.Length() - 1)));
}

// A "|" that is not right after a "\".
bool HasBareBar(const StringC& text) {
  for (std::int32_t i = 0; i < text.Length(); ++i) {
    if (text.CharAt(i) == '|' && (i == 0 || text.CharAt(i - 1) != '\\')) return true;
  }
  return false;
}

bool Carried(const StringC& text, bool is_location) {
  if (HasBlankEnds(text)) return false;
  if (is_location) return true;
  return text.FindChar('|') < 0 && (text.IsEmpty() || text.CharAt(text.Length() - 1) != '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  const StringC unset = StringC::FromText("<unset>", kEncAscii);

  StringC bulletin = unset;
  StringC patch = unset;
  StringC location = unset;
  if (SplitSecurityPatchName(Latin1(whole), &bulletin, &patch, &location)) {
    FUZZ_CHECK(!HasBlankEnds(bulletin) && !HasBlankEnds(patch));
    FUZZ_CHECK(!HasBareBar(bulletin) && !HasBareBar(patch));
  } else {
    FUZZ_CHECK(bulletin == unset && patch == unset && location == unset);
  }

  FuzzInputC input(data, size);
  const StringC in_bulletin = Latin1(input.TextUntil('\0'));
  const StringC in_patch = Latin1(input.TextUntil('\0'));
  const StringC in_location = Latin1(input.Rest());
  const StringC joined = JoinSecurityPatchName(in_bulletin, in_patch, in_location);
  StringC out_bulletin;
  StringC out_patch;
  StringC out_location;
  const bool accepted = SplitSecurityPatchName(joined, &out_bulletin, &out_patch, &out_location);
  if (Carried(in_bulletin, false) && Carried(in_patch, false) && Carried(in_location, true)) {
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(out_bulletin == in_bulletin && out_patch == in_patch && out_location == in_location);
  }
  return 0;
}
