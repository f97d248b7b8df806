// The prerequisites of an implementation (software that must or must not be installed in some
// version, hardware properties that must compare with given values), the rule operators that
// compare a wanted value with the value found on the machine, and the policy symbol file.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"

class osd_ImplementationI;
class FileNameC;

// The comparison of a rule, parsed from its MATCH text; the found value is on the left.
enum RuleOperator : std::int32_t {
  kRuleEqual = 0,
  kRuleNotEqual = 1,
  kRuleGreater = 2,
  kRuleGreaterOrEqual = 3,
  kRuleLess = 4,
  kRuleLessOrEqual = 5,
};

// Texts of unmet prerequisites (added to the caller's failure list) and of met ones (logged with
// category 'G', level 0).
inline constexpr std::uint32_t kPrereqHardwareMust = 0xE0750077;
inline constexpr char kPrereqHardwareMustText[] =
    "\1\1i\1Hardware class '%1$S' and property '%2$S' must %3$S '%4$S'";
inline constexpr std::uint32_t kPrereqHardwareOr = 0xE0750078;
inline constexpr char kPrereqHardwareOrText[] = "\1\1i\1or %1$S %2$S";
inline constexpr std::uint32_t kPrereqHardwareFound = 0xE0750079;
inline constexpr char kPrereqHardwareFoundText[] =
    "\1\1i\1, but the value on this computer is '%S'";
inline constexpr std::uint32_t kPrereqWrongVersion = 0xE075007A;
inline constexpr char kPrereqWrongVersionText[] =
    "\1\1i\1Application '%1$S' must have a version %2$S '%3$S', but the version on this "
    "computer is '%4$S'";
inline constexpr std::uint32_t kPrereqAnyVersionMissing = 0xE075007B;
inline constexpr char kPrereqAnyVersionMissingText[] =
    "\1\1i\1Application '%S' with any version must be installed, but does not exist on this "
    "computer";
inline constexpr std::uint32_t kPrereqAnyVersionPresent = 0xE075007C;
inline constexpr char kPrereqAnyVersionPresentText[] =
    "\1\1i\1Application '%S' with any version must not be installed, but it exists on this "
    "computer";
inline constexpr std::uint32_t kPrereqVersionMissing = 0xE075007D;
inline constexpr char kPrereqVersionMissingText[] =
    "\1\1i\1Application '%1$S' with version '%2$S' must be installed, but does not exist on this "
    "computer";
inline constexpr std::uint32_t kPrereqHardwareMatched = 0xE075007F;
inline constexpr char kPrereqHardwareMatchedText[] =
    "\1\1i\1The hardware prerequisite Class=%1$S, Property=%2$S, Value %3$S was matched by the "
    "following settings on this computer: Class=%1$S, Property=%2$S, Value=%4$S";
inline constexpr std::uint32_t kPrereqSoftwareMatched = 0xE0750080;
inline constexpr char kPrereqSoftwareMatchedText[] =
    "\1\1i\1The software prerequisite application '%1$S', version %3$S '%2$S' was matched on "
    "this computer";
inline constexpr std::uint32_t kPrereqVersionPresent = 0xE0750081;
inline constexpr char kPrereqVersionPresentText[] =
    "\1\1i\1Application '%1$S' with version '%2$S' must not be installed, but it exists on this "
    "computer";

// The key of the machine's Add/Remove Programs entries, below HKEY_LOCAL_MACHINE.
inline constexpr char kUninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Checks every prerequisite child of the implementation, in document order, each one even after
// one has failed, so that the failure list names every unmet one. Children of TYPE "Software" or
// "Hardware" (letter case ignored) are checked; others are skipped. Without a failure list
// nothing is checked and the answer is false; a null implementation has nothing to check.
bool CheckPrerequisites(const osd_ImplementationI* implementation, StringArrayC* failures);

// A software prerequisite. With a product code and MATCH "equal" or "notequal", whether Windows
// Installer knows the product decides (the version is not looked at); otherwise the installed
// versions of applications called name are collected from Windows Installer, the application
// caches and the machine's uninstall entries, and every one of them must satisfy the rule. An
// unmet prerequisite adds one text to the failures (when given); a met one is logged.
bool CheckSoftwarePrerequisite(const StringC& name, const StringC& version,
                               const StringC& product_code, const StringC& match,
                               StringArrayC* failures);

// A hardware prerequisite: met when the property of at least one instance of the WMI class
// satisfies at least one of the rules (values[j] with matches[j]; a match missing at an index
// reads as empty, i.e. "equal"). Each match is logged. When none matches, the failures (when
// given) receive one text per instance; a class without instances fails without a text.
bool CheckHardwarePrerequisite(const StringC& class_name, const StringC& property,
                               const StringArrayC& values, const StringArrayC& matches,
                               StringArrayC* failures);

// The operator word of the MATCH text ("equal", "notequal", "greater", "greaterorequal", "less",
// "lessorequal", letter case ignored); anything else is kRuleEqual.
RuleOperator ParseRuleOperator(const StringC& match);

// Whether the found value stands to the wanted one as MATCH says: as integers when both texts
// are decimal 64-bit integers, else as versions when both are once ',' and '.' are removed, else
// as texts ignoring case.
bool EvaluateRule(const StringC& wanted, const StringC& found, const StringC& match);
// An empty text counts as 0; a text that is not a decimal 64-bit integer holds no rule.
bool CompareIntegerRule(const StringC& wanted, const StringC& found, RuleOperator op);
// Dotted (or comma-separated) numbers compared piece by piece, the shorter padded with zeros:
// 1.10 is greater than 1.9, 2.0 equals 2, 1,2 equals 1.2.
bool CompareVersionRule(const StringC& wanted, const StringC& found, RuleOperator op);
// The lower-case forms compared by their UTF-8 bytes, then by length.
bool CompareTextRule(const StringC& wanted, const StringC& found, RuleOperator op);

// Sets name = value in the section "Symbols" of the file that the preference PolicySymbolFile
// names (expanded); nothing when it names none.
void SavePolicySymbolFile(StringC name, StringC value);
// Sets name = value in the section "Symbols" of the file, which is rewritten whole.
void SavePolicySymbol(const FileNameC& file, const StringC& name, const StringC& value);
